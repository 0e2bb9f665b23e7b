// The bridge-core task on its own, with a shell whose pages can stall or
// refuse events: what it logs when the pages fall behind or an emit fails.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>


#include "app/fake_shell.hpp"
#include "app/startup.hpp"
#include "fake_cloud.hpp"
#include "mt5_bridge_core/base/log.hpp"
#include "mt5_bridge_core/cloud/cloud_store.hpp"
#include "mt5_bridge_core/risk/risk_guard_ops.hpp"
#include "mt5_bridge_core/risk/state_store.hpp"

namespace {

using namespace vantorix_desktop;
namespace core = mt5_bridge_core;
namespace log = mt5_bridge_core::log;
using namespace std::chrono_literals;

// A server over an in-memory Risk Guard and a cloud sync service signed in
// to a fake service when `api_url` is given.
struct Services {
  std::optional<core::Mt5Server> server;
  std::optional<core::CloudSync> cloud;
};

Services make_services(Runtime& runtime, core::MemoryCredentialStore& credentials,
                       std::optional<std::string> api_url = std::nullopt) {
  Services s;
  auto conn = core::sqlite::Connection::open(":memory:");
  EXPECT_TRUE(conn);
  auto store = core::risk_state_schema(std::move(*conn));
  EXPECT_TRUE(store);
  s.server.emplace(core::new_mt5_server(runtime.executor(), core::risk_guard_new(std::move(*store))));
  auto cloud_conn = core::sqlite::Connection::open(":memory:");
  EXPECT_TRUE(cloud_conn);
  auto cloud_store = core::open_cloud_store(std::move(*cloud_conn), core::cloud_bridge_token_entry(), credentials);
  EXPECT_TRUE(cloud_store);
  if (api_url) {
    EXPECT_TRUE((*cloud_store)->save_cloud_config(core::CloudConfig{*api_url, "t@vantorix.example", "tok"}));
  }
  s.cloud.emplace(core::cloud_sync_new(*s.server, std::move(*cloud_store)));
  return s;
}

class BridgeCore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto services = make_services(runtime_, credentials_);
    server_ = services.server;
    boost::asio::co_spawn(runtime_.executor(),
                          run_bridge_core(shell_, "127.0.0.1:0", *server_, *services.cloud,
                                          [this] { return std::chrono::steady_clock::time_point{} + 1h + elapsed_.load(); }),
                          boost::asio::detached);
    // Forwarding starts once the pump holds its receiver; the cloud's trade
    // sync and alert forwarding hold the other two.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (server_->events->receiver_count() < 3 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(1ms);
    ASSERT_EQ(server_->events->receiver_count(), 3u);
  }
  void TearDown() override {
    shell_.release();
    runtime_.stop();
  }

  void publish(int n) {
    for (int i = 0; i < n; ++i) core::publish_event(*server_, core::BridgeUiEvent{core::ui::CalendarUpdated{}});
  }

  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& l : capture_.lines_for(log::kDesktop))
      if (l.level == log::Level::Warn) out.push_back(l.message);
    return out;
  }

  // The pump's clock, moved by hand.
  std::atomic<std::chrono::milliseconds> elapsed_{0ms};
  log::LogCapture capture_;
  core::MemoryCredentialStore credentials_;
  fake_shell::FakeShell shell_;
  Runtime runtime_{2, 1};
  std::optional<core::Mt5Server> server_;
};

TEST_F(BridgeCore, PagesThatFallBehindLoseTheOldestEventsWithOneWarning) {
  shell_.stall();
  publish(1);
  ASSERT_TRUE(shell_.wait_emits(1));
  // The pump holds the first event; 600 more overflow the 512 slots by 88.
  publish(600);
  shell_.release();
  ASSERT_TRUE(shell_.wait_emits(1 + 512));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(shell_.emits(), 1 + 512);
  EXPECT_EQ(warnings(), std::vector<std::string>{"UI event stream lagged by 88 messages"});
}

// A page that keeps stalling under a stream of ticks falls behind again and
// again; the log gets one line a second, with every event lost since the last.
TEST_F(BridgeCore, PagesThatKeepFallingBehindGetOneLagLineASecond) {
  int emitted = 0;
  // The pump holds one event while stalled; `n` more overflow the 512 slots
  // by n - 512.
  auto fall_behind = [&](int n) {
    shell_.stall();
    publish(1);
    ASSERT_TRUE(shell_.wait_emits(emitted + 1));
    publish(n);
    shell_.release();
    emitted += 1 + 512;
    ASSERT_TRUE(shell_.wait_emits(emitted));
  };
  fall_behind(600);
  fall_behind(520);
  fall_behind(530);
  EXPECT_EQ(warnings(), std::vector<std::string>{"UI event stream lagged by 88 messages"});
  elapsed_ = 1000ms;
  publish(1);
  ASSERT_TRUE(shell_.wait_emits(emitted + 1));
  EXPECT_EQ(warnings(), (std::vector<std::string>{"UI event stream lagged by 88 messages",
                                                 "UI event stream lagged by 26 messages"}));
}

