// ZeziziVE's own source, built with g++ over the simulated terminal, driven
// through its event handlers with a fake clock, talking over loopback to
// stand-ins for the desktop application and the cloud relay.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "ea_lines.hpp"
#include "ea_peer.hpp"
#include "setup/diagnosis.hpp"
#include "zezizive.hpp"

namespace {

using ea_test::Peer;
using namespace std::chrono_literals;

// The expected lines below spell this login out as 5001 instead of building it from the constant,
// so a change here has to be made in those strings too.
constexpr long kLogin = 5001;

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Every test gets its own simulated terminal, two peers and at most one Expert Advisor at a time.
// The terminal belongs to the fixture, not to the Expert Advisor, so positions, global variables
// and the journal stay in place when a test calls stop() and then start() again; the restart tests
// depend on that.
class EaTest : public ::testing::Test {
 protected:
  // The terminal has to be set before an Expert Advisor is started on it. The prices are part of
  // later expectations: a EURUSD buy of 1.0 fills at the ask, 1.10020, and is valued at the bid,
  // and the balance of 10000 equals the dayStartEquity that limits_line() writes.
  void SetUp() override {
    mql::set_terminal(&term_);
    term_.login = kLogin;
    term_.balance = 10000;
    term_.add_symbol("EURUSD", 1.10000, 1.10020);
    term_.add_symbol("GBPUSD", 1.25000, 1.25030);
    term_.add_symbol("USDJPY", 150.000, 150.020, 3).tick_value = 0.67;
    term_.chart_symbol = "EURUSD";
  }

  // The Expert Advisor is stopped first because OnDeinit still runs against the terminal; only
  // then is the terminal pointer cleared. The two undecodable() checks make every test fail if a
  // peer received something it could not read, even when the test itself never looked at that
  // line.
  void TearDown() override {
    stop();
    if (HasFailure())
      for (const auto& l : term_.journal) std::fprintf(stderr, "journal: %s\n", l.c_str());
    EXPECT_EQ(local_.undecodable(), std::vector<std::string>{});
    EXPECT_EQ(relay_.undecodable(), std::vector<std::string>{});
    mql::set_terminal(nullptr);
  }

  // Attaches a fresh Expert Advisor to the chart (inputs set by `configure`).
  template <class F>
  void start(F configure) {
    // Assigning here destroys an Expert Advisor that is still attached without calling its
    // OnDeinit, so a test that restarts one calls stop() first.
    ea_ = std::make_unique<mql::ZeziziVE>();
    ea_->InpBridgePort = local_.port();
    // Inputs have to be in place before OnInit runs, and `configure` comes after the default port
    // so that it can override it. A failed ASSERT in this function leaves only start(), not the
    // test that called it.
    configure(*ea_);
    ASSERT_EQ(ea_->OnInit(), mql::INIT_SUCCEEDED);
  }
  void start() {
    start([](mql::ZeziziVE&) {});
  }
  void start_with_cloud() {
    start([&](mql::ZeziziVE& ea) {
      ea.InpCloudToken = "ea-token-1";
      ea.InpCloudHost = "127.0.0.1";
      ea.InpCloudPort = relay_.port();
    });
  }
  // Does nothing when no Expert Advisor is attached, which lets TearDown() call it after a test
  // that has already stopped its own.
  void stop() {
    if (!ea_) return;
    ea_->OnDeinit(0);
    ea_.reset();
  }

  // One timer tick after `ms` milliseconds.
  void tick(long ms = 50) {
    // The clock moves first, so OnTimer sees the new time: tick(200) is one timer call 200 ms
    // after the last, not four calls 50 ms apart. Use ticks() where the number of calls matters.
    term_.advance(ms);
    ea_->OnTimer();
  }
  void ticks(int n, long ms) {
    for (int i = 0; i < n; ++i) tick(ms);
  }

  // Runs a tick in which the Expert Advisor connects to `peer` and says HELLO.
  std::string connect(Peer& peer, long ms = 50) {
    // The tick comes before accept() because both run on this thread: the Expert Advisor's
    // connection waits in the listening socket's queue until it is accepted. HELLO is consumed
    // here, so the caller's next read starts with the line after it. The checks are EXPECT because
    // a function that returns a value cannot use ASSERT.
    tick(ms);
    EXPECT_TRUE(peer.accept());
    auto hello = peer.next();
    EXPECT_TRUE(hello.has_value());
    return hello.value_or("");
  }

  // A command from `peer`, handled in the next tick.
  void command(Peer& peer, const std::string& line) {
    // The line is sent before the tick so that this one timer call can read it, and the answer is
    // then waiting at the peer. The tick moves the clock by 50 ms, which counts towards the 200 ms
    // snapshot interval.
    peer.send(line);
    tick();
  }

  // Compares whole journal lines, prefix included; journal_mentions() looks for a part of a line
  // and suits checks that something was not logged at all.
  bool journal_has(const std::string& line) const {
    return std::find(term_.journal.begin(), term_.journal.end(), line) != term_.journal.end();
  }
  bool journal_mentions(const std::string& part) const {
    return std::any_of(term_.journal.begin(), term_.journal.end(), [&](const auto& l) { return contains(l, part); });
  }

  // Whole days of server time, by integer division: 172,800,000 ms is 172,800 s and gives 2. It is
  // computed at each call, so limits built after the clock has moved carry the terminal's current
  // day.
  long day_key() const { return term_.server_ms / 1000 / 86400; }

  // Builds a complete limits message in which the daily limit is the one meant to be breached:
  // both equities stand at the 10000 the account starts with and maxLossLimit is 0.0.
  // std::to_string writes a double with six decimals, so a limit of 100 goes out as 100.000000.
  std::string limits_line(long login, double daily_limit, bool auto_flatten, bool locked) const {
    return "{\"accountLogin\":" + std::to_string(login) + ",\"autoFlatten\":" + (auto_flatten ? "true" : "false") +
           ",\"brokerDayKey\":" + std::to_string(day_key()) + ",\"dailyLossLimit\":" + std::to_string(daily_limit) +
           ",\"dayStartEquity\":10000.0,\"locked\":" + (locked ? "true" : "false") +
           ",\"maxLossLimit\":0.0,\"peakEquity\":10000.0,\"permanentLock\":false,\"type\":\"RISK_LIMITS\"}";
  }

