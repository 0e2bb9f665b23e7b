/*
 * Follows closed deals from bridge events to the cloud's trade upload. trade_sync_task listens to
 * the event stream: an account state gives it the login and the broker's clock, and a history
 * message brings deals, of which those not yet marked as synced in the store go up in batches. The
 * first tests check the values alone: offset rounding, UTC conversion and the upload body. The
 * others publish events to a running task, which works on its own, so they wait for a log line, a
 * request or a pause before they check the outcome.
 */
#include <gtest/gtest.h>

#include <limits>

#include "cloud/cloud_fixture.hpp"
#include "mt5_bridge_core/cloud/trade_sync.hpp"

namespace cloud_test {
namespace {

// Expected URLs, log lines and the upload body spell this number out as 5001.
constexpr int64_t kLogin = 5001;

// A zero balance_after stands for a deal without trade metrics; non-zero ones start the backfill
// tested below.
ClosedDealItem deal(int64_t ticket, double balance_after = 0.0) {
  ClosedDealItem d;
  d.deal_ticket = ticket;
  d.position_id = ticket + 1000;
  d.symbol = "EURUSD";
  d.volume = 0.1;
  d.open_time = kNow - 3600;
  d.close_time = kNow - 60;
  d.balance_after = balance_after;
  return d;
}

std::vector<ClosedDealItem> deals(int64_t first, std::size_t count) {
  std::vector<ClosedDealItem> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(deal(first + static_cast<int64_t>(i)));
  return out;
}

std::size_t trades_in(const std::string& body) {
  std::size_t n = 0;
  // ++p steps past the start of a match, so the next find moves on. Each trade has the key once,
  // so the matches count the trades.
  for (std::size_t p = 0; (p = body.find("\"dealTicket\"", p)) != std::string::npos; ++p) ++n;
  return n;
}

TEST(TradeSyncValues, BrokerOffsetIsRoundedToQuarterHours) {
  struct Case {
    int64_t server_time, now, offset;
  };
  // Steps are 900 s and halves go away from zero: 7000 / 900 is 7.78, so 8 steps or 7200; 450
  // gives 900 and -450 gives -900, while 449 falls to 0.
  const Case cases[] = {
      {1'700'007'000, 1'700'000'000, 7200},  // 7.78 steps
      {450, 0, 900},
      {-450, 0, -900},
      {449, 0, 0},
      {-10'799, 0, -10'800},
  };
  for (const Case& c : cases) EXPECT_EQ(rounded_broker_offset(c.server_time, c.now), c.offset) << c.server_time;
  // A wild terminal clock stays finite and a multiple of the step.
  const int64_t wild = rounded_broker_offset(std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min());
  // The difference of the two limits is 2^64 - 1, which would wrap to -1 in 64 bits and round to
  // 0; a positive result rules that out.
  EXPECT_GT(wild, 0);
  EXPECT_EQ(wild % kBrokerOffsetStep, 0);
}

TEST(TradeSyncValues, DealTimesGoToUtcWithTheClockModel) {
  struct Case {
    BrokerClock clock;
    int64_t broker_time;
    const char* utc;
  };
  const BrokerClock eu{7200, BrokerDstRule::Eu};
  // 7200 s is subtracted in winter and 10,800 s while the EU rule has summer time: noon on July 1
  // becomes 09:00, noon on January 15 becomes 10:00. The switch falls at the broker reading
  // 03:00:00 on March 31, so one second later the result steps back from 00:59:59 to 00:00:00.
  // Without a rule July keeps 7200 s and gives 10:00.
  const Case cases[] = {
      {eu, 1'719'835'200, "2024-07-01T09:00:00Z"},
      {eu, 1'705'320'000, "2024-01-15T10:00:00Z"},
      {eu, 1'711'853'999, "2024-03-31T00:59:59Z"},
      {eu, 1'711'854'000, "2024-03-31T00:00:00Z"},
      {BrokerClock{7200, BrokerDstRule::None}, 1'719'835'200, "2024-07-01T10:00:00Z"},
  };
  for (const Case& c : cases) {
    ClosedDealItem d = deal(1);
    d.open_time = c.broker_time;
    d.close_time = c.broker_time;
    const SyncedTrade t = synced_trade_from_deal(d, kLogin, c.clock);
    EXPECT_EQ(t.open_time, c.utc) << c.broker_time;
    EXPECT_EQ(t.close_time, c.utc);
    EXPECT_EQ(t.mt5_account_login, kLogin);
  }
}

TEST(TradeSyncValues, UploadBodyHasSortedKeysAndFloatsWithAFraction) {
  // NaN has no JSON form and becomes null, and whole numbers such as 1.0 keep their fraction. The
  // keys come out in alphabetical order, not in the order of the members here.
  SyncedTrade t{kLogin, 77, 78, "XAUUSD", Side::Sell, 1.0, 2300.5, 2290.25, 0.0, 2310.0, 100.0, -3.5, 0.0, 1.25,
                std::numeric_limits<double>::quiet_NaN(), "2024-07-01T09:00:00Z", "2024-07-01T10:00:00Z"};
  EXPECT_EQ(trade_upload_body({t}),
            R"({"trades":[{"balanceAfter":null,"closePrice":2290.25,"closeTime":"2024-07-01T10:00:00Z",)"
            R"("commission":-3.5,"dealTicket":77,"initialSl":2310.0,"mt5AccountLogin":5001,"netProfit":1.25,)"
            R"("openPrice":2300.5,"openTime":"2024-07-01T09:00:00Z","positionId":78,"side":"SELL","sl":0.0,)"
            R"("swap":0.0,"symbol":"XAUUSD","tp":100.0,"volume":1.0}]})");
  EXPECT_EQ(describe_broker_clock(BrokerClock{7200, BrokerDstRule::Eu}), "winter offset 7200 s, rule Eu");
  EXPECT_EQ(describe_broker_clock(std::nullopt), "no model");
}

class TradeSyncTest : public CloudFixture {
 protected:
  // The routes are set before the task starts, so its first request finds a reply. The
  // subscription is made here, not inside the task, so events published right after this returns
  // are not missed.
  void start_sync(bool signed_in = true) {
    if (signed_in) store_sign_in();
    start_cloud();
    cloud_.route("GET", "/api/v1/risk-rules", FakeReply::json(200, risk_rules_to_json(RiskRules{})));
    cloud_.route("GET", "/api/v1/discipline-rules", FakeReply::json(200, discipline_rules_to_json(DisciplineRules{})));
    cloud_.route("POST", "/api/v1/trades/sync", FakeReply::json(200, R"({"ok":true})"));
    aborted_ = std::make_shared<std::atomic<bool>>(false);
    spawn_detached(sync(), trade_sync_task(sync(), subscribe_events(*server_), aborted_), "trade sync under test");
  }
  void publish(BridgeUiEvent e) { publish_event(*server_, std::move(e)); }
  void account_state(int64_t login, int64_t offset) {
    ui::AccountState s;
    s.login = login;
    // Built from the test clock, so the offset passed in is the one the task observes, wherever
    // clock_ has been moved.
    s.server_time = clock_->now_utc() + offset;
    publish(BridgeUiEvent{s});
  }
  void history(std::vector<ClosedDealItem> items) { publish(BridgeUiEvent{ui::History{"req-1", std::move(items)}}); }
  // Gives the task time to act; used only where the point is that it does
  // nothing.
  void settled(std::chrono::milliseconds quiet = 150ms) { std::this_thread::sleep_for(quiet); }
  std::vector<RecordedRequest> uploads() {
    std::vector<RecordedRequest> out;
    for (auto& r : cloud_.requests())
      if (r.path() == "/api/v1/trades/sync") out.push_back(r);
    return out;
  }
  bool wait_log(log::LogCapture& cap, log::Level level, const std::string& line) {
    return wait_until([&] { return cap.contains(log::kCloudSync, level, line); });
  }

  std::shared_ptr<std::atomic<bool>> aborted_;
};

TEST_F(TradeSyncTest, UploadsUnsyncedDealsInBatchesOfFiveHundred) {
  struct Case {
    std::size_t deals;
    std::vector<std::size_t> batches;
  };
  // 1234 deals make two full batches and one of 234; 501 shows that a single leftover deal gets
  // its own.
  const Case cases[] = {{500, {500}}, {501, {500, 1}}, {1234, {500, 500, 234}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deals);
    // Each case needs an empty store: the cases share tickets, and those marked as uploaded by one
    // would be held back in the next.
    stop();
    sync_.reset();
    std::filesystem::remove(db_path());
    cloud_.clear_requests();
    start_sync();
    log::LogCapture cap;
    account_state(kLogin, 7200);
    history(deals(1, c.deals));
    // The line gives the total over the batches, so once it appears the last one is through.
    ASSERT_TRUE(wait_log(cap, log::Level::Info, fmt::format("cloud sync uploaded {} closed trades", c.deals)));
    const auto up = uploads();
    ASSERT_EQ(up.size(), c.batches.size());
    for (std::size_t i = 0; i < up.size(); ++i) {
      EXPECT_EQ(trades_in(up[i].body), c.batches[i]);
      EXPECT_EQ(up[i].header("Authorization"), "Bridge " + kToken);
      EXPECT_EQ(up[i].header("Content-Type"), "application/json");
    }
    EXPECT_TRUE(up.front().body.starts_with(R"({"trades":[{"balanceAfter":0.0,)")) << "message order kept";
    EXPECT_NE(up.front().body.find(R"("dealTicket":1,)"), std::string::npos);
    const CloudStatus s = status();
    EXPECT_EQ(s.synced_trades, c.deals);
    EXPECT_EQ(s.last_sync_at, kNow);
    EXPECT_EQ(s.last_error, std::nullopt);

    // The same deals again: nothing left to send.
    cap.clear();
    history(deals(1, c.deals));
    settled();
    EXPECT_EQ(uploads().size(), c.batches.size());
    EXPECT_EQ(status().synced_trades, c.deals);
  }
}

TEST_F(TradeSyncTest, AFailedBatchStopsTheRestAndIsReported) {
  start_sync();
  run_void(set_last_error(sync(), std::nullopt));
  // Served in order, and the last one again once the list is used up: uploads one to four get 200,
  // 500, 200, 200.
  cloud_.route("POST", "/api/v1/trades/sync",
               {FakeReply::json(200, "{}"), FakeReply::json(500, R"({"error":"sync db down"})"),
                FakeReply::json(200, "{}")});
  log::LogCapture cap;
  account_state(kLogin, 7200);
  history(deals(1, 1234));
  ASSERT_TRUE(wait_log(cap, log::Level::Warn, "cloud trade sync failed: Cloud API error (500): sync db down"));
  settled();
  EXPECT_EQ(uploads().size(), 2u) << "the third batch is not sent";
  // Only the accepted batch is marked, which leaves 1234 - 500 = 734 deals for the next message.
  EXPECT_EQ(status().synced_trades, 500u);
  EXPECT_EQ(status().last_error, "Cloud API error (500): sync db down");
  EXPECT_FALSE(cap.contains(log::kCloudSync, log::Level::Info, "cloud sync uploaded 1234 closed trades"));

  // The next HISTORY with those deals sends only what did not go up, and a
  // success clears the failure.
  history(deals(1, 1234));
  ASSERT_TRUE(wait_log(cap, log::Level::Info, "cloud sync uploaded 734 closed trades"));
  EXPECT_EQ(status().synced_trades, 1234u);
  EXPECT_EQ(status().last_error, std::nullopt);
}

TEST_F(TradeSyncTest, RepliesWithoutAJsonBodyCountAsFailures) {
  // A success status is not enough: without a body that parses as JSON, the deals are not counted
  // as synced.
  for (FakeReply reply : {FakeReply::json(204, ""), FakeReply::json(200, "")}) {
    stop();
    sync_.reset();
    std::filesystem::remove(db_path());
    start_sync();
    cloud_.route("POST", "/api/v1/trades/sync", reply);
    account_state(kLogin, 7200);
    history(deals(1, 3));
    ASSERT_TRUE(wait_until([&] { return status().last_error.has_value(); }));
    EXPECT_TRUE(message_matches(*status().last_error, "Unexpected cloud API response: ..."));
    EXPECT_EQ(status().synced_trades, 0u);
  }
}

TEST_F(TradeSyncTest, NothingGoesUpBeforeTheFirstAccountStateOrWhileSignedOut) {
  start_sync(false);
  account_state(kLogin, 7200);
  history(deals(1, 3));
  settled();
  ASSERT_TRUE(sync().store->save_cloud_config(config()));
  // The history seen while signed out left no marks, so the three deals still count as unsynced.
  EXPECT_EQ(*sync().store->unsynced_deals(kLogin, std::vector<int64_t>{1, 2, 3}), (std::set<int64_t>{1, 2, 3}));

  stop();
  sync_.reset();
  cloud_.clear_requests();
  start_sync();
  history(deals(1, 3));  // no ACCOUNT_STATE yet: no account, no clock
  settled();
  EXPECT_TRUE(uploads().empty());
  EXPECT_EQ(status(), (CloudStatus{true, kEmail, cloud_.base_url(), std::nullopt, 0, std::nullopt}));
}

TEST_F(TradeSyncTest, AccountStatesTrackTheClockAndStartOneRulesPullPerAccount) {
  start_sync();
  log::LogCapture cap;
  // Sent twice on purpose: the second, equal state may add neither an observation nor a rules
  // pull.
  account_state(kLogin, 7200);
  account_state(kLogin, 7200);
  ASSERT_TRUE(wait_until([&] { return cloud_.request_count() >= 2; }));
  // Gives a second pull time to show up before the exact counts below.
  settled();
  EXPECT_EQ(sync().store->load_broker_offsets(kLogin)->size(), 1u) << "one observation for the same offset";
  auto ts = *run(sync().task_state->lock());
  EXPECT_EQ(ts.account, kLogin);
  EXPECT_EQ(ts.broker_offset, 7200);
  EXPECT_EQ(ts.recorded_offset, 7200);
  EXPECT_EQ(ts.rules_account, kLogin);
  EXPECT_EQ(ts.broker_clock, (BrokerClock{7200, BrokerDstRule::Us}));
  EXPECT_EQ(with_guard([](RiskGuard& g) { return g.rules_account; }), kLogin);
  EXPECT_EQ(request_paths(), (std::vector<std::string>{"/api/v1/risk-rules", "/api/v1/discipline-rules"}));
  EXPECT_EQ(cloud_.requests().at(0).target, "/api/v1/risk-rules?account=5001");
  EXPECT_FALSE(cap.contains(log::kCloudSync, log::Level::Info,
                            "broker clock model changed to winter offset 7200 s, rule Us; re-syncing history with "
                            "corrected times")) << "a first model is no change";

  // Another account: its own rules pull.
  account_state(6002, 3600);
  ASSERT_TRUE(wait_until([&] { return cloud_.request_count() >= 4; }));
  EXPECT_EQ(cloud_.requests().at(2).target, "/api/v1/risk-rules?account=6002");
}

TEST_F(TradeSyncTest, AClockModelChangeForgetsTheUploadsAndAsksForHistoryAgain) {
  start_sync();
  log::LogCapture cap;
  account_state(kLogin, 7200);
  // The first model has to be in place before the offset moves; otherwise the new offset could not
  // count as a change.
  ASSERT_TRUE(wait_until([&] { return run(sync().task_state->lock())->broker_clock.has_value(); }));
  // Marks two deals as uploaded by hand, so the clearing shows when both turn unsynced again.
  ASSERT_TRUE(sync().store->mark_deals_synced(kLogin, std::vector<int64_t>{1, 2}));
  clock_->advance(60);
  // The offset jumps by 3600 s within a minute, and the expected model takes the new offset with
  // no daylight rule.
  account_state(kLogin, 10800);
  ASSERT_TRUE(wait_log(cap, log::Level::Info,
                       "broker clock model changed to winter offset 10800 s, rule None; re-syncing history with "
                       "corrected times"));
  EXPECT_EQ(*sync().store->unsynced_deals(kLogin, std::vector<int64_t>{1, 2}), (std::set<int64_t>{1, 2}));
  // With no terminal connected, this warning is the sign that history was asked for.
  EXPECT_TRUE(wait_log(cap, log::Level::Warn, "cloud sync history request failed: MT5 ZeziziVE is not connected"));
  EXPECT_EQ(run(sync().task_state->lock())->broker_clock, (BrokerClock{10800, BrokerDstRule::None}));
}

// Only the daylight rule changes (US to EU at the same winter offset): still a
// new model, told once.
TEST_F(TradeSyncTest, AChangeOfTheDaylightRuleAloneIsAModelChange) {
  constexpr int64_t k2024Jan15 = 1'705'320'000, k2024Jul01 = 1'719'835'200, k2024Nov01 = 1'730'462'400;
  start_sync();
  // Stored before the task hears of the account: a winter and a summer reading that fit the US and
  // the EU calendar alike, so the reading on November 1 decides.
  ASSERT_TRUE(sync().store->record_broker_offset(kLogin, k2024Jan15, 7200));
  ASSERT_TRUE(sync().store->record_broker_offset(kLogin, k2024Jul01, 10800));
  ASSERT_TRUE(sync().store->mark_deals_synced(kLogin, std::vector<int64_t>{1}));
  log::LogCapture cap;
  // Between the EU's and the US's autumn changes the broker is back on
  // winter time: only the EU calendar explains all three observations.
  clock_->set(k2024Nov01);
  account_state(kLogin, 7200);
  const std::string changed =
      "broker clock model changed to winter offset 7200 s, rule Eu; re-syncing history with corrected times";
  ASSERT_TRUE(wait_log(cap, log::Level::Info, changed));
  EXPECT_EQ(run(sync().task_state->lock())->broker_clock, (BrokerClock{7200, BrokerDstRule::Eu}));
  EXPECT_EQ(*sync().store->unsynced_deals(kLogin, std::vector<int64_t>{1}), std::set<int64_t>{1});
  EXPECT_TRUE(wait_log(cap, log::Level::Warn, "cloud sync history request failed: MT5 ZeziziVE is not connected"));

  // The same offset a minute later may add neither a fourth observation nor a second message.
  clock_->advance(60);
  account_state(kLogin, 7200);
  settled();
  std::size_t told = 0;
  for (const auto& l : cap.lines_for(log::kCloudSync)) told += l.message == changed;
  EXPECT_EQ(told, 1u);
  EXPECT_EQ(sync().store->load_broker_offsets(kLogin)->size(), 3u);
}

TEST_F(TradeSyncTest, TradeMetricsStartOneBackfill) {
  start_sync();
  log::LogCapture cap;
  account_state(kLogin, 7200);
  // Two of the three deals count as uploaded; if that record were kept, only deal 3 would go up.
  ASSERT_TRUE(sync().store->mark_deals_synced(kLogin, std::vector<int64_t>{1, 2}));
  std::vector<ClosedDealItem> with_metrics{deal(1), deal(2, 10'250.5), deal(3, 10'300.0)};
  history(with_metrics);
  ASSERT_TRUE(wait_log(cap, log::Level::Info, "cloud sync uploaded 3 closed trades"))
      << "the record was cleared first, so the whole message goes up";
  EXPECT_TRUE(cap.contains(log::kCloudSync, log::Level::Info,
                           "cloud sync: EA sends trade metrics now; re-syncing history for 5001"));
  EXPECT_TRUE(wait_log(cap, log::Level::Warn, "cloud sync history request failed: MT5 ZeziziVE is not connected"));

  cap.clear();
  // Cleared by hand so that the same message uploads again; the absent re-sync line then shows
  // that the backfill was not started a second time.
  ASSERT_TRUE(sync().store->clear_synced_deals_for_account(kLogin));
  history(with_metrics);
  ASSERT_TRUE(wait_log(cap, log::Level::Info, "cloud sync uploaded 3 closed trades"));
  EXPECT_FALSE(cap.contains(log::kCloudSync, log::Level::Info,
                            "cloud sync: EA sends trade metrics now; re-syncing history for 5001"));
}

TEST_F(TradeSyncTest, AConnectionWithAKnownAccountAsksForHistory) {
  start_sync();
  log::LogCapture cap;
  // Connected but without a login, so there is no account to ask for and no request is tried.
  publish(BridgeUiEvent{ui::BridgeStatus{true, "1.0.0", std::nullopt}});
  settled();
  EXPECT_FALSE(cap.contains(log::kCloudSync, log::Level::Warn,
                            "cloud sync history request failed: MT5 ZeziziVE is not connected"));
  // The login comes with the status itself; no account state has been published in this test.
  publish(BridgeUiEvent{ui::BridgeStatus{true, "1.0.0", kLogin}});
  EXPECT_TRUE(wait_log(cap, log::Level::Warn, "cloud sync history request failed: MT5 ZeziziVE is not connected"));
}

}  // namespace
}  // namespace cloud_test
