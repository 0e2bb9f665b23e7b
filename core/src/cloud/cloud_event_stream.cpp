/*
 * Keeps a server-sent event stream open to the cloud API and turns its events into front-end
 * events and calendar refreshes. Each chunk is decoded to UTF-8, split into lines and gathered
 * into events by parse_sse_events, whose state object carries unfinished characters, lines and
 * events over to the next chunk. The task then publishes live-state changes, refreshes the
 * calendar when asked, and reconnects with growing delays when the connection ends. Every
 * connection needs a fresh parser state, because remains of the old stream would corrupt the new
 * one.
 */
#include "mt5_bridge_core/cloud/cloud_event_stream.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <algorithm>

#include "mt5_bridge_core/base/log.hpp"
#include "mt5_bridge_core/cloud/cloud_api.hpp"
#include "mt5_bridge_core/cloud/cloud_records.hpp"
#include "mt5_bridge_core/cloud/news_calendar.hpp"

namespace mt5_bridge_core {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Appends the valid UTF-8 of `tail` + `chunk` to `out`, each maximal invalid
// subpart as U+FFFD; the bytes of a character still incomplete at the end
// stay in `tail` for the next chunk.
void decode_utf8_lossy(std::string& tail, std::string_view chunk, std::string& out) {
  std::string joined;
  std::string_view in = chunk;
  if (!tail.empty()) {
    joined = std::move(tail) + std::string(chunk);
    in = joined;
  }
  // A moved-from string has an unspecified value, so it is emptied here before new bytes may be
  // kept in it. By now the input view refers to the chunk or to the joined copy, not to the tail.
  tail.clear();
  const std::size_t n = in.size();
  std::size_t i = 0;
  while (i < n) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    std::size_t len = 0;
    // The narrower ranges set below shut out overlong forms (after E0 and F0), surrogates (after
    // ED) and values above U+10FFFF (after F4). Later bytes use the full 80 to BF range.
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) len = 2;
    else if (b == 0xE0) len = 3, lo = 0xA0;
    else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) len = 3;
    else if (b == 0xED) len = 3, hi = 0x9F;
    else if (b == 0xF0) len = 4, lo = 0x90;
    else if (b >= 0xF1 && b <= 0xF3) len = 4;
    else if (b == 0xF4) len = 4, hi = 0x8F;
    // A stray continuation byte, or one that can never start a character (C0, C1, F5 and up), is
    // replaced on its own.
    if (len == 0) {
      out.append(kReplacement);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool bad = false;
    for (std::size_t k = 1; k < len; ++k, ++j) {
      if (j >= n) {
        // The bytes seen so far are a valid beginning, at most three of them. E2 82 at the end of
        // one chunk waits here and becomes one character when AC opens the next.
        tail.assign(in.substr(i));
        return;
      }
      const auto c = static_cast<unsigned char>(in[j]);
      if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) {
        bad = true;
        break;
      }
    }
    if (bad) {
      out.append(kReplacement);
      // Continues at the offending byte, not after it, since it may start a character of its own:
      // E2 82 41 gives one U+FFFD and then "A".
      i = j;
      continue;
    }
    out.append(in.substr(i, len));
    i += len;
  }
}

struct MentorData {
  std::string mentor_id;
};

Result<MentorData> decode_mentor_data(const json::Value& v) {
  static const json::StructSpec<MentorData> spec{
      "struct Data", {json::required<&MentorData::mentor_id, json::as_string>("mentorId")}};
  if (!v.is_object()) return err(json::invalid_type(v, spec.expecting));
  return json::decode_record(v, spec);
}

asio::awaitable<void> wait_for(std::chrono::nanoseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(std::chrono::duration_cast<asio::steady_timer::duration>(d));
  co_await timer.async_wait(asio::use_awaitable);
}

bool asks_for_calendar(std::string_view name) { return name == "calendar" || name == "impact" || name == "ready"; }

}  // namespace

// Returns the events completed by this chunk, which may be none or several. A line counts only
// once its '\n' has arrived, and a blank line ends an event. After too_large is set, the state
// yields nothing more and must be discarded.
std::vector<SseEvent> parse_sse_events(SseParserState& state, std::string_view chunk) {
  std::vector<SseEvent> events;
  if (state.too_large) return events;
  decode_utf8_lossy(state.utf8_tail, chunk, state.buffer);

  std::size_t pos = 0;
  for (std::size_t nl; (nl = state.buffer.find('\n', pos)) != std::string::npos;) {
    std::string_view line(state.buffer.data() + pos, nl - pos);
    pos = nl + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.empty()) {
      // Blank lines with nothing gathered produce no event. An event with only a name is still
      // delivered, with empty data.
      if (state.data_lines.empty() && state.event_name.empty()) continue;
      SseEvent e;
      e.name = state.event_name.empty() ? "message" : std::move(state.event_name);
      for (std::size_t k = 0; k < state.data_lines.size(); ++k) {
        if (k) e.data.push_back('\n');
        e.data += state.data_lines[k];
      }
      events.push_back(std::move(e));
      state.event_name.clear();
      state.data_lines.clear();
      state.data_size = 0;
      continue;
    }
    if (line.front() == ':') continue;
    const std::size_t colon = line.find(':');
    const std::string_view field = line.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (field == "data") {
      // The extra one stands for the newline that joins data lines. It also makes empty data lines
      // count, so an endless run of them reaches the limit.
      state.data_size += value.size() + 1;
      if (state.data_size > state.limit) {
        state.too_large = true;
        break;
      }
      state.data_lines.emplace_back(value);
    } else if (field == "event") {
      state.event_name.assign(value);
    }
  }
  // Erased once after the loop, because the line views point into the buffer and the positions are
  // relative to its start.
  state.buffer.erase(0, pos);
  // Only the unfinished last line is left now, so this bounds a line whose newline never comes.
  // Events completed earlier in the chunk are still returned.
  if (state.buffer.size() > state.limit) state.too_large = true;
  if (state.too_large) {
    // Nothing more is parsed on this stream; let its memory go.
    std::string().swap(state.buffer);
    state.data_lines.clear();
    state.data_size = 0;
  }
  return events;
}