  // A BUY of 1.0 EURUSD. The price of 0.0 lets a market order fill at whatever the ask is; with
  // another price the fill is held to it, as the "far" order in the trading test shows. The id
  // goes into the JSON unescaped, so it must not contain quotes or backslashes.
  static std::string order_send(const std::string& id, const std::string& action = "MARKET", double price = 0.0) {
    return "{\"type\":\"ORDER_SEND\",\"requestId\":\"" + id +
           "\",\"symbol\":\"EURUSD\",\"action\":\"" + action + "\",\"side\":\"BUY\",\"volume\":1.0,\"price\":" +
           std::to_string(price) + ",\"sl\":0.0,\"tp\":0.0,\"comment\":null}";
  }

  // The whole acknowledgement a locked account must get, compared word for word, so a change to
  // the wording, the retcode or the order of the fields shows up in each test that uses it.
  static std::string locked_ack(const std::string& id) {
    return "{\"type\":\"EXECUTION_ACK\",\"requestId\":\"" + id +
           "\",\"success\":false,\"retcode\":10027,\"orderTicket\":0,\"dealTicket\":0,"
           "\"errorMessage\":\"Risk Guard: trading is locked after a loss limit was reached\"}";
  }

  // Members are destroyed in reverse order, so the terminal, declared first, outlives the peers
  // and the Expert Advisor declared after it.
  mql::Terminal term_;
  Peer local_;
  Peer relay_;
  std::unique_ptr<mql::ZeziziVE> ea_;
};

TEST_F(EaTest, HelloThenTheSymbolAlertsTicksAndSnapshots) {
  start();
  // The version and the magic number are written out in these expectations, as is the version in
  // each HELLO line, so raising the version means updating them all.
  EXPECT_EQ(term_.journal.at(0), "[Vantorix] ZeziziVE 0.8.0 initialized on EURUSD (magic=770011)");
  EXPECT_EQ(term_.timer_ms, 50);

  EXPECT_EQ(connect(local_), R"({"type":"HELLO","eaVersion":"0.8.0","accountLogin":5001})");
  // PENDING_ORDERS closes the group of three snapshots, after ACCOUNT_HEARTBEAT and POSITIONS.
  // Reading up to it therefore collects all that a snapshot tick sent, and the other tests use it
  // as their end marker in the same way.
  const auto first = local_.until("PENDING_ORDERS");
  ASSERT_EQ(first.size(), 6u);
  EXPECT_EQ(first[0],
            R"({"type":"SYMBOL_INFO","symbol":"EURUSD","digits":5,"point":0.00001,"tickSize":0.00001,"tickValue":1.0,)"
            R"("contractSize":100000.0,"volumeMin":0.01,"volumeMax":100.0,"volumeStep":0.01,"tradeMode":"FULL","sessionOpen":true})");
  EXPECT_EQ(first[1], R"({"type":"ALERTS","accountLogin":5001,"items":[]})");
  // The spread is in points: (1.10020 - 1.10000) / 0.00001 = 20.
  EXPECT_EQ(first[2], R"({"type":"TICK","symbol":"EURUSD","bid":1.100000,"ask":1.100200,"spread":20,"ts":)" +
                          std::to_string(term_.symbol("EURUSD")->time_msc) + "}");
  EXPECT_EQ(first[3], R"({"type":"ACCOUNT_HEARTBEAT","login":5001,"serverTime":)" +
                          std::to_string(term_.server_ms / 1000) +
                          R"(,"balance":10000.0,"equity":10000.0,"margin":0.0,"freeMargin":10000.0})");
  EXPECT_EQ(first[4], R"({"type":"POSITIONS","items":[]})");
  EXPECT_EQ(first[5], R"({"type":"PENDING_ORDERS","items":[]})");

  // An unchanged quote is not sent again; snapshots follow every 200 ms.
  ticks(3, 50);
  // The three ticks end 50, 100 and 150 ms after the last snapshots, so nothing is due yet; the
  // fourth, below, reaches 200 ms.
  EXPECT_EQ(local_.drain(), std::vector<std::string>{});
  tick(50);
  EXPECT_EQ(Peer::type_of(local_.next().value_or("")), "ACCOUNT_HEARTBEAT");
  // Only 10 ms have passed since the snapshots, so this TICK shows that a changed quote does not
  // wait for the snapshot interval. next_of() has to pass over what is left of the snapshot group
  // to find it.
  term_.set_price("EURUSD", 1.10010, 1.10030);
  tick(10);
  EXPECT_TRUE(contains(local_.next_of("TICK").value_or(""), R"("bid":1.100100,"ask":1.100300)"));

  // The chart's own symbol also goes out on its new ticks, between timer ticks.
  term_.advance(5);
  term_.set_price("EURUSD", 1.10020, 1.10040);
  // OnTimer is not called after this price change, so the line read next can only have come from
  // OnTick.
  ea_->OnTick();
  EXPECT_TRUE(contains(local_.next_of("TICK").value_or(""), R"("bid":1.100200)"));
}

TEST_F(EaTest, TheCloudLinkSaysHelloWithItsTokenAndTheLogLineDoesNot) {
  start_with_cloud();
  EXPECT_EQ(term_.journal.at(0), "[Vantorix] ZeziziVE 0.8.0 initialized on EURUSD (magic=770011), Vantorix Web on");
  EXPECT_FALSE(journal_mentions("ea-token-1"));
  // One timer call opens both links. They are accepted by hand here because connect() would run a
  // tick for each peer and handle just one HELLO.
  tick();
  ASSERT_TRUE(local_.accept());
  ASSERT_TRUE(relay_.accept());
  EXPECT_EQ(local_.next(), R"({"type":"HELLO","eaVersion":"0.8.0","accountLogin":5001})");
  EXPECT_EQ(relay_.next(), R"({"type":"HELLO","eaVersion":"0.8.0","accountLogin":5001,"cloudToken":"ea-token-1"})");
  // Streamed data goes to both.
  EXPECT_TRUE(local_.next_of("ACCOUNT_HEARTBEAT"));
  EXPECT_TRUE(relay_.next_of("ACCOUNT_HEARTBEAT"));
}

// The streaming set holds 64 symbols. The chart's EURUSD and S100 to S162 fill it, and S163, the
// sixty-fifth, pushes EURUSD out.
TEST_F(EaTest, TheSixtyFifthSubscriptionEvictsTheOldest) {
  for (int i = 0; i < 64; ++i) term_.add_symbol("S" + std::to_string(100 + i), 1.0, 1.0001);
  start();
  connect(local_);
  local_.until("PENDING_ORDERS");
  for (int i = 0; i < 64; ++i)
    local_.send(R"({"type":"SUBSCRIBE_SYMBOL","symbol":"S)" + std::to_string(100 + i) + "\"}");
  local_.send(R"({"type":"SUBSCRIBE_SYMBOL","symbol":"S100"})");     // already there: keeps its place
  local_.send(R"({"type":"SUBSCRIBE_SYMBOL","symbol":"NOSUCH"})");   // the terminal cannot select it
  // 66 commands are waiting: 64 new symbols, the repeat and the unknown one. Two ticks take 64 of
  // them and the third takes the last two. The first two ticks reach only 100 ms since the last
  // snapshots, so PENDING_ORDERS is not sent before the third and the until() below spans all
  // three.
  ticks(2, 50);  // 32 commands a tick
  tick(200);     // and the snapshots after them
  int infos = 0;
  for (const auto& l : local_.until("PENDING_ORDERS"))
    if (Peer::type_of(l) == "SYMBOL_INFO") ++infos;
  EXPECT_EQ(infos, 65) << "one for each new symbol and one for the repeat";

