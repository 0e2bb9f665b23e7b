// The bridge server end to end: real loopback TCP, fake Expert Advisors.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <latch>
#include <map>

#include <boost/asio/post.hpp>

#include "bridge/bridge_fixture.hpp"
#include "ea_lines.hpp"
#include "other_user_peer.hpp"

namespace bridge_test {
namespace {

using log::Level;

constexpr std::string_view kStatusNull =
    R"({"type":"BRIDGE_STATUS","mt5Connected":true,"eaVersion":null,"accountLogin":null})";
constexpr std::string_view kStatusDown =
    R"({"type":"BRIDGE_STATUS","mt5Connected":false,"eaVersion":null,"accountLogin":null})";

std::string status_with(std::string_view version, int64_t login) {
  return R"({"type":"BRIDGE_STATUS","mt5Connected":true,"eaVersion":")" + std::string(version) +
         R"(","accountLogin":)" + std::to_string(login) + "}";
}

// A HELLO padded with spaces inside the object to exactly `size` bytes.
std::string hello_of_size(std::size_t size) {
  std::string head = R"({"type":"HELLO","eaVersion":"1.0.0","accountLogin":777)";
  std::string line = head + std::string(size - head.size() - 1, ' ') + "}";
  EXPECT_EQ(line.size(), size);
  return line;
}

class BridgeServer : public BridgeFixture {};

TEST_F(BridgeServer, BlankLinesBeforeTheHelloAreSkippedAndTwoStatusesFollow) {
  start();
  FakeEa ea(port_);
  ea.send("\n   \r\n\t\n");
  ea.hello(777, "2.1.0");
  EXPECT_EQ(next_event(), kStatusNull);
  EXPECT_EQ(next_event(), status_with("2.1.0", 777));
}

// The Expert Advisor's own lines (the shared fixture its tests produce) reach
// the page with every value as the Expert Advisor wrote it: the words of an
// alert's direction are its own, the bridge neither reads nor changes them.
TEST_F(BridgeServer, TheExpertAdvisorsLinesReachThePageWithTheirValuesUnchanged) {
  const auto fixture = ea_fixture::read(ea_fixture::kPath);
  ASSERT_FALSE(fixture.lines.empty());
  // The page reads a heartbeat as the account state the Risk Guard adds to.
  const std::map<std::string, std::string> event_of{{"ACCOUNT_HEARTBEAT", "ACCOUNT_STATE"}};
  start();
  auto ea = connect_ea(5001);
  for (const auto& line : fixture.lines) {
    const auto type = ea_fixture::type_of(line);
    const auto renamed = event_of.find(type);
    ea->send_line(line);
    const auto event = event_starting(R"({"type":")" + (renamed == event_of.end() ? type : renamed->second) + "\"");
    ASSERT_TRUE(event) << line;
    EXPECT_EQ(ea_fixture::not_carried(line, *event), std::vector<std::string>{}) << *event;
  }
}

TEST_F(BridgeServer, FirstLinesThatAreNoHelloCloseTheConnectionUnregistered) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"a valid TICK", fake_ea::tick_line("EURUSD", 1.1, 1.2, 3, 1) + "\n", "the first line was not a ZeziziVE HELLO"},
      {"HELLO without accountLogin", R"({"type":"HELLO","eaVersion":"1"})" "\n",
       "the first line was not a ZeziziVE HELLO"},
      {"plain text", "hello there\n", "the first line was not a ZeziziVE HELLO"},
      {"HELLO one byte over the limit", hello_of_size(8193) + "\n", "line too long"},
      {"not UTF-8", "\xFF\xFE\n", "stream did not contain valid UTF-8"},
  };
  start();
  for (const auto& c : cases) {
    log::LogCapture cap;
    FakeEa ea(port_);
    ea.send(c.bytes);
    EXPECT_TRUE(ea.wait_closed()) << c.name;
    EXPECT_TRUE(wait_log(cap, Level::Warn, std::string("ZeziziVE connection closed: ") + c.reason)) << c.name;
  }
  EXPECT_EQ(drain_events(), std::vector<std::string>{});
}

