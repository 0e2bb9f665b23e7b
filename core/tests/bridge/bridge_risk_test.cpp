// The Expert Advisor's messages meeting the Risk Guard, and the front end's
// commands passing it, end to end over loopback TCP.
#include "bridge/bridge_fixture.hpp"

#include <limits>

namespace bridge_test {
namespace {

using log::Level;

// Seconds the broker's clock runs ahead of kNow. With kNow at 1700000000 the plain time falls on
// day 19675, while 1700007200 falls on day 19676, 800 seconds past midnight. An expected key of
// 19676 therefore also proves that the day is taken from the heartbeat's server time.
constexpr int64_t kOffset = 7200;
constexpr int64_t kServerTime = kNow + kOffset;  // broker day 19676
constexpr int64_t kLogin = 777;

// From a day start and peak of 10000, an equity of 9400 is a loss of 600: past the daily limit but
// short of the maximum loss, so the lock is not a permanent one.
RiskRules limits_500_1000() {
  RiskRules r;
  r.daily_loss_limit_usd = 500;
  r.max_loss_limit_usd = 1000;
  r.auto_flatten_on_breach = true;
  return r;
}

// The login, the day key and both limits are fixed in the text, so this fits only heartbeats of
// kLogin on day 19676 under limits_500_1000(). The arguments follow the order of the keys, which
// puts `locked` between the two equities.
std::string limits_line(double day_start, double peak, bool locked) {
  return fmt::format(
      R"({{"accountLogin":777,"autoFlatten":true,"brokerDayKey":19676,"dailyLossLimit":500.0,"dayStartEquity":{},"locked":{},"maxLossLimit":1000.0,"peakEquity":{},"permanentLock":false,"type":"RISK_LIMITS"}})",
      json::format_f64(day_start), locked ? "true" : "false", json::format_f64(peak));
}

class BridgeRisk : public BridgeFixture {
 protected:
  // A registered terminal whose first heartbeat went through: the limits and
  // the Risk Guard's history request are read off its line.
  std::unique_ptr<FakeEa> ready_ea(double equity = 10000) {
    auto ea = connect_ea(kLogin);
    ea->send_line(fake_ea::heartbeat_line(kLogin, kServerTime, equity, equity));
    std::vector<std::string> others;
    EXPECT_TRUE(line_starting(*ea, R"({"accountLogin":777,)", &others));
    // The two lines may come in either order, and `others` holds what was skipped on the way to
    // the limits. If it is empty, the history request is still unread and must be taken off here,
    // or it would turn up as the next line in a test.
    if (others.empty()) {
      EXPECT_TRUE(line_starting(*ea, R"({"type":"GET_HISTORY")"));
    }
    EXPECT_TRUE(event_starting(R"({"type":"ACCOUNT_STATE")"));
    return ea;
  }

  // Proves that nothing was queued for `ea` before this point: the next line
  // it reads is this marker command.
  void expect_nothing_queued(FakeEa& ea) {
    // read_line() takes the very next line, where line_starting() would skip a stray one and hide
    // it. A failed ASSERT leaves only this helper, not the calling test.
    ASSERT_TRUE(send(commands::GetSymbols{"marker"}));
    EXPECT_EQ(ea.read_line(), R"({"type":"GET_SYMBOLS","requestId":"marker"})");
  }
};

TEST_F(BridgeRisk, FirstHeartbeatSendsTheLimitsThenOnlyChangesDo) {
  set_global_rules(limits_500_1000());
  start();
  auto ea = connect_ea(kLogin);
  ea->send_line(fake_ea::heartbeat_line(kLogin, kServerTime, 10000, 10000));
  EXPECT_EQ(line_starting(*ea, R"({"accountLogin")"), limits_line(10000, 10000, false));
  EXPECT_TRUE(event_starting(R"({"type":"ACCOUNT_STATE")"));
  // Unchanged, then only a higher peak: nothing goes out.
  ea->send_line(fake_ea::heartbeat_line(kLogin, kServerTime + 5, 10000, 10000));
  ea->send_line(fake_ea::heartbeat_line(kLogin, kServerTime + 10, 10250.5, 10250.5));
  // Two heartbeats were sent, so two states are due. This takes the first, and the next wait gets
  // the one with server time 1700000000 + 7200 + 10 = 1700007210.
  EXPECT_TRUE(event_starting(R"({"type":"ACCOUNT_STATE")"));
  auto state = event_starting(R"({"type":"ACCOUNT_STATE")");
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->starts_with(
      R"({"type":"ACCOUNT_STATE","login":777,"serverTime":1700007210,"balance":10250.5,"equity":10250.5,"margin":0.0,"freeMargin":10250.5,"risk":{)"))
      << *state;
  expect_nothing_queued(*ea);