TEST_F(BridgeCore, AFailedEmitIsLoggedAndTheNextEventStillGoesOut) {
  shell_.fail_next_emits(2);
  publish(3);
  ASSERT_TRUE(shell_.wait_emits(3));
  const auto until = std::chrono::steady_clock::now() + 2s;
  while (capture_.lines_for(log::kDesktop).size() < 3 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(capture_.contains(log::kDesktop, log::Level::Error, "Failed to emit mt5:event to UI: the page is gone"));
  int errors = 0;
  for (const auto& l : capture_.lines_for(log::kDesktop)) errors += l.level == log::Level::Error;
  EXPECT_EQ(errors, 2);
  EXPECT_TRUE(capture_.contains(log::kDesktop, log::Level::Info, "Vantorix bridge core listening on 127.0.0.1:0"));
}

// The task is started without anyone waiting for it; an exception that ends
// it must still leave an error in the log.
TEST(BridgeCoreStart, AnExceptionThatEndsTheTaskIsLogged) {
  log::LogCapture capture;
  Runtime runtime{2, 1};
  core::MemoryCredentialStore credentials;
  fake_shell::FakeShell shell;
  auto services = make_services(runtime, credentials);
  shell.throw_next_emits(1);
  start_bridge_core(runtime.executor(), shell, "127.0.0.1:0", *services.server, *services.cloud);
  auto until = std::chrono::steady_clock::now() + 5s;
  // The pump's receiver, and the cloud's trade sync and alert forwarding.
  while (services.server->events->receiver_count() < 3 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
  ASSERT_EQ(services.server->events->receiver_count(), 3u);
  core::publish_event(*services.server, core::BridgeUiEvent{core::ui::CalendarUpdated{}});
  const std::string expected = "bridge core ended by an exception: the page host broke";
  until = std::chrono::steady_clock::now() + 5s;
  while (!capture.contains(log::kDesktop, log::Level::Error, expected) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(capture.contains(log::kDesktop, log::Level::Error, expected));
  runtime.stop();
}

// Commands run as soon as the state is managed, before the task's first step;
// what they publish then must still reach the pages.
TEST(BridgeCoreStart, AnEventPublishedRightAfterTheStartIsForwarded) {
  Runtime runtime{2, 1};
  core::MemoryCredentialStore credentials;
  fake_shell::FakeShell shell;
  auto services = make_services(runtime, credentials);
  start_bridge_core(runtime.executor(), shell, "127.0.0.1:0", *services.server, *services.cloud);
  core::publish_event(*services.server, core::BridgeUiEvent{core::ui::CalendarUpdated{}});
  EXPECT_TRUE(shell.wait_emits(1));
  runtime.stop();
}

// The cloud loops start only in a process whose bridge listens.
TEST(BridgeCoreCloud, SyncStartsAfterTheBindAndNeverWithoutIt) {
  for (bool port_taken : {false, true}) {
    SCOPED_TRACE(port_taken ? "port taken" : "port free");
    log::LogCapture capture;
    core::testing::FakeCloud cloud;
    cloud.fallback([](const core::testing::RecordedRequest&) { return core::testing::FakeReply::json(200, "{}"); });
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const std::string addr =
        port_taken ? "127.0.0.1:" + std::to_string(taken.local_endpoint().port()) : std::string("127.0.0.1:0");
    Runtime runtime{2, 1};
    core::MemoryCredentialStore credentials;
    fake_shell::FakeShell shell;
    auto services = make_services(runtime, credentials, cloud.base_url());
    boost::asio::co_spawn(runtime.executor(), run_bridge_core(shell, addr, *services.server, *services.cloud),
                          boost::asio::detached);
    if (port_taken) {
      const auto until = std::chrono::steady_clock::now() + 5s;
      while (capture.lines_for(log::kDesktop).empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
      ASSERT_EQ(capture.lines_for(log::kDesktop).size(), 1u);
      EXPECT_TRUE(capture.lines_for(log::kDesktop)[0].message.starts_with("Failed to start MT5 TCP server: "));
      EXPECT_FALSE(cloud.wait_for_requests(1, 200ms));
      EXPECT_EQ(services.server->events->receiver_count(), 0u);  // nothing forwards events
    } else {
      EXPECT_TRUE(cloud.wait_for_requests(1, 5000ms));
    }
    runtime.stop();
  }
}

}  // namespace
