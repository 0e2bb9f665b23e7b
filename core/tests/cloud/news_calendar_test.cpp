/*
 * Turns calendar JSON into events, narrows them to the news entries the Risk Guard holds, and
 * checks both steps alone and as one refresh over HTTP. The first three tests call the decoder,
 * the writer and the filter directly. The rest run refresh_calendar against the fixture's fake
 * service and look at what a refresh touches: the shared calendar list, the guard's news_events
 * and the published events. Reading the published events uses them up, so a check sees what came
 * since the last read.
 */
#include <gtest/gtest.h>

#include "cloud/cloud_fixture.hpp"
#include "mt5_bridge_core/cloud/cloud_records.hpp"
#include "mt5_bridge_core/cloud/news_calendar.hpp"

namespace cloud_test {
namespace {

// An entry with the given members after the five required ones.
std::string entry(std::string_view impact, std::string_view event_time, std::string_view rest = "") {
  // The doubled braces are fmt's escape for literal ones. rest goes in raw before the closing
  // brace, so it has to be empty or start with a comma.
  return fmt::format(R"({{"id":"e1","title":"CPI","currency":"USD","impact":"{}","eventTime":"{}"{}}})", impact,
                     event_time, rest);
}

Result<CalendarEvent> read_entry(std::string_view text) { return decode_json_text(text, decode_calendar_event); }

TEST(CalendarEventReading, MissingValuesWrongTypesAndBadTimesFail) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // The optional strings may be absent but not null, and a number is not turned into text. The
  // time "2024-05-03 12:30" is refused for stopping before the seconds, not for its space;
  // February 30 is well formed but out of range. An unknown key is skipped with its nested
  // content, while a known key given twice fails.
  const Case cases[] = {
      {entry("HIGH", "2024-05-03T12:30:00Z"), ""},
      {entry("HIGH", "2024-05-03T12:30:00Z", R"(,"forecast":null)"), "invalid type: null, expected a string"},
      {entry("HIGH", "2024-05-03T12:30:00Z", R"(,"actual":1.5)"), "invalid type: floating point `1.5`, expected a string"},
      {R"({"id":"e1","title":"CPI","currency":"USD","impact":"HIGH"})", "missing field `eventTime`"},
      {entry("HIGH", "2024-05-03 12:30"), "premature end of input"},
      {entry("HIGH", "yesterday"), "input contains invalid characters"},
      {entry("HIGH", "2024-05-03T12:30:00Zx"), "trailing input"},
      {entry("HIGH", "2024-02-30T12:30:00Z"), "input is out of range"},
      {entry("HIGH", "2024-05-03T12:30:00Z", R"(,"id":"again")"), "duplicate field `id`"},
      {entry("HIGH", "2024-05-03T12:30:00Z", R"(,"unknown":[1,{"x":null}])"), ""},
  };
  for (const Case& c : cases) {
    auto r = read_entry(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text << ": " << (r ? "" : r.error());
    } else {
      // ASSERT leaves the test here, since the next line may read error() only from a failed
      // result.
      ASSERT_FALSE(r) << c.text;
      EXPECT_TRUE(r.error().starts_with(c.error)) << c.text << ": " << r.error();
    }
  }
}

TEST(CalendarEventReading, WritesBackAllNineKeysInUtc) {
  struct Case {
    std::string in_time;
    std::string rest;
    std::string out;
  };
  // The offset is folded into the time: 14:30+02:00 becomes 12:30Z and 12:30-00:30 becomes 13:00Z.
  // A fraction keeps up to nine digits, so .1234567891 loses its tenth, and a zero fraction is
  // dropped. Absent strings come back empty and an absent ai as null. The ai value is carried over
  // as written: 2.50 does not shrink to 2.5.
  const Case cases[] = {
      {"2024-05-03T14:30:00+02:00", "",
       R"({"id":"e1","title":"CPI","currency":"USD","impact":"HIGH","eventTime":"2024-05-03T12:30:00Z",)"
       R"("forecast":"","previous":"","actual":"","ai":null})"},
      {"2024-05-03T12:30:00.250Z", R"(,"forecast":"3.1%","previous":"3.0%","actual":"3.2%","ai":null)",
       R"({"id":"e1","title":"CPI","currency":"USD","impact":"HIGH","eventTime":"2024-05-03T12:30:00.250Z",)"
       R"("forecast":"3.1%","previous":"3.0%","actual":"3.2%","ai":null})"},
      {"2024-05-03T12:30:00.000250Z", R"(,"ai":{"summary":"hot","score":[1,2.50]})",
       R"({"id":"e1","title":"CPI","currency":"USD","impact":"HIGH","eventTime":"2024-05-03T12:30:00.000250Z",)"
       R"("forecast":"","previous":"","actual":"","ai":{"summary":"hot","score":[1,2.50]}})"},
      {"2024-05-03t12:30:00.1234567891-00:30", R"(,"ai":"short")",
       R"({"id":"e1","title":"CPI","currency":"USD","impact":"HIGH","eventTime":"2024-05-03T13:00:00.123456789Z",)"
       R"("forecast":"","previous":"","actual":"","ai":"short"})"},
      {"2024-05-03T12:30:00.000Z", "",
       R"({"id":"e1","title":"CPI","currency":"USD","impact":"HIGH","eventTime":"2024-05-03T12:30:00Z",)"
       R"("forecast":"","previous":"","actual":"","ai":null})"},
  };
  for (const Case& c : cases) {
    auto r = read_entry(entry("HIGH", c.in_time, c.rest));
    ASSERT_TRUE(r) << c.in_time << ": " << r.error();
    json::Writer w;
    write_json(w, *r);
    EXPECT_EQ(w.str(), c.out) << c.in_time;
  }
}

TEST(NewsEventsFromCalendar, KeepsHighImpactFromSixHoursAgoOnInCalendarOrder) {
  const int64_t now = 1'714'739'400;  // 2024-05-03T12:30:00Z
  auto at = [](std::string title, std::string impact, int64_t t) {
    CalendarEvent e;
    e.title = std::move(title);
    e.currency = "USD";
    e.impact = std::move(impact);
    e.event_time = Rfc3339Instant{t, 0};
    return e;
  };
  // An age of 21,600 s is exactly six hours and stays, 21,601 s goes. The impact must equal HIGH
  // to the letter, so the lower-case and the padded entry go too.
  const std::vector<CalendarEvent> events{
      at("three days ahead", "HIGH", now + 3 * 86400),
      at("five hours ago", "HIGH", now - 5 * 3600),
      at("seven hours ago", "HIGH", now - 7 * 3600),
      at("medium in an hour", "MEDIUM", now + 3600),
      at("lower case", "high", now),
      at("padded", "HIGH ", now),
      at("exactly six hours", "HIGH", now - 21'600),
      at("one second more", "HIGH", now - 21'601),
  };
  // The input is not in time order, so a sort by time would put "three days ahead" last and fail
  // here.
  const std::vector<NewsEvent> expected{
      {"USD", "three days ahead", now + 3 * 86400},
      {"USD", "five hours ago", now - 5 * 3600},
      {"USD", "exactly six hours", now - 21'600},
  };
  EXPECT_EQ(news_events_from_calendar(events, now), expected);
}

class CalendarRefreshTest : public CloudFixture {
 protected:
  std::vector<NewsEvent> news() {
    return with_guard([](RiskGuard& g) { return g.news_events; });
  }
  std::vector<CalendarEvent> calendar_list() {
    // Copies the list while the lock object is alive; the lock ends on return, so a later refresh
    // can take it.
    auto list = run(sync().calendar->lock());
    return *list;
  }
  std::vector<std::string> calendar_events_published() {
    std::vector<std::string> out;
    // Drains the whole stream: events of other types are dropped, and a second call reports only
    // newer ones.
    for (auto& e : drain_events())
      if (e.find("CALENDAR_UPDATED") != std::string::npos) out.push_back(e);
    return out;
  }
};

TEST_F(CalendarRefreshTest, SignedOutSendsNothingAndPublishesNothing) {
  start_cloud();
  auto r = run(refresh_calendar(sync()));
  EXPECT_TRUE(r);
  EXPECT_EQ(cloud_.request_count(), 0u);
  EXPECT_TRUE(drain_events().empty());
}

TEST_F(CalendarRefreshTest, ReplacesBothListsAndTellsTheFrontEnd) {
  store_sign_in();
  start_cloud();
  const int64_t now = kNow;
  const std::string recent = format_utc_rfc3339(now - 5 * 3600);
  const std::string stale = format_utc_rfc3339(now - 7 * 3600);
  // The two replies are served in turn, one per refresh. The first ends with a newline, which is
  // accepted after the JSON; the second has an unknown key beside events.
  cloud_.route("GET", "/api/v1/calendar",
               {FakeReply::json(200, "{\"events\":[" + entry("HIGH", recent) + "," + entry("HIGH", stale) + "," +
                                         entry("LOW", recent) + "]}\n"),
                FakeReply::json(200, R"({"events":[],"other":1})")});
  ASSERT_TRUE(run(refresh_calendar(sync())));
  const auto req = cloud_.requests().at(0);
  EXPECT_EQ(req.target, "/api/v1/calendar");
  EXPECT_EQ(req.header("Authorization"), "Bridge " + kToken);
  EXPECT_EQ(calendar_list().size(), 3u) << "the list keeps every grade and time";
  EXPECT_EQ(news(), (std::vector<NewsEvent>{{"USD", "CPI", now - 5 * 3600}}));
  EXPECT_EQ(calendar_events_published(), std::vector<std::string>{R"({"type":"CALENDAR_UPDATED"})"});

  // An empty calendar empties both and is still announced.
  ASSERT_TRUE(run(refresh_calendar(sync())));
  EXPECT_TRUE(calendar_list().empty());
  EXPECT_TRUE(news().empty());
  EXPECT_EQ(calendar_events_published().size(), 1u);
}

TEST_F(CalendarRefreshTest, AFailedRefreshChangesNothing) {
  store_sign_in();
  start_cloud();
  const std::string good = "{\"events\":[" + entry("HIGH", format_utc_rfc3339(kNow + 60)) + "]}";
  struct Case {
    FakeReply reply;
    std::string error;  // exact, or a prefix when it ends with "..."
  };
  // An error status yields the body's error text, or the status phrase if there is none. One bad
  // entry refuses the whole calendar.
  const Case cases[] = {
      {FakeReply::json(503, R"({"error":"calendar down"})"), "Cloud API error (503): calendar down"},
      {FakeReply::text(503, "text/html", "<html>oops</html>"), "Cloud API error (503): Service Unavailable"},
      {FakeReply::json(200, "{\"events\":[" + entry("HIGH", "2024-05-03T12:30:00Z", R"(,"forecast":null)") + "]}"),
       "Unexpected cloud API response: invalid type: null, expected a string..."},
      {FakeReply::json(200, "{\"events\":[" + entry("HIGH", "noon") + "]}"),
       "Unexpected cloud API response: input contains invalid characters..."},
      {FakeReply::json(200, good + " trailing"), "Unexpected cloud API response: trailing characters..."},
      {FakeReply::json(200, R"({"items":[]})"), "Unexpected cloud API response: missing field `events`..."},
  };
  // Fills both lists first, with an entry 60 s ahead so that it counts as news; with empty lists,
  // a refresh that wiped them would go unnoticed.
  cloud_.route("GET", "/api/v1/calendar", FakeReply::json(200, good));
  ASSERT_TRUE(run(refresh_calendar(sync())));
  const auto list_before = calendar_list();
  const auto news_before = news();
  ASSERT_EQ(news_before.size(), 1u);
  // Throws away the announcement of the good refresh, which the first case would otherwise count.
  drain_events();
  for (const Case& c : cases) {
    cloud_.route("GET", "/api/v1/calendar", c.reply);
    auto r = run(refresh_calendar(sync()));
    ASSERT_FALSE(r) << c.error;
    EXPECT_TRUE(message_matches(r.error(), c.error));
    EXPECT_EQ(calendar_list(), list_before);
    EXPECT_EQ(news(), news_before);
    EXPECT_TRUE(calendar_events_published().empty());
  }
}

TEST_F(CalendarRefreshTest, AnUnreachableServiceIsReported) {
  start_cloud();
  // Saved after start_cloud: the refresh takes the address from the store when it runs.
  ASSERT_TRUE(sync().store->save_cloud_config(CloudConfig{"http://127.0.0.1:1", kEmail, kToken}));
  auto r = run(refresh_calendar(sync()));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Cannot reach cloud API: ")) << r.error();
}

}  // namespace
}  // namespace cloud_test