TEST_F(BridgeServer, SilentClientIsClosedAfterTheHelloWait) {
  start(150ms);
  log::LogCapture cap;
  FakeEa ea(port_);
  ea.send("\n \n");  // blank lines do not restart the wait
  EXPECT_TRUE(ea.wait_closed(3000ms));
  EXPECT_TRUE(wait_log(cap, Level::Warn, "ZeziziVE connection closed: no HELLO from the connection"));
  EXPECT_EQ(drain_events(), std::vector<std::string>{});
}

TEST_F(BridgeServer, ConnectAndCloseLeavesOnlyTheConnectLine) {
  start();
  log::LogCapture cap;
  {
    FakeEa ea(port_);
    const auto local = ea.socket().local_endpoint();
    ASSERT_TRUE(wait_log(cap, Level::Info, "ZeziziVE connected from " + format_endpoint(local)));
    ea.close();
  }
  // A later connection proves the server went on; the closed one left nothing.
  auto ea = connect_ea(1);
  EXPECT_EQ(cap.lines_for(log::kMt5Server).size(), 2u);
  EXPECT_EQ(drain_events(), std::vector<std::string>{});
}

// Holds the soft limit of open files at the lowest free descriptor, so that
// every new descriptor fails with "Too many open files", until destroyed.
class NoFreeDescriptors {
 public:
  NoFreeDescriptors() {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    const int lowest_free = ::dup(0);
    ::close(lowest_free);
    rlimit lim = old_;
    lim.rlim_cur = static_cast<rlim_t>(lowest_free);
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
  ~NoFreeDescriptors() { ::setrlimit(RLIMIT_NOFILE, &old_); }

 private:
  rlimit old_{};
};

TEST_F(BridgeServer, ListenerRaisesTheSoftOpenFilesLimitToTheHardOne) {
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  if (old.rlim_max < 64) GTEST_SKIP() << "hard limit too low to lower the soft one";
  rlimit lowered = old;
  lowered.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  start();
  rlimit now{};
  ::getrlimit(RLIMIT_NOFILE, &now);
  EXPECT_EQ(now.rlim_cur, old.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &old);
}

TEST_F(BridgeServer, AcceptWithoutFreeDescriptorsPausesAndLogsOncePerRun) {
  start();
  log::LogCapture cap;
  auto accept_errors = [&] {
    std::vector<std::string> out;
    for (const auto& l : cap.lines_for(log::kMt5Server))
      if (l.message.starts_with("MT5 TCP accept error")) out.push_back(l.message);
    return out;
  };
  // The client's socket exists before descriptors run out; connecting it
  // needs none, and the connection waits in the listen queue.
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port_);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Both runtime threads finish what they were doing (the listener's start
  // may still be freeing its result) before descriptors run out: under the
  // sanitizers, checking an object's type needs descriptors of its own.
  std::latch idle(3);
  for (int i = 0; i < 2; ++i) asio::post(*io_, [&idle] { idle.arrive_and_wait(); });
  idle.arrive_and_wait();
  {
    NoFreeDescriptors exhausted;
    ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    std::this_thread::sleep_for(300ms);
  }
  // 50 ms, then 100, 200: a handful of tries, never a spin.
  const auto during = accept_errors();
  ASSERT_EQ(during.size(), 1u) << "one line for the run, not one per try";
  EXPECT_EQ(during[0], "MT5 TCP accept error: Too many open files");

  sockaddr_in local{};
  socklen_t local_size = sizeof local;
  ASSERT_EQ(::getsockname(client, reinterpret_cast<sockaddr*>(&local), &local_size), 0);
  ASSERT_TRUE(wait_log(cap, Level::Info, "ZeziziVE connected from 127.0.0.1:" + std::to_string(ntohs(local.sin_port))))
      << "the waiting connection is taken once descriptors are free";
  const auto after = accept_errors();
  ASSERT_EQ(after.size(), 2u);
  const std::string prefix = "MT5 TCP accept error: Too many open files (";
  ASSERT_TRUE(after[1].starts_with(prefix)) << after[1];
  const int tries = std::stoi(after[1].substr(prefix.size()));
  EXPECT_GE(tries, 2) << after[1];
  EXPECT_LE(tries, 6) << after[1];
  ::close(client);
}

TEST_F(BridgeServer, LineLimitsBeforeAndAfterTheHello) {
  start();
  log::LogCapture cap;
  FakeEa ea(port_);
  ea.send_line(hello_of_size(8192));
  EXPECT_EQ(next_event(), kStatusNull);
  EXPECT_EQ(next_event(), status_with("1.0.0", 777));

  const std::string tick = fake_ea::tick_line("EURUSD", 1.1, 1.2, 3, 1);
  ea.send_line(tick + std::string(8388608 - tick.size(), ' '));
  EXPECT_EQ(event_starting(R"({"type":"TICK")"), R"({"type":"TICK","symbol":"EURUSD","bid":1.1,"ask":1.2,"spread":3,"ts":1})");

  ea.send_line(tick + std::string(8388609 - tick.size(), ' '));
  EXPECT_TRUE(ea.wait_closed());
  EXPECT_EQ(event_starting(R"({"type":"BRIDGE_STATUS")"), kStatusDown);
  EXPECT_TRUE(wait_log(cap, Level::Warn, "ZeziziVE connection closed: line too long"));
}

TEST_F(BridgeServer, MalformedLineIsSkippedAndTheConnectionGoesOn) {
  start();
  auto ea = connect_ea(5);
  log::LogCapture cap;
  ea->send_line("{not json");
  ea->send_line(fake_ea::tick_line("XAUUSD", 2000.5, 2001, 50, 9));
  EXPECT_EQ(event_starting(R"({"type":"TICK")"),
            R"({"type":"TICK","symbol":"XAUUSD","bid":2000.5,"ask":2001.0,"spread":50,"ts":9})");
  bool warned = false;
  for (const auto& l : cap.lines_for(log::kMt5Server)) {
    if (l.level == Level::Warn && l.message.starts_with("ignoring malformed MT5 JSON line: ")) warned = true;
    EXPECT_EQ(l.message.find("{not json"), std::string::npos) << "the line itself is not logged";
  }
  EXPECT_TRUE(warned);
}

TEST_F(BridgeServer, NewestConnectionIsActiveAndSwitchOverReplaysSubscriptions) {
  start();
  // Remembered while nobody is connected.
  EXPECT_EQ(gateway(R"({"type":"SUBSCRIBE_SYMBOL","symbol":"GBPUSD"})").error(), kNotConnected);
  EXPECT_EQ(gateway(R"({"type":"SUBSCRIBE_SYMBOL","symbol":"EURUSD"})").error(), kNotConnected);

  auto a = connect_ea(1, "a");
  EXPECT_EQ(a->read_line(), R"({"type":"SUBSCRIBE_SYMBOL","symbol":"EURUSD"})");
  EXPECT_EQ(a->read_line(), R"({"type":"SUBSCRIBE_SYMBOL","symbol":"GBPUSD"})");

  auto b = connect_ea(2, "b");
  EXPECT_EQ(b->read_line(), R"({"type":"SUBSCRIBE_SYMBOL","symbol":"EURUSD"})");
  EXPECT_EQ(b->read_line(), R"({"type":"SUBSCRIBE_SYMBOL","symbol":"GBPUSD"})");

  ASSERT_TRUE(send(commands::GetSymbols{"s1"}));
  EXPECT_EQ(b->read_line(), R"({"type":"GET_SYMBOLS","requestId":"s1"})");

  log::LogCapture cap;
  b->close();
  EXPECT_EQ(next_event(), status_with("a", 1));
  EXPECT_TRUE(wait_log(cap, Level::Info, "active ZeziziVE disconnected; switching to another connected ZeziziVE"));
  EXPECT_EQ(a->read_line(), R"({"type":"SUBSCRIBE_SYMBOL","symbol":"EURUSD"})");
  EXPECT_EQ(a->read_line(), R"({"type":"SUBSCRIBE_SYMBOL","symbol":"GBPUSD"})");
  ASSERT_TRUE(send(commands::GetSymbols{"s2"}));
  EXPECT_EQ(a->read_line(), R"({"type":"GET_SYMBOLS","requestId":"s2"})");

  a->close();
  EXPECT_EQ(next_event(), kStatusDown);
  EXPECT_EQ(send(commands::GetSymbols{"s3"}).error(), kNotConnected);

  // Ids are never reused.
  auto c = connect_ea(3);
  auto ids = run([](Mt5Server s) -> asio::awaitable<std::vector<uint64_t>> {
    auto conns = co_await s.connections->lock();
    std::vector<uint64_t> out;
    for (const auto& x : *conns) out.push_back(x.connection_id);
    co_return out;
  }(*server_));
  EXPECT_EQ(ids, std::vector<uint64_t>{3});
}

TEST_F(BridgeServer, OlderConnectionClosingPublishesNothing) {
  start();
  auto a = connect_ea(1, "a");
  auto b = connect_ea(2, "b");
  drain_events();
  log::LogCapture cap;
  a->close();
  EXPECT_TRUE(wait_log(cap, Level::Info, "an older ZeziziVE connection closed; the active one is unaffected"));
  EXPECT_EQ(drain_events(), std::vector<std::string>{});
  ASSERT_TRUE(send(commands::GetSymbols{"s"}));
  EXPECT_EQ(b->read_line(), R"({"type":"GET_SYMBOLS","requestId":"s"})");
}

TEST_F(BridgeServer, HelloOfAnOlderConnectionOnlyUpdatesThatConnection) {
  start();
  auto a = connect_ea(1, "a");
  auto b = connect_ea(2, "b");
  drain_events();
  a->hello(11, "a2");
  // B's queue proves A's HELLO was handled without a replay or a reset.
  a->send_line(fake_ea::tick_line("M", 1, 2, 1, 1));
  // Only the TICK: no BRIDGE_STATUS for a connection that is not the newest.
  EXPECT_EQ(next_event(), R"({"type":"TICK","symbol":"M","bid":1.0,"ask":2.0,"spread":1,"ts":1})");
  b->close();
  EXPECT_EQ(event_starting(R"({"type":"BRIDGE_STATUS")"), status_with("a2", 11));
}

TEST_F(BridgeServer, ReplayWithoutAConnectionWarnsOnceAndStops) {
  start();
  run([](Mt5Server s) -> asio::awaitable<bool> {
    auto subs = co_await s.subscriptions->lock();
    subs->insert("EURUSD");
    subs->insert("GBPUSD");
    co_return true;
  }(*server_));
  log::LogCapture cap;
  run([](Mt5Server s) -> asio::awaitable<bool> {
    co_await replay_symbol_subscriptions(s);
    co_return true;
  }(*server_));
  EXPECT_EQ(cap.lines_for(log::kMt5Server),
            (std::vector<log::CapturedLine>{{std::string(log::kMt5Server), Level::Warn,
                                             "failed to replay symbol subscription: MT5 ZeziziVE is not connected"}}));
}

// Another local user could otherwise speak for the trader: a HELLO with the
// trader's login and one heartbeat would set a lock and flatten the account.
TEST_F(BridgeServer, AConnectionOfAnotherUserIsClosedUnread) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run a client as another user";
  RiskRules rules;
  rules.daily_loss_limit_usd = 500;
  rules.max_loss_limit_usd = 1000;
  rules.auto_flatten_on_breach = true;
  set_global_rules(rules);
  start();
  auto own = connect_ea(777);
  own->send_line(fake_ea::heartbeat_line(777, kNow, 10000, 10000));
  ASSERT_TRUE(line_starting(*own, R"({"accountLogin":777,)"));
  drain_events();

