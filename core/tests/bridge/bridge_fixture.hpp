/*
 * Runs a server on two background threads while the test drives it from its own. Commands enter
 * through run, which blocks until the server's answer is back; events return through events_,
 * which the test thread polls. set_global_rules comes before start, and the helpers that talk to
 * the server need start to have succeeded. The clock is a fake one shared by the Risk Guard and
 * the server, so their time moves only when a test moves it.
 */
#pragma once
// A real bridge server over loopback TCP with a real Risk Guard on a real
// database file, for end-to-end tests with fake Expert Advisors.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_ea.hpp"
#include "temp_dir.hpp"
#include "mt5_bridge_core/bridge/bridge_events.hpp"
#include "mt5_bridge_core/bridge/bridge_gateway.hpp"
#include "mt5_bridge_core/base/clock.hpp"
#include "mt5_bridge_core/base/log.hpp"
#include "mt5_bridge_core/bridge/mt5_server.hpp"
#include "mt5_bridge_core/risk/pre_trade.hpp"
#include "mt5_bridge_core/risk/risk_guard_ops.hpp"
#include "mt5_bridge_core/base/sqlite.hpp"
#include "mt5_bridge_core/risk/state_store.hpp"

namespace bridge_test {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace mt5_bridge_core;
using namespace std::chrono_literals;
using fake_ea::FakeEa;

// 2023-11-14 22:13:20 UTC; broker day keys below are derived from it.
inline constexpr int64_t kNow = 1'700'000'000;

class BridgeFixture : public ::testing::Test {
 protected:
  // The server is not started here, so a test can first write rules or choose its own limits for
  // start.
  void SetUp() override {
    dir_ = vantorix_testing::temp_dir("vantorix-bridge-");
    clock_ = std::make_shared<FakeClock>(kNow);
  }
  void TearDown() override {
    // The server goes first, so nothing is using the database when its directory is removed. The
    // error_code overload keeps a failed removal from throwing.
    stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path db_path() const { return dir_ / "risk_guard.sqlite3"; }

  // Global rules written before the Risk Guard loads.
  void set_global_rules(const RiskRules& rules) {
    // The connection belongs to this function and is gone when it returns; start opens its own on
    // the same file. A failed ASSERT leaves only this function, not the test that called it.
    auto conn = sqlite::Connection::open(db_path());
    ASSERT_TRUE(conn) << conn.error();
    auto db = risk_state_schema(std::move(*conn));
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(save_global_risk_rules(*db, rules));
  }

  void start(std::chrono::milliseconds hello_timeout = 2000ms, std::size_t max_waiting_for_hello = kMaxWaitingForHello) {
    auto conn = sqlite::Connection::open(db_path(), 5000ms);
    ASSERT_TRUE(conn) << conn.error();
    auto store = risk_state_schema(std::move(*conn));
    ASSERT_TRUE(store) << store.error();
    RiskGuard guard = risk_guard_new(std::move(*store), clock_);
    io_.emplace();
    // Keeps io_->run() from returning while the server has nothing to do.
    work_.emplace(io_->get_executor());
    Mt5ServerOptions opts;
    opts.hello_timeout = hello_timeout;
    opts.max_waiting_for_hello = max_waiting_for_hello;
    opts.clock = clock_;
    // Predictable ids let tests compare whole messages.
    opts.uuids = std::make_shared<SequenceUuidSource>();
    server_ = new_mt5_server(io_->get_executor(), std::move(guard), opts);
    // Subscribing before the threads run and the listener opens means that no connection can
    // produce an event ahead of the subscription.
    events_.emplace(subscribe_events(*server_));
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_->run(); });
    // Port 0 lets the system pick a free port, so tests can run side by side. The chosen one is
    // kept for connect_ea.
    auto bound = run(start_listener(*server_, "127.0.0.1:0"));
    ASSERT_TRUE(bound) << bound.error();
    port_ = bound->port();
  }

  void stop() {
    // Makes a second call harmless, which TearDown relies on when a test has already stopped the
    // server. After a stop, start may be called again on the same database file.
    if (!io_) return;
    work_.reset();
    io_->stop();
    // Once the threads are joined no handler can be running, so the receiver and the server can be
    // destroyed. The context goes last because the server was built on its executor.
    for (auto& t : threads_) t.join();
    threads_.clear();
    events_.reset();
    server_.reset();
    io_.reset();
  }

