/*
 * Exercises one rules pull and the ticker that repeats it. A pull asks the service for the risk
 * rules, stages them in the Risk Guard, and then does the same with the discipline rules; a failed
 * risk fetch ends it before the second request. The tests set the replies, run the pull and
 * compare the guard's rules, the recorded last_error, the log and the requests. The ticker tests
 * go mainly by the order, number and time of the requests, and set rules_period_ before the cloud
 * side starts.
 */
#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

#include <mutex>

#include "cloud/cloud_fixture.hpp"
#include "mt5_bridge_core/cloud/rules_pull.hpp"

namespace cloud_test {
namespace {

// The expected values below lean on these limits: against a daily limit of 1000, 500 counts as
// tighter and 2000 as looser.
RiskRules base_rules() {
  RiskRules r;
  r.daily_loss_limit_usd = 1000.0;
  r.max_loss_limit_usd = 5000.0;
  return r;
}

RiskRules with_daily(double limit) {
  RiskRules r = base_rules();
  r.daily_loss_limit_usd = limit;
  return r;
}

// The service's rules reply: the rule set's keys beside "updatedAt".
std::string reply_body(const std::string& rules_json, std::string_view updated_at_member) {
  if (updated_at_member.empty()) return rules_json;
  // Cuts the closing brace and splices the member in: {"a":1} with "updatedAt":null gives
  // {"a":1,"updatedAt":null}. The rules text must therefore end in its brace and hold at least one
  // key.
  return rules_json.substr(0, rules_json.size() - 1) + "," + std::string(updated_at_member) + "}";
}

class RulesPullTest : public CloudFixture {
 protected:
  // A fresh database with the global rules, a stored sign-in and the service.
  void fresh_start() {
    // The work is stopped and sync_ dropped before the database file is removed, so the old store
    // is not in use while its file goes. The requests are cleared after start_cloud so that counts
    // in a test begin at zero.
    stop();
    sync_.reset();
    std::filesystem::remove(db_path());
    set_global_rules(base_rules());
    store_sign_in();
    start_cloud();
    cloud_.clear_requests();
    cloud_.route("GET", "/api/v1/discipline-rules", FakeReply::json(200, discipline_rules_to_json(DisciplineRules{})));
  }
  void pull() { run_void(pull_cloud_rules(sync())); }
  size_t count(std::string_view path) {
    // The recorded paths leave out the query, so a request with ?account=123 counts as well.
    const auto p = request_paths();
    return static_cast<size_t>(std::count(p.begin(), p.end(), path));
  }
};

TEST_F(RulesPullTest, StagesAChangedRiskRuleSetWithItsEffectiveTime) {
  const std::string hour_ago = format_utc_rfc3339(kNow - 3600);
  const std::string tomorrow = format_utc_rfc3339(kNow + 86400);
  struct Case {
    const char* name;
    std::string body;
    double active_daily;
    std::optional<double> pending_daily;
    std::optional<int64_t> requested_at;
  };
  // Tightening from 1000 to 500 replaces the active rules and leaves nothing pending. Loosening to
  // 2000 keeps 1000 active and is held as pending, timed from updatedAt but no later than now: an
  // update stamped kNow + 86400 is recorded as kNow. The first body has no updatedAt at all, which
  // is accepted too.
  const Case cases[] = {
      {"same as active", risk_rules_to_json(base_rules()), 1000, std::nullopt, std::nullopt},
      {"tightening applies at once", reply_body(risk_rules_to_json(with_daily(500)), R"("updatedAt":null)"), 500,
       std::nullopt, std::nullopt},
      {"loosening waits from its update time",
       reply_body(risk_rules_to_json(with_daily(2000)), R"("updatedAt":")" + hour_ago + R"(")"), 1000, 2000,
       kNow - 3600},
      {"an update time in the future counts as now",
       reply_body(risk_rules_to_json(with_daily(2000)), R"("updatedAt":")" + tomorrow + R"(")"), 1000, 2000, kNow},
      {"no update time counts as now", reply_body(risk_rules_to_json(with_daily(2000)), R"("updatedAt":null)"), 1000,
       2000, kNow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_start();
    cloud_.route("GET", "/api/v1/risk-rules", FakeReply::json(200, c.body));
    // Started after fresh_start, so lines logged during the start do not count.
    log::LogCapture cap;
    pull();
    // Copies both under one hold of the guard, so they show the same moment.
    auto [active, pending] = with_guard([](RiskGuard& g) { return std::pair(g.rules, g.pending_risk); });
    EXPECT_EQ(active.daily_loss_limit_usd, c.active_daily);
    // Has to stop on a mismatch: the lines below dereference the case's optionals, which are set
    // only in the rows that expect a pending change.
    ASSERT_EQ(pending.has_value(), c.pending_daily.has_value());
    if (pending) {
      EXPECT_EQ(pending->rules.daily_loss_limit_usd, *c.pending_daily);
      EXPECT_EQ(pending->requested_at, *c.requested_at);
    }
    EXPECT_EQ(count("/api/v1/discipline-rules"), 1u);
    EXPECT_EQ(status().last_error, std::nullopt);
    EXPECT_TRUE(cap.lines_for(log::kCloudSync).empty());
  }
}

TEST_F(RulesPullTest, ARuleSetEqualToThePendingOneIsNotStagedAgain) {
  fresh_start();
  const std::string body = risk_rules_to_json(with_daily(2000));
  cloud_.route("GET", "/api/v1/risk-rules", FakeReply::json(200, body));
  pull();
  // Moves the clock so that a second staging would show: it would record kNow + 600 instead of
  // kNow.
  clock_->advance(600);
  pull();
  auto pending = with_guard([](RiskGuard& g) { return g.pending_risk; });
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->requested_at, kNow) << "the second pull left the pending change as it was";
}

TEST_F(RulesPullTest, AFailedRiskFetchIsRecordedAndEndsThePull) {
  const std::string no_daily = R"({"maxLossLimitUsd":1,"maxRiskPerTradePct":1,"autoFlattenOnBreach":true,)"
                               R"("newsFilterEnabled":false,"newsBufferMinutes":5})";
  struct Case {
    FakeReply reply;
    std::string message;  // a prefix when it ends with "..."
  };
  // The first two are error statuses, one with a message in its body and one falling back to the
  // status phrase. The other three arrive with 200 but do not decode; an updatedAt that is no
  // time, or is given twice, refuses the whole reply.
  const Case cases[] = {
      {FakeReply::json(404, R"({"error":"not found"})"), "Cloud API error (404): not found"},
      {FakeReply::text(500, "text/plain", ""), "Cloud API error (500): Internal Server Error"},
      {FakeReply::json(200, no_daily), "Unexpected cloud API response: missing field `dailyLossLimitUsd`..."},
      {FakeReply::json(200, reply_body(risk_rules_to_json(base_rules()), R"("updatedAt":"soon")")),
       "Unexpected cloud API response: input contains invalid characters..."},
      {FakeReply::json(200, reply_body(risk_rules_to_json(base_rules()), R"("updatedAt":null,"updatedAt":null)")),
       "Unexpected cloud API response: duplicate field `updatedAt`..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A fresh start per case keeps the error of one case from satisfying the next.
    fresh_start();
    cloud_.route("GET", "/api/v1/risk-rules", c.reply);
    log::LogCapture cap;
    pull();
    auto last_error = status().last_error;
    ASSERT_TRUE(last_error);
    EXPECT_TRUE(message_matches(*last_error, c.message));
    EXPECT_TRUE(cap.contains(log::kCloudSync, log::Level::Warn, "risk rule pull failed: " + *last_error));
    EXPECT_EQ(count("/api/v1/discipline-rules"), 0u);
  }
}

TEST_F(RulesPullTest, AskForTheFollowedAccountAndRememberIt) {
  fresh_start();
  cloud_.route("GET", "/api/v1/risk-rules", FakeReply::json(200, risk_rules_to_json(base_rules())));
  {
    // The braces release task_state before pull(), which writes rules_account itself. With no
    // account followed, the stale 5 has to become empty and the requests carry no query.
    auto ts = run(sync().task_state->lock());
    ts->rules_account = 5;
  }
  pull();
  EXPECT_EQ(run(sync().task_state->lock())->rules_account, std::nullopt);
  EXPECT_EQ(cloud_.requests().at(0).target, "/api/v1/risk-rules");
  EXPECT_EQ(cloud_.requests().at(1).target, "/api/v1/discipline-rules");
  EXPECT_EQ(cloud_.requests().at(0).header("Authorization"), "Bridge " + kToken);

  cloud_.clear_requests();
  // Loading the rules for 123 makes the guard follow that account, and the next pull takes the
  // number from there.
  with_guard([](RiskGuard& g) { return load_account_rules(g, 123); });
  pull();
  EXPECT_EQ(run(sync().task_state->lock())->rules_account, 123);
  EXPECT_EQ(cloud_.requests().at(0).target, "/api/v1/risk-rules?account=123");
  EXPECT_EQ(cloud_.requests().at(1).target, "/api/v1/discipline-rules?account=123");
}

TEST_F(RulesPullTest, RulesFetchedForOneAccountAreNeverStagedForAnother) {
  fresh_start();
  with_guard([](RiskGuard& g) { return load_account_rules(g, 123); });
  // A limit of 100 is tighter than 1000 and would apply at once if staged, so the unchanged 1000
  // below shows that the reply was dropped.
  FakeReply slow = FakeReply::json(200, risk_rules_to_json(with_daily(100)));
  slow.head_delay = 300ms;
  cloud_.route("GET", "/api/v1/risk-rules", slow);
  // Runs the pull beside the test thread. Once its request has arrived, account 123 is fixed in
  // it, and the 300 ms delay leaves time to switch to 456 before the reply.
  auto done = asio::co_spawn(*io_, pull_cloud_rules(sync()), asio::use_future);
  ASSERT_TRUE(cloud_.wait_for_requests(1, 2000ms));
  with_guard([](RiskGuard& g) { return load_account_rules(g, 456); });
  log::LogCapture cap;
  // Waits for the pull and rethrows anything it threw. Dropping the reply is no failure, so
  // neither an error nor a log line is expected.
  done.get();
  EXPECT_EQ(with_guard([](RiskGuard& g) { return g.rules; }).daily_loss_limit_usd, 1000.0);
  EXPECT_EQ(count("/api/v1/discipline-rules"), 0u);
  EXPECT_EQ(status().last_error, std::nullopt);
  EXPECT_TRUE(cap.lines_for(log::kCloudSync).empty());
}

TEST_F(RulesPullTest, DisciplineRulesRefusedOrUnreachable) {
  fresh_start();
  cloud_.route("GET", "/api/v1/risk-rules", FakeReply::json(200, risk_rules_to_json(with_daily(500))));
  DisciplineRules bad;
  // Lies outside the range of 0 to 20, so the reply decodes but the guard refuses it.
  bad.breakeven_at_r = 25;
  cloud_.route("GET", "/api/v1/discipline-rules", FakeReply::json(200, discipline_rules_to_json(bad)));
  // Planted so that a pull which cleared or replaced the error would show.
  run_void(set_last_error(sync(), "earlier failure"));
  log::LogCapture cap;
  pull();
  EXPECT_TRUE(cap.contains(log::kCloudSync, log::Level::Warn,
                           "cloud discipline rules rejected: Breakeven trigger must be between 0 and 20 R"));
  EXPECT_EQ(status().last_error, "earlier failure") << "a refusal by the Risk Guard leaves lastError alone";
  EXPECT_EQ(with_guard([](RiskGuard& g) { return g.discipline.rules; }), DisciplineRules{});

  DisciplineRules stricter;
  stricter.max_trades_per_day = 3;
  cloud_.route("GET", "/api/v1/discipline-rules", FakeReply::json(200, discipline_rules_to_json(stricter)));
  pull();
  EXPECT_EQ(with_guard([](RiskGuard& g) { return g.discipline.rules.max_trades_per_day; }), 3);

  cloud_.route("GET", "/api/v1/discipline-rules", FakeReply::json(502, "<html/>"));
  cap.clear();
  pull();
  EXPECT_EQ(status().last_error, "Cloud API error (502): Bad Gateway");
  EXPECT_TRUE(cap.contains(log::kCloudSync, log::Level::Warn,
                           "discipline rule pull failed: Cloud API error (502): Bad Gateway"));
  EXPECT_EQ(with_guard([](RiskGuard& g) { return g.rules.daily_loss_limit_usd; }), 500.0)
      << "the risk rules of the pull stay staged";
}

TEST_F(RulesPullTest, SignedOutPullDoesNothing) {
  start_cloud();
  {
    auto ts = run(sync().task_state->lock());
    // Planted to show that a signed-out pull leaves the task state alone.
    ts->rules_account = 77;
  }
  log::LogCapture cap;
  pull();
  EXPECT_EQ(cloud_.request_count(), 0u);
  EXPECT_EQ(run(sync().task_state->lock())->rules_account, 77);
  EXPECT_TRUE(cap.lines_for(log::kCloudSync).empty());
}

// ---- The ticker -----------------------------------------------------------------

class RulesTickerTest : public RulesPullTest {
 protected:
  struct Seen {
    std::string path;
    std::chrono::steady_clock::time_point at;
  };
  void record_requests() {
    cloud_.on_request([this](const RecordedRequest& r) {
      // The service may report a request while the test thread reads seen_, so both sides take
      // seen_mu_.
      std::lock_guard lk(seen_mu_);
      seen_.push_back({r.path(), std::chrono::steady_clock::now()});
    });
  }
  std::vector<Seen> seen() {
    // Returns a copy, so callers can walk the list without holding the lock.
    std::lock_guard lk(seen_mu_);
    return seen_;
  }
  size_t seen_count(std::string_view path) {
    auto s = seen();
    return static_cast<size_t>(std::count_if(s.begin(), s.end(), [&](const Seen& x) { return x.path == path; }));
  }
  // The ticker alone, as start_cloud_sync_tasks starts it.
  CloudTaskHandle start_ticker() {
    // The ticker and the handle share this flag. Dropping the handle does not stop the ticker:
    // tests that ignore the return value still count on its pulls.
    auto aborted = std::make_shared<std::atomic<bool>>(false);
    spawn_detached(sync(), rules_calendar_ticker(sync(), aborted), "ticker under test");
    return CloudTaskHandle(aborted);
  }
  void route_fast_replies() {
    cloud_.route("GET", "/api/v1/risk-rules", FakeReply::json(200, risk_rules_to_json(base_rules())));
    cloud_.route("GET", "/api/v1/calendar", FakeReply::json(200, R"({"events":[]})"));
  }

  std::mutex seen_mu_;
  std::vector<Seen> seen_;
};

TEST_F(RulesTickerTest, FirstPullAtOnceThenOnePerPeriod) {
  // With a period of an hour no second tick falls due, so any further request would have to come
  // from the first; the 100 ms pause gives it time to show.
  rules_period_ = std::chrono::hours(1);
  fresh_start();
  route_fast_replies();
  start_ticker();
  ASSERT_TRUE(cloud_.wait_for_requests(2, 2000ms)) << "the first tick is due at once";
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(request_paths(), (std::vector<std::string>{"/api/v1/risk-rules", "/api/v1/discipline-rules"}));
}

TEST_F(RulesTickerTest, CalendarWithEveryTenthPull) {
  rules_period_ = 15ms;
  fresh_start();
  route_fast_replies();
  // A failing refresh must not end the ticker: the pulls after it are part of the expected order.
  cloud_.route("GET", "/api/v1/calendar", FakeReply::json(503, R"({"error":"later"})"));
  record_requests();
  log::LogCapture cap;
  start_ticker();
  // The calendar follows pulls 10 and 20, so pull 21 shows that both refreshes were sent: 21 R and
  // 2 C make the 23 entries kept below. The resize cuts off whatever arrived later.
  ASSERT_TRUE(wait_until([&] { return seen_count("/api/v1/risk-rules") >= 21; }));
  std::vector<std::string> order;
  for (const auto& s : seen()) {
    if (s.path == "/api/v1/risk-rules") order.push_back("R");
    if (s.path == "/api/v1/calendar") order.push_back("C");
  }
  order.resize(23);
  EXPECT_EQ(order, (std::vector<std::string>{"R", "R", "R", "R", "R", "R", "R", "R", "R", "R", "C", "R",
                                             "R", "R", "R", "R", "R", "R", "R", "R", "R", "C", "R"}));
  EXPECT_TRUE(cap.contains(log::kCloudSync, log::Level::Warn,
                           "periodic calendar refresh failed: Cloud API error (503): later"));
}

TEST_F(RulesTickerTest, TicksMissedDuringASlowPullAreMadeUp) {
  // The slow reply spans twelve and a half periods, so the ticks from 200 ms to 2400 ms fall due
  // during it. The bound at the end is 2500 + 9 * 200 = 4300 ms after the first pull, and
  // pulls[10] is the tenth pull after that one.
  constexpr auto period = 200ms;
  constexpr auto slow_head = 2500ms;
  rules_period_ = period;
  fresh_start();
  FakeReply slow = FakeReply::json(200, risk_rules_to_json(base_rules()));
  slow.head_delay = slow_head;
  cloud_.route("GET", "/api/v1/risk-rules", {slow, FakeReply::json(200, risk_rules_to_json(base_rules()))});
  cloud_.route("GET", "/api/v1/calendar", FakeReply::json(200, R"({"events":[]})"));
  record_requests();
  start_ticker();
  ASSERT_TRUE(wait_until([&] { return seen_count("/api/v1/risk-rules") >= 11; }, 30000ms));
  std::vector<std::chrono::steady_clock::time_point> pulls;
  for (const auto& x : seen())
    if (x.path == "/api/v1/risk-rules") pulls.push_back(x.at);
  // Twelve ticks fell due while the first pull waited for its reply. A ticker
  // that skipped them would space the next pulls a period apart, so its tenth
  // pull after the slow one could come no sooner than nine periods after that
  // reply; made-up ticks run back to back, however slow the machine is.
  EXPECT_LT(pulls[10], pulls[0] + slow_head + 9 * period);
}

TEST_F(RulesTickerTest, RunsSignedOutAndNoticesASignInWithoutRestart) {
  rules_period_ = 10ms;
  start_cloud();
  route_fast_replies();
  cloud_.route("GET", "/api/v1/discipline-rules", FakeReply::json(200, discipline_rules_to_json(DisciplineRules{})));
  const CloudTaskHandle ticker = start_ticker();
  // Ten periods pass without a sign-in; the ticker keeps running but sends nothing.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(cloud_.request_count(), 0u);
  // A later tick finds the sign-in in the store, so saving it is enough.
  ASSERT_TRUE(sync().store->save_cloud_config(config()));
  EXPECT_TRUE(cloud_.wait_for_requests(1, 2000ms));

  // An aborted ticker pulls no more. A pull already under way may still send
  // its remaining requests, so wait for a quiet spell of twenty periods first
  // (a running ticker never gives one), then see that it stays quiet.
  ticker.abort();
  size_t last = cloud_.request_count();
  auto quiet_since = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_until(
      [&] {
        const size_t now = cloud_.request_count();
        if (now != last) {
          last = now;
          quiet_since = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - quiet_since >= 200ms;
      },
      10000ms))
      << "requests went on after the ticker was aborted";
  const size_t after_abort = cloud_.request_count();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(cloud_.request_count(), after_abort);
}

}  // namespace
}  // namespace cloud_test
