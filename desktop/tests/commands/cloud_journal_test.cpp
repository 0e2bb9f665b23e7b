// The cloud trade journal, analytics and the calendar through the headless
// application.
#include "commands/cloud_harness.hpp"

namespace cloud_commands_test {
namespace {

using JournalTest = CloudCommandTest;

// The journal list is passed on as the service sent it, while the image list is reduced to its
// `items`. The query has a fixed order whatever the order of the arguments, and null is left out
// but zero is not: {"account":0,"from":"2024-01-01","to":null} becomes ?from=2024-01-01&account=0.
// Values are form-encoded, so "a b&c" turns into a+b%26c. Ids with a missing character, an
// underscore for a hyphen or surrounding braces are refused without a request.
TEST_F(JournalTest, JournalRequestsAndReplies) {
  sign_in();
  const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  // Used in two ways: under `items` it comes back unchanged, as a bare array it yields [].
  const std::string two = R"([{"id":"a","size":1},{"id":"b","size":2}])";
  std::vector<Exchange> cases = {
      {"cloud_journal_list", "{}", FakeReply::json(200, R"({"entries":[]})"), "GET /api/v1/journal", "",
       R"(ok {"entries":[]})"},
      {"cloud_journal_list", R"({"account":42})", FakeReply::json(200, "[]"), "GET /api/v1/journal?account=42", "",
       "ok []"},
      {"cloud_journal_list", R"({"account":0,"from":"2024-01-01","to":null})", FakeReply::json(200, "[]"),
       "GET /api/v1/journal?from=2024-01-01&account=0", "", "ok []"},
      {"cloud_journal_list", R"({"from":"a b&c","to":"z"})", FakeReply::json(200, "[]"),
       "GET /api/v1/journal?from=a+b%26c&to=z", "", "ok []"},
      {"cloud_journal_save", R"({"account":5,"positionId":77,"entry":{"note":"ok","tags":["a"]}})",
       FakeReply::json(200, R"({"saved":true})"), "PUT /api/v1/journal/entries/5/77", R"({"note":"ok","tags":["a"]})",
       R"(ok {"saved":true})"},
      {"cloud_journal_save", R"({"account":5,"positionId":77,"entry":null})", FakeReply::json(200, "null"),
       "PUT /api/v1/journal/entries/5/77", "null", "ok null"},
      {"cloud_journal_save", R"({"account":1,"positionId":0,"entry":{}})", {}, "", std::nullopt, "err Unknown trade"},
      {"cloud_journal_save", R"({"account":-3,"positionId":9,"entry":{}})", {}, "", std::nullopt, "err Unknown trade"},
      {"cloud_journal_images_all", "{}", FakeReply::json(200, R"({"items":)" + two + R"(,"total":2})"),
       "GET /api/v1/journal/images", "", "ok " + two},
      {"cloud_journal_images_all", "{}", FakeReply::json(200, R"({"total":0})"), "GET /api/v1/journal/images", "",
       "ok []"},
      {"cloud_journal_images_all", "{}", FakeReply::json(200, R"({"items":null})"), "GET /api/v1/journal/images", "",
       "ok null"},
      {"cloud_journal_images_all", "{}", FakeReply::json(200, two), "GET /api/v1/journal/images", "", "ok []"},
      {"cloud_journal_image", R"({"id":")" + upper + R"("})", FakeReply::text(200, "image/png", "PNGDATA"),
       "GET /api/v1/journal/images/" + upper, "", "bytes PNGDATA"},
      {"cloud_journal_image", R"({"id":")" + kUuid + R"("})", FakeReply::text(200, "image/png", ""),
       "GET /api/v1/journal/images/" + kUuid, "", "bytes "},
      {"cloud_journal_image", R"({"id":")" + kUuid + R"("})", FakeReply::json(404, R"({"error":"No such image"})"),
       "GET /api/v1/journal/images/" + kUuid, "", "err Cloud API error (404): No such image"},
      {"cloud_journal_image", R"({"id":")" + kUuid + R"("})",
       FakeReply::text(500, "text/plain", "boom"), "GET /api/v1/journal/images/" + kUuid, "",
       "err Cloud API error (500): Internal Server Error"},
      {"cloud_journal_image", R"({"id":")" + kUuid.substr(1) + R"("})", {}, "", std::nullopt,
       "err Unknown screenshot"},
      {"cloud_journal_delete_image", R"({"id":"0f8fad5b_d9cb-469f-a165-70867728950e"})", {}, "", std::nullopt,
       "err Unknown screenshot"},
      {"cloud_journal_delete_image", R"({"id":"{)" + kUuid + R"(}"})", {}, "", std::nullopt, "err Unknown screenshot"},
      {"cloud_journal_delete_image", R"({"id":")" + kUuid + R"("})", FakeReply::json(204, ""),
       "DELETE /api/v1/journal/images/" + kUuid, "", "ok null"},
  };
  run_signed_in(cases);
}

// The image crosses from the application as base64 and is decoded by call(), so comparing with the
// original bytes covers the whole way.
TEST_F(JournalTest, ScreenshotBytesPassThroughUnchanged) {
  sign_in();
  // The length is needed because the data holds zero bytes; without it the string would end after
  // the first 8. The count is 8 for the signature, 4 for the chunk length, 4 for IHDR and 1 for
  // the 0xff, which is not valid UTF-8.
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff", 17);
  cloud_.route("GET", "/api/v1/journal/images/" + kUuid, FakeReply::text(200, "application/octet-stream", png));
  EXPECT_EQ(call("cloud_journal_image", R"({"id":")" + kUuid + R"("})").show(), "bytes " + png);
  // A body cut short after the head is a failed transfer.
  cloud_.route("GET", "/api/v1/journal/images/" + kUuid, [] {
    FakeReply r = FakeReply::text(200, "image/png", "");
    // The head promises 100 bytes, but the connection closes after the 5 of "short". The 200
    // status alone must not make this a success.
    r.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nshort";
    return r;
  }());
  // The partial bytes are dropped, and the answer is the same as for a service that cannot be
  // reached.
  EXPECT_TRUE(matches(call("cloud_journal_image", R"({"id":")" + kUuid + R"("})").show(),
                      "err Cannot reach cloud API: ..."));
}

// The order is from, to, account, tz. The second row gives tz, account, from and still expects
// from, account, tz, with the slash in Europe/Berlin sent as %2F. A null argument counts as not
// given.
TEST_F(JournalTest, AnalyticsQueryKeepsItsOrderAndLeavesOutWhatIsNotGiven) {
  sign_in();
  std::vector<Exchange> cases = {
      {"cloud_analytics_summary", "{}", FakeReply::json(200, R"({"winRate":0.5})"), "GET /api/v1/analytics/summary",
       "", R"(ok {"winRate":0.5})"},
      {"cloud_analytics_summary", R"({"tz":"Europe/Berlin","account":1234,"from":"2024-01-01"})",
       FakeReply::json(200, "{}"), "GET /api/v1/analytics/summary?from=2024-01-01&account=1234&tz=Europe%2FBerlin", "",
       "ok {}"},
      {"cloud_analytics_summary", R"({"to":"2024-02-01","from":null,"tz":null})", FakeReply::json(200, "{}"),
       "GET /api/v1/analytics/summary?to=2024-02-01", "", "ok {}"},
      {"cloud_analytics_summary", "{}", FakeReply::json(503, ""), "GET /api/v1/analytics/summary", "",
       "err Cloud API error (503): Service Unavailable"},
  };
  run_signed_in(cases);
}

class CalendarTest : public CloudCommandTest {
 protected:
  // The answers are compared with this text as it stands, so it must stay compact and keep its
  // field order. The empty "actual" and the nested "ai" object have to survive the trip through
  // the application too.
  static constexpr std::string_view kEvent =
      R"({"id":"e1","title":"CPI","currency":"USD","impact":"HIGH","eventTime":"2030-01-01T12:30:00Z",)"
      R"("forecast":"3.1%","previous":"3.0%","actual":"","ai":{"bias":"up"}})";
  // The harness does not treat calendar requests as background traffic, so a refresh by sync would
  // be counted as well. sign_in() clears the one it causes, which lets a test start from zero.
  size_t calendar_requests() {
    size_t n = 0;
    for (const auto& r : command_requests()) n += r.path() == "/api/v1/calendar";
    return n;
  }
};

// sign_in() scripts an empty calendar, so the cache has nothing to give at first. The first call
// must fetch and announce, the second must answer from memory.
TEST_F(CalendarTest, AFilledCacheIsAnsweredWithoutARequestOrAnAnnouncement) {
  sign_in();
  // Has to come after sign_in(), which scripts this same route itself.
  cloud_.route("GET", "/api/v1/calendar", FakeReply::json(200, "{\"events\":[" + std::string(kEvent) + "]}"));
  const std::string answer = "ok [" + std::string(kEvent) + "]";
  EXPECT_EQ(call("cloud_calendar").show(), answer);
  EXPECT_EQ(calendar_requests(), 1u);
  // This also takes the event out of the way; left waiting, it would be mistaken for the
  // sign-out's further down.
  EXPECT_TRUE(next_calendar_event());  // the on-demand fetch found events
  cloud_.clear_requests();

  EXPECT_EQ(call("cloud_calendar").show(), answer);
  EXPECT_EQ(calendar_requests(), 0u);
  // Announcements arrive in order: the sign-out's is the next one.
  EXPECT_EQ(call("cloud_logout").show(), "ok null");
  EXPECT_TRUE(next_calendar_event());
  // Had the cached answer been announced, its event would have come ahead of the sign-out's and
  // one would be left over here. The wait is short because a passing test sits through all of it.
  EXPECT_FALSE(next_calendar_event(300ms));
}

// An empty result does not count as a filled cache, so three calls make three requests.
TEST_F(CalendarTest, AnEmptyServiceCalendarIsFetchedEachTimeButNeverAnnounced) {
  sign_in();  // the sign-in's own refresh announces, even an empty calendar
  cloud_.route("GET", "/api/v1/calendar", FakeReply::json(200, R"({"events":[]})"));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(call("cloud_calendar").show(), "ok []");
  EXPECT_EQ(calendar_requests(), 3u);
  // These calls bypass run_signed_in(), so the header it would check is checked here.
  for (const auto& r : command_requests())
    EXPECT_EQ(r.header_values("Authorization"), std::vector<std::string>{"Bridge " + kBridgeToken});
  // Had an empty fetch been announced, an open calendar panel would reload
  // and call the command again without end.
  EXPECT_EQ(call("cloud_logout").show(), "ok null");
  EXPECT_TRUE(next_calendar_event());
  // The sign-out accounts for one event; a second would mean that one of the three fetches was
  // announced.
  EXPECT_FALSE(next_calendar_event(300ms));
}

// The replies fail in different ways: an error status, a body without `events`, and an event that
// has just an id, which spoils the whole reply. None may fill the cache or be remembered as a
// failure, so the good reply at the end is fetched and answered normally.
TEST_F(CalendarTest, AFailedFetchAnswersItsMessageAndChangesNothing) {
  sign_in();
  struct Case {
    FakeReply reply;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {FakeReply::json(500, R"({"error":"calendar down"})"), "err Cloud API error (500): calendar down"},
      {FakeReply::json(200, R"({"items":[]})"), "err Unexpected cloud API response: missing field `events`..."},
      {FakeReply::json(200, R"({"events":[{"id":"e1"}]})"), "err Unexpected cloud API response: ..."},
  };
  for (const auto& c : cases) {
    cloud_.route("GET", "/api/v1/calendar", c.reply);
    EXPECT_TRUE(matches(call("cloud_calendar").show(), c.answer));
  }
  cloud_.route("GET", "/api/v1/calendar", FakeReply::json(200, "{\"events\":[" + std::string(kEvent) + "]}"));
  EXPECT_EQ(call("cloud_calendar").show(), "ok [" + std::string(kEvent) + "]");
  // Exactly one event is due, from the successful fetch.
  EXPECT_TRUE(next_calendar_event());
  EXPECT_FALSE(next_calendar_event(300ms));  // the failures announced nothing
}

// The sign-in stores only an empty calendar, so the command cannot answer from memory and has to
// try the closed port.
TEST_F(CalendarTest, AnUnreachableServiceGivesTheSendFailure) {
  {
    // Must live until sign_in() has seen its calendar event, and be gone before the command is
    // called.
    FakeCloud gone;
    sign_in(gone);
  }
  EXPECT_TRUE(matches(call("cloud_calendar").show(), "err Cannot reach cloud API: ..."));
}

}  // namespace
}  // namespace cloud_commands_test
