/*
 * Pins the starting state of a newly built RiskGuard and the exact JSON text of a RiskStatus. Both
 * tests work on records in memory, over a default sqlite connection that is not open.
 */
#include <gtest/gtest.h>

#include "mt5_bridge_core/risk/risk_guard.hpp"

using namespace mt5_bridge_core;

TEST(RiskGuardRecords, AFreshGuardKnowsNothingYet) {
  auto clock = std::make_shared<FakeClock>(1'700'000'000);
  // With the store closed, the nullopt and empty fields checked below are starting values, not the
  // result of a load.
  RiskGuard g{sqlite::Connection{}, clock};
  EXPECT_EQ(g.rules_account, std::nullopt);
  EXPECT_EQ(g.account_login, std::nullopt);
  EXPECT_EQ(g.last_history_request_at, std::nullopt);
  EXPECT_EQ(g.broker_offset_secs, std::nullopt);
  EXPECT_EQ(g.pending_risk, std::nullopt);
  EXPECT_EQ(g.pending_discipline, std::nullopt);
  EXPECT_EQ(g.runtime_state, std::nullopt);
  EXPECT_TRUE(g.news_events.empty());
  EXPECT_EQ(g.rules, RiskRules{});
  EXPECT_EQ(g.discipline.account, std::nullopt);
  EXPECT_EQ(g.discipline.rules, DisciplineRules{});
  EXPECT_EQ(g.discipline.pending, std::nullopt);
  EXPECT_TRUE(g.discipline.plans.empty());
  EXPECT_TRUE(g.symbol_specs.empty() && g.prices.empty() && g.positions.empty() && g.pending_orders.empty() &&
              g.deals.empty());
  EXPECT_EQ(g.last_equity, 0.0);
  EXPECT_FALSE(g.history_loaded);
  // Starts true while history_loaded is false, so a new guard already carries the need for a first
  // history load.
  EXPECT_TRUE(g.history_refresh_needed);
  EXPECT_EQ(g.clock->now_utc(), 1'700'000'000);
  EXPECT_FALSE(g.store.is_open());
}

TEST(RiskGuardRecords, StatusJson) {
  RiskStatus open;
  open.daily_loss_limit = 500;
  open.max_loss_used = 12.5;
  // Number form and key order are part of the text: 500 becomes 500.0, an unset lock reason is
  // written as null, and an unset pause time leaves its key out altogether.
  EXPECT_EQ(risk_status_to_json(open),
            R"({"dailyLossUsed":0.0,"dailyLossLimit":500.0,"maxLossUsed":12.5,"maxLossLimit":0.0,)"
            R"("isLocked":false,"permanentLock":false,"lockReason":null,"lossStreak":0})");

  RiskStatus paused{510.25, 500, 510.25, 2000, true, false, "Daily loss limit breached: $510.25 / $500.00",
                    1'700'003'600, 3};
  EXPECT_EQ(risk_status_to_json(paused),
            R"({"dailyLossUsed":510.25,"dailyLossLimit":500.0,"maxLossUsed":510.25,"maxLossLimit":2000.0,)"
            R"("isLocked":true,"permanentLock":false,"lockReason":"Daily loss limit breached: $510.25 / $500.00",)"
            R"("pausedUntil":1700003600,"lossStreak":3})");
}
