// The bridge host binary driven as a user would: a fake Expert Advisor on
// its TCP port, commands on its standard input, events and replies read from
// its standard output.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "mt5_bridge_core/base/sqlite.hpp"
#include "mt5_bridge_core/risk/state_store.hpp"
#include "fake_ea.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fake_ea::connect_when_listening;
using tools_test::free_port;
using tools_test::temp_dir;

// The bridge host binary with its arguments and extra environment.
struct HostProcess : tools_test::ChildProcess {
  HostProcess(const std::vector<std::string>& args, const std::vector<std::string>& env,
              const fs::path& log_path = {}, std::optional<rlim_t> open_files = std::nullopt)
      : ChildProcess(VANTORIX_BRIDGE_HOST, args, env, log_path, open_files) {}
};

// Rules that lock on a loss of 500 in a day, written before the host starts.
void write_rules(const fs::path& dir) {
  auto conn = mt5_bridge_core::sqlite::Connection::open(dir / "risk_guard.sqlite3");
  ASSERT_TRUE(conn) << conn.error();
  auto db = mt5_bridge_core::risk_state_schema(std::move(*conn));
  ASSERT_TRUE(db) << db.error();
  mt5_bridge_core::RiskRules rules;
  rules.daily_loss_limit_usd = 500;
  rules.max_loss_limit_usd = 1000;
  rules.auto_flatten_on_breach = true;
  ASSERT_TRUE(mt5_bridge_core::save_global_risk_rules(*db, rules));
}

int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(BridgeHost, EventsOutCommandsInAndACleanStop) {
  const fs::path xdg = temp_dir();
  const uint16_t port = free_port();
  HostProcess host({"--listen", "127.0.0.1:" + std::to_string(port)}, {"XDG_DATA_HOME=" + xdg.string()});

  auto ea = connect_when_listening(port);
  ea->hello(777, "3.0.0");
  EXPECT_EQ(host.read_line(), R"({"type":"BRIDGE_STATUS","mt5Connected":true,"eaVersion":null,"accountLogin":null})");
  EXPECT_EQ(host.read_line(), R"({"type":"BRIDGE_STATUS","mt5Connected":true,"eaVersion":"3.0.0","accountLogin":777})");

  host.write_line(R"({"id":1,"command":{"type":"SUBSCRIBE_SYMBOL","symbol":"EURUSD"}})");
  EXPECT_EQ(host.read_line(), R"({"id":1,"reply":null})");
  EXPECT_EQ(ea->read_line(), R"({"type":"SUBSCRIBE_SYMBOL","symbol":"EURUSD"})");

  host.write_line(R"({"id":"two","command":{"type":"BOGUS"}})");
  auto bad = host.read_line();
  ASSERT_TRUE(bad);
  EXPECT_TRUE(bad->starts_with(R"({"id":"two","error":"invalid args `command` for command `send_bridge_command`: )"))
      << *bad;

  ea->send_line(fake_ea::tick_line("EURUSD", 1.1, 1.1002, 2, 5));
  EXPECT_EQ(host.read_line(), R"({"type":"TICK","symbol":"EURUSD","bid":1.1,"ask":1.1002,"spread":2,"ts":5})");

  // The end of standard input stops reading commands, not the bridge.
  host.close_stdin();
  ea->close();
  EXPECT_EQ(host.read_line(), R"({"type":"BRIDGE_STATUS","mt5Connected":false,"eaVersion":null,"accountLogin":null})");
  auto again = connect_when_listening(port);
  again->hello(778);
  EXPECT_EQ(host.read_line(), R"({"type":"BRIDGE_STATUS","mt5Connected":true,"eaVersion":null,"accountLogin":null})");
  EXPECT_EQ(again->read_line(), R"({"type":"SUBSCRIBE_SYMBOL","symbol":"EURUSD"})");

  EXPECT_EQ(host.terminate(), 0);
  EXPECT_TRUE(fs::exists(xdg / "app.vantorix.desktop" / "risk_guard.sqlite3"));
  fs::remove_all(xdg);
}

TEST(BridgeHost, TakenPortEndsTheHostWithAnError) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const fs::path dir = temp_dir();
  HostProcess host({"--data-dir", dir.string(), "--listen", "127.0.0.1:" + std::to_string(taken.local_endpoint().port())},
                   {});
  EXPECT_EQ(host.read_line(3000ms), std::nullopt);  // the host closes its output on exit
  EXPECT_EQ(host.terminate(), 1);
  fs::remove_all(dir);
}

