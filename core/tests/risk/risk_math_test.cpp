/*
 * Checks the arithmetic that turns a stop distance into money and then into a share of equity, and
 * the refusals that rest on it. Guards are filled in by hand, so equity, limits, symbol
 * specifications, positions and orders are the whole input. The tests go from the money at risk on
 * one trade, through the verdict on that trade, to the sum over all open positions and pending
 * orders. Refusal texts are compared word for word, so a change in wording or rounding shows up
 * here.
 */
#include <gtest/gtest.h>

#include <limits>

#include "mt5_bridge_core/risk/risk_guard.hpp"
#include "mt5_bridge_core/risk/risk_math.hpp"

#include "risk/guard_fixture.hpp"

using namespace mt5_bridge_core;

namespace {

// Folds a Status into one string, so a table row can expect either "pass" or the exact refusal.
std::string outcome(const Status& s) { return s ? "pass" : s.error(); }

// A guard over a closed store: the arithmetic never touches it.
RiskGuard guard_with(double equity, double max_risk_pct, double max_open_pct = 0.0) {
  // A percentage limit of 0 switches its check off; tests pass 0 for the limit they are not
  // studying.
  RiskGuard g{sqlite::Connection{}};
  g.last_equity = equity;
  g.rules.max_risk_per_trade_pct = max_risk_pct;
  g.rules.max_open_risk_pct = max_open_pct;
  g.symbol_specs["EURUSD"] = SymbolSpec{0.00001, 1.0, TradeMode::Full, true};
  g.symbol_specs["ES"] = SymbolSpec{0.25, 12.5, TradeMode::Full, true};
  return g;
}

using mt5_bridge_core::testing::pending_order;
using mt5_bridge_core::testing::position;

}  // namespace

