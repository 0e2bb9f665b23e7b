// The bridge host binary driven as a user would: a fake Expert Advisor on
// its TCP port, commands on its standard input, events and replies read from
// its standard output.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "fake_ea.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fake_ea::FakeEa;
using tools_test::free_port;
using tools_test::temp_dir;

// The bridge host binary with its arguments and extra environment.
struct HostProcess : tools_test::ChildProcess {
  HostProcess(const std::vector<std::string>& args, const std::vector<std::string>& env)
      : ChildProcess(VANTORIX_BRIDGE_HOST, args, env) {}
};

// The host binds asynchronously; connect once it listens.
std::unique_ptr<FakeEa> connect_when_listening(uint16_t port) {
  const auto until = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    try {
      return std::make_unique<FakeEa>(port);
    } catch (const std::exception&) {
      if (std::chrono::steady_clock::now() > until) throw;
      std::this_thread::sleep_for(10ms);
    }
  }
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

}  // namespace
