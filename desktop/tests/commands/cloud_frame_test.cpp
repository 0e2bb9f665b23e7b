// What every cloud command shares, seen through the headless application:
// replies that fail to read, arguments refused before anything else, the
// signed-out texts, and what never reaches the log.
#include "commands/cloud_harness.hpp"
#include "commands/dispatcher.hpp"

namespace cloud_commands_test {
namespace {

using FrameTest = CloudCommandTest;

// For a status outside success the message is the body's "error" text if it is a string, otherwise
// the standard phrase of the status: the HTML body of the 502 gives "Bad Gateway". 599 has no
// standard phrase and falls back to "error". A 200 whose body is empty or broken JSON is an
// unexpected response, but only for commands that return a result; the delete rows accept the same
// bodies.
TEST_F(FrameTest, RepliesOutsideSuccessAndUnreadableRepliesGiveTheThreeTexts) {
  sign_in();
  std::vector<Exchange> cases = {
      {"cloud_profile", "{}", FakeReply::json(404, R"({"error":"No such profile","code":"x"})"), "GET /api/v1/profile",
       "", "err Cloud API error (404): No such profile"},
      {"cloud_profile", "{}", FakeReply::text(502, "text/html", "<html><body>Bad gateway</body></html>"),
       "GET /api/v1/profile", "", "err Cloud API error (502): Bad Gateway"},
      {"cloud_profile", "{}", FakeReply::text(599, "text/plain", ""), "GET /api/v1/profile", "",
       "err Cloud API error (599): error"},
      // An "error" that is not a text is no error body: the phrase is used.
      {"cloud_profile", "{}", FakeReply::json(500, R"({"error":42})"), "GET /api/v1/profile", "",
       "err Cloud API error (500): Internal Server Error"},
      {"cloud_profile", "{}", FakeReply::json(200, ""), "GET /api/v1/profile", "",
       "err Unexpected cloud API response: ..."},
      {"cloud_profile", "{}", FakeReply::json(200, "{\"a\":"), "GET /api/v1/profile", "",
       "err Unexpected cloud API response: ..."},
      // A reply without a result ignores whatever the body holds.
      {"cloud_backtest_delete", R"({"id":")" + kUuid + R"("})", FakeReply::json(200, ""),
       "DELETE /api/v1/backtests/" + kUuid, "", "ok null"},
      {"cloud_backtest_delete", R"({"id":")" + kUuid + R"("})", FakeReply::json(200, "not json"),
       "DELETE /api/v1/backtests/" + kUuid, "", "ok null"},
      {"cloud_backtest_delete", R"({"id":")" + kUuid + R"("})", FakeReply::json(404, R"({"error":"Gone"})"),
       "DELETE /api/v1/backtests/" + kUuid, "", "err Cloud API error (404): Gone"},
  };
  // The delete rows share one path and differ only in their reply, so they depend on being run one
  // at a time, in order.
  run_signed_in(cases);
}

// The application signs in to a service that then disappears, so it still holds a session and an
// address where nothing listens. Being signed in matters: without a session these calls would
// answer their sign-in texts and never try to connect.
TEST_F(FrameTest, AServiceThatCannotBeReachedGivesTheSendFailure) {
  {
    // The inner block sets the lifetime: the service must live through the whole sign-in and be
    // destroyed before the first command below. The fixture's own cloud_ keeps running but is not
    // the one signed in to.
    FakeCloud gone;
    sign_in(gone);
  }  // its port is closed from here on
  // The commands differ in what they return, among them a list and raw image bytes, to show that a
  // failed connection reads the same for all of them. The image id has to be well formed, or
  // "Unknown screenshot" would come first.
  for (const auto& [cmd, args] : std::vector<std::pair<std::string, std::string>>{
           {"cloud_profile", "{}"},
           {"cloud_backtest_list", "{}"},
           {"cloud_journal_image", R"({"id":")" + kUuid + R"("})"},
           {"cloud_mentor", R"({"action":"get"})"},
       }) {
    // Only the start of the message is compared; what follows the colon is left open.
    EXPECT_TRUE(matches(call(cmd, args).show(), "err Cannot reach cloud API: ...")) << cmd;
  }
}

// Several rows carry a second fault that must not be the one reported. In {"id":"bad"} for
// cloud_backtest_save the id would give "Unknown backtest", but the missing `session` is named
// instead. Types are strict: 1.5 is not rounded to an integer, "true" and 1 are not booleans, "7"
// is not a number, and null does not stand for a string.
TEST_F(FrameTest, ArgumentsAreDecodedBeforeAnyCheckAndBeforeTheSignIn) {
  // Start of the answers below; a row adds the argument, the command and the reason.
  const std::string pre = "err invalid args ";
  // An answer ending in "..." is compared as a prefix; the others must match to the last
  // character.
  struct Case {
    std::string cmd, args, answer;
  };
  const std::vector<Case> cases = {
      {"cloud_login", R"({"apiUrl":"ftp://x","email":"a@b"})",
       pre + "`password` for command `cloud_login`: command cloud_login missing required key password"},
      {"cloud_register", R"({"apiUrl":"ftp://x","email":"a@b","password":"p"})",
       pre + "`profile` for command `cloud_register`: command cloud_register missing required key profile"},
      {"cloud_journal_save", R"({"account":1,"positionId":1.5,"entry":{}})",
       pre + "`positionId` for command `cloud_journal_save`: invalid type: floating point `1.5`, expected i64"},
      {"cloud_set_marketing_opt_in", R"({"optIn":"true"})",
       pre + "`optIn` for command `cloud_set_marketing_opt_in`: invalid type: string \"true\", expected a boolean"},
      {"cloud_set_marketing_opt_in", R"({"optIn":1})",
       pre + "`optIn` for command `cloud_set_marketing_opt_in`: invalid type: integer `1`, expected a boolean"},
      {"cloud_change_password", R"({"currentPassword":"a"})",
       pre + "`newPassword` for command `cloud_change_password`: command cloud_change_password missing required key "
             "newPassword"},
      {"cloud_backtest_journal_save", R"({"id":"bad","positionId":"7","entry":null})",
       pre + "`positionId` for command `cloud_backtest_journal_save`: invalid type: string \"7\", expected i64"},
      {"cloud_backtest_save", R"({"id":"bad"})",
       pre + "`session` for command `cloud_backtest_save`: command cloud_backtest_save missing required key session"},
      {"cloud_journal_image", R"({"id":null})",
       pre + "`id` for command `cloud_journal_image`: invalid type: null, expected a string"},
      {"cloud_journal_list", R"({"account":"5"})",
       pre + "`account` for command `cloud_journal_list`: invalid type: string \"5\", expected i64"},
      {"cloud_mentor", R"({"action":7})", pre + "`action` for command `cloud_mentor`: invalid type: integer `7`, ..."},
      {"cloud_save_drawing_template", R"({"template":{"kind":"k","style":{}}})",
       pre + "`template` for command `cloud_save_drawing_template`: missing field `tool`..."},
      {"cloud_sync_drawings", R"({"upserts":[{"id":"d","symbol":"EURUSD"}],"deletes":[]})",
       pre + "`upserts` for command `cloud_sync_drawings`: missing field `data`..."},
      {"cloud_sync_drawings", R"({"upserts":[],"deletes":[1]})",
       pre + "`deletes` for command `cloud_sync_drawings`: invalid type: integer `1`, ..."},
      {"cloud_delete_drawing_template", R"({"tool":"t","kind":"k"})",
       pre + "`name` for command `cloud_delete_drawing_template`: command cloud_delete_drawing_template missing "
             "required key name"},
  };
  for (const auto& c : cases) EXPECT_TRUE(matches(call(c.cmd, c.args).show(), c.answer)) << c.cmd;
  // Nothing has signed in, so even sync's background requests cannot appear and the plain count
  // must be zero.
  EXPECT_EQ(cloud_.request_count(), 0u);
}

// The arguments have to pass whatever is checked ahead of the session, so ids are well formed and
// trade numbers positive; a bad one would answer its own message. cloud_mentor goes the other way:
// a nonsense action with a 201-character argument still gets the sign-in text, so there the
// session is looked at first.
TEST_F(FrameTest, SignedOutEveryCommandAnswersItsOwnTextAndSendsNothing) {
  const std::string id = R"({"id":")" + kUuid + R"("})";
  // These three texts are shared by groups of commands; the remaining texts belong to a single
  // row. The drawings text also answers cloud_change_password.
  const std::string journal = "err Sign in to Vantorix Cloud to use the trade journal";
  const std::string backtests = "err Sign in to Vantorix Cloud to save backtests";
  const std::string drawings = "err Sign in to Vantorix Cloud to sync drawing templates";
  // Unlike in the test above, the answer is compared whole, so a trailing "..." would be taken
  // literally.
  struct Case {
    std::string cmd, args, answer;
  };
  const std::vector<Case> cases = {
      {"cloud_change_password", R"({"currentPassword":"a","newPassword":"b"})", drawings},
      {"cloud_profile", "{}", "err Sign in to Vantorix Cloud to see your profile"},
      {"cloud_set_marketing_opt_in", R"({"optIn":true})", "err Sign in to Vantorix Cloud to change email preferences"},
      {"cloud_telegram", R"({"action":"Status"})", "err Sign in to Vantorix Cloud to use Telegram alerts"},
      {"cloud_journal_list", "{}", journal},
      {"cloud_journal_save", R"({"account":5,"positionId":77,"entry":{}})", journal},
      {"cloud_journal_images_all", "{}", journal},
      {"cloud_journal_image", id, journal},
      {"cloud_journal_delete_image", id, journal},
      {"cloud_analytics_summary", "{}", "err Sign in to Vantorix Cloud to view analytics"},
      {"cloud_calendar", "{}", "err Sign in to Vantorix Cloud to see the economic calendar"},
      {"cloud_backtest_list", "{}", backtests},
      {"cloud_backtest_get", id, backtests},
      {"cloud_backtest_save", R"({"id":")" + kUuid + R"(","session":null})", backtests},
      {"cloud_backtest_delete", id, backtests},
      {"cloud_backtest_journal_list", id, backtests},
      {"cloud_backtest_journal_save", R"({"id":")" + kUuid + R"(","positionId":1,"entry":{}})", backtests},
      {"cloud_mentor", R"({"action":"nonsense","arg":")" + std::string(201, 'x') + R"("})",
       "err Sign in to Vantorix Cloud to use mentor sharing"},
      {"cloud_drawing_templates", "{}", drawings},
      {"cloud_save_drawing_template", R"({"template":{"tool":"t","kind":"k","style":{}}})", drawings},
      {"cloud_delete_drawing_template", R"({"tool":"t","kind":"k","name":"n"})", drawings},
      {"cloud_drawings", "{}", drawings},
      {"cloud_sync_drawings", R"({"upserts":[],"deletes":[]})", drawings},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.cmd, c.args).show(), c.answer) << c.cmd;
  EXPECT_EQ(cloud_.request_count(), 0u);
}

// A plain TEST: it reads the command tables directly and starts no application.
TEST(CloudCommandTable, EveryCloudNameOfTheFrontEndIsRegistered) {
  int cloud = 0;
  for (std::string_view name : vantorix_desktop::frontend_command_names()) {
    if (!name.starts_with("cloud_")) continue;
    ++cloud;
    // EXPECT rather than ASSERT lets the loop go on, so one run lists all the names that have no
    // handler.
    EXPECT_NE(vantorix_desktop::find_command(name), nullptr) << name;
  }
  // The fixed count keeps the loop from passing on an empty or shortened list. Adding or removing
  // a cloud command in the front end's list means changing this number too.
  EXPECT_EQ(cloud, 31);
}

// Drives the calls that handle secrets, including a refused password change and a failed token
// revoke, then searches the complete log. The secrets are distinctive strings, so a hit cannot be
// a chance match with ordinary log text.
TEST_F(FrameTest, NoPasswordTokenOrAccountBodyReachesTheLog) {
  const std::string password = "Pw-9f3a-secret";
  const std::string code = "code-771204";
  // The sign-in passes through two tokens: this session token, then the bridge token from the next
  // route. Both are searched for below.
  cloud_.route("POST", "/api/v1/auth/login", FakeReply::json(200, R"({"token":"session-tok-55aa"})"));
  cloud_.route("POST", "/api/v1/auth/bridge-token", FakeReply::json(200, R"({"bridgeToken":"bridge-tok-66bb"})"));
  cloud_.route("POST", "/api/v1/auth/password/reset", FakeReply::json(200, R"({"token":"session-tok-77cc"})"));
  ASSERT_TRUE(call("cloud_login", args_of({{"apiUrl", api_url()}, {"email", kEmail}, {"password", password}})).ok());
  ASSERT_TRUE(call("cloud_reset_password",
                   args_of({{"apiUrl", api_url()}, {"email", kEmail}, {"code", code}, {"password", password}}))
                  .ok());
  // No route is scripted for this call, so the fake service answers 404. That status is the proof
  // that the request with both passwords was really sent and its failure handled, rather than
  // refused locally.
  ASSERT_TRUE(call("cloud_change_password", args_of({{"currentPassword", password}, {"newPassword", password}}))
                  .show()
                  .starts_with("err Cloud API error (404)"));
  // Replaces nothing the login needed; it makes the revoke at sign-out fail, which forces a log
  // line about the very token that must not be shown. The sign-out itself still succeeds.
  cloud_.route("DELETE", "/api/v1/auth/bridge-token", FakeReply::json(401, R"({"error":"nope"})"));
  ASSERT_TRUE(call("cloud_logout").ok());
  // The log must be read after this line has arrived. Read earlier, it could lack the revoke
  // failure and the search would prove less.
  ASSERT_TRUE(app_.wait_log("bridge token revoke failed", kPatience));
  const std::string log = app_.log();
  // The quoted word "password" is searched as well as the values: it is the key in the request's
  // JSON, so it would reveal a logged body even with its value masked.
  for (const std::string& secret : {password, code, std::string("session-tok-55aa"), std::string("bridge-tok-66bb"),
                                    std::string("session-tok-77cc"), std::string("\"password\"")}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace cloud_commands_test