TEST(RiskMath, MoneyAtRiskUsesTickSizeAndValue) {
  auto g = guard_with(10'000, 2);
  auto m = money_at_risk(g, "ES", 10.0, 2);
  ASSERT_TRUE(m) << m.error();
  // 10 points / 0.25 per tick = 40 ticks, times 12.5 = 500 per lot, times 2 lots = 1000.
  EXPECT_EQ(*m, 1000.0);

  g.symbol_specs["ZERO"] = SymbolSpec{0.0, 1.0, TradeMode::Full, true};
  g.symbol_specs["NOVALUE"] = SymbolSpec{0.01, -1.0, TradeMode::Full, true};
  // An unknown symbol, a tick size of 0 and a negative tick value all count as "not loaded", so
  // none of them can yield an infinite or negative risk.
  for (const char* symbol : {"GBPUSD", "ZERO", "NOVALUE"}) {
    auto r = money_at_risk(g, symbol, 1.0, 1.0);
    ASSERT_FALSE(r) << symbol;
    EXPECT_EQ(r.error(), fmt::format("Symbol specification for {} is not loaded; cannot validate risk", symbol));
  }
}

TEST(RiskMath, TradeRiskAtTheBordersOfTheLimit) {
  // ES: one point is 4 ticks of 12.5, i.e. 50 per lot. Equity 10,000.
  struct Case {
    const char* name;
    double equity;
    double max_pct;
    bool require_sl;
    const char* symbol;
    // An sl of 0 or below means no stop-loss, and an entry of 0 means no price yet. For the slack
    // row, 4.01 points are 16.04 ticks, which is 200.5 or 2.005% of 10,000.
    double entry, sl, volume;
    std::string expected;
  } cases[] = {
      {"2.00% passes", 10'000, 2, true, "ES", 5000, 4996, 1, "pass"},              // 200
      {"2.005% passes in the slack", 10'000, 2, true, "ES", 5000, 4995.99, 1, "pass"},  // 200.5
      {"2.02% is refused", 10'000, 2, true, "ES", 5000, 4995.96, 1,
       "Trade risk 2.02% exceeds max allowed 2.00%"},  // 202
      {"a wrong-side stop still counts as risk", 10'000, 2, true, "ES", 5000, 5004.04, 1,
       "Trade risk 2.02% exceeds max allowed 2.00%"},
      {"equity 0 is infinite risk", 0, 2, true, "ES", 5000, 4999.75, 0.01, "Trade risk inf% exceeds max allowed 2.00%"},
      {"negative equity too", -50, 2, true, "ES", 5000, 4999.75, 0.01, "Trade risk inf% exceeds max allowed 2.00%"},
      {"no stop-loss while required", 10'000, 2, true, "ES", 5000, 0, 1, "Risk Guard requires a stop-loss on every trade"},
      {"no stop-loss allowed", 10'000, 2, false, "ES", 5000, -1, 1, "pass"},
      {"the stop-loss rule comes before the limit", 10'000, 0, true, "ES", 5000, 0, 1,
       "Risk Guard requires a stop-loss on every trade"},
      {"limit off", 0, 0, true, "UNKNOWN", 0, 4990, 1, "pass"},
      {"no entry price", 10'000, 2, true, "ES", 0, 4990, 1, "No live price for ES yet; cannot validate risk"},
      {"symbol not loaded", 10'000, 2, true, "GBPUSD", 1.25, 1.24, 1,
       "Symbol specification for GBPUSD is not loaded; cannot validate risk"},
  };
  // The order of the checks matters. The "limit off" row has no equity, no price and an unknown
  // symbol, yet passes, so a limit of 0 has to end the check before any of these is used. A
  // missing stop-loss is refused even earlier, with the limit at 0 as well.
  for (const auto& c : cases) {
    auto g = guard_with(c.equity, c.max_pct);
    g.rules.require_stop_loss = c.require_sl;
    EXPECT_EQ(outcome(check_trade_risk(g, c.symbol, c.entry, c.sl, c.volume)), c.expected) << c.name;
  }
}

TEST(RiskMath, TotalOpenRiskTable) {
  struct Case {
    const char* name;
    std::optional<int64_t> left_out;
    double new_risk;
    std::string expected;
  };
  // 5% of 10,000 leaves room for a total of 500.
  auto g = guard_with(10'000, 0, 5);
  g.positions[11] = position(11, "ES", Side::Buy, 1, 5000, 4996);     // 200
  g.positions[12] = position(12, "ES", Side::Sell, 1, 5000, 4990);    // stop in profit: 0
  g.positions[13] = position(13, "ES", Side::Buy, 1, 5000, 5010);     // stop above entry: 0
  g.pending_orders[21] = pending_order(21, "ES", Side::Sell, 1, 5000, 5002);  // 100
  // The book holds 200 + 100 = 300. Leaving out ticket 11 gives 100 + 400 = 500 and leaving out
  // ticket 21 gives 200 + 300 = 500, so a modified trade is counted once, with its new risk.
  const Case cases[] = {
      {"sum 300 plus 200 is 5.00%", std::nullopt, 200, "pass"},
      {"inside the slack", std::nullopt, 200.5, "pass"},
      {"over", std::nullopt, 202, "Total open risk would be 5.02% of equity (max 5.00%). Close or tighten a trade first"},
      {"the modified position's old risk is left out", 11, 400, "pass"},
      {"the modified order's old risk is left out", 21, 300, "pass"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(total_open_risk_check(g, c.left_out, c.new_risk)), c.expected) << c.name;
  }

  // Without equity the share is infinite, so the check refuses even a new risk of 0.
  g.last_equity = 0;
  EXPECT_EQ(outcome(total_open_risk_check(g, std::nullopt, 0)),
            "Total open risk would be inf% of equity (max 5.00%). Close or tighten a trade first");
  g.rules.max_open_risk_pct = 0;
  EXPECT_EQ(outcome(total_open_risk_check(g, std::nullopt, 1e9)), "pass");
}

TEST(RiskMath, TotalOpenRiskNeedsEveryStopLoss) {
  auto g = guard_with(10'000, 0, 5);
  g.positions[11] = position(11, "ES", Side::Buy, 1, 5000, 4996);
  g.positions[14] = position(14, "EURUSD", Side::Sell, 1, 1.1, 0);
  g.pending_orders[22] = pending_order(22, "ES", Side::Buy, 1, 4900, 0);
  // Order #22 has no stop-loss either, but positions are examined before pending orders, so #14 is
  // the one named.
  EXPECT_EQ(outcome(total_open_risk_check(g, std::nullopt, 0)),
            "Position #14 (EURUSD) has no stop-loss, so total open risk can't be measured. Add one first");
  // Adding the stop-loss to that very position leaves it out; the order is next.
  EXPECT_EQ(outcome(total_open_risk_check(g, 14, 0)),
            "Pending order #22 (ES) has no stop-loss, so total open risk can't be measured. Add one first");
  // One point is 4 ticks or 50 in money: 200 + 50 + 10 = 260, which is 2.6% and within 5%.
  g.pending_orders[22].sl = 4899;
  EXPECT_EQ(outcome(total_open_risk_check(g, 14, 10)), "pass");

  // This position has a stop-loss but its symbol has no specification. The sum is refused rather
  // than formed without it.
  g.positions[15] = position(15, "GBPUSD", Side::Buy, 1, 1.25, 1.24);
  EXPECT_EQ(outcome(total_open_risk_check(g, 14, 10)),
            "Symbol specification for GBPUSD is not loaded; cannot validate risk");
}

TEST(RiskMath, PercentTextsAndSlack) {
  EXPECT_EQ(percent_of_equity(200, 10'000), 2.0);
  EXPECT_EQ(percent_of_equity(1, 0), std::numeric_limits<double>::infinity());
  // The limit has a slack of 0.01 percentage points: 2.01 against 2.0 still passes and 2.0101 does
  // not.
  EXPECT_FALSE(exceeds_percent_limit(2.01, 2.0));
  EXPECT_TRUE(exceeds_percent_limit(2.0101, 2.0));
  EXPECT_EQ(fixed2(2.005), "2.00");  // 2.005 is a hair below in binary
  EXPECT_EQ(fixed2(1234567.891), "1234567.89");
  // Non-finite values have fixed spellings too; infinity is the one that reaches users in the
  // "inf%" refusals.
  EXPECT_EQ(fixed2(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(fixed2(std::numeric_limits<double>::quiet_NaN()), "NaN");
}