  // A second HELLO on the active connection forgets what was sent.
  ea->hello(kLogin);
  ea->send_line(fake_ea::heartbeat_line(kLogin, kServerTime + 15, 10250.5, 10250.5));
  // The peak of 10250.5 was not sent when it was reached, yet it is in this line: it was recorded
  // while the limits stayed quiet.
  EXPECT_EQ(line_starting(*ea, R"({"accountLogin")"), limits_line(10000, 10250.5, false));
}

TEST_F(BridgeRisk, DailyBreachLocksAndFlattensWithOneCloseAll) {
  set_global_rules(limits_500_1000());
  start();
  auto ea = ready_ea();
  log::LogCapture cap;
  ea->send_line(fake_ea::heartbeat_line(kLogin, kServerTime + 5, 10000, 9400));
  std::vector<std::string> lines;
  // Two lines are read without skipping, so the order is tested as well: the locked limits go out
  // before CLOSE_ALL.
  for (int i = 0; i < 2; ++i) {
    auto l = ea->read_line();
    ASSERT_TRUE(l);
    lines.push_back(*l);
  }
  EXPECT_EQ(lines[0], limits_line(10000, 10000, true));
  const std::string prefix = R"({"type":"CLOSE_ALL","requestId":"auto_flatten_)";
  const std::string suffix = R"(","reason":"Risk Guard auto-flatten"})";
  ASSERT_TRUE(lines[1].starts_with(prefix)) << lines[1];
  ASSERT_TRUE(lines[1].ends_with(suffix)) << lines[1];
  EXPECT_EQ(lines[1].size() - prefix.size() - suffix.size(), 36u);
  EXPECT_TRUE(cap.contains(log::kMt5Server, Level::Warn, "Risk Guard auto-flatten triggered on login 777"));
  auto state = event_starting(R"({"type":"ACCOUNT_STATE")");
  ASSERT_TRUE(state);
  EXPECT_NE(state->find(R"("isLocked":true)"), std::string::npos) << *state;

  // The breach is found once: the next heartbeat does not flatten again.
  ea->send_line(fake_ea::heartbeat_line(kLogin, kServerTime + 10, 10000, 9300));
  EXPECT_TRUE(event_starting(R"({"type":"ACCOUNT_STATE")"));
  expect_nothing_queued(*ea);
}

TEST_F(BridgeRisk, AutoFlattenGoesToTheTerminalWhoseAccountBreached) {
  set_global_rules(limits_500_1000());
  start();
  auto older = connect_ea(111, "older");
  older->send_line(fake_ea::heartbeat_line(111, kServerTime, 10000, 10000));
  EXPECT_TRUE(event_starting(R"({"type":"ACCOUNT_STATE")"));
  // The terminal that connected last is the active one, so from here on the breaching account and
  // the active connection differ.
  auto active = connect_ea(kLogin, "active");
  drain_events();
  // A loss of 1000 from 10000 passes the daily limit of 500 on login 111. CLOSE_ALL must come out
  // on this terminal's own connection, because the active one belongs to login 777.
  older->send_line(fake_ea::heartbeat_line(111, kServerTime + 5, 10000, 9000));
  auto close_all = line_starting(*older, R"({"type":"CLOSE_ALL")");
  ASSERT_TRUE(close_all);
  // Limits still go to the active connection.
  auto limits = line_starting(*active, R"({"accountLogin":111)");
  ASSERT_TRUE(limits);
  EXPECT_NE(limits->find(R"("locked":true)"), std::string::npos);
}

