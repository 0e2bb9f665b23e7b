/*
 * Runs the alert notification task against a fake cloud and checks which fired alerts become POST
 * requests. An alert is published on the server's event broadcast, the task receives it from its
 * own subscription, and notifications() picks the resulting requests out of everything the fake
 * cloud recorded. The tests cover which alerts are forwarded, how failures are logged, and
 * independence from a slow trade upload.
 */
#include <gtest/gtest.h>

#include "cloud/cloud_fixture.hpp"
#include "mt5_bridge_core/cloud/alert_notify.hpp"
#include "mt5_bridge_core/cloud/trade_sync.hpp"

namespace cloud_test {
namespace {

FiredAlert fired(std::string id, bool telegram) {
  FiredAlert a;
  // Built before id is moved from below; after the move its content is unspecified.
  a.event_id = "ev-" + id;
  a.account_login = 5001;
  a.id = std::move(id);
  a.symbol = "EURUSD";
  a.direction = "up";
  a.level = 1.1;
  a.price = 1.1002;
  a.message = "EURUSD crossed 1.1";
  a.notify_telegram = telegram;
  a.time = kNow;
  return a;
}

class AlertNotifyTest : public CloudFixture {
 protected:
  void start_forwarding() {
    start_cloud();
    aborted_ = std::make_shared<std::atomic<bool>>(false);
    // The subscription is made here, before the task is spawned, so an alert fired right after
    // start_forwarding() returns is not missed.
    spawn_detached(sync(), alert_notification_task(sync(), subscribe_events(*server_), aborted_), "alerts under test");
  }
  void fire(const FiredAlert& a) { publish_event(*server_, BridgeUiEvent{ui::AlertFired{a}}); }
  std::vector<RecordedRequest> notifications() {
    std::vector<RecordedRequest> out;
    for (auto& r : cloud_.requests())
      if (r.path() == "/api/v1/alerts/notify") out.push_back(r);
    return out;
  }
  std::shared_ptr<std::atomic<bool>> aborted_;
};

TEST_F(AlertNotifyTest, OnlyTelegramAlertsOfASignedInUserAreForwarded) {
  struct Case {
    const char* name;
    bool signed_in;
    bool telegram;
    bool forwarded;
  };
  const Case cases[] = {
      {"signed in, Telegram", true, true, true},
      {"signed in, no Telegram", true, false, false},
      {"signed out, Telegram", false, true, false},
      {"signed out, no Telegram", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh start: the old sync is stopped and dropped, recorded requests are
    // cleared and the stored token is removed, so a signed-out case cannot inherit the sign-in of
    // the case before.
    stop();
    sync_.reset();
    cloud_.clear_requests();
    ASSERT_TRUE(credentials_.remove(cloud_bridge_token_entry()));
    if (c.signed_in) store_sign_in();
    start_forwarding();
    cloud_.route("POST", "/api/v1/alerts/notify", FakeReply::json(200, R"({"queued":true})"));
    log::LogCapture cap;
    const FiredAlert alert = fired("a1", c.telegram);
    fire(alert);
    if (c.forwarded) {
      ASSERT_TRUE(cloud_.wait_for_requests(1, 2000ms));
      const auto sent = notifications();
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].body, serialize_alert_notify_body(alert));
      EXPECT_EQ(sent[0].body.find("\"type\""), std::string::npos);
      EXPECT_EQ(sent[0].header("Authorization"), "Bridge " + kToken);
      EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    }
    // That nothing more is sent cannot be awaited, so this allows 100 ms for an unwanted or second
    // request to show up. An alert that is not forwarded must leave no log line either.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(notifications().size(), c.forwarded ? 1u : 0u);
    EXPECT_TRUE(cap.lines_for(log::kCloudSync).empty());
  }
}

TEST_F(AlertNotifyTest, AFailedNotificationIsLoggedOnceAndTheNextGoesOut) {
  store_sign_in();
  start_forwarding();
  // Replies are used in order, one for each alert. The first error text comes from the JSON body,
  // the second falls back to the name of the status because the body is plain text, and the third
  // is a 200 whose body is refused.
  cloud_.route("POST", "/api/v1/alerts/notify",
               {FakeReply::json(503, R"({"error":"telegram busy"})"), FakeReply::text(503, "text/plain", "down"),
                FakeReply::json(200, ""), FakeReply::json(200, "{}")});
  log::LogCapture cap;
  const std::string expected[] = {"alert notification failed: Cloud API error (503): telegram busy",
                                  "alert notification failed: Cloud API error (503): Service Unavailable",
                                  "alert notification failed: Unexpected cloud API response: ..."};
  for (int i = 0; i < 4; ++i) {
    fire(fired("a" + std::to_string(i), true));
    ASSERT_TRUE(cloud_.wait_for_requests(static_cast<std::size_t>(i) + 1, 2000ms));
    // Waiting for the log line keeps the alerts apart, so line i belongs to alert i. The fourth
    // alert is accepted and has no entry in expected.
    if (i < 3) {
      ASSERT_TRUE(wait_until([&] { return cap.lines_for(log::kCloudSync).size() == static_cast<std::size_t>(i) + 1; }));
      EXPECT_TRUE(message_matches(cap.lines_for(log::kCloudSync).back().message, expected[i]));
    }
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(cap.lines_for(log::kCloudSync).size(), 3u) << "the accepted one logs nothing";
  // Failed notifications do not show up in the sync status.
  EXPECT_EQ(status().last_error, std::nullopt);
}

// The trade sync may wait many seconds for an upload while ticks keep coming;
// a fired alert must still go out at once.
TEST_F(AlertNotifyTest, AnAlertGoesOutWhileATradeUploadIsHeld) {
  store_sign_in();
  start_cloud();
  cloud_.route("GET", "/api/v1/risk-rules", FakeReply::json(200, risk_rules_to_json(RiskRules{})));
  cloud_.route("GET", "/api/v1/discipline-rules", FakeReply::json(200, discipline_rules_to_json(DisciplineRules{})));
  FakeReply held = FakeReply::json(200, "{}");
  // The delay is longer than the 1000 ms the alert is given below, so an alert that waited for the
  // upload would come too late.
  held.head_delay = 1500ms;
  cloud_.route("POST", "/api/v1/trades/sync", held);
  cloud_.route("POST", "/api/v1/alerts/notify", FakeReply::json(200, "{}"));
  // Each on its own receiver, both subscribed before either runs.
  EventReceiver trade_events = subscribe_events(*server_);
  EventReceiver alert_events = subscribe_events(*server_);
  auto trade_aborted = std::make_shared<std::atomic<bool>>(false);
  aborted_ = std::make_shared<std::atomic<bool>>(false);
  spawn_detached(sync(), trade_sync_task(sync(), std::move(trade_events), trade_aborted), "trade sync under test");
  spawn_detached(sync(), alert_notification_task(sync(), std::move(alert_events), aborted_), "alerts under test");

  ui::AccountState state;
  state.login = 5001;
  state.server_time = kNow + 7200;
  publish_event(*server_, BridgeUiEvent{state});
  ClosedDealItem d;
  d.deal_ticket = 1;
  d.symbol = "EURUSD";
  publish_event(*server_, BridgeUiEvent{ui::History{"r", {d}}});
  // The alert proves something only once the upload is under way, so wait until the cloud has
  // recorded it.
  ASSERT_TRUE(wait_until([&] {
    auto p = request_paths();
    return std::find(p.begin(), p.end(), "/api/v1/trades/sync") != p.end();
  }));
  // Flood the broadcast past its capacity while the upload is held.
  for (std::size_t i = 0; i < kBridgeEventCapacity + 10; ++i)
    publish_event(*server_, BridgeUiEvent{ui::CalendarUpdated{}});
  const auto fired_at = std::chrono::steady_clock::now();
  // The alert receiver is subscribed to the flooded broadcast too, so its task may fall behind and
  // lose events, yet it must still reach this newest one.
  publish_event(*server_, BridgeUiEvent{ui::AlertFired{fired("held", true)}});
  ASSERT_TRUE(wait_until([&] { return !notifications().empty(); }, 1000ms));
  EXPECT_LT(std::chrono::steady_clock::now() - fired_at, 1000ms) << "not after the held upload";
  trade_aborted->store(true);
  aborted_->store(true);
}

}  // namespace
}  // namespace cloud_test
