// The bridge-core task on its own, with a shell whose pages can stall or
// refuse events: what it logs when the pages fall behind or an emit fails.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>


#include "app/fake_shell.hpp"
#include "app/startup.hpp"
#include "mt5_bridge_core/base/log.hpp"
#include "mt5_bridge_core/risk/risk_guard_ops.hpp"
#include "mt5_bridge_core/risk/state_store.hpp"

namespace {

using namespace vantorix_desktop;
namespace core = mt5_bridge_core;
namespace log = mt5_bridge_core::log;
using namespace std::chrono_literals;

class BridgeCore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = core::sqlite::Connection::open(":memory:");
    ASSERT_TRUE(conn);
    auto store = core::risk_state_schema(std::move(*conn));
    ASSERT_TRUE(store);
    server_.emplace(core::new_mt5_server(runtime_.executor(), core::risk_guard_new(std::move(*store))));
    boost::asio::co_spawn(runtime_.executor(), run_bridge_core(shell_, "127.0.0.1:0", *server_),
                          boost::asio::detached);
    // Forwarding starts once the pump holds its receiver.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (server_->events->receiver_count() == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(1ms);
    ASSERT_EQ(server_->events->receiver_count(), 1u);
  }
  void TearDown() override {
    shell_.release();
    runtime_.stop();
  }

  void publish(int n) {
    for (int i = 0; i < n; ++i) core::publish_event(*server_, core::BridgeUiEvent{core::ui::CalendarUpdated{}});
  }

  log::LogCapture capture_;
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
  std::vector<std::string> warnings;
  for (const auto& l : capture_.lines_for(log::kDesktop))
    if (l.level == log::Level::Warn) warnings.push_back(l.message);
  EXPECT_EQ(warnings, std::vector<std::string>{"UI event stream lagged by 88 messages"});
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

}  // namespace