// Returns nullopt for names that carry no live state and for mentor data that does not decode; the
// stream carries on in both cases.
std::optional<BridgeUiEvent> cloud_live_event_from_stream(std::string_view name, std::string_view data) {
  if (name == "ready") return BridgeUiEvent{ui::CloudLive{"up", std::nullopt}};
  if (name == "following") return BridgeUiEvent{ui::CloudLive{"following", std::nullopt}};
  if (name == "mentor") {
    auto mentor = decode_json_text(data, decode_mentor_data);
    if (!mentor) return std::nullopt;
    return BridgeUiEvent{ui::CloudLive{"mentor", std::move(mentor->mentor_id)}};
  }
  return std::nullopt;
}

// Runs until the abort flag is seen; a null flag means it never stops by itself. The flag is
// polled between steps, so a pending wait or read finishes first.
asio::awaitable<void> cloud_event_stream_task(CloudSync sync, std::shared_ptr<const std::atomic<bool>> aborted) {
  // Every wait in this task is a multiple of this option, so changing it scales them all together.
  const auto second = sync.options().delay_second;
  const auto initial_backoff = 2 * second;
  const auto max_backoff = 60 * second;
  auto backoff = initial_backoff;
  auto stop = [&] { return aborted && aborted->load(); };

  for (;;) {
    if (stop()) co_return;
    auto config = signed_in_config(sync);
    if (!config) {
      co_await wait_for(10 * second);
      continue;
    }
    {
      CloudRequest req = authorized_request(sync.stream_client, HttpMethod::Get, *config, kEventStreamPath);
      req.header("Accept", "text/event-stream");
      auto reply = co_await req.send();
      std::optional<std::string> open_failure;
      if (!reply) {
        open_failure = cloud_format_value(std::move(reply).take_error());
      } else if (reply->status() < 200 || reply->status() > 299) {
        open_failure = fmt::format("Cloud API error ({}) opening event stream", reply->status());
      }
      if (open_failure) {
        log::warn(log::kCloudSync, "cloud event stream unavailable: {}", *open_failure);
      } else {
        // An opened stream clears earlier failures. Without a success the waits run 2, 4, 8, 16,
        // 32 and then 60 units, as 64 is capped.
        backoff = initial_backoff;
        SseParserState parser;
        bool announced = false;
        const std::string token = config->token;
        for (;;) {
          auto chunk = co_await reply->read_chunk();
          if (!chunk) {
            log::warn(log::kCloudSync, "cloud event stream interrupted: {}", chunk.error());
            break;
          }
          // An empty result without an error is the normal end of the stream, so it is not logged.
          if (!*chunk) break;
          bool refresh = false;
          for (const SseEvent& e : parse_sse_events(parser, **chunk)) {
            if (asks_for_calendar(e.name)) refresh = true;
            if (auto live = cloud_live_event_from_stream(e.name, e.data)) {
              announced = true;
              publish_event(sync.server, std::move(*live));
            }
          }
          // The flag is raised while going through the chunk's events, so several calendar events
          // in one chunk cost a single refresh. It runs after the live events have been published,
          // and its failure does not end the stream.
          if (refresh) {
            if (auto refreshed = co_await refresh_calendar(sync); !refreshed) {
              log::warn(log::kCloudSync, "calendar refresh failed: {}", refreshed.error());
            }
          }
          if (parser.too_large) {
            log::warn(log::kCloudSync, "cloud event stream interrupted: event too large");
            break;
          }
          if (stop()) break;
          // A sign-out or a new token ends this connection, and the outer loop then loads the
          // configuration again. This is noticed only after a chunk has arrived.
          auto current = signed_in_config(sync);
          if (!current || current->token != token) break;
        }
        // Sent only if this connection published a live event, so failed attempts to connect do
        // not repeat "down" to the front end.
        if (announced) publish_event(sync.server, BridgeUiEvent{ui::CloudLive{"down", std::nullopt}});
      }
    }  // the response, and with it the connection, is closed here
    if (stop()) co_return;
    co_await wait_for(backoff);
    backoff = std::min(backoff * 2, max_backoff);
  }
}

}  // namespace mt5_bridge_core
