// The application started as a whole, through vantorix-headless: what the
// set-up creates, in which order it gives up, and how the bridge core
// behaves when its port is taken.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>

#include "app/headless_process.hpp"
#include "fake_ea.hpp"

namespace {

using namespace headless_test;
using fake_ea::connect_when_listening;

// The terminal connects only after a command was refused for want of one, which covers the path
// from a kept subscription to its delivery.
TEST(Startup, CreatesTheMainWindowTheTrayAndTheDatabaseThenServesCommands) {
  uint16_t port = 0;
  Headless app(on_free_port(port));
  auto windows = app.control(R"({"control":"windows"})");
  ASSERT_TRUE(windows);
  EXPECT_EQ(json::to_string(*windows),
            R"({"control":"windows","windows":[{"label":"main","url":"index.html","title":"Vantorix MT5 Terminal",)"
            R"("width":1440.0,"height":900.0,"minWidth":1080.0,"minHeight":720.0,"visible":true,"minimized":false,)"
            R"("focused":true}]})");
  auto tray = app.control(R"({"control":"tray-info"})");
  ASSERT_TRUE(tray);
  EXPECT_EQ(json::to_string(*tray),
            "{\"control\":\"tray-info\",\"id\":\"main\",\"tooltip\":\"Vantorix \u2014 Risk Guard active\","
            "\"icon\":true,\"menuOnLeftClick\":false,\"menu\":["
            "{\"id\":\"show\",\"text\":\"Show Vantorix\",\"enabled\":true,\"accelerator\":null},"
            "{\"id\":\"quit\",\"text\":\"Quit (stops Risk Guard)\",\"enabled\":true,\"accelerator\":null}]}");
  // The data folder did not exist; it was made with its parents.
  EXPECT_TRUE(fs::exists(app.data_dir() / "risk_guard.sqlite3"));

  // The error does not mean the request is lost: the symbol is kept, and the terminal that
  // connects below reads the subscription as its first line.
  EXPECT_EQ(app.invoke(1, "send_bridge_command", R"({"command":{"type":"SUBSCRIBE_SYMBOL","symbol":"EURUSD"}})"),
            R"({"id":1,"err":"MT5 ZeziziVE is not connected"})");
  auto ea = connect_when_listening(port);
  ea->hello(4242, "2.0.0");
  // The subscription made while no terminal was there reaches this one.
  EXPECT_EQ(ea->read_line(), R"({"type":"SUBSCRIBE_SYMBOL","symbol":"EURUSD"})");
  // Ending the process from outside counts as a normal end, with exit code 0.
  EXPECT_EQ(app.terminate(), 0);
}

TEST(Startup, WithoutXdgDataHomeTheFolderSitsUnderHome) {
  uint16_t port = 0;
  HeadlessOptions o = on_free_port(port);
  // Without the variable the folder is derived from HOME, as .local/share plus the application's
  // own name.
  o.set_xdg_data_home = false;
  Headless app(o);
  // The answer shows that the application is up, so the file is not looked for too early.
  ASSERT_TRUE(app.control(R"({"control":"windows"})"));
  EXPECT_TRUE(fs::exists(app.home() / ".local/share/app.vantorix.desktop/risk_guard.sqlite3"));
}

TEST(Startup, ATakenPortKeepsTheApplicationUpWithoutTheBridge) {
  boost::asio::io_context io;
  // Port 0 gives the acceptor a free port, and its constructor already binds and listens. It has
  // to stay alive to the end of the test, or the port would be free again.
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  HeadlessOptions o;
  // The port comes from the acceptor and not from on_free_port, because this test needs one that
  // is in use.
  o.args = {"--listen", "127.0.0.1:" + std::to_string(taken.local_endpoint().port())};
  Headless app(o);
  ASSERT_TRUE(app.wait_log("error vantorix_desktop_lib: Failed to start MT5 TCP server: ")) << app.log();
  // The shell, the tray and the commands still answer.
  auto main = app.window("main");
  ASSERT_TRUE(main);
  EXPECT_TRUE(main->find("visible")->boolean);
  // The same error as with a running bridge and no terminal, so a page needs no separate case for
  // a bridge that never started.
  EXPECT_EQ(app.invoke(1, "send_bridge_command", R"({"command":{"type":"GET_ALERTS"}})"),
            R"({"id":1,"err":"MT5 ZeziziVE is not connected"})");
  // Checked after the failure was logged and a command answered, when a late success line would
  // already have had time to appear.
  EXPECT_EQ(app.log().find("bridge core listening"), std::string::npos) << app.log();
  ASSERT_TRUE(app.control(R"({"control":"menu","id":"quit"})"));
  EXPECT_EQ(app.wait_exit(), 0);
}

// The test holds the lock for the whole life of the process, so the application can only wait out
// its busy time and give up.
TEST(Startup, ADatabaseHeldByAnotherConnectionEndsTheStartAfterTheBusyTimeOut) {
  const fs::path xdg = temp_dir();
  const fs::path folder = xdg / "app.vantorix.desktop";
  // The folder is made in advance so that the test can lock the very file the application is going
  // to open.
  fs::create_directories(folder);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((folder / "risk_guard.sqlite3").c_str(), &db), SQLITE_OK);
  // EXCLUSIVE takes the lock at once; a plain BEGIN would take none until the first statement and
  // the application could get in.
  ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  uint16_t port = 0;
  // 150 ms keeps the test short, since the start waits that long before it reports the locked
  // database.
  HeadlessOptions o = on_free_port(port, {{"--busy-timeout-ms", "150"}, {"XDG_DATA_HOME=" + xdg.string()}});
  o.set_xdg_data_home = false;
  Headless app(o);
  // The exit is checked twice, as the line the application prints and as the process's own code;
  // both must be 101.
  auto exit = app.wait_for([](const json::Value& m) { return m.find("exit") != nullptr; });
  ASSERT_TRUE(exit);
  EXPECT_EQ(json::to_string(*exit), R"({"exit":101})");
  EXPECT_EQ(app.wait_exit(), 101);
  EXPECT_NE(app.log().find("error while running Vantorix desktop application: sqlite error: database is locked"),
            std::string::npos)
      << app.log();
  // The start stopped before the bridge: nothing listens.
  EXPECT_THROW(fake_ea::FakeEa ea(port), std::exception);
  // Released only now that the process has ended, and closed before the folder with the database
  // file is removed.
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  fs::remove_all(xdg);
}