  log::LogCapture cap;
  vantorix_testing::OtherUserPeer other(
      port_, R"({"type":"HELLO","eaVersion":"1.0.0","accountLogin":777})" "\n" +
                 fake_ea::heartbeat_line(777, kNow + 1, 10000, 1e9) + "\n");
  const auto outcome = other.wait();
  if (outcome == vantorix_testing::OtherUserPeer::Outcome::CannotSwitch) GTEST_SKIP() << "cannot take the user nobody";
  EXPECT_EQ(outcome, vantorix_testing::OtherUserPeer::Outcome::Closed);

  const auto lines = cap.lines_for(log::kMt5Server);
  ASSERT_EQ(lines.size(), 1u) << "one warning and nothing else";
  EXPECT_EQ(lines[0].level, Level::Warn);
  EXPECT_TRUE(lines[0].message.starts_with("refused a connection from 127.0.0.1:")) << lines[0].message;
  EXPECT_TRUE(lines[0].message.ends_with(": its socket belongs to user 65534, not to user 0")) << lines[0].message;
  EXPECT_EQ(drain_events(), std::vector<std::string>{});

  // Its heartbeat never reached the Risk Guard: the trader's next one, at
  // the same equity, neither locks nor flattens, and commands still go to
  // the trader's terminal.
  own->send_line(fake_ea::heartbeat_line(777, kNow + 2, 10000, 10000));
  auto state = event_starting(R"({"type":"ACCOUNT_STATE")");
  ASSERT_TRUE(state);
  EXPECT_NE(state->find(R"("isLocked":false)"), std::string::npos) << *state;
  ASSERT_TRUE(send(commands::GetSymbols{"mine"}));
  std::vector<std::string> skipped;
  EXPECT_EQ(line_starting(*own, R"({"type":"GET_SYMBOLS")", &skipped), R"({"type":"GET_SYMBOLS","requestId":"mine"})");
  for (const auto& l : skipped) EXPECT_EQ(l.find("CLOSE_ALL"), std::string::npos) << l;
}

