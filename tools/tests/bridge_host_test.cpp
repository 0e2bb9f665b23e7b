// The bridge host binary driven as a user would: a fake Expert Advisor on
// its TCP port, commands on its standard input, events and replies read from
// its standard output.
#include <gtest/gtest.h>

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
  HostProcess(const std::vector<std::string>& args, const std::vector<std::string>& env)
      : ChildProcess(VANTORIX_BRIDGE_HOST, args, env) {}
};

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
  {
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
  const uint16_t port = free_port();
  HostProcess host({"--data-dir", dir.string(), "--listen", "127.0.0.1:" + std::to_string(port)}, {});
  auto ea = connect_when_listening(port);
  ea->hello(777);
  const int64_t server_time = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch()).count();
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

}  // namespace
