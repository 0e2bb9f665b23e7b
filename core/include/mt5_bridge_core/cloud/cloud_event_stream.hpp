#pragma once
// The cloud service's live notices over a server-sent event stream: one
// long-lived request while signed in, reconnected with a growing wait (2, 4,
// 8, 16, 32, then 60 seconds) after failures, its notices turned into
// CLOUD_LIVE events and calendar refreshes.
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mt5_bridge_core/bridge/bridge_events.hpp"
#include "mt5_bridge_core/cloud/cloud_sync.hpp"

namespace mt5_bridge_core {

inline constexpr std::string_view kEventStreamPath = "/api/v1/events/stream";
// An unterminated line, and the data lines of an event not yet dispatched,
// may each hold this much; past it the stream counts as interrupted.
inline constexpr std::size_t kSseEventLimit = std::size_t{1} << 20;

struct SseEvent {
  std::string name;
  std::string data;
  bool operator==(const SseEvent&) const = default;
};

// One per open stream.
struct SseParserState {
  std::string utf8_tail;  // bytes of a character whose end has not arrived
  std::string buffer;     // decoded text not yet consumed: one partial line
  std::string event_name;
  std::vector<std::string> data_lines;
  std::size_t data_size = 0;  // bytes held in data_lines
  std::size_t limit = kSseEventLimit;
  // Set once either limit was passed; nothing more is parsed.
  bool too_large = false;
};

// Decodes the chunk (invalid UTF-8 as U+FFFD, a character split between
// chunks decoded whole), splits lines on LF (trailing CR removed) and
// returns the events dispatched by empty lines, in stream order.
std::vector<SseEvent> parse_sse_events(SseParserState& state, std::string_view chunk);

// "ready" -> "up", "following", "mentor" with its mentorId; anything else
// (and a mentor notice whose data does not read) gives nothing.
std::optional<BridgeUiEvent> cloud_live_event_from_stream(std::string_view name, std::string_view data);

// Runs for the life of the process (or until `aborted`, checked before each
// connection and after each chunk).
boost::asio::awaitable<void> cloud_event_stream_task(CloudSync sync,
                                                     std::shared_ptr<const std::atomic<bool>> aborted = nullptr);

}  // namespace mt5_bridge_core