TEST_F(BridgeRisk, HistoryRequestAsksForThreeBrokerDaysAndIsSpaced) {
  start();
  auto ea = connect_ea(kLogin);
  ea->send_line(fake_ea::heartbeat_line(kLogin, kServerTime, 10000, 10000));
  std::vector<std::string> limits;  // RISK_LIMITS may come first or second
  auto req = line_starting(*ea, R"({"type":"GET_HISTORY")", &limits);
  ASSERT_TRUE(req);
  if (limits.empty()) {
    EXPECT_TRUE(line_starting(*ea, R"({"accountLogin")"));
  }
  // 259200 is three days of 86400 seconds, counted back from broker time: 1700000000 + 7200 -
  // 259200 = 1699748000.
  const std::string prefix = R"({"type":"GET_HISTORY","requestId":"risk_guard_)";
  const std::string suffix =
      fmt::format(R"(","fromTimestamp":{},"toTimestamp":0}})", kNow + kOffset - 259200);
  ASSERT_TRUE(req->starts_with(prefix)) << *req;
  EXPECT_TRUE(req->ends_with(suffix)) << *req;
  EXPECT_EQ(req->size() - prefix.size() - suffix.size(), 36u);

  // Within 30 s nothing more; at 30 s the next heartbeat asks again.
  clock_->advance(29);
  ea->send_line(fake_ea::heartbeat_line(kLogin, kServerTime + 29, 10000, 10000));
  EXPECT_TRUE(event_starting(R"({"type":"ACCOUNT_STATE")"));
  expect_nothing_queued(*ea);
  clock_->advance(1);
  ea->send_line(fake_ea::heartbeat_line(kLogin, kServerTime + 30, 10000, 10000));
  EXPECT_TRUE(line_starting(*ea, R"({"type":"GET_HISTORY")"));

  // A HELLO of the active connection lifts the spacing.
  ea->hello(kLogin);
  ea->send_line(fake_ea::heartbeat_line(kLogin, kServerTime + 31, 10000, 10000));
  EXPECT_TRUE(line_starting(*ea, R"({"type":"GET_HISTORY")"));
}

TEST_F(BridgeRisk, WildServerTimeNeitherOverflowsNorStopsTheConnection) {
  start();
  auto ea = connect_ea(kLogin);
  // Server time minus clock would lie below the smallest int64_t here, so the offset is held at
  // kMin. The expected text below adds kNow first for the same reason: kMin - 259200 on its own
  // would overflow.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  ea->send_line(fake_ea::heartbeat_line(kLogin, kMin, 10000, 10000));
  std::vector<std::string> limits;  // RISK_LIMITS may come first or second
  auto req = line_starting(*ea, R"({"type":"GET_HISTORY")", &limits);
  ASSERT_TRUE(req);
  if (limits.empty()) {
    EXPECT_TRUE(line_starting(*ea, R"({"accountLogin")"));
  }
  // The offset stops at the smallest value instead of wrapping round.
  EXPECT_TRUE(req->ends_with(fmt::format(R"(","fromTimestamp":{},"toTimestamp":0}})", kNow + kMin - 259200)))
      << *req;
  EXPECT_TRUE(event_starting(R"({"type":"ACCOUNT_STATE")"));
  expect_nothing_queued(*ea);
}