  // Runs a task on the server's runtime and waits for its value.
  template <class T>
  T run(asio::awaitable<T> task) {
    // The optional gives co_spawn a result it can default-construct when the task throws, so T
    // need not have a default constructor. get then rethrows that exception on the test thread.
    auto boxed = [](asio::awaitable<T> t) -> asio::awaitable<std::optional<T>> { co_return co_await std::move(t); };
    return std::move(*asio::co_spawn(*io_, boxed(std::move(task)), asio::use_future).get());
  }

  Status send(const FrontendToBridgeCommand& c) { return run(send_command(*server_, c)); }
  Status gateway(const std::string& command_json) {
    // Wraps the command as the front end's arguments do; the text must itself be valid JSON. A
    // successful command answers with a JSON null.
    auto args = json::parse(R"({"command":)" + command_json + "}");
    EXPECT_TRUE(args) << args.error();
    auto r = run(send_bridge_command(*server_, *args));
    if (!r) return err(r.error());
    EXPECT_TRUE(r->is_null());
    return ok_status();
  }

  // Events as their front-end JSON text.
  std::optional<std::string> next_event(std::chrono::milliseconds deadline = 5000ms) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      auto r = events_->try_recv();
      if (r.has_value()) return serialize_bridge_ui_event(*r.value);
      // A lag only means that some events were lost, so reading goes on.
      if (r.status == RecvStatus::Lagged) continue;
      if (std::chrono::steady_clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(1ms);
    }
  }
  // The first event whose text starts with `prefix`, skipping others.
  std::optional<std::string> event_starting(std::string_view prefix, std::chrono::milliseconds deadline = 5000ms) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      // The deadline covers the whole search: each wait gets only the time left, so a stream of
      // other events cannot extend it. Skipped events are consumed, so events must be asked for in
      // the order they arrive.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto e = next_event(left);
      if (!e) return std::nullopt;
      if (e->starts_with(prefix)) return e;
    }
  }
  std::vector<std::string> drain_events() {
    std::vector<std::string> out;
    for (;;) {
      auto r = events_->try_recv();
      // Takes only what is already queued and does not wait; the first receive without a value
      // ends it.
      if (!r.has_value()) return out;
      out.push_back(serialize_bridge_ui_event(*r.value));
    }
  }

  // The first line from the bridge that starts with `prefix`; other lines are
  // collected into `skipped` when given.
  static std::optional<std::string> line_starting(FakeEa& ea, std::string_view prefix,
                                                  std::vector<std::string>* skipped = nullptr,
                                                  std::chrono::milliseconds deadline = 5000ms) {
    return ea.read_line_starting(prefix, deadline, skipped);
  }

  // Waits until the log holds the line.
  static bool wait_log(const log::LogCapture& cap, log::Level level, std::string_view message,
                       std::chrono::milliseconds deadline = 5000ms) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    // The server writes its lines on other threads, so the capture is polled. The message must
    // match in full and carry the server's own log target.
    while (!cap.contains(log::kMt5Server, level, message)) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // A registered connection: HELLO sent and both its BRIDGE_STATUS events
  // taken.
  std::unique_ptr<FakeEa> connect_ea(int64_t login, std::string_view version = "1.0.0") {
    auto ea = std::make_unique<FakeEa>(port_);
    ea->hello(login, version);
    // The first status comes from the connection alone, with no version or login yet; the second
    // follows from the HELLO and has both. Taking them here leaves later event checks free of
    // them.
    EXPECT_EQ(event_starting(R"({"type":"BRIDGE_STATUS")"),
              R"({"type":"BRIDGE_STATUS","mt5Connected":true,"eaVersion":null,"accountLogin":null})");
    EXPECT_EQ(event_starting(R"({"type":"BRIDGE_STATUS")"),
              R"({"type":"BRIDGE_STATUS","mt5Connected":true,"eaVersion":")" + std::string(version) +
                  R"(","accountLogin":)" + std::to_string(login) + "}");
    return ea;
  }

  fs::path dir_;
  std::shared_ptr<FakeClock> clock_;
  // Optionals let start and stop build and drop these repeatedly. Members are destroyed in reverse
  // order, so the receiver and the server go before the context even without a stop.
  std::optional<asio::io_context> io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  std::optional<Mt5Server> server_;
  std::optional<EventReceiver> events_;
  uint16_t port_ = 0;
};

}  // namespace bridge_test
