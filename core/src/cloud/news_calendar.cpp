/*
 * Fetches the economic calendar from the cloud, stores the full list and hands the high-impact
 * part to the Risk Guard as news events. A refresh decodes the reply, filters it against the
 * current time, then stores the two results under two separate locks and announces the update
 * last. A failed request or decode returns before anything is stored, so the earlier list and news
 * events stay in place. The writing functions turn stored events back into JSON under the same
 * keys the decoder reads.
 */
#include "mt5_bridge_core/cloud/news_calendar.hpp"

#include <fmt/format.h>

#include "mt5_bridge_core/cloud/cloud_api.hpp"
#include "mt5_bridge_core/cloud/cloud_sync.hpp"
#include "mt5_bridge_core/risk/broker_clock.hpp"
#include "mt5_bridge_core/risk/risk_guard_ops.hpp"

namespace mt5_bridge_core {

namespace asio = boost::asio;

namespace {

using json::Value;

Result<Rfc3339Instant> as_event_time(const Value& v) {
  if (!v.is_string()) return err(json::invalid_type(v, "a formatted date and time string"));
  return parse_rfc3339_instant(v.text);
}

Result<Value> as_any(const Value& v) { return v; }

}  // namespace

// The ai values are compared as serialized JSON text. Two absent values are equal, but an absent
// one differs from one that holds a JSON null.
bool CalendarEvent::operator==(const CalendarEvent& o) const {
  const auto ai_text = [](const std::optional<Value>& v) { return v ? std::optional(json::to_string(*v)) : std::nullopt; };
  return id == o.id && title == o.title && currency == o.currency && impact == o.impact &&
         event_time == o.event_time && forecast == o.forecast && previous == o.previous && actual == o.actual &&
         ai_text(ai) == ai_text(o.ai);
}

Result<CalendarEvent> decode_calendar_event(const Value& v) {
  // Built once, on the first call, and shared by later ones. A required key must be present, while
  // forecast, previous, actual and ai may be left out.
  static const json::StructSpec<CalendarEvent> spec{
      "struct CalendarEvent",
      {
          json::required<&CalendarEvent::id, json::as_string>("id"),
          json::required<&CalendarEvent::title, json::as_string>("title"),
          json::required<&CalendarEvent::currency, json::as_string>("currency"),
          json::required<&CalendarEvent::impact, json::as_string>("impact"),
          json::required<&CalendarEvent::event_time, as_event_time>("eventTime"),
          json::defaulted<&CalendarEvent::forecast, json::as_string>("forecast"),
          json::defaulted<&CalendarEvent::previous, json::as_string>("previous"),
          json::defaulted<&CalendarEvent::actual, json::as_string>("actual"),
          json::optional<&CalendarEvent::ai, as_any>("ai"),
      }};
  if (!v.is_object()) return err(json::invalid_type(v, spec.expecting));
  return json::decode_record(v, spec);
}

Result<CalendarResponse> decode_calendar_response(const Value& v) {
  static const json::StructSpec<CalendarResponse> spec{
      "struct CalendarResponse",
      {json::required<&CalendarResponse::events, json::as_list<CalendarEvent, decode_calendar_event>>("events")}};
  if (!v.is_object()) return err(json::invalid_type(v, spec.expecting));
  return json::decode_record(v, spec);
}

// Writes the shortest of 0, 3, 6 or 9 fraction digits that loses nothing: 500,000,000 ns gives
// ".500", 250,000 ns gives ".000250" and 1 ns gives ".000000001".
std::string format_calendar_time(const Rfc3339Instant& t) {
  std::string out = format_utc_rfc3339(t.seconds);
  std::string fraction;
  // Zero nanoseconds also lands here and leaves the fraction empty, so a whole second keeps its
  // plain form.
  if (t.nanos % 1'000'000 == 0) {
    if (t.nanos != 0) fraction = fmt::format(".{:03}", t.nanos / 1'000'000);
  } else if (t.nanos % 1'000 == 0) {
    fraction = fmt::format(".{:06}", t.nanos / 1'000);
  } else {
    fraction = fmt::format(".{:09}", t.nanos);
  }
  out.insert(out.size() - 1, fraction);  // before the "Z"
  return out;
}

void write_json(json::Writer& w, const CalendarEvent& e) {
  w.begin_object()
      .field("id", e.id)
      .field("title", e.title)
      .field("currency", e.currency)
      .field("impact", e.impact)
      .field("eventTime", format_calendar_time(e.event_time))
      .field("forecast", e.forecast)
      .field("previous", e.previous)
      .field("actual", e.actual)
      .key("ai");
  // The key is already written, so a value must follow even when ai is absent.
  if (e.ai) w.value(*e.ai);
  else w.null();
  w.end_object();
}

std::string calendar_events_to_json(const std::vector<CalendarEvent>& events) {
  json::Writer w;
  w.begin_array();
  for (const auto& e : events) write_json(w, e);
  w.end_array();
  return w.take();
}

// Keeps high-impact events from the lookback limit onwards. An event exactly at the limit stays
// in, there is no upper limit for future ones, and fractions of a second are dropped.
std::vector<NewsEvent> news_events_from_calendar(const std::vector<CalendarEvent>& events, int64_t now) {
  std::vector<NewsEvent> out;
  const int64_t oldest = now - kNewsLookbackSecs;
  for (const auto& e : events) {
    if (e.impact != kHighImpact || e.event_time.seconds < oldest) continue;
    out.push_back(NewsEvent{e.currency, e.title, e.event_time.seconds});
  }
  return out;
}

asio::awaitable<Status> refresh_calendar(CloudSync sync, CalendarAnnounce announce) {
  auto config = signed_in_config(sync);
  // Being signed out is not a failure: nothing is requested and the stored calendar stays as it
  // is.
  if (!config) co_return ok_status();

  auto reply = co_await authorized_request(sync.api_client, HttpMethod::Get, *config, "/api/v1/calendar").send();
  if (!reply) co_return err(cloud_format_value(std::move(reply).take_error()));
  auto calendar = co_await read_cloud_json_reply(std::move(*reply), decode_calendar_response);
  if (!calendar) co_return std::move(calendar).take_error();

  // Worked out before any lock, so a slow reply never holds the Risk Guard.
  std::vector<NewsEvent> news = news_events_from_calendar(calendar->events, sync.now_utc());
  // Must be worked out before the list is moved away below. An empty calendar still replaces the
  // stored one, but is announced only when the caller asks for Always.
  const bool announced = announce == CalendarAnnounce::Always || !calendar->events.empty();
  {
    // Each lock lives in its own block, so the calendar and the Risk Guard are never held together
    // here.
    auto list = co_await sync.calendar->lock();
    *list = std::move(calendar->events);
  }
  {
    auto rg = co_await sync.server.risk_guard->lock();
    set_calendar_events(*rg, std::move(news));
  }
  // Sent after both stores are updated, so a listener that reads them on this event finds the new
  // data.
  if (announced) publish_event(sync.server, BridgeUiEvent{ui::CalendarUpdated{}});
  co_return ok_status();
}

}  // namespace mt5_bridge_core