TEST_F(BridgeRisk, ClosedPositionLiftsTheSpacing) {
  start();
  auto ea = ready_ea();
  ea->send_line(R"({"type":"POSITIONS","items":[{"ticket":7,"symbol":"EURUSD","side":"BUY","volume":0.1,"openPrice":1.1,"sl":1.0,"tp":0.0,"profit":0.0,"swap":0.0,"openTime":1}]})");
  EXPECT_TRUE(event_starting(R"({"type":"POSITIONS")"));
  // Ticket 7 is in the first list and gone from this one, which is how the close is noticed.
  ea->send_line(R"({"type":"POSITIONS","items":[]})");
  EXPECT_EQ(event_starting(R"({"type":"POSITIONS")"), R"({"type":"POSITIONS","items":[]})");
  // The server is passed as a parameter and not captured, because a coroutine keeps its parameters
  // in its own frame while captures live in the lambda object. Both marks are read under one lock,
  // so they belong to the same moment.
  auto marks = run([](Mt5Server s) -> asio::awaitable<std::pair<bool, bool>> {
    auto rg = co_await s.risk_guard->lock();
    co_return std::make_pair(rg->history_refresh_needed, rg->last_history_request_at.has_value());
  }(*server_));
  // The request itself follows a second later; the marks say it will go out.
  EXPECT_TRUE(marks.first);
  EXPECT_FALSE(marks.second);
}

TEST_F(BridgeRisk, HistoryAnsweringAnyRequestLoadsTheRiskGuard) {
  start();
  auto ea = connect_ea(kLogin);
  // The id lacks the risk_guard_ prefix and no heartbeat was sent, so the load cannot depend on
  // matching an earlier request of the Risk Guard.
  ea->send_line(R"({"type":"HISTORY","requestId":"front-end-own","items":[]})");
  EXPECT_EQ(event_starting(R"({"type":"HISTORY")"), R"({"type":"HISTORY","requestId":"front-end-own","items":[]})");
  bool loaded = run([](Mt5Server s) -> asio::awaitable<bool> {
    auto rg = co_await s.risk_guard->lock();
    co_return rg->history_loaded;
  }(*server_));
  EXPECT_TRUE(loaded);
}

TEST_F(BridgeRisk, RefusedOrderFailsAndPublishesItsAck) {
  RiskRules rules;
  rules.loss_streak_limit = 3;  // needs the deals, which have not arrived
  set_global_rules(rules);
  start();
  auto ea = ready_ea();
  ea->send_line(fake_ea::tick_line("EURUSD", 1.1, 1.1002, 2, 1));
  EXPECT_TRUE(event_starting(R"({"type":"TICK")"));
  drain_events();
  const std::string order =
      R"({"type":"ORDER_SEND","requestId":"r1","symbol":"EURUSD","action":"MARKET","side":"BUY","volume":0.1,"price":0.0,"sl":1.0,"tp":0.0,"comment":null})";
  auto refused = gateway(order);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kLoadingTradesText);
  EXPECT_EQ(next_event(), std::string(R"({"type":"EXECUTION_ACK","requestId":"r1","success":false,"retcode":-1,"orderTicket":null,"dealTicket":null,"errorMessage":")") +
                              std::string(kLoadingTradesText) + R"("})");
  // The loading refusal asks for the history at once, spacing permitting.
  clock_->advance(30);
  EXPECT_FALSE(gateway(order));
  EXPECT_TRUE(line_starting(*ea, R"({"type":"GET_HISTORY")"));
}

