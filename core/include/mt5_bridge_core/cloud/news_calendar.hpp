#pragma once
// The economic calendar of the cloud service: its entries as read from the
// service and written to the front end, the high-impact part of it that the
// Risk Guard's news filter blocks orders around, and the refresh that fetches
// it and hands it on. The calendar lives in memory only.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mt5_bridge_core/base/json.hpp"
#include "mt5_bridge_core/base/result.hpp"
#include "mt5_bridge_core/risk/risk_records.hpp"
#include "mt5_bridge_core/risk/risk_rules.hpp"

namespace mt5_bridge_core {

// Entries older than this (seconds before now) are left out of the news list.
inline constexpr int64_t kNewsLookbackSecs = 21'600;
// Only this exact grade counts as high impact.
inline constexpr std::string_view kHighImpact = "HIGH";

struct CalendarEvent {
  std::string id;
  std::string title;
  std::string currency;
  std::string impact;
  Rfc3339Instant event_time;  // "eventTime", held in UTC
  std::string forecast;       // "" when missing
  std::string previous;
  std::string actual;
  std::optional<json::Value> ai;  // opaque; none when missing or null

  bool operator==(const CalendarEvent&) const;
};

struct CalendarResponse {
  std::vector<CalendarEvent> events;
};

// Strict reading: the five texts and "eventTime" required, the three values
// strings when present (null refused), "ai" any value, a key twice refused.
Result<CalendarEvent> decode_calendar_event(const json::Value& v);
Result<CalendarResponse> decode_calendar_response(const json::Value& v);

// "2024-05-03T12:30:00Z"; a fraction only when not zero, in 3, 6 or 9 digits.
std::string format_calendar_time(const Rfc3339Instant& t);
// All nine keys in order; "ai" null when none.
void write_json(json::Writer& w, const CalendarEvent& e);
std::string calendar_events_to_json(const std::vector<CalendarEvent>& events);

// The entries graded exactly "HIGH" whose time is at most six hours before
// `now` (UTC seconds), in calendar order.
std::vector<NewsEvent> news_events_from_calendar(const std::vector<CalendarEvent>& events, int64_t now);

class CloudSync;

// When a fetched calendar is announced to the pages. A page that shows the
// calendar reloads it on every announcement, and its reload fetches on
// demand while the list is empty: announcing an empty list there would make
// the two call each other without end.
enum class CalendarAnnounce { Always, UnlessEmpty };

// Fetches the calendar; on success replaces the service's calendar list and
// the Risk Guard's news list and publishes CALENDAR_UPDATED (for an empty
// list only with Always). Signed out: success without a request. A failure
// changes nothing and logs nothing.
boost::asio::awaitable<Status> refresh_calendar(CloudSync sync, CalendarAnnounce announce = CalendarAnnounce::Always);

}  // namespace mt5_bridge_core