TEST(BridgeHost, AReaderThatStopsReadingHoldsUpNoHeartbeatNorBreach) {
  const fs::path dir = temp_dir();
  write_rules(dir);
  const uint16_t port = free_port();
  HostProcess host({"--data-dir", dir.string(), "--listen", "127.0.0.1:" + std::to_string(port)}, {});
  auto ea = connect_when_listening(port);
  ea->hello(777);
  const int64_t server_time = unix_now();
  ea->send_line(fake_ea::heartbeat_line(777, server_time, 10000, 10000));
  ASSERT_TRUE(ea->read_line_starting(R"({"accountLogin":777,)"));

  // From here on nobody reads the host's output: far more than its pipe
  // holds is produced (in batches the event stream keeps up with), then a
  // command's reply waits to go out too.
  for (int batch = 0; batch < 40; ++batch) {
    std::string ticks;
    for (int i = 0; i < 100; ++i) ticks += fake_ea::tick_line("EURUSD", 1.1, 1.1002, 2, batch * 100 + i) + "\n";
    ea->send(ticks);
    std::this_thread::sleep_for(5ms);
  }
  host.write_line(R"({"id":1,"command":{"type":"GET_SYMBOLS","requestId":"stalled"}})");

  ea->send_line(fake_ea::heartbeat_line(777, server_time + 5, 10000, 9400));
  auto limits = ea->read_line_starting(R"({"accountLogin":777,)");
  ASSERT_TRUE(limits) << "the heartbeat was not handled";
  EXPECT_NE(limits->find(R"("locked":true)"), std::string::npos) << *limits;
  EXPECT_TRUE(ea->read_line_starting(R"({"type":"CLOSE_ALL")")) << "the breach did not flatten";

  // The reader comes back: the reply and the locked state are there.
  bool replied = false, locked_state = false;
  while (!(replied && locked_state)) {
    auto line = host.read_line();
    ASSERT_TRUE(line) << "reply " << replied << ", locked state " << locked_state;
    if (*line == R"({"id":1,"reply":null})") replied = true;
    if (line->starts_with(R"({"type":"ACCOUNT_STATE")") && line->find(R"("isLocked":true)") != std::string::npos)
      locked_state = true;
  }
  EXPECT_EQ(host.terminate(), 0);
  fs::remove_all(dir);
}

// A local flood of connections, silent or each saying HELLO, must leave the
// host the descriptors its store needs: a lock reached meanwhile is stored at
// once. Against a silent flood a terminal that connects still registers.
TEST(BridgeHost, UnderAConnectionFloodALockIsStoredAtOnce) {
  constexpr rlim_t kOpenFiles = 64;
  constexpr int kFlood = 200;  // far more than the host has descriptors
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_cur < 2 * kFlood) {
    own.rlim_cur = std::min<rlim_t>(own.rlim_max, 4 * kFlood);
    ::setrlimit(RLIMIT_NOFILE, &own);
    if (own.rlim_cur < 2 * kFlood) GTEST_SKIP() << "this test cannot open enough sockets for the flood";
  }
  struct Case {
    const char* name;
    bool flood_says_hello;
  };
  for (const Case c : {Case{"silent flood", false}, Case{"flood of HELLOs", true}}) {
    SCOPED_TRACE(c.name);
    const fs::path dir = temp_dir();
    write_rules(dir);
    const uint16_t port = free_port();
    HostProcess host({"--data-dir", dir.string(), "--listen", "127.0.0.1:" + std::to_string(port)}, {},
                     dir / "host.log", kOpenFiles);
    auto ea = connect_when_listening(port);
    ea->hello(777);
    const int64_t server_time = unix_now();
    ea->send_line(fake_ea::heartbeat_line(777, server_time, 10000, 10000));
    ASSERT_TRUE(ea->read_line_starting(R"({"accountLogin":777,)"));

    std::vector<std::unique_ptr<fake_ea::FakeEa>> flood;
    for (int i = 0; i < kFlood; ++i) {
      flood.push_back(std::make_unique<fake_ea::FakeEa>(port));
      if (c.flood_says_hello) flood.back()->hello(1000 + i);
    }

    // A loss of 600 locks the account; the lock reaches the host's output
    // only after the Risk Guard has written it.
    ea->send_line(fake_ea::heartbeat_line(777, server_time + 5, 10000, 9400));
    bool locked = false;
    while (!locked) {
      auto line = host.read_line();
      ASSERT_TRUE(line) << "the heartbeat was not handled";
      locked = line->starts_with(R"({"type":"ACCOUNT_STATE")") && line->find(R"("isLocked":true)") != std::string::npos;
    }
    {
      auto conn = mt5_bridge_core::sqlite::Connection::open(dir / "risk_guard.sqlite3");
      ASSERT_TRUE(conn) << conn.error();
      auto stored = mt5_bridge_core::load_runtime_state(*conn, 777);
      ASSERT_TRUE(stored) << stored.error();
      ASSERT_TRUE(stored->has_value());
      EXPECT_TRUE((*stored)->is_locked) << "the lock was not stored";
    }

    if (!c.flood_says_hello) {
      fake_ea::FakeEa terminal(port);
      terminal.hello(778);
      bool registered = false;
      while (!registered) {
        auto line = host.read_line();
        ASSERT_TRUE(line) << "the new terminal did not register";
        registered = line->starts_with(R"({"type":"BRIDGE_STATUS","mt5Connected":true,)") &&
                     line->ends_with(R"("accountLogin":778})");
      }
    }
    flood.clear();
    EXPECT_EQ(host.terminate(), 0);
    fs::remove_all(dir);
  }
}

}  // namespace
