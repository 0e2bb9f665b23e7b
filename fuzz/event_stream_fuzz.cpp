// Arbitrary bytes as the cloud service's event stream. The first bytes pick
// the buffer limit and the points where the stream is cut into chunks; the
// rest is the stream. Besides the sanitizers' checks: the events must not
// depend on how the stream was cut, only on its bytes (a cut can only make
// an unterminated line count as too large sooner), and every notice that
// comes out reads as a live notice or as nothing.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "mt5_bridge_core/cloud/cloud_event_stream.hpp"

using namespace mt5_bridge_core;

namespace {

bool is_prefix(const std::vector<SseEvent>& a, const std::vector<SseEvent>& b) {
  if (a.size() > b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

void append(std::vector<SseEvent>& to, std::vector<SseEvent> more) {
  for (auto& e : more) to.push_back(std::move(e));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // A small limit reaches the too-large paths; 0 keeps the real one.
  const size_t limit = data[0] == 0 ? kSseEventLimit : size_t(data[0]);
  const uint8_t cut_seed = data[1];
  const std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);

  SseParserState whole_state;
  whole_state.limit = limit;
  const std::vector<SseEvent> whole = parse_sse_events(whole_state, stream);

  // The same bytes in chunks of 1 to 16 bytes, sizes drawn from the seed.
  SseParserState cut_state;
  cut_state.limit = limit;
  std::vector<SseEvent> cut;
  uint32_t rng = cut_seed * 2654435761u + 1;
  for (size_t at = 0; at < stream.size();) {
    rng = rng * 1103515245u + 12345u;
    const size_t n = std::min(stream.size() - at, size_t(1 + (rng >> 16) % 16));
    append(cut, parse_sse_events(cut_state, stream.substr(at, n)));
    at += n;
  }

  if (!is_prefix(cut, whole)) std::abort();
  if (whole_state.too_large && !cut_state.too_large) std::abort();
  if (!cut_state.too_large && cut.size() != whole.size()) std::abort();
  // Once too large, nothing more comes out of the stream.
  if (cut_state.too_large && !parse_sse_events(cut_state, "data: x\n\n").empty()) std::abort();

  for (const SseEvent& e : whole) {
    if (e.name.empty() || e.name.find('\n') != std::string::npos) std::abort();
    (void)cloud_live_event_from_stream(e.name, e.data);
  }
  return 0;
}
