// The account commands through the headless application: status, sign-in,
// sign-up, e-mail verification and the password commands.
#include "commands/cloud_harness.hpp"

namespace cloud_commands_test {
namespace {

// The answer with every "lastError" set to null: the rules pull that follows
// a sign-in records its own failure there, which is not these commands'.
std::string scrubbed(const Answer& a) {
  // A refusal, or an answer that is not JSON, is returned as it is shown, so the error cases can
  // go through here too without losing any text.
  auto v = json::parse(a.text);
  if (!a.ok() || !v) return a.show();
  // Held in a std::function because a lambda cannot call itself by name; the walk reaches
  // "lastError" inside the nested "status" of a sign-in as well as at the top of cloud_status.
  std::function<void(json::Value&)> walk = [&](json::Value& x) {
    for (auto& [k, m] : x.members) {
      if (k == "lastError") m = json::Value::null();
      walk(m);
    }
  };
  walk(*v);
  // The same "ok " prefix that show() gives, so expectations read alike with and without the
  // scrubbing.
  return "ok " + json::to_string(*v);
}

// Works at two ends: the text a page gets back from a command, and the requests the fake service
// received for it.
class AccountTest : public CloudCommandTest {
 protected:
  // The status right after a sign-in, before any trade was synced. The e-mail is passed in its
  // normalized form, while apiUrl is the tidied address whatever the test typed.
  std::string status_json(std::string_view email) const {
    return R"({"connected":true,"email":")" + std::string(email) + R"(","apiUrl":")" + api_url() +
           R"(","lastSyncAt":null,"syncedTrades":0,"lastError":null})";
  }
  static constexpr std::string_view kSignedOut =
      R"({"connected":false,"email":null,"apiUrl":null,"lastSyncAt":null,"syncedTrades":0,"lastError":null})";

  // Signing in takes two requests: the first yields a session token, and this one trades it for
  // the bridge token that later commands use. The route stays in place until it is replaced, so
  // one call serves several sign-ins.
  void route_exchange(std::string token = "bt-1") {
    cloud_.route("POST", "/api/v1/auth/bridge-token", FakeReply::json(200, R"({"bridgeToken":")" + token + R"("})"));
  }

  // The account requests and the exchange that a command sent, in order:
  // "METHOD path body" with the Authorization header after "|" when sent.
  std::vector<std::string> account_requests() {
    std::vector<std::string> out;
    for (const auto& r : command_requests()) {
      if (r.path() == "/api/v1/calendar") continue;  // the sign-in's own refresh
      // An empty body still leaves its separating space, so the exchange reads "POST
      // /api/v1/auth/bridge-token  |Bearer sess-1" with two spaces before the bar.
      std::string line = r.method + " " + r.target + " " + r.body;
      // All values of the header are added, so a token sent twice would show as a second "|" part.
      for (const auto& h : r.header_values("Authorization")) line += " |" + h;
      out.push_back(line);
    }
    // Drops what was just read, so the next call returns only the requests made after this one. A
    // test must therefore take the result once and keep it.
    cloud_.clear_requests();
    return out;
  }
};

TEST_F(AccountTest, StatusSignedOutSendsNothing) {
  EXPECT_EQ(call("cloud_status").show(), "ok " + std::string(kSignedOut));
  // The signed-out answer comes from local state alone, without asking the service.
  EXPECT_EQ(cloud_.request_count(), 0u);
}

