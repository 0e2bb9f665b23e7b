#include <gtest/gtest.h>

#include "cloud/cloud_fixture.hpp"

namespace cloud_test {
namespace {

class CloudSyncTest : public CloudFixture {};

TEST_F(CloudSyncTest, StatusJsonHasItsSixKeysInOrder) {
  EXPECT_EQ(to_json(CloudStatus{}),
            R"({"connected":false,"email":null,"apiUrl":null,"lastSyncAt":null,"syncedTrades":0,"lastError":null})");
  EXPECT_EQ(to_json(CloudStatus{true, "a@b.c", "https://x", 1700000000, 3, "boom"}),
            R"({"connected":true,"email":"a@b.c","apiUrl":"https://x","lastSyncAt":1700000000,"syncedTrades":3,)"
            R"("lastError":"boom"})");
}

TEST_F(CloudSyncTest, FirstStatusComesFromTheStoredSignIn) {
  struct Case {
    const char* name;
    bool row;
    bool token;
    std::optional<std::string> read_failure;
    bool connected;
  };
  const Case cases[] = {
      {"row and token", true, true, std::nullopt, true},
      {"row without token", true, false, std::nullopt, false},
      {"nothing stored", false, false, std::nullopt, false},
      {"keyring unreadable", true, true, "OS keychain unavailable: no session bus", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stop();
    sync_.reset();
    std::filesystem::remove(db_path());
    ASSERT_TRUE(credentials_.remove(cloud_bridge_token_entry()));
    if (c.row) store_sign_in();
    if (!c.token) {
      ASSERT_TRUE(credentials_.remove(cloud_bridge_token_entry()));
    }
    credentials_.set_read_failure(c.read_failure);

    log::LogCapture cap;
    start_cloud();
    const CloudStatus s = status();
    EXPECT_EQ(s.connected, c.connected);
    EXPECT_EQ(s.email, c.connected ? std::optional(kEmail) : std::nullopt);
    EXPECT_EQ(s.api_url, c.connected ? std::optional(cloud_.base_url()) : std::nullopt);
    EXPECT_EQ(s.last_sync_at, std::nullopt);
    EXPECT_EQ(s.synced_trades, 0u);
    EXPECT_EQ(s.last_error, std::nullopt);
    std::vector<log::CapturedLine> warned;
    if (c.read_failure) warned.push_back({std::string(log::kCloudSync), log::Level::Warn,
                                          "failed to load cloud config: " + *c.read_failure});
    EXPECT_EQ(cap.lines_for(log::kCloudSync), warned);
    credentials_.set_read_failure(std::nullopt);
  }
}

TEST_F(CloudSyncTest, SignedOutGuardsAnswerWithTheirMessage) {
  start_cloud();
  using Guard = Result<CloudConfig> (*)(const CloudSync&);
  const std::pair<Guard, std::string_view> guards[] = {
      {require_cloud_for_journal, "Sign in to Vantorix Cloud to use the trade journal"},
      {require_cloud_for_drawing_templates, "Sign in to Vantorix Cloud to sync drawing templates"},
      {require_cloud_for_backtests, "Sign in to Vantorix Cloud to save backtests"},
  };
  for (const auto& [guard, message] : guards) {
    auto r = guard(sync());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), message);
  }
  EXPECT_FALSE(signed_in_config(sync()));

  // A store error counts as signed out too, silently.
  ASSERT_TRUE(sync().store->save_cloud_config(config()));
  credentials_.set_read_failure("OS keychain read failed: locked");
  log::LogCapture cap;
  for (const auto& [guard, message] : guards) EXPECT_EQ(guard(sync()).error(), message);
  EXPECT_FALSE(signed_in_config(sync()));
  EXPECT_TRUE(cap.lines_for(log::kCloudSync).empty());
  credentials_.set_read_failure(std::nullopt);

  // Signed in, every guard hands over the stored configuration.
  for (const auto& [guard, message] : guards) {
    auto r = guard(sync());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->token, kToken);
  }
  EXPECT_EQ(cloud_.request_count(), 0u);
}

TEST_F(CloudSyncTest, HistoryRequestGoesOutAfterItsDelayOnlyWhileSignedIn) {
  delay_second_ = 100ms;
  store_sign_in();
  start_cloud();
  auto ea = connect_ea(5001);
  {
    auto ts = run(sync().task_state->lock());
    ts->broker_offset = 7200;
  }
  const auto t0 = std::chrono::steady_clock::now();
  spawn_cloud_task(sync(), kSyncHistoryLookbackSecs, 1, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 50ms) << "returns at once";
  auto line = line_starting(*ea, R"({"type":"GET_HISTORY")");
  ASSERT_TRUE(line);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 90ms);
  EXPECT_EQ(*line, R"({"type":"GET_HISTORY","requestId":"cloud_sync_00000000-0000-4000-8000-000000000001",)"
                   R"("fromTimestamp":)" + std::to_string(kNow + 7200 - kSyncHistoryLookbackSecs) +
                       R"(,"toTimestamp":0})");

  // Signed out by the time the delay ends: the Expert Advisor is not asked.
  spawn_cloud_task(sync(), kSyncHistoryLookbackSecs, 0, 50'000'000);
  ASSERT_TRUE(sync().store->wipe_cloud_config());
  EXPECT_FALSE(line_starting(*ea, R"({"type":"GET_HISTORY")", nullptr, 300ms));
}

TEST_F(CloudSyncTest, HistoryRequestWithoutExpertAdvisorIsLogged) {
  store_sign_in();
  start_cloud();
  log::LogCapture cap;
  run_void(request_sync_history(sync(), kSyncHistoryLookbackSecs));
  EXPECT_TRUE(cap.contains(log::kCloudSync, log::Level::Warn,
                           "cloud sync history request failed: MT5 ZeziziVE is not connected"));
}

}  // namespace
}  // namespace cloud_test
