/*
 * Drives the account requests and the sign-in sequence against the scripted loopback service,
 * checking what was sent, what came back and which state changed. The earlier tests send single
 * requests through tables of replies; the later ones run finish_sign_in or after_sign_in and look
 * at the status, stored credentials, request order, log lines and events. start_cloud has to run
 * before sync(), because it creates the service that sync() refers to. A reply must be routed
 * before the request it answers. The table loops clear the recorded requests, so what they inspect
 * belongs to the current case.
 */
#include <gtest/gtest.h>

#include "cloud/cloud_fixture.hpp"
#include "mt5_bridge_core/cloud/cloud_session.hpp"
#include "mt5_bridge_core/cloud/rules_pull.hpp"

namespace cloud_test {
namespace {

class CloudSessionTest : public CloudFixture {
 protected:
  // Flattens success and failure into one text, so a single expected string per table row covers
  // both: "url email token" or the error message.
  std::string outcome(Result<CloudConfig> r) {
    if (!r) return r.error();
    return r->api_url + " " + r->email + " " + r->token;
  }
  // Routes the three requests a sign-in makes after storing the credentials.
  void route_sign_in_work(FakeReply risk_rules = FakeReply::json(200, risk_rules_to_json(RiskRules{}))) {
    // The default replies are written by the library's own serializers from default rule sets, so
    // they decode and a plain sign-in meets no failure.
    cloud_.route("GET", "/api/v1/risk-rules", std::move(risk_rules));
    cloud_.route("GET", "/api/v1/discipline-rules", FakeReply::json(200, discipline_rules_to_json(DisciplineRules{})));
    cloud_.route("GET", "/api/v1/calendar", FakeReply::json(200, R"({"events":[]})"));
  }
};

TEST_F(CloudSessionTest, AuthOutcomeJson) {
  // `kind` tells the two shapes apart. Unset status fields are written as null rather than left
  // out, so a reader finds the same keys in each status.
  EXPECT_EQ(to_json(CloudAuthOutcome::verify_email("a@b.c")), R"({"kind":"verifyEmail","email":"a@b.c"})");
  EXPECT_EQ(to_json(CloudAuthOutcome::signed_in(CloudStatus{true, "a@b.c", "https://x", std::nullopt, 0, std::nullopt})),
            R"({"kind":"signedIn","status":{"connected":true,"email":"a@b.c","apiUrl":"https://x",)"
            R"("lastSyncAt":null,"syncedTrades":0,"lastError":null}})");
}

TEST_F(CloudSessionTest, BridgeTokenExchange) {
  start_cloud();
  struct Case {
    const char* name;
    FakeReply reply;
    std::string expected;  // outcome text; a prefix when it ends with "..."
  };
  const std::string base = cloud_.base_url();
  // The rows cover three stages of failure: the service refuses, the reply does not decode, or the
  // token decodes but cannot be used. A token with a line break or NUL would be illegal in the
  // Authorization header of later requests, so the exchange fails at once with the header error,
  // although the service answered 200.
  const Case cases[] = {
      {"token", FakeReply::json(200, R"({"bridgeToken":"b-1","user":{"id":1}})"),
       base + " trader@example.com b-1"},
      {"refused", FakeReply::json(401, R"({"error":"session expired"})"), "Cloud API error (401): session expired"},
      {"refused without body", FakeReply::text(500, "text/plain", "boom"),
       "Cloud API error (500): Internal Server Error"},
      {"no token", FakeReply::json(200, R"({"token":"x"})"),
       "Unexpected cloud API response: missing field `bridgeToken`..."},
      {"empty body", FakeReply::json(200, ""), "Unexpected cloud API response: ..."},
      {"line break in token", FakeReply::json(200, R"({"bridgeToken":"b-1\r\nX-Evil: 1"})"),
       "Cannot reach cloud API: invalid value for header Authorization"},
      {"NUL in token", FakeReply::json(200, R"({"bridgeToken":"b-1\u0000"})"),
       "Cannot reach cloud API: invalid value for header Authorization"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.clear_requests();
    cloud_.route("POST", "/api/v1/auth/bridge-token", c.reply);
    const std::string got =
        outcome(run(request_bridge_token(sync().api_client, base, "  Trader@Example.COM ", "sess-1")));
    EXPECT_TRUE(message_matches(got, c.expected));
    const auto req = cloud_.requests().at(0);
    EXPECT_EQ(req.method, "POST");
    // Comparing the full list of values also catches a repeated header. At this stage the session
    // token goes out under the Bearer scheme; the bridge token it is exchanged for uses the Bridge
    // scheme.
    EXPECT_EQ(req.header_values("Authorization"), std::vector<std::string>{"Bearer sess-1"});
    EXPECT_EQ(req.body, "");
  }
  // Port 1 on loopback is expected to have no listener, so the connection fails. Just the prefix
  // is compared, because the rest is the client's own text.
  auto unreachable = run(request_bridge_token(sync().api_client, "http://127.0.0.1:1", kEmail, "sess-1"));
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().starts_with("Cannot reach cloud API: ")) << unreachable.error();
}

TEST_F(CloudSessionTest, PublicRequestsAndTheirSuccessCheck) {
  start_cloud();
  struct Case {
    FakeReply reply;
    std::string expected;
  };
  // A 2xx status is enough for success: the first row has a body that is not JSON and still
  // passes. For other statuses the body is consulted for its `error` text, with the status phrase
  // as fallback.
  const Case cases[] = {
      {FakeReply::json(200, "not even json"), "ok"},
      {FakeReply::json(204, ""), "ok"},
      {FakeReply::json(404, R"({"error":"no such account"})"), "Cloud API error (404): no such account"},
      {FakeReply::json(400, R"({"message":"no error key"})"), "Cloud API error (400): Bad Request"},
      {FakeReply::text(502, "text/html", "<h1>gateway</h1>"), "Cloud API error (502): Bad Gateway"},
      {FakeReply::json(599, "{}"), "Cloud API error (599): error"},
  };
  for (const Case& c : cases) {
    cloud_.clear_requests();
    cloud_.route("POST", "/api/v1/auth/password/forgot", c.reply);
    auto body = json::parse(R"({"email":"a@b.c","n":1.5})");
    // The service, base address and body are passed as parameters, not captured: a coroutine
    // copies its parameters into its frame, whereas captures live in the lambda object and are
    // valid no longer than it is.
    auto got = run([](CloudSync s, std::string base, json::Value body) -> asio::awaitable<std::string> {
      auto reply = co_await post_public_json(s.api_client, base, "/api/v1/auth/password/forgot", std::move(body));
      if (!reply) co_return reply.error();
      auto ok = co_await expect_cloud_success(std::move(*reply));
      co_return ok ? std::string("ok") : ok.error();
    }(sync(), cloud_.base_url(), *body));
    EXPECT_EQ(got, c.expected);
    const auto req = cloud_.requests().back();
    EXPECT_EQ(req.body, R"({"email":"a@b.c","n":1.5})");
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    // These requests are made without an account, so no credential may go out with them.
    EXPECT_EQ(req.header("Authorization"), std::nullopt);
  }
}

TEST_F(CloudSessionTest, AuthorizedJsonRequests) {
  start_cloud();
  struct Case {
    const char* name;
    FakeReply reply;
    QueryPairs query;
    std::optional<std::string> body;
    std::string target;
    std::string expected;  // a prefix when it ends with "..."
  };
  // The query is form-encoded in the order given: the space in "a b&c" becomes +, its ampersand
  // %26, and é its two UTF-8 bytes, %C3%A9. A 204 yields JSON null whatever body was scripted,
  // while a 200 without content is a decoding error.
  const Case cases[] = {
      {"value", FakeReply::json(200, R"({"a":[1,2]})"), {}, std::nullopt, "/api/v1/mentor", R"({"a":[1,2]})"},
      {"query in order", FakeReply::json(200, "[]"), {{"q", "a b&c"}, {"id", "é"}}, std::nullopt,
       "/api/v1/mentor?q=a+b%26c&id=%C3%A9", "[]"},
      {"no content", FakeReply::json(204, R"({"ignored":true})"), {}, R"({"x":1})", "/api/v1/mentor", "null"},
      {"empty 200", FakeReply::json(200, ""), {}, std::nullopt, "/api/v1/mentor", "Unexpected cloud API response: ..."},
      {"refused", FakeReply::json(403, R"({"error":"not a mentor"})"), {}, std::nullopt, "/api/v1/mentor",
       "Cloud API error (403): not a mentor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.clear_requests();
    cloud_.route("POST", "/api/v1/mentor", c.reply);
    // Left unset when the row has no body. The request must then carry no Content-Type either,
    // which the last check of the loop compares as an unset optional.
    std::optional<json::Value> body;
    if (c.body) body = *json::parse(*c.body);
    auto r = run(send_authorized_json(sync().api_client, config(), HttpMethod::Post, "/api/v1/mentor", c.query, body));
    const std::string got = r ? json::to_string(*r) : r.error();
    EXPECT_TRUE(message_matches(got, c.expected));
    const auto req = cloud_.requests().at(0);
    EXPECT_EQ(req.target, c.target);
    EXPECT_EQ(req.header("Authorization"), "Bridge " + kToken);
    EXPECT_EQ(req.body, c.body.value_or(""));
    EXPECT_EQ(req.header("Content-Type"), c.body ? std::optional<std::string>("application/json") : std::nullopt);
  }
}

TEST_F(CloudSessionTest, VerifyEmailStepStoresNothing) {
  start_cloud();
  // An account that still has to confirm its address ends here: the outcome names the address, and
  // the status, credential store and request count all stay as they were before the call.
  auto r = run(finish_sign_in(sync(), VerifyEmailStep{"new@user.example"}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(to_json(*r), R"({"kind":"verifyEmail","email":"new@user.example"})");
  EXPECT_EQ(status(), CloudStatus{});
  EXPECT_FALSE(signed_in_config(sync()));
  EXPECT_EQ(credentials_.size(), 0u);
  EXPECT_EQ(cloud_.request_count(), 0u);
}

TEST_F(CloudSessionTest, SignInStoresCredentialsAndStartsItsWork) {
  start_cloud();
  route_sign_in_work();
  // Counters of an earlier session are reset by the sign-in.
  {
    // The lock guard lives in this inner block, so it is released before the sign-in, which has to
    // change the same status.
    auto s = run(sync().status->lock());
    s->synced_trades = 12;
    s->last_error = "old failure";
  }
  // Created before the sign-in so that the messages logged during it are captured.
  log::LogCapture cap;
  auto r = run(finish_sign_in(sync(), CloudConfig{cloud_.base_url(), kEmail, kToken}));
  ASSERT_TRUE(r) << r.error();
  const CloudStatus expected{true, kEmail, cloud_.base_url(), std::nullopt, 0, std::nullopt};
  // The returned outcome and the shared status must agree. The planted count of 12 and the old
  // error are gone, and the last sync time is unset because nothing has synced yet.
  EXPECT_EQ(*r, CloudAuthOutcome::signed_in(expected));
  EXPECT_EQ(status(), expected);
  auto stored = signed_in_config(sync());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->token, kToken);
  EXPECT_TRUE(cap.contains(log::kCloudSync, log::Level::Info, "cloud sync signed in as trader@example.com"));
  // The Risk Guard follows no account: both rule sets without a query, then
  // the calendar, which is announced.
  EXPECT_EQ(request_paths(),
            (std::vector<std::string>{"/api/v1/risk-rules", "/api/v1/discipline-rules", "/api/v1/calendar"}));
  EXPECT_EQ(cloud_.requests().at(0).target, "/api/v1/risk-rules");
  EXPECT_TRUE(event_starting(R"({"type":"CALENDAR_UPDATED")"));
  // The 90-day history request found no Expert Advisor.
  EXPECT_TRUE(wait_until([&] {
    // The history request may finish after finish_sign_in has returned, so its warning is polled
    // for, up to the default five seconds, instead of being checked once.
    return cap.contains(log::kCloudSync, log::Level::Warn,
                        "cloud sync history request failed: MT5 ZeziziVE is not connected");
  }));
}

TEST_F(CloudSessionTest, ASignInSucceedsWhateverItsFollowUpWorkMeets) {
  struct Case {
    const char* name;
    FakeReply risk_reply;
    FakeReply calendar_reply;
    // Set when the rule pull fails. A calendar failure leaves it unset and appears as a log
    // warning instead.
    std::optional<std::string> last_error;
    std::string calendar_warning;
  };
  const Case cases[] = {
      {"rules refused with a body", FakeReply::json(500, R"({"error":"rules db down"})"),
       FakeReply::json(200, R"({"events":[]})"), "Cloud API error (500): rules db down", ""},
      {"rules refused without one", FakeReply::text(500, "text/plain", ""), FakeReply::json(200, R"({"events":[]})"),
       "Cloud API error (500): Internal Server Error", ""},
      {"calendar refused", FakeReply::json(200, risk_rules_to_json(RiskRules{})),
       FakeReply::json(503, R"({"error":"later"})"), std::nullopt,
       "calendar fetch after sign-in failed: Cloud API error (503): later"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs a fresh service and status. The runtime is stopped before the service is
    // dropped, the same order as in TearDown, because running tasks hold copies of it.
    stop();
    sync_.reset();
    cloud_.clear_requests();
    start_cloud();
    route_sign_in_work(c.risk_reply);
    // Replaces the calendar route that route_sign_in_work has just set, so it has to come second.
    cloud_.route("GET", "/api/v1/calendar", c.calendar_reply);
    log::LogCapture cap;
    // Starts directly at the follow-up work, without the step that saves the credentials. The call
    // must succeed in each row: follow-up failures are reported but do not undo the sign-in.
    auto r = run(after_sign_in(sync(), config()));
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->connected);
    EXPECT_EQ(r->last_error, c.last_error);
    EXPECT_EQ(status().last_error, c.last_error);
    const auto paths = request_paths();
    // The discipline rules are fetched after the risk rules and skipped if those fail, so the two
    // rows with an error expect 0 requests and the calendar row expects 1.
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/api/v1/discipline-rules"), c.last_error ? 0 : 1)
        << "no discipline fetch after a failed risk fetch";
    // The calendar is requested last, even when the rule pull before it failed.
    EXPECT_EQ(paths.back(), "/api/v1/calendar");
    if (!c.calendar_warning.empty()) {
      EXPECT_TRUE(cap.contains(log::kCloudSync, log::Level::Warn, c.calendar_warning));
    }
  }
}

TEST_F(CloudSessionTest, CredentialsThatCannotBeSavedEndTheSignIn) {
  start_cloud();
  // The routes are in place so that a pull started by mistake would be answered normally and show
  // up in the request count and events below.
  route_sign_in_work();
  credentials_.set_write_failure("OS keychain write failed: denied");
  auto r = run(finish_sign_in(sync(), config()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to save cloud credentials: OS keychain write failed: denied");
  // Saving comes first: when it fails, the status keeps its defaults, so the bridge does not
  // report a connection whose credentials were not stored.
  EXPECT_EQ(status(), CloudStatus{});
  EXPECT_EQ(cloud_.request_count(), 0u) << "no pull, no refresh";
  EXPECT_TRUE(drain_events().empty());
}

}  // namespace
}  // namespace cloud_test