TEST_F(AccountTest, LoginSendsTheTypedEmailStoresTheTidiedAddressAndTheNormalizedEmail) {
  // The reply's extra member is there to show that unknown fields do not disturb the reading of
  // the token.
  cloud_.route("POST", "/api/v1/auth/login", FakeReply::json(200, R"({"token":"sess-1","extra":true})"));
  route_exchange();
  // The address has spaces on both sides and two slashes at its end, and the e-mail has spaces and
  // capitals. The address is tidied before use; the e-mail and password go out exactly as typed,
  // and only the stored e-mail is trimmed and put in lower case.
  const std::string args =
      args_of({{"apiUrl", "  " + api_url() + "//  "}, {"email", " Trader@Example.COM "}, {"password", " pw "}});
  EXPECT_EQ(scrubbed(call("cloud_login", args)),
            R"(ok {"kind":"signedIn","status":)" + status_json("trader@example.com") + "}");
  EXPECT_EQ(account_requests(),
            (std::vector<std::string>{
                R"(POST /api/v1/auth/login {"email":" Trader@Example.COM ","password":" pw "})",
                "POST /api/v1/auth/bridge-token  |Bearer sess-1",
            }));
  // Asked again in a separate call, to show that the sign-in was kept and not just reported in its
  // own answer.
  EXPECT_EQ(scrubbed(call("cloud_status")), "ok " + status_json("trader@example.com"));
  // The stored token is the bridge token, sent with its own scheme word.
  cloud_.route("GET", "/api/v1/profile", FakeReply::json(200, "{}"));
  ASSERT_TRUE(call("cloud_profile").ok());
  EXPECT_EQ(account_requests(), std::vector<std::string>{"GET /api/v1/profile  |Bridge bt-1"});
}

TEST_F(AccountTest, LoginRepliesOtherThanASessionByTheirKind) {
  const std::string args = args_of({{"apiUrl", api_url()}, {"email", " Some@One.org"}, {"password", ""}});
  struct Case {
    std::string name;
    FakeReply login;
    // Set only where the login itself succeeds with a token, so that the second request is
    // reached.
    std::optional<FakeReply> exchange;
    std::string answer;
  };
  // The code email_not_verified leads to verification only together with a 403; the same code with
  // a 401 is a plain refusal. The last two cases pass the login and fail at the exchange.
  const std::vector<Case> cases = {
      {"unverified, no e-mail in the reply", FakeReply::json(403, R"({"error":"Verify first","code":"email_not_verified"})"),
       {}, R"(ok {"kind":"verifyEmail","email":"some@one.org"})"},
      {"unverified, the reply's e-mail unchanged",
       FakeReply::json(403, R"({"error":"Verify","code":"email_not_verified","email":"Other@One.org"})"), {},
       R"(ok {"kind":"verifyEmail","email":"Other@One.org"})"},
      {"another refusal code", FakeReply::json(403, R"({"error":"Account locked","code":"locked"})"), {},
       "err Cloud API error (403): Account locked"},
      {"a refusal without code", FakeReply::json(403, R"({"error":"Forbidden here"})"), {},
       "err Cloud API error (403): Forbidden here"},
      {"a 403 that does not read", FakeReply::text(403, "text/html", "<h1>no</h1>"), {},
       "err Unexpected cloud API response: ..."},
      {"a 401 is an ordinary refusal", FakeReply::json(401, R"({"error":"Wrong password","code":"email_not_verified"})"),
       {}, "err Cloud API error (401): Wrong password"},
      {"a session without token", FakeReply::json(200, R"({"session":"x"})"), {},
       "err Unexpected cloud API response: missing field `token`..."},
      {"the exchange refused", FakeReply::json(200, R"({"token":"s"})"), FakeReply::json(500, R"({"error":"down"})"),
       "err Cloud API error (500): down"},
      {"the exchange without bridge token", FakeReply::json(200, R"({"token":"s"})"), FakeReply::json(200, "{}"),
       "err Unexpected cloud API response: missing field `bridgeToken`..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.route("POST", "/api/v1/auth/login", c.login);
    // Cases that should end at the login get a 404 here, so one that went on to the exchange by
    // mistake would give a different answer.
    cloud_.route("POST", "/api/v1/auth/bridge-token", c.exchange.value_or(FakeReply::json(404, "")));
    EXPECT_TRUE(matches(call("cloud_login", args).show(), c.answer));
    // Holds for the failed exchange too: a session token without a bridge token leaves nothing
    // signed in.
    EXPECT_EQ(call("cloud_status").show(), "ok " + std::string(kSignedOut));
    cloud_.clear_requests();
  }
}

TEST_F(AccountTest, AddressesAreCheckedBeforeAnythingIsSent) {
  struct Case {
    std::string url, answer;
  };
  // One address for each rule: a foreign scheme, plain http to another host, text that does not
  // parse, and a user name with password inside the address.
  const std::vector<Case> cases = {
      {"ftp://cloud.example", "err API URL must start with https://"},
      {"http://cloud.example", "err API URL must use https:// (http:// only for this computer)"},
      {"not a url", "err API URL is not a valid URL"},
      {"https://user:pw@cloud.example", "err API URL must be a plain server address, like https://..."},
  };
  for (const auto& c : cases) {
    for (std::string_view cmd : {"cloud_login", "cloud_register", "cloud_verify_email", "cloud_resend_verification",
                                 "cloud_forgot_password", "cloud_reset_password"}) {
      // One set of arguments serves all six commands, so it carries the fields of each; a command
      // gets some it has no use for and still answers with the address error.
      const std::string args = R"({"apiUrl":")" + c.url +
                               R"(","email":"a@b","password":"p","code":"1","profile":null})";
      EXPECT_TRUE(matches(call(cmd, args).show(), c.answer)) << cmd << " " << c.url;
    }
  }
  // Counted once at the end, which covers all 24 calls, four addresses with six commands each.
  EXPECT_EQ(cloud_.request_count(), 0u);
}