TEST_F(BridgeRisk, GatewaySendsRecordsAndRemembers) {
  start();
  // Not connected: nothing recorded, the subscription remembered once per text.
  EXPECT_EQ(gateway(R"({"type":"CLOSE_POSITION","requestId":"c0","ticket":5,"volume":0.1,"reason":"x"})").error(),
            kNotConnected);
  for (auto sym : {"EURUSD", "EURUSD", "eurusd"}) {
    EXPECT_EQ(gateway(std::string(R"({"type":"SUBSCRIBE_SYMBOL","symbol":")") + sym + R"("})").error(), kNotConnected);
  }
  auto subs = run([](Mt5Server s) -> asio::awaitable<std::vector<std::string>> {
    auto set = co_await s.subscriptions->lock();
    co_return std::vector<std::string>(set->begin(), set->end());
  }(*server_));
  EXPECT_EQ(subs, (std::vector<std::string>{"EURUSD", "eurusd"}));

  auto ea = ready_ea();
  ea->send_line(R"({"type":"HISTORY","requestId":"h","items":[]})");
  EXPECT_TRUE(event_starting(R"({"type":"HISTORY")"));
  clock_->advance(3);
  ASSERT_TRUE(gateway(R"({"type":"CLOSE_POSITION","requestId":"c1","ticket":42,"volume":0.5,"reason":"manual"})"));
  EXPECT_EQ(line_starting(*ea, R"({"type":"CLOSE_POSITION")"),
            R"({"type":"CLOSE_POSITION","requestId":"c1","ticket":42,"volume":0.5,"reason":"manual"})");

  auto db = sqlite::Connection::open(db_path());
  ASSERT_TRUE(db);
  auto st = db->prepare("SELECT at, account_login, ticket, kind, volume, reason FROM trade_journal");
  ASSERT_TRUE(st);
  std::vector<std::string> rows;
  for (;;) {
    auto more = st->step();
    ASSERT_TRUE(more);
    if (!*more) break;
    auto row = st->row();
    rows.push_back(fmt::format("{} {} {} {} {} {}", row.i64(0), row.i64(1), row.i64(2), row.text(3), row.f64(4),
                               row.text(5)));
  }
  // There is one row in all: the close c0, refused while no terminal was connected, has left none.
  // The time is the clock's, 1700000003, and not the broker's.
  EXPECT_EQ(rows, std::vector<std::string>{fmt::format("{} 777 42 close 0.5 manual", kNow + 3)});
}

TEST_F(BridgeRisk, BadArgumentsFailBeforeTheRiskGuard) {
  start();
  auto r = gateway(R"({"type":"NO_SUCH"})");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("invalid args `command` for command `send_bridge_command`: ")) << r.error();
  // Unlike an order refused by the Risk Guard, a command that cannot be decoded publishes no
  // EXECUTION_ACK.
  EXPECT_EQ(drain_events(), std::vector<std::string>{});
}

TEST_F(BridgeRisk, LockSurvivesARestartOnTheSameFile) {
  set_global_rules(limits_500_1000());
  start();
  {
    auto ea = ready_ea();
    ea->send_line(fake_ea::heartbeat_line(kLogin, kServerTime + 5, 10000, 9400));
    // Seeing CLOSE_ALL makes sure that the breach was found before stop(). The end of the block
    // then destroys the terminal while the server is still running.
    EXPECT_TRUE(line_starting(*ea, R"({"type":"CLOSE_ALL")"));
  }
  stop();
  start();
  auto ea = connect_ea(kLogin);
  // Equity is back at 10000 and the broker day is the same, so the locked flag can come only from
  // the stored state.
  ea->send_line(fake_ea::heartbeat_line(kLogin, kServerTime + 60, 10000, 10000));
  EXPECT_EQ(line_starting(*ea, R"({"accountLogin")"), limits_line(10000, 10000, true));
  // Loads the deals, so that the refusal below is about the daily lock and not about trades still
  // loading.
  ea->send_line(R"({"type":"HISTORY","requestId":"h","items":[]})");
  EXPECT_TRUE(event_starting(R"({"type":"HISTORY")"));
  auto refused = gateway(
      R"({"type":"ORDER_SEND","requestId":"r2","symbol":"EURUSD","action":"MARKET","side":"BUY","volume":0.1,"price":0.0,"sl":1.0,"tp":0.0,"comment":null})");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("Daily loss limit breached"), std::string::npos) << refused.error();
}

}  // namespace
}  // namespace bridge_test
