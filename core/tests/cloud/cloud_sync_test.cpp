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

// The whole background set as the application starts it: the rules pulled at
// once, the event stream followed, and a terminal's connection leading to its
// closed deals reaching the service with broker times in UTC.
TEST_F(CloudSyncTest, StartedTasksPullFollowAndUploadATerminalsHistory) {
  delay_second_ = 100ms;
  store_sign_in();
  start_cloud();
  cloud_.route("GET", "/api/v1/risk-rules", FakeReply::json(200, risk_rules_to_json(RiskRules{})));
  cloud_.route("GET", "/api/v1/discipline-rules", FakeReply::json(200, discipline_rules_to_json(DisciplineRules{})));
  cloud_.route("GET", "/api/v1/calendar", FakeReply::json(200, R"({"events":[]})"));
  cloud_.route("GET", "/api/v1/events/stream", FakeReply::event_stream({{0ms, "event: ready\n\n"}}));
  cloud_.route("POST", "/api/v1/trades/sync", FakeReply::json(200, R"({"ok":true})"));
  const CloudSyncTasks tasks = start_cloud_sync_tasks(sync());
  ASSERT_TRUE(tasks.trade_sync.started() && tasks.event_stream.started() && tasks.ticker.started() &&
              tasks.alerts.started());

  EXPECT_TRUE(event_starting(R"({"type":"CLOUD_LIVE","event":"up"})"));
  ASSERT_TRUE(wait_until([&] {
    auto p = request_paths();
    return std::find(p.begin(), p.end(), "/api/v1/risk-rules") != p.end();
  })) << "the first pull is due at once";

  auto ea = connect_ea(5001);
  ea->send_line(fake_ea::heartbeat_line(5001, kNow + 7200, 10000, 10000));
  // Two (shortened) seconds after the connection the trade sync asks for 90
  // days, counted in broker time.
  auto ask = line_starting(*ea, R"({"type":"GET_HISTORY","requestId":"cloud_sync_)");
  ASSERT_TRUE(ask);
  EXPECT_NE(ask->find(R"("fromTimestamp":)" + std::to_string(kNow + 7200 - kSyncHistoryLookbackSecs) +
                      R"(,"toTimestamp":0})"),
            std::string::npos)
      << *ask;
  const std::string request_id = ask->substr(ask->find("cloud_sync_"), 47);
  ea->send_line(R"({"type":"HISTORY","requestId":")" + request_id + R"(","items":[)" +
                R"([41,40,"EURUSD","SELL",0.5,1.1,1.09,0,0,0,0,0,50,0,)" + std::to_string(kNow + 7200 - 3600) + "," +
                std::to_string(kNow + 7200 - 60) + R"(]]})");
  ASSERT_TRUE(wait_until([&] { return status().synced_trades == 1; }));
  const auto upload = cloud_.requests().back();
  EXPECT_EQ(upload.path(), "/api/v1/trades/sync");
  EXPECT_NE(upload.body.find(R"("dealTicket":41,)"), std::string::npos);
  EXPECT_NE(upload.body.find(R"("mt5AccountLogin":5001,)"), std::string::npos);
  EXPECT_NE(upload.body.find(R"("openTime":")" + format_utc_rfc3339(kNow - 3600) + "\""), std::string::npos)
      << upload.body;
  EXPECT_EQ(status().last_sync_at, kNow);

  tasks.trade_sync.abort();
  tasks.alerts.abort();
  tasks.event_stream.abort();
  tasks.ticker.abort();
}

// An event loop whose receiver keeps falling behind writes at most one lag
// line a second, each with every event lost since the line before.
TEST(CloudLoopEvents, LagLinesAreSpacedAndCarryEveryLoss) {
  log::LogCapture cap;
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  auto [tx, rx] = Broadcast<BridgeUiEvent>::channel(4);
  LoopEvents loop(std::move(rx), "cloud sync", [&] { return now; });
  asio::io_context io;
  auto next = [&] {
    auto got = asio::co_spawn(io, next_loop_event(loop, nullptr), asio::use_future);
    io.restart();
    io.run();
    return got.get();
  };
  auto overflow = [&] {
    for (int i = 0; i < 10; ++i) tx.publish(BridgeUiEvent{ui::CalendarUpdated{}});
  };
  auto lines = [&] {
    std::vector<std::string> out;
    for (const auto& l : cap.lines_for(log::kCloudSync)) out.push_back(l.message);
    return out;
  };
  overflow();  // 6 lost
  ASSERT_TRUE(next());
  EXPECT_EQ(lines(), std::vector<std::string>{"cloud sync lagged by 6 bridge events"});
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(next());
  overflow();  // 6 more within the second
  ASSERT_TRUE(next());
  EXPECT_EQ(lines().size(), 1u);
  now += std::chrono::seconds(1);
  ASSERT_TRUE(next());
  EXPECT_EQ(lines(), (std::vector<std::string>{"cloud sync lagged by 6 bridge events",
                                               "cloud sync lagged by 6 bridge events"}));
}

}  // namespace
}  // namespace cloud_test