TEST_F(AccountTest, RegisterSignsInOnATokenAsksForVerificationOrFails) {
  // Spelled out as JSON because the profile is a nested object with a boolean, which has to reach
  // the service unchanged.
  const std::string args =
      R"({"apiUrl":")" + api_url() +
      R"(","email":"New@Trader.io","password":"pw","profile":{"displayName":"N","marketingOptIn":false}})";
  struct Case {
    FakeReply reply;
    std::string answer;
  };
  // Only the last case gets as far as the exchange, but the route is set once before the loop for
  // all of them.
  route_exchange();
  const std::vector<Case> cases = {
      {FakeReply::json(200, R"({"verificationRequired":true})"), R"(ok {"kind":"verifyEmail","email":"new@trader.io"})"},
      {FakeReply::json(201, R"({"verificationRequired":true,"email":"Kept@Trader.io"})"),
       R"(ok {"kind":"verifyEmail","email":"Kept@Trader.io"})"},
      {FakeReply::json(200, R"({"email":"x@y"})"), "err Unexpected cloud API response: no session"},
      {FakeReply::json(403, R"({"error":"Taken","code":"email_not_verified"})"), "err Cloud API error (403): Taken"},
      {FakeReply::json(200, "[]"), "err Unexpected cloud API response: ..."},
      // A token wins over the verification flag.
      {FakeReply::json(200, R"({"verificationRequired":true,"token":"sess-9"})"),
       R"(ok {"kind":"signedIn","status":)" + status_json("new@trader.io") + "}"},
  };
  for (const auto& c : cases) {
    cloud_.route("POST", "/api/v1/auth/register", c.reply);
    EXPECT_TRUE(matches(scrubbed(call("cloud_register", args)), c.answer));
    // Taken in every round, which also empties the record, so front() below is this round's
    // registration and not an earlier one.
    auto sent = account_requests();
    ASSERT_FALSE(sent.empty());
    // Only the first request is compared, because the case with a token sends the exchange after
    // it.
    EXPECT_EQ(sent.front(), R"(POST /api/v1/auth/register {"email":"New@Trader.io","password":"pw",)"
                            R"("profile":{"displayName":"N","marketingOptIn":false}})");
  }
}

