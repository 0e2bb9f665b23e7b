// Arbitrary bytes as an Expert Advisor line and as a front-end command
// argument. Besides the sanitizers' checks: whatever decodes must encode to
// text that decodes to the same value again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mt5_bridge_core/bridge/bridge_messages.hpp"

using namespace mt5_bridge_core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The shortcut for plain TICK lines must agree with the general reader.
  auto general = detail::parse_inbound_line_general(text);
  if (auto m = parse_inbound_line(text); m.ok() != general.ok() ||
                                         (m ? !(*m == *general) : m.error() != general.error())) {
    std::abort();
  }

  if (auto m = parse_inbound_line(text)) {
    const std::string line = to_json(*m);
    auto again = parse_inbound_line(line);
    if (!again || !(*again == *m) || to_json(*again) != line) std::abort();
  }

  if (auto v = json::parse(text)) {
    const json::Value args = json::Value::object({{"command", *v}});
    if (auto c = command_from_json_value("send_bridge_command", "command", args)) {
      const std::string line = serialize_frontend_to_bridge_command(*c);
      auto reread = json::parse(line);
      if (!reread) std::abort();
      auto again = decode_frontend_command(*reread);
      if (!again || !(*again == *c) || serialize_frontend_to_bridge_command(*again) != line) std::abort();
      (void)command_request_id(*c);
    }
  }
  return 0;
}