  // A new connection is told about the whole streaming set, in its order.
  local_.drop();
  connect(local_);
  std::vector<std::string> announced;
  // On a new connection the SYMBOL_INFO lines come before ALERTS, so reading up to ALERTS yields
  // exactly the set. In substr, 10 is the length of the key with its colon and opening quote, and
  // 4 is the length of a name such as S100.
  for (auto l = local_.next(); l && Peer::type_of(*l) != "ALERTS"; l = local_.next())
    announced.push_back(l->substr(l->find("\"symbol\":\"") + 10, 4));
  ASSERT_EQ(announced.size(), 64u);
  // S100 in front also shows that its repeated subscription did not move it to the end, where S163
  // is expected.
  EXPECT_EQ(announced.front(), "S100") << "EURUSD, the first, was evicted";
  EXPECT_EQ(announced.back(), "S163");
}

TEST_F(EaTest, AlertsKeepFiringWhileNoApplicationListensAndTheOldestQueuedIsDropped) {
  start();
  connect(local_);
  local_.until("PENDING_ORDERS");
  // CROSS fires in both directions and EVERY keeps the alert armed, so each later move across
  // 1.1005 counts as one firing.
  command(local_, R"({"type":"SET_ALERT","id":"a1","symbol":"EURUSD","kind":"PRICE","condition":"CROSS",)"
                  R"("level":1.1005,"repeat":"EVERY","message":"look"})");
  tick();  // its first value, below the level
  const auto list = local_.next_of("ALERTS");
  ASSERT_TRUE(list);
  EXPECT_TRUE(contains(*list, R"({"id":"a1","symbol":"EURUSD","kind":"PRICE","condition":"CROSS","level":1.1005,)"
                              R"("timeframe":"M15","length":14,"source":"close","repeat":"EVERY","onBarClose":false,)"
                              R"("message":"look","active":true,"notifyTelegram":false,"createdAt":)"));

  // The port is remembered because the Expert Advisor was given it at start and will go on trying
  // that one; the peer has to listen on the same port again to be found.
  const uint16_t port = local_.port();
  local_.drop();
  local_.stop_listening();
  // The bid swings between 1.10100 and 1.10000 around the level, so each pass fires once: pass 0
  // upwards as number 1, pass 1 downwards as number 2, up to pass 100 as number 101. The queue
  // keeps 100, so number 1 is lost and the oldest delivered is number 2, with direction DOWN.
  for (int i = 0; i < 101; ++i) {
    term_.set_price("EURUSD", i % 2 == 0 ? 1.10100 : 1.10000, i % 2 == 0 ? 1.10120 : 1.10020);
    tick();
  }

  local_.listen_on(port);
  // The attempts made while nobody listened have failed, so the clock is moved on by 2000 ms to
  // let the next attempt fall due in this tick.
  connect(local_, 2000);
  std::vector<std::string> lines = local_.until("PENDING_ORDERS");
  auto alerts_at = std::find_if(lines.begin(), lines.end(), [](const auto& l) { return Peer::type_of(l) == "ALERTS"; });
  ASSERT_NE(alerts_at, lines.end());
  EXPECT_TRUE(contains(*alerts_at, R"("fireCount":101})"));
  std::vector<std::string> fired;
  // The list comes before the queued firings on a new connection, so the search starts at it; a
  // firing sent ahead of the list would not be counted and the size check below would fail.
  for (auto it = alerts_at; it != lines.end(); ++it)
    if (Peer::type_of(*it) == "ALERT_FIRED") fired.push_back(*it);
  ASSERT_EQ(fired.size(), 100u);
  EXPECT_TRUE(contains(fired.front(), "-2\",\"accountLogin\":5001,\"id\":\"a1\"")) << fired.front();
  EXPECT_TRUE(contains(fired.back(), "-101\",")) << fired.back();
  EXPECT_TRUE(contains(fired.front(), R"("kind":"PRICE","condition":"CROSS","direction":"DOWN","level":1.1005,)"));
}