TEST_F(AccountTest, VerificationAndResetAnswerTheBareStatus) {
  // Both commands end in the same exchange as a login, so this one route serves the two of them.
  route_exchange();
  cloud_.route("POST", "/api/v1/auth/verify-email", FakeReply::json(200, R"({"token":"sess-v"})"));
  // The answer is the status itself, without the "kind" wrapper that login and registration use.
  // The code " 123 " keeps its spaces on the way out, as the e-mail does.
  EXPECT_EQ(scrubbed(call("cloud_verify_email",
                          args_of({{"apiUrl", api_url()}, {"email", "V@X.io "}, {"code", " 123 "}}))),
            "ok " + status_json("v@x.io"));
  EXPECT_EQ(account_requests(), (std::vector<std::string>{
                                    R"(POST /api/v1/auth/verify-email {"email":"V@X.io ","code":" 123 "})",
                                    "POST /api/v1/auth/bridge-token  |Bearer sess-v",
                                }));

  cloud_.route("POST", "/api/v1/auth/password/reset", FakeReply::json(200, R"({"token":"sess-r"})"));
  EXPECT_EQ(scrubbed(call("cloud_reset_password", args_of({{"apiUrl", api_url()},
                                                           {"email", " Reset@X.io"},
                                                           {"code", "c-1"},
                                                           {"password", " new pw "}}))),
            "ok " + status_json("reset@x.io"));
  EXPECT_EQ(account_requests(),
            (std::vector<std::string>{
                R"(POST /api/v1/auth/password/reset {"email":" Reset@X.io","code":"c-1","password":" new pw "})",
                "POST /api/v1/auth/bridge-token  |Bearer sess-r",
            }));
  // The reset's account has taken the place of the verified one; this is the state that the
  // failing call below must leave alone.
  EXPECT_EQ(scrubbed(call("cloud_status")), "ok " + status_json("reset@x.io"));

  // A wrong code is the service's refusal, and the earlier sign-in stays.
  cloud_.route("POST", "/api/v1/auth/verify-email", FakeReply::json(403, R"({"error":"Wrong code"})"));
  // The route is replaced by a refusal, and the call names another e-mail, so any trace of it in
  // the status would be noticed.
  EXPECT_EQ(call("cloud_verify_email", args_of({{"apiUrl", api_url()}, {"email", "a@b"}, {"code", "0"}})).show(),
            "err Cloud API error (403): Wrong code");
  EXPECT_EQ(scrubbed(call("cloud_status")), "ok " + status_json("reset@x.io"));
}

TEST_F(AccountTest, ResendAndForgotAnswerNullForAnySuccessWhateverTheBody) {
  for (std::string_view cmd : {"cloud_resend_verification", "cloud_forgot_password"}) {
    const std::string path =
        cmd == "cloud_forgot_password" ? "/api/v1/auth/password/forgot" : "/api/v1/auth/verify-email/resend";
    const std::string args = args_of({{"apiUrl", api_url()}, {"email", " Who@X.io"}});
    // The 202 has a body that is not JSON and the 204 has none, and both answer null, so the body
    // of a success is never required to parse. The 429 still has its error text read.
    for (const auto& [reply, answer] : std::vector<std::pair<FakeReply, std::string>>{
             {FakeReply::json(202, "not json at all"), "ok null"},
             {FakeReply::json(204, ""), "ok null"},
             {FakeReply::json(429, R"({"error":"Slow down"})"), "err Cloud API error (429): Slow down"},
         }) {
      cloud_.route("POST", path, reply);
      EXPECT_EQ(call(cmd, args).show(), answer) << cmd;
      // There is no "|" part, so these requests carry no Authorization header; the e-mail goes out
      // with its leading space.
      EXPECT_EQ(account_requests(), std::vector<std::string>{"POST " + path + R"( {"email":" Who@X.io"})"});
    }
  }
}

TEST_F(AccountTest, ChangePasswordIsSignedInAndSendsBothPasswordsAsGiven) {
  sign_in();
  // In the arguments "\t" is a real tab, while in the raw string of the expected body it is a
  // backslash and a t, the JSON escape that the tab is sent as. The second case expects a refusal
  // and gives no body to compare.
  std::vector<Exchange> cases = {
      {"cloud_change_password", args_of({{"currentPassword", " old "}, {"newPassword", "new\t"}}),
       FakeReply::json(200, "{\"whatever\":1}"), "POST /api/v1/auth/password",
       R"({"currentPassword":" old ","newPassword":"new\t"})", "ok null"},
      {"cloud_change_password", args_of({{"currentPassword", "bad"}, {"newPassword", "x"}}),
       FakeReply::json(400, R"({"error":"Current password is wrong"})"), "POST /api/v1/auth/password", std::nullopt,
       "err Cloud API error (400): Current password is wrong"},
  };
  // The refused change comes last, so the status read afterwards shows that neither the accepted
  // change nor the refusal ended the session.
  run_signed_in(cases);
  // The session is unchanged by a password change.
  EXPECT_TRUE(call("cloud_status").text.find(R"("connected":true)") != std::string::npos);
}

}  // namespace
}  // namespace cloud_commands_test