struct FilterCase {
  const char* env;  // nullptr: unset
  bool info_lines;
};

class LogFilter : public ::testing::TestWithParam<FilterCase> {};

// Every case starts a process of its own, because the filter is given through that process's
// environment.
TEST_P(LogFilter, IsReadFromTheEnvironmentOnceWithTheDefaultForAnythingElse) {
  const FilterCase c = GetParam();
  uint16_t port = 0;
  HeadlessOptions o = on_free_port(port);
  if (c.env) o.env.push_back(std::string("VANTORIX_LOG=") + c.env);
  Headless app(o);
  ASSERT_TRUE(app.control(R"({"control":"windows"})"));
  // A connection gives INFO lines of the bridge.
  auto ea = connect_when_listening(port);
  ea->hello(1);
  // The pump subscribes after the cloud tasks start, so the first events may
  // come before it listens; every heartbeat is one more.
  bool got_event = false;
  // At most 50 heartbeats with 200 ms of waiting after each, so about 10 seconds before the test
  // gives up; the loop ends at the first event.
  for (int i = 0; i < 50 && !got_event; ++i) {
    ea->send_line(fake_ea::heartbeat_line(1, 1'700'000'000 + i, 1000, 1000));
    got_event = app.wait_for([](const json::Value& m) { return m.find("event") != nullptr; }, 200ms).has_value();
  }
  ASSERT_TRUE(got_event);
  ASSERT_TRUE(app.control(R"({"control":"menu","id":"quit"})"));
  // The log is read after the process has ended, so a line written late is not missed.
  EXPECT_EQ(app.wait_exit(), 0);
  const std::string log = app.log();
  // The spaces around the word match the level as a column of the line, not "info" inside a longer
  // word. Comparing with info_lines checks presence and absence alike.
  EXPECT_EQ(log.find(" info ") != std::string::npos, c.info_lines) << log;
}

// Unset and unreadable values both give the default, which shows info lines. In
// "error,mt5_bridge_core=info" the named target overrides the general level and its lines appear;
// the last case turns that round, with info in general but warn for the two named targets, and
// none appear.
INSTANTIATE_TEST_SUITE_P(Cases, LogFilter,
                         ::testing::Values(FilterCase{nullptr, true}, FilterCase{"warn", false},
                                           FilterCase{"not a filter ===", true},
                                           FilterCase{"error,mt5_bridge_core=info", true},
                                           FilterCase{"info,mt5_bridge_core=warn,vantorix_desktop_lib=warn",
                                                      false}));

}  // namespace