TEST_F(EaTest, AlertAnswersGoToTheAskingLinkAndChangesToEveryReadyLink) {
  start_with_cloud();
  tick();
  ASSERT_TRUE(local_.accept());
  ASSERT_TRUE(relay_.accept());
  local_.until("PENDING_ORDERS");
  relay_.until("PENDING_ORDERS");
  // The alert lines each link got in one tick long enough for the snapshots,
  // which come last.
  const auto alert_lines = [](Peer& peer) {
    std::vector<std::string> out;
    for (const auto& l : peer.until("PENDING_ORDERS"))
      if (Peer::type_of(l) == "ALERTS" || Peer::type_of(l) == "ALERT_FIRED") out.push_back(l);
    return out;
  };
  // Sends a line from one link and returns what both got. The 200 ms tick makes the snapshots due
  // on both, so a link that received no alert line yields an empty list at its PENDING_ORDERS
  // marker instead of a read that waits for nothing.
  const auto step = [&](Peer& from, const std::string& line) {
    from.send(line);
    tick(200);
    return std::make_pair(alert_lines(local_), alert_lines(relay_));
  };
  using Lines = std::vector<std::string>;

  auto [local, relay] = step(relay_, R"({"type":"SET_ALERT","id":"x","symbol":"NOSUCH","kind":"PRICE","condition":"CROSS"})");
  EXPECT_EQ(local, Lines{}) << "a refusal goes to the asking link only";
  EXPECT_EQ(relay, Lines{R"({"type":"ALERTS","accountLogin":5001,"items":[],"error":"Unknown symbol: NOSUCH"})"});

  // No "repeat" is given, so the alert takes the default, ONCE; the check after the firing relies
  // on that when it expects the alert to be inactive. The price stays at 1.10000, below the level,
  // until the test moves it.
  std::tie(local, relay) = step(local_, R"({"type":"SET_ALERT","id":"a1","symbol":"EURUSD","kind":"PRICE",)"
                                        R"("condition":"CROSS_UP","level":1.1005,"message":"up"})");
  ASSERT_EQ(local.size(), 1u);
  EXPECT_TRUE(local[0].starts_with(R"({"type":"ALERTS","accountLogin":5001,"items":[{"id":"a1","symbol":"EURUSD",)"))
      << local[0];
  EXPECT_FALSE(contains(local[0], "\"error\""));
  EXPECT_EQ(relay, local) << "a change goes to every ready link";

  std::tie(local, relay) = step(relay_, R"({"type":"GET_ALERTS"})");
  EXPECT_EQ(local, Lines{});
  ASSERT_EQ(relay.size(), 1u);
  EXPECT_TRUE(contains(relay[0], R"("id":"a1")"));

  // A firing reaches both links as the very same line, then the changed list.
  term_.set_price("EURUSD", 1.10100, 1.10120);
  // The bid goes from 1.10000 to 1.10100 and passes 1.1005 once. Each link must get two lines, the
  // firing before the list, and that list already shows the alert disarmed with a count of 1.
  tick(200);
  local = alert_lines(local_);
  relay = alert_lines(relay_);
  ASSERT_EQ(local.size(), 2u) << ::testing::PrintToString(local);
  EXPECT_EQ(Peer::type_of(local[0]), "ALERT_FIRED");
  EXPECT_TRUE(contains(local[0], R"("id":"a1","symbol":"EURUSD","kind":"PRICE","condition":"CROSS_UP","direction":"UP")"))
      << local[0];
  EXPECT_TRUE(contains(local[1], R"("active":false,)")) << "a ONCE alert is disarmed by its firing: " << local[1];
  EXPECT_TRUE(contains(local[1], R"("fireCount":1})")) << local[1];
  EXPECT_EQ(relay, local);

  std::tie(local, relay) = step(local_, R"({"type":"DELETE_ALERT","id":"a1"})");
  EXPECT_EQ(local, Lines{R"({"type":"ALERTS","accountLogin":5001,"items":[]})"});
  EXPECT_EQ(relay, local);
}

// The lines the bridge and the page read are the ones in the shared fixture,
// word for word where the readers compare words (an alert's direction, a
// side, a message type); each of the fixture's lines of one type is matched
// with the last ones of that type sent here, in order.
TEST_F(EaTest, TheLinesTheApplicationReadsAreTheSharedFixturesLines) {
  const auto fixture = ea_fixture::read(ea_fixture::kPath);
  ASSERT_FALSE(fixture.lines.empty());
  start();
  connect(local_);
  std::vector<std::string> sent = local_.until("PENDING_ORDERS");
  // Runs one step and appends everything it sent to `sent`, in order. An empty command just lets
  // time pass, for the steps in which a price change does the work.
  const auto step = [&](const std::string& command_line) {
    if (!command_line.empty()) local_.send(command_line);
    tick(200);
    const auto lines = local_.until("PENDING_ORDERS");
    ASSERT_FALSE(lines.empty());
    sent.insert(sent.end(), lines.begin(), lines.end());
  };
  step(order_send("ord_1"));
  step(R"({"type":"SET_ALERT","id":"a1","symbol":"EURUSD","kind":"PRICE","condition":"CROSS_UP",)"
       R"("level":1.1005,"message":"Breakout"})");
  // a2 is set while the bid is already below its level. The rise to 1.10100 is not a downward
  // cross, so a2 fires only on the fall back to 1.10000, and the two firings come in a known
  // order: a1 up, then a2 down.
  step(R"({"type":"SET_ALERT","id":"a2","symbol":"EURUSD","kind":"PRICE","condition":"CROSS_DOWN",)"
       R"("level":1.1003,"message":"Back under"})");
  term_.set_price("EURUSD", 1.10100, 1.10120);  // a1 crosses up
  step("");
  term_.set_price("EURUSD", 1.10000, 1.10020);  // a2 crosses down
  step("");

  std::map<std::string, int> wanted;
  for (const auto& l : fixture.lines) ++wanted[ea_fixture::type_of(l)];
  std::map<std::string, std::vector<std::string>> last;
  // Walks backwards and keeps, for each type, as many of the last lines as the shared file has of
  // that type; inserting at the front restores the order in which they were sent. With two wanted
  // and six sent, the fifth and sixth remain. A type the file lacks is wanted 0 times and is
  // dropped.
  for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
    const auto type = ea_fixture::type_of(*it);
    if (static_cast<int>(last[type].size()) < wanted[type]) last[type].insert(last[type].begin(), *it);
  }
  std::map<std::string, std::size_t> used;
  for (const auto& want : fixture.lines) {
    const auto type = ea_fixture::type_of(want);
    const auto& got = last[type];
    ASSERT_EQ(static_cast<int>(got.size()), wanted[type]) << "too few " << type << " lines";
    // `used` counts per type, so the second line of a type in the shared file is compared with the
    // second one kept, whatever other types stand between them.
    const auto& line = got[used[type]++];
    EXPECT_EQ(ea_fixture::differences(want, line, fixture.varies), std::vector<std::string>{}) << line;
  }
}