TEST_F(BridgeServer, TheOldestConnectionWithoutAHelloMakesRoomForANewOne) {
  start(10000ms, 2);
  log::LogCapture cap;
  // Accepted in this order: each waits for its connect line before the next.
  auto silent = [&] {
    auto ea = std::make_unique<FakeEa>(port_);
    EXPECT_TRUE(wait_log(cap, Level::Info, "ZeziziVE connected from " + format_endpoint(ea->socket().local_endpoint())));
    return ea;
  };
  // The closed connection's own task writes its line once it sees the close,
  // which may come after the peer does.
  auto made_room = [&](int lines) {
    const auto until = std::chrono::steady_clock::now() + 5000ms;
    for (;;) {
      int n = 0;
      for (const auto& l : cap.lines_for(log::kMt5Server))
        n += l.level == Level::Warn && l.message == "ZeziziVE connection closed: closed to make room for a newer connection";
      if (n >= lines || std::chrono::steady_clock::now() >= until) return n;
      std::this_thread::sleep_for(1ms);
    }
  };
  auto first = silent();
  auto second = silent();
  auto third = silent();
  EXPECT_TRUE(first->wait_closed()) << "the oldest is closed long before its HELLO wait ends";
  EXPECT_EQ(made_room(1), 1);

  // A terminal says HELLO at once and so always gets in, while the oldest
  // silent one goes; the newest silent one is still served.
  auto terminal = connect_ea(777);
  EXPECT_TRUE(second->wait_closed());
  third->hello(778);
  EXPECT_EQ(next_event(), kStatusNull);
  EXPECT_EQ(next_event(), status_with("1.0.0", 778));
  EXPECT_EQ(made_room(2), 2);
}

TEST(ConnectionBudget, KeepsAReserveOfTheOpenFilesLimit) {
  struct Case {
    uint64_t open_files;
    std::size_t connections;
  };
  const std::vector<Case> cases = {
      {1024, 768},        // a quarter is kept
      {64, 32},           // at least 32 are kept
      {40, 20},           // but never more than half
      {1, 1},
      {1u << 20, 786432},
  };
  for (const auto& c : cases) EXPECT_EQ(connection_budget(c.open_files), c.connections) << c.open_files;
}

}  // namespace
}  // namespace bridge_test
