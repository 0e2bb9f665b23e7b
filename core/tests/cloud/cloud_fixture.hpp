#pragma once
// The bridge server with its Risk Guard on a real database file, the cloud
// store on a second connection to the same file with an in-memory credential
// store, the cloud sync service over them and the scripted fake cloud on
// loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "bridge/bridge_fixture.hpp"
#include "fake_cloud.hpp"
#include "mt5_bridge_core/base/credential_store.hpp"
#include "mt5_bridge_core/base/log.hpp"
#include "mt5_bridge_core/cloud/cloud_store.hpp"
#include "mt5_bridge_core/cloud/cloud_sync.hpp"
#include "mt5_bridge_core/risk/rule_changes.hpp"

namespace cloud_test {

using namespace bridge_test;
using namespace mt5_bridge_core::testing;

inline const std::string kEmail = "trader@example.com";
inline const std::string kToken = "bridge-tok-1";

// A message equal to `expected`, or starting with it when `expected` ends
// with "..." (the client's and the reader's own texts follow).
inline ::testing::AssertionResult message_matches(const std::string& got, const std::string& expected) {
  const bool prefix = expected.ends_with("...");
  const std::string want = prefix ? expected.substr(0, expected.size() - 3) : expected;
  if (prefix ? got.starts_with(want) : got == want) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got \"" << got << "\", expected \"" << expected << "\"";
}

class CloudFixture : public BridgeFixture {
 protected:
  void TearDown() override {
    // The tasks hold copies of the service: stop the runtime before the
    // credential store and the fake service go away.
    stop();
    sync_.reset();
    BridgeFixture::TearDown();
  }

  // A connection to the shared file, as the set-up step opens it.
  sqlite::Connection connection(std::chrono::milliseconds busy = 5000ms) {
    auto conn = sqlite::Connection::open(db_path(), busy);
    EXPECT_TRUE(conn) << conn.error();
    return std::move(*conn);
  }

  std::unique_ptr<CloudStore> open_store(std::chrono::milliseconds busy = 5000ms) {
    auto store = open_cloud_store(connection(busy), cloud_bridge_token_entry(), credentials_);
    EXPECT_TRUE(store) << store.error();
    return store ? std::move(*store) : nullptr;
  }

  CloudConfig config() const { return CloudConfig{cloud_.base_url(), kEmail, kToken}; }

  // Stores a sign-in before the service is made.
  void store_sign_in() {
    auto store = open_store();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->save_cloud_config(config()));
  }

  CloudSyncOptions options() {
    CloudSyncOptions o;
    o.clock = clock_;
    o.uuids = std::make_shared<SequenceUuidSource>();
    o.rules_period = rules_period_;
    o.delay_second = delay_second_;
    CloudHttpSettings api = cloud_api_client_settings();
    api.total_timeout = 3000ms;
    CloudHttpSettings stream = cloud_stream_client_settings();
    stream.connect_timeout = 1000ms;
    stream.read_timeout = 1000ms;
    o.clients = CloudHttpClients{*CloudHttpClient::create(api), *CloudHttpClient::create(stream)};
    return o;
  }

  // The bridge server and the service; no background task is started.
  void start_cloud() {
    start();
    auto store = open_store();
    ASSERT_TRUE(store);
    sync_ = cloud_sync_new(*server_, std::move(store), options());
  }

  CloudSync& sync() { return *sync_; }

  void run_void(asio::awaitable<void> task) { asio::co_spawn(*io_, std::move(task), asio::use_future).get(); }

  CloudStatus status() { return run(cloud_status_snapshot(*sync_)); }

  // Runs `f` on the Risk Guard under its lock.
  template <class F>
  auto with_guard(F f) {
    return run([](Mt5Server server, F f) -> asio::awaitable<decltype(f(std::declval<RiskGuard&>()))> {
      auto rg = co_await server.risk_guard->lock();
      co_return f(*rg);
    }(*server_, std::move(f)));
  }

  // Paths of the requests the fake service saw, in order.
  std::vector<std::string> request_paths() const {
    std::vector<std::string> out;
    for (const auto& r : cloud_.requests()) out.push_back(r.path());
    return out;
  }

  static bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds deadline = 5000ms) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  MemoryCredentialStore credentials_;
  FakeCloud cloud_;
  std::chrono::nanoseconds rules_period_ = std::chrono::hours(1);
  std::chrono::nanoseconds delay_second_ = 10ms;
  std::optional<CloudSync> sync_;
};

}  // namespace cloud_test