TEST_F(EaTest, AStreamedSymbolsTradeStatusIsCheckedOnceASecondAndSentWhenItChanges) {
  start();
  connect(local_);  // the first check runs here
  local_.until("PENDING_ORDERS");
  struct Case {
    const char* change;
    std::function<void(mql::SimSymbol&)> apply;
    const char* sent;
  };
  // The cases build on each other on the same symbol: the closed market still reports CLOSE_ONLY
  // from the case before. A null `sent` means that no line may come at all.
  const std::vector<Case> cases = {
      {"close only", [](mql::SimSymbol& s) { s.trade_mode = mql::SYMBOL_TRADE_MODE_CLOSEONLY; },
       R"("tradeMode":"CLOSE_ONLY","sessionOpen":true})"},
      {"market closed", [](mql::SimSymbol& s) { s.session_open = false; },
       R"("tradeMode":"CLOSE_ONLY","sessionOpen":false})"},
      {"no change", [](mql::SimSymbol&) {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    c.apply(*term_.symbol("EURUSD"));
    std::vector<std::string> infos;  // the tick (in 200 ms steps) and the line
    // Ten steps of 200 ms cover two checks, at steps 5 and 10. The change must be sent at the
    // fifth and not again at the tenth, and ending on a check puts the next case's first one at
    // its step 5 again.
    for (int t = 1; t <= 10; ++t) {
      tick(200);
      for (const auto& l : local_.until("PENDING_ORDERS"))
        if (Peer::type_of(l) == "SYMBOL_INFO") infos.push_back(std::to_string(t) + " " + l);
    }
    if (!c.sent) {
      EXPECT_EQ(infos, std::vector<std::string>{});
      continue;
    }
    ASSERT_EQ(infos.size(), 1u) << ::testing::PrintToString(infos);
    EXPECT_TRUE(infos[0].starts_with("5 ")) << "the next check, a second after the last: " << infos[0];
    EXPECT_TRUE(infos[0].ends_with(c.sent)) << infos[0];
  }
}

TEST_F(EaTest, BarsRequestsWaitForHistoryAndAnswerOnTheHundredAndTwentiethAttempt) {
  struct Case {
    const char* symbol;
    int loaded;      // bars in hand while loading
    int ready_after;  // the tick after which the history is complete, 0: never
    int bars;         // bars in the answer
    int answered_at;  // tick of the answer
    std::string log;
  };
  // Three outcomes of one wait: history that completes in time, history that stays partial, and
  // none at all. The first attempt is made before the loop, so tick t is attempt t + 1: tick 9 is
  // the tenth and tick 119 the hundred and twentieth. The two that never complete are answered
  // there with the 10 bars or the 0 bars in hand.
  const std::vector<Case> cases = {
      {"EURUSD", 0, 9, 30, 9, "[Vantorix] EURUSD M15 history ready after 2500 ms"},
      {"GBPUSD", 10, 0, 10, 119,
       "[Vantorix] GBPUSD M15 still loading after 120 attempts: sent the bars ready so far"},
      {"USDJPY", 0, 0, 0, 119, "[Vantorix] No USDJPY M15 history after 120 attempts"},
  };
  start();
  connect(local_);
  local_.until("PENDING_ORDERS");
  for (const auto& c : cases) {
    term_.fill_bars(c.symbol, mql::PERIOD_M15, c.loaded, 1.0, 0.001);
    term_.symbol(c.symbol)->series[mql::PERIOD_M15].synchronized = false;
    local_.send(std::string(R"({"type":"GET_RATES","requestId":"r-)") + c.symbol + R"(","symbol":")" + c.symbol +
                R"(","timeframe":"M15","count":30})");
  }
  tick();  // the first attempt of each
  std::vector<std::string> answers;
  for (int t = 1; t <= 119; ++t) {
    // The history is completed just before the tick, so the attempt made in that same tick must
    // already find it and answer.
    for (const auto& c : cases)
      if (c.ready_after == t) {
        term_.fill_bars(c.symbol, mql::PERIOD_M15, 30, 1.0, 0.001);
        term_.symbol(c.symbol)->series[mql::PERIOD_M15].synchronized = true;
      }
    tick(250);
    for (const auto& l : local_.until("PENDING_ORDERS"))
      if (Peer::type_of(l) == "RATES") answers.push_back(std::to_string(t) + " " + l);
  }
  // Catches an answer sent after the last PENDING_ORDERS. Its "late" prefix fails the tick check
  // below, and an extra answer fails the count.
  for (const auto& l : local_.drain())
    if (Peer::type_of(l) == "RATES") answers.push_back("late " + l);
  ASSERT_EQ(answers.size(), cases.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    auto it = std::find_if(answers.begin(), answers.end(), [&](const auto& a) { return contains(a, c.symbol); });
    ASSERT_NE(it, answers.end());
    EXPECT_TRUE(it->starts_with(std::to_string(c.answered_at) + " ")) << *it;
    int bars = 0;
    // Every bar carries one "time" key, so counting the keys counts the bars without parsing the
    // line.
    for (std::size_t at = it->find("\"time\":"); at != std::string::npos; at = it->find("\"time\":", at + 1)) ++bars;
    EXPECT_EQ(bars, c.bars);
    EXPECT_TRUE(contains(*it, std::string(R"("requestId":"r-)") + c.symbol + R"(","symbol":")" + c.symbol +
                                  R"(","timeframe":"M15","bars":[)"));
    EXPECT_TRUE(journal_has(c.log));
  }
}

// Sixteen requests may wait. "first" and q0 to q14 take the places, and q15 is the seventeenth.
// Each q has its own "before", which makes it a request for different bars and not a repeat.
TEST_F(EaTest, ARepeatedBarsRequestKeepsItsAttemptsAndTheSeventeenthIsDropped) {
  term_.fill_bars("EURUSD", mql::PERIOD_M15, 0, 1.0, 0.001);
  term_.symbol("EURUSD")->series[mql::PERIOD_M15].synchronized = false;
  start();
  connect(local_);
  local_.until("PENDING_ORDERS");
  const auto get_rates = [](const std::string& id, int before) {
    return R"({"type":"GET_RATES","requestId":")" + id + R"(","symbol":"EURUSD","timeframe":"M15","count":50)" +
           (before ? ",\"before\":" + std::to_string(before) : std::string()) + "}";
  };
  local_.send(get_rates("first", 0));
  for (int i = 0; i < 16; ++i) local_.send(get_rates("q" + std::to_string(i), 1000 + i));
  tick();  // the first attempt of each
  EXPECT_TRUE(journal_has("[Vantorix] EURUSD M15 history request dropped: 16 requests are already waiting"));

  std::vector<std::string> answers;  // tick, then the line
  // The loop runs past tick 119 to show that nothing is answered twice. Had the repeat at tick 60
  // started counting afresh, its 120 attempts would not be used up by tick 130 and its answer
  // would be absent.
  for (int t = 1; t <= 130; ++t) {
    if (t == 60) local_.send(get_rates("again", 0));  // the same bars: it takes the waiting one's place
    tick(250);
    for (const auto& l : local_.until("PENDING_ORDERS"))
      if (Peer::type_of(l) == "RATES") answers.push_back(std::to_string(t) + " " + l);
  }
  // The answer carries the newer id, "again", but comes first and at tick 119, in the place and
  // with the attempts of "first". A request without "before" gets an answer without it.
  std::vector<std::string> expected = {R"(119 {"type":"RATES","requestId":"again","symbol":"EURUSD","timeframe":"M15","bars":[]})"};
  for (int i = 0; i < 15; ++i)
    expected.push_back(R"(119 {"type":"RATES","requestId":"q)" + std::to_string(i) +
                       R"(","symbol":"EURUSD","timeframe":"M15","bars":[],"before":)" + std::to_string(1000 + i) + "}");
  EXPECT_EQ(answers, expected) << "the 17th (q15) was dropped and the repeat kept the first one's attempts";
}

TEST_F(EaTest, OrdersAreRefusedWhileAnyLinksLimitsAreLockedForThisAccount) {
  struct Case {
    std::string limits;
    bool refused;
  };
  start();
  connect(local_);
  // The order matters, because one Expert Advisor handles all three and each line comes over the
  // same link. The lock comes last, after the first two have shown that another account's lock and
  // an unlocked limit let orders through.
  const std::vector<Case> cases = {
      {limits_line(9999, 100, true, true), false},  // another account's lock
      {limits_line(kLogin, 100, true, false), false},
      {limits_line(kLogin, 100, true, true), true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limits);
    const std::string id = "o" + std::to_string(n++);
    const std::size_t positions = term_.positions.size();
    command(local_, c.limits);
    command(local_, order_send(id));
    const auto ack = local_.next_of("EXECUTION_ACK");
    ASSERT_TRUE(ack) << ::testing::PrintToString(local_.drain());
    if (c.refused) {
      EXPECT_EQ(*ack, locked_ack(id));
      EXPECT_EQ(term_.positions.size(), positions) << "nothing was executed";
    } else {
      EXPECT_TRUE(contains(*ack, "\"requestId\":\"" + id + R"(","success":true,"retcode":10009,)")) << *ack;
      EXPECT_EQ(term_.positions.size(), positions + 1);
    }
  }
}

TEST_F(EaTest, LocalLimitsClearTheLimitsTheCloudLinkLeftOnlyWhileItIsNotReady) {
  start_with_cloud();
  tick();
  ASSERT_TRUE(local_.accept());
  ASSERT_TRUE(relay_.accept());
  // The lock comes from the relay and the orders from the desktop, so a refusal below shows that
  // one link's lock holds for orders from the other.
  command(relay_, limits_line(kLogin, 100, true, true));

  // While the relay is there, its lock stands beside the desktop's limits.
  command(local_, limits_line(kLogin, 100, true, false));
  command(local_, order_send("while-ready"));
  EXPECT_EQ(local_.next_of("EXECUTION_ACK"), locked_ack("while-ready"));

  relay_.drop();
  relay_.stop_listening();
  // Gives the Expert Advisor a tick to notice the dropped link before the desktop's limits arrive.
  // The relay has also stopped listening, so the link cannot come back and be ready again in
  // between.
  tick();
  command(local_, limits_line(kLogin, 100, true, false));
  command(local_, order_send("after"));
  EXPECT_TRUE(contains(local_.next_of("EXECUTION_ACK").value_or(""), R"("requestId":"after","success":true)"));

  // The cloud link's stored limits went too: a restarted EA is not locked.
  stop();
  local_.drop();
  start_with_cloud();
  connect(local_);
  // No limits are sent after the restart, so the outcome rests on what was stored. A cloud lock
  // left in the terminal's global variables would refuse this order.
  command(local_, order_send("restarted"));
  EXPECT_TRUE(contains(local_.next_of("EXECUTION_ACK").value_or(""), R"("requestId":"restarted","success":true)"));
}

TEST_F(EaTest, WithTheApplicationGoneTheSafetyNetLocksAndFlattensWithLimitsThatSurviveARestart) {
  start();
  connect(local_);
  command(local_, limits_line(kLogin, 100, true, false));
  command(local_, order_send("buy"));
  // The pending order lies below the ask of 1.09220 that the price falls to later, so it is not
  // filled and is still there for the safety net to delete.
  command(local_, order_send("limit", "LIMIT", 1.09));
  ASSERT_EQ(term_.positions.size(), 1u);
  ASSERT_EQ(term_.orders.size(), 1u);

  // The terminal restarts without the desktop application, on another account first.
  stop();
  local_.drop();
  local_.stop_listening();
  term_.login = 7007;
  start();
  // The loss is (1.10020 - 1.09200) x 100000 = 820, well beyond the limit of 100, yet nothing may
  // happen while the account is 7007.
  term_.set_price("EURUSD", 1.09200, 1.09220);
  tick();
  EXPECT_FALSE(journal_mentions("Safety net"));
  EXPECT_EQ(term_.positions.size(), 1u) << "those limits are not this account's";

  // The account changes under a running Expert Advisor, without a new OnInit, and the next tick
  // alone has to apply the stored limits.
  term_.login = kLogin;
  tick();
  EXPECT_TRUE(journal_has("[Vantorix] Safety net: trading locked (Daily loss limit breached: $820.00 / $100.00)"));
  EXPECT_TRUE(journal_has("[Vantorix] Safety net: closing all positions and pending orders"));
  EXPECT_TRUE(term_.positions.empty());
  EXPECT_TRUE(term_.orders.empty());
  // Two deals: the opening one and the one that closed it. The deleted pending order adds none.
  ASSERT_EQ(term_.deals.size(), 2u);
  EXPECT_EQ(term_.deals.back().entry, mql::DEAL_ENTRY_OUT);

  // A lock that stands is not a new breach: nothing is closed twice.
  term_.market("EURUSD", true, 1.0, 0, 0, 0, 20, 0, "by hand");
  tick();
  EXPECT_EQ(term_.positions.size(), 1u);
}

TEST_F(EaTest, TheSafetyNetFlattensOnlyWhenItsLimitsSaySoAndTellsEveryReadyLink) {
  for (const bool flatten : {false, true}) {
    SCOPED_TRACE(flatten ? "auto-flatten" : "lock only");
    // Both rounds share one terminal, so what the first leaves behind is undone: its position, its
    // price and above all its global variables, which would carry the limits and the lock into the
    // next round.
    term_.positions.clear();
    term_.balance = 10000;
    term_.set_price("EURUSD", 1.10000, 1.10020);
    term_.global_variables.clear();
    // The relay is the only application: the desktop is not running.
    start([&](mql::ZeziziVE& ea) {
      // With an empty host there is no desktop link, so the relay's is the only one that can
      // supply the limits and receive the acknowledgement.
      ea.InpBridgeHost = "";
      ea.InpCloudToken = "t";
      ea.InpCloudHost = "127.0.0.1";
      ea.InpCloudPort = relay_.port();
    });
    connect(relay_);
    command(relay_, limits_line(kLogin, 100, flatten, false));
    command(relay_, order_send("buy"));
    ASSERT_EQ(term_.positions.size(), 1u);
    ASSERT_TRUE(contains(relay_.next_of("EXECUTION_ACK").value_or(""), R"("requestId":"buy")"));

    term_.set_price("EURUSD", 1.09200, 1.09220);
    tick();
    EXPECT_TRUE(journal_has("[Vantorix] Safety net: trading locked (Daily loss limit breached: $820.00 / $100.00)"));
    // The short wait is for the lock-only round, which has to wait it out to show that no
    // acknowledgement comes. The one for the buy order was read above, so it cannot be mistaken
    // for this one.
    const auto ack = relay_.next_of("EXECUTION_ACK", 100ms);
    if (flatten) {
      EXPECT_EQ(ack, R"({"type":"EXECUTION_ACK","requestId":"safety_net","success":true,"retcode":10009,)"
                     R"("orderTicket":0,"dealTicket":0,"errorMessage":null})");
      EXPECT_TRUE(term_.positions.empty());
    } else {
      EXPECT_FALSE(ack);
      EXPECT_EQ(term_.positions.size(), 1u);
    }
    // The lock holds in both rounds; auto-flatten decides only whether open positions are closed.
    command(relay_, order_send("after"));
    EXPECT_EQ(relay_.next_of("EXECUTION_ACK"), locked_ack("after"));
    stop();
    relay_.drop();
    // Without this the second round could find the first round's "trading locked" line and pass
    // without a lock of its own.
    term_.journal.clear();
  }
}

TEST_F(EaTest, ARelayErrorHoldsTheCloudLinkOffForFiveMinutes) {
  start_with_cloud();
  tick();
  ASSERT_TRUE(local_.accept());
  ASSERT_TRUE(relay_.accept());
  // The same message over the desktop link must have no effect: it is neither logged nor does it
  // close that link.
  command(local_, R"({"type":"RELAY_ERROR","message":"not from the desktop"})");
  EXPECT_FALSE(journal_mentions("not from the desktop"));
  EXPECT_TRUE(local_.connected());

  command(relay_, R"({"type":"RELAY_ERROR","message":"token revoked"})");
  EXPECT_TRUE(journal_has("[Vantorix] Vantorix Web: token revoked"));
  EXPECT_TRUE(relay_.wait_closed());

  // 4 x 60 s + 59 s = 299 s, one second short of the five minutes. The two later ticks add 200 ms
  // and 1 s, so the connection is accepted at 300.2 s.
  ticks(4, 60'000);
  tick(59'000);
  EXPECT_FALSE(relay_.accept(20ms)) << "299 s after the refusal";
  // The long ticks have left snapshots unread; they are cleared so that the heartbeat read next
  // comes from the tick that follows.
  local_.drain();
  tick(200);
  EXPECT_TRUE(local_.next_of("ACCOUNT_HEARTBEAT")) << "the desktop link kept working";
  tick(1'000);
  ASSERT_TRUE(relay_.accept());
  EXPECT_EQ(relay_.next(), R"({"type":"HELLO","eaVersion":"0.8.0","accountLogin":5001,"cloudToken":"ea-token-1"})");
}

TEST_F(EaTest, TradingCommandsAreCarriedOutAndAcknowledged) {
  start();
  connect(local_);
  // Returns an empty string when no acknowledgement arrives, so the check around it fails with an
  // ordinary mismatch.
  const auto ack_for = [&](const std::string& line) {
    command(local_, line);
    return local_.next_of("EXECUTION_ACK").value_or("");
  };

  // A pending order is acknowledged with 10008, a market fill or a change with 10009.
  EXPECT_TRUE(contains(ack_for(order_send("lim", "LIMIT", 1.09)), R"("success":true,"retcode":10008,)"));
  ASSERT_EQ(term_.orders.size(), 1u);
  const std::string order = std::to_string(term_.orders[0].ticket);
  EXPECT_TRUE(contains(ack_for(R"({"type":"MODIFY_ORDER","requestId":"mo","ticket":)" + order +
                               R"(,"price":1.08,"sl":1.07,"tp":0.0})"),
                       R"("success":true,"retcode":10009)"));
  EXPECT_EQ(term_.orders[0].price, 1.08);
  EXPECT_EQ(term_.orders[0].sl, 1.07);
  EXPECT_TRUE(contains(ack_for(R"({"type":"CANCEL_ORDER","requestId":"co","ticket":)" + order + "}"),
                       R"("success":true)"));
  EXPECT_TRUE(term_.orders.empty());

  EXPECT_TRUE(contains(ack_for(order_send("mkt")), R"("success":true,"retcode":10009,)"));
  ASSERT_EQ(term_.positions.size(), 1u);
  EXPECT_EQ(term_.positions[0].magic, 770011u);
  const std::string pos = std::to_string(term_.positions[0].ticket);
  EXPECT_TRUE(contains(ack_for(R"({"type":"MODIFY_POSITION","requestId":"mp","ticket":)" + pos +
                               R"(,"sl":1.09,"tp":1.12})"),
                       R"("success":true)"));
  EXPECT_EQ(term_.positions[0].tp, 1.12);
  // Closing 0.4 of 1.0 must leave the same position open with 0.6. The remainder comes from a
  // subtraction of doubles, so it is compared with a tolerance.
  EXPECT_TRUE(contains(ack_for(R"({"type":"CLOSE_POSITION","requestId":"cp","ticket":)" + pos + R"(,"volume":0.4})"),
                       R"("success":true)"));
  EXPECT_DOUBLE_EQ(term_.positions.at(0).volume, 0.6);
  EXPECT_EQ(ack_for(R"({"type":"CLOSE_POSITION","requestId":"gone","ticket":1,"volume":0.4})"),
            R"({"type":"EXECUTION_ACK","requestId":"gone","success":false,"retcode":10013,"orderTicket":0,)"
            R"("dealTicket":0,"errorMessage":"Position 1 not found"})");
  // The ask is 1.10020, so the asked price of 1.2 is 9980 points away. No position is opened,
  // which leaves the 0.6 as the only one for CLOSE_ALL.
  EXPECT_TRUE(contains(ack_for(order_send("far", "MARKET", 1.2)), R"("success":false,"retcode":10004,)"))
      << "a fill more than 20 points from the asked price is refused";
  EXPECT_EQ(ack_for(R"({"type":"CLOSE_ALL","requestId":"all","reason":"done for the day"})"),
            R"({"type":"EXECUTION_ACK","requestId":"all","success":true,"retcode":10009,"orderTicket":0,)"
            R"("dealTicket":0,"errorMessage":null})");
  EXPECT_TRUE(term_.positions.empty());

  // Both closes are in the history, with the opening deal's price and time.
  command(local_, R"({"type":"GET_HISTORY","requestId":"h","fromTimestamp":0,"toTimestamp":0})");
  const std::string history = local_.next_of("HISTORY").value_or("");
  EXPECT_TRUE(contains(history, R"({"type":"HISTORY","requestId":"h","items":[{"dealTicket":)")) << history;
  // Each item describes a closed part of the position, not just the closing deal: the side is that
  // of the position, BUY, although a buy is closed by selling. The open price is the ask it was
  // filled at, 1.1002, and the close price the bid, 1.1.
  EXPECT_TRUE(contains(history, R"("side":"BUY","volume":0.4,"openPrice":1.1002,"closePrice":1.1,)")) << history;
  EXPECT_TRUE(contains(history, R"("side":"BUY","volume":0.6,"openPrice":1.1002,)")) << history;
}

TEST_F(EaTest, TheSymbolCatalogueComesInChunksOfFourHundred) {
  // With the three symbols from SetUp() these make 801 named ones, so the chunks hold 400, 400 and
  // 1. Counting the nameless entry would make the last chunk 2.
  for (int i = 0; i < 798; ++i) term_.add_symbol("C" + std::to_string(1000 + i), 1.0, 1.0);
  term_.symbols.push_back(mql::SimSymbol{});  // a nameless entry is skipped
  start();
  connect(local_);
  command(local_, R"({"type":"GET_SYMBOLS","requestId":"cat"})");
  std::vector<std::pair<int, std::string>> chunks;  // items, done
  for (auto l = local_.next_of("SYMBOLS", 5000ms); l; l = local_.next_of("SYMBOLS", 5000ms)) {
    int items = 0;
    for (std::size_t at = l->find("\"name\":"); at != std::string::npos; at = l->find("\"name\":", at + 1)) ++items;
    chunks.emplace_back(items, l->substr(l->rfind("\"done\":")));
    EXPECT_TRUE(l->starts_with(R"({"type":"SYMBOLS","requestId":"cat","items":[)"));
    // Stops at the chunk marked as last; another next_of() would wait out its five seconds for a
    // chunk that never comes.
    if (l->ends_with("\"done\":true}")) break;
  }
  const std::vector<std::pair<int, std::string>> expected = {{400, "\"done\":false}"}, {400, "\"done\":false}"},
                                                             {1, "\"done\":true}"}};
  EXPECT_EQ(chunks, expected);
}

// The terminal writes what an Expert Advisor prints into its log behind the
// program's name and chart; the desktop application's diagnosis reads the
// failed connections from there.
TEST_F(EaTest, RefusedConnectionsAreLoggedTheWayTheDiagnosisReadsThem) {
  // The test sets just the token, so the second name here has to match the cloud host the Expert
  // Advisor uses by default.
  term_.blocked_hosts = {"127.0.0.1", "relay.vantorix.example"};
  start([&](mql::ZeziziVE& ea) { ea.InpCloudToken = "t"; });
  tick();
  ticks(3, 2000);  // retries of the same failure are not logged again
  std::string log;
  // Puts the tab-separated columns of a terminal log line in front of each journal line and ends
  // it with CR LF, so the diagnosis gets the text in the form it reads from a real log.
  for (const auto& line : term_.journal) log += "LK\t0\t00:00:00.000\tZeziziVE (EURUSD,H1)\t" + line + "\r\n";
  // One line for each link, though each was tried again in the later ticks.
  EXPECT_EQ(std::count_if(term_.journal.begin(), term_.journal.end(),
                          [](const auto& l) { return contains(l, "failed: 4014"); }),
            2);
  EXPECT_TRUE(journal_has("[Vantorix] Vantorix desktop connect to 127.0.0.1:" + std::to_string(local_.port()) +
                          " failed: 4014"));
  const auto hints = vantorix_desktop::diagnose_log_text(log);
  // The count is asserted before the hints are indexed. The desktop's hint comes first and the
  // relay's second, and the latter has to name the host to be allowed.
  ASSERT_EQ(hints.size(), 2u) << log;
  EXPECT_EQ(hints[0], vantorix_desktop::kHintLocalBlocked);
  EXPECT_NE(hints[1].find("add relay.vantorix.example."), std::string::npos) << hints[1];
}

}  // namespace
