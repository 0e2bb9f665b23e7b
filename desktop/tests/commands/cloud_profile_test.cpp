// Profile, e-mail preference and Telegram commands, and the sign-out.
#include "commands/cloud_harness.hpp"

namespace cloud_commands_test {
namespace {

using ProfileTest = CloudCommandTest;

// A 204 is an error for the profile and the marketing preference, which must return an object, but
// is the normal answer for the Telegram test and unlink. A 200 with an empty body is an error even
// for the Telegram test. The unknown-action message repeats the name untrimmed, so " link" shows
// up after two spaces.
TEST_F(ProfileTest, ProfilePreferenceAndTelegramRequestsAndReplies) {
  sign_in();
  // The number 2.50 and the key order must come back unchanged. Passing the value through a double
  // would drop the trailing zero and fail the comparison.
  const std::string object = R"({"a":[1,2.50,"x"],"b":null})";
  std::vector<Exchange> cases = {
      {"cloud_profile", "{}", FakeReply::json(200, object), "GET /api/v1/profile", "", "ok " + object},
      {"cloud_profile", "{}", FakeReply::json(204, ""), "GET /api/v1/profile", "",
       "err Unexpected cloud API response: ..."},
      {"cloud_set_marketing_opt_in", R"({"optIn":false})", FakeReply::json(200, R"({"optIn":false})"),
       "PUT /api/v1/profile/marketing", R"({"optIn":false})", R"(ok {"optIn":false})"},
      {"cloud_set_marketing_opt_in", R"({"optIn":true})", FakeReply::json(204, ""), "PUT /api/v1/profile/marketing",
       R"({"optIn":true})", "err Unexpected cloud API response: ..."},
      {"cloud_telegram", R"({"action":"status"})", FakeReply::json(200, R"({"linked":false})"), "GET /api/v1/telegram",
       "", R"(ok {"linked":false})"},
      {"cloud_telegram", R"({"action":"link"})", FakeReply::json(201, R"({"url":"https://t.me/x"})"),
       "POST /api/v1/telegram/link", "", R"(ok {"url":"https://t.me/x"})"},
      {"cloud_telegram", R"({"action":"test"})", FakeReply::json(204, ""), "POST /api/v1/telegram/test", "",
       "ok null"},
      {"cloud_telegram", R"({"action":"test"})", FakeReply::json(200, ""), "POST /api/v1/telegram/test", "",
       "err Unexpected cloud API response: ..."},
      {"cloud_telegram", R"({"action":"unlink"})", FakeReply::json(204, ""), "DELETE /api/v1/telegram", "",
       "ok null"},
      {"cloud_telegram", R"({"action":"unlink"})", FakeReply::json(409, R"({"error":"Not linked"})"),
       "DELETE /api/v1/telegram", "", "err Cloud API error (409): Not linked"},
      {"cloud_telegram", R"({"action":"Status"})", {}, "", std::nullopt, "err Unknown Telegram action: Status"},
      {"cloud_telegram", R"({"action":" link"})", {}, "", std::nullopt, "err Unknown Telegram action:  link"},
  };
  run_signed_in(cases);
}

class LogoutTest : public CloudCommandTest {
 protected:
  std::string status() { return call("cloud_status").text; }
  // Looks for an exact piece of the status reply, so it relies on the JSON being written without
  // spaces.
  bool connected() { return status().find(R"("connected":true)") != std::string::npos; }
};

// Without a sign-in there is no token to revoke, so no request may go out, yet the calendar event
// is still expected.
TEST_F(LogoutTest, SignedOutItStillClearsAndAnnouncesTheCalendar) {
  EXPECT_EQ(call("cloud_logout").show(), "ok null");
  EXPECT_TRUE(next_calendar_event());
  EXPECT_EQ(cloud_.request_count(), 0u);
  EXPECT_FALSE(connected());
}

// The revoke is best effort: its failure may add a log line but must not change the answer or keep
// any local state. The cases share one application, so each pass signs in again and leaves its log
// lines behind for the next.
TEST_F(LogoutTest, RevokeFirstThenEverythingLocalEvenWhenTheRevokeFails) {
  struct Case {
    std::string name;
    std::optional<FakeReply> revoke;  // none: the service is gone
    std::string warning;              // "" when none may be logged
  };
  const std::vector<Case> cases = {
      {"revoked with 204", FakeReply::json(204, ""), ""},
      {"revoked with 200 and a body", FakeReply::json(200, "<not read>"), ""},
      {"refused", FakeReply::json(401, R"({"error":"expired"})"), "Cloud API error (401)"},
      {"service gone", std::nullopt, "Cannot reach cloud API: "},
  };
  // Running total over all passes, because the log is not cleared between them. After the four
  // cases the expected counts are 0, 0, 1 and 2.
  int warnings = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<FakeCloud> gone;
    if (c.revoke) {
      sign_in();
      cloud_.route("DELETE", "/api/v1/auth/bridge-token", *c.revoke);
    } else {
      // Signs in to a second fake service and then destroys it, so the stored address no longer
      // answers and the revoke fails to connect. The shared cloud_ stays up for the other cases.
      gone.emplace();
      sign_in(*gone);
      gone.reset();
    }
    // A calendar in the cache, to see it go.
    cloud_.route("GET", "/api/v1/calendar",
                 FakeReply::json(200, R"({"events":[{"id":"e1","title":"CPI","currency":"USD","impact":"HIGH",)"
                                      R"("eventTime":"2030-01-01T12:30:00Z","forecast":"","previous":"","actual":""}]})"));
    // With the service gone there is nobody to fetch a calendar from, so that case runs without
    // one. Taking the event of the fetch here keeps it from being mistaken for the one the
    // sign-out must send.
    if (c.revoke) {
      ASSERT_TRUE(call("cloud_calendar").ok());
      ASSERT_TRUE(next_calendar_event());
    }
    // Drops the sign-in and calendar requests, so that only_request below finds just the revoke.
    cloud_.clear_requests();

    EXPECT_EQ(call("cloud_logout").show(), "ok null");
    EXPECT_TRUE(next_calendar_event());
    if (c.revoke) {
      auto r = only_request();
      ASSERT_TRUE(r);
      EXPECT_EQ(r->method + " " + r->target, "DELETE /api/v1/auth/bridge-token");
      // The revoke is authorised by the very token it revokes, so it has to be sent before the
      // local copy is deleted.
      EXPECT_EQ(r->header_values("Authorization"), std::vector<std::string>{"Bridge " + kBridgeToken});
      EXPECT_EQ(r->body, "");
    }
    const std::string warned = "bridge token revoke failed (signing out locally anyway): " + c.warning;
    if (!c.warning.empty()) {
      ++warnings;
      // Waits for the line before the log is read, since it may arrive after the command's answer.
      // Without the wait the count below could come up one short.
      EXPECT_TRUE(app_.wait_log(warned, kPatience));
    }
    // Logged once per failed revoke, and only then.
    size_t n = 0;
    const std::string log = app_.log();
    for (size_t at = log.find("bridge token revoke failed"); at != std::string::npos;
         at = log.find("bridge token revoke failed", at + 1))
      ++n;
    EXPECT_EQ(n, static_cast<size_t>(warnings));
    EXPECT_FALSE(connected());
    // The calendar was cached in the cases that have a service, so this error also shows that a
    // signed-out user is not served from the cache.
    EXPECT_EQ(call("cloud_calendar").show(), "err Sign in to Vantorix Cloud to see the economic calendar");
    EXPECT_EQ(call("cloud_backtest_list").show(), "err Sign in to Vantorix Cloud to save backtests");
    cloud_.clear_requests();
  }
}

}  // namespace
}  // namespace cloud_commands_test
