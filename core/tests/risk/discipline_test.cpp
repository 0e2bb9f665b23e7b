/*
 * Tests the trader's own discipline rules: the daily trade limit, a reason for closing by hand,
 * and limits on moving the stop-loss and take-profit. A test puts positions, deals, pending orders
 * and prices into a guard, changes its rules, and passes a command to the check, which answers
 * with success or the exact text of the refusal. The stop-loss rules measure profit in R, the
 * distance from the entry to the first recorded stop-loss, which is kept in a position plan. The
 * last group covers those plans and the stored rules, including what a restart reads back from the
 * database.
 */
#include <gtest/gtest.h>

#include "risk/guard_fixture.hpp"
#include "mt5_bridge_core/risk/discipline.hpp"
#include "mt5_bridge_core/base/log.hpp"
#include "mt5_bridge_core/risk/pre_trade.hpp"
#include "mt5_bridge_core/risk/risk_guard_ops.hpp"
#include "mt5_bridge_core/risk/rule_changes.hpp"

using namespace mt5_bridge_core;
using namespace mt5_bridge_core::testing;

namespace {

class DisciplineTest : public GuardTest {
 protected:
  // The fake clock stands at 12:00 UTC and the heartbeat reports 14:00 broker time, so the broker
  // offset is 7200 and the broker day is kDay0's.
  void SetUp() override {
    set_account(g(), kLogin);
    heartbeat(10'000, kDay0 + 14 * 3600);
    ingest_history(g(), {});
  }
  // Builds the context anew on each call, so a change to rules, positions or prices counts at the
  // next check.
  Status check(const FrontendToBridgeCommand& c) {
    return check_discipline_action(g().discipline, c, discipline_context(g()));
  }
  // Changes made through this reference affect only the guard in memory. Selecting an account or
  // restarting loads the rules from the store again.
  DisciplineRules& rules() { return g().discipline.rules; }
};

TEST_F(DisciplineTest, DailyTradeLimitCountsTodaysTradesAndPendingOrders) {
  rules().max_trades_per_day = 3;
  const int64_t today = kDay0 + 3600;
  const int64_t yesterday = kDay0 - 3600;
  // A trade counts by the day its position was opened, and once per position. Position 4 has two
  // closing deals but counts once, the deal of position 1 adds nothing because that position is
  // already counted, and positions 3 and 5 were opened yesterday. That leaves 1, 2 and 4.
  update_positions(g(), {position(1, "EURUSD", Side::Buy, 1, 1.1, 1.09, 0, today),
                         position(2, "EURUSD", Side::Buy, 1, 1.1, 1.09, 0, today),
                         position(3, "EURUSD", Side::Buy, 1, 1.1, 1.09, 0, yesterday)});
  // Closed in parts today, and a partial close of the still open position 1.
  ingest_history(g(), {deal(10, 4, -5, today + 60, today), deal(11, 4, -5, today + 120, today),
                       deal(12, 1, 3, today + 60, today), deal(13, 5, 3, today + 60, yesterday)});
  auto ctx = discipline_context(g());
  EXPECT_EQ(ctx.trades_today, 3);  // tickets 1, 2 and position 4
  update_pending_orders(g(), {});
  EXPECT_EQ(check(order("EURUSD", Side::Buy, 1, 1.0)).error(),
            "You've reached your limit of 3 trades today (3 opened, 0 pending). New trades open again at 00:00 broker "
            "time");

  // Without the deals position 4 drops out, leaving two opened trades. One pending order brings
  // the total to the limit of 3; without it the total is 2 and a new order passes.
  g().deals.clear();
  update_pending_orders(g(), {pending_order(9, "EURUSD", Side::Buy, 1, 1.0, 0.9)});
  EXPECT_EQ(check(order("EURUSD", Side::Buy, 1, 1.0)).error(),
            "You've reached your limit of 3 trades today (2 opened, 1 pending). New trades open again at 00:00 broker "
            "time");
  update_pending_orders(g(), {});
  EXPECT_TRUE(check(order("EURUSD", Side::Buy, 1, 1.0)));

  rules().max_trades_per_day = 1;
  EXPECT_EQ(check(order("EURUSD", Side::Buy, 1, 1.0)).error(),
            "You've reached your limit of 1 trade today (2 opened, 0 pending). New trades open again at 00:00 broker "
            "time");
  // Zero switches the limit off, even with two trades already opened today.
  rules().max_trades_per_day = 0;
  EXPECT_TRUE(check(order("EURUSD", Side::Buy, 1, 1.0)));
}

TEST_F(DisciplineTest, TradesTodayIsUnknownUntilHistoryAndAccountAreKnown) {
  rules().max_trades_per_day = 3;
  // An unknown count refuses the order instead of passing for zero trades. The count needs both
  // the loaded history and the account's runtime state.
  g().history_loaded = false;
  EXPECT_FALSE(discipline_context(g()).trades_today);
  EXPECT_EQ(check(order("EURUSD", Side::Buy, 1, 1.0)).error(), std::string(kLoadingTradesText));
  g().history_loaded = true;
  g().runtime_state.reset();
  EXPECT_FALSE(discipline_context(g()).trades_today);
}

TEST_F(DisciplineTest, ClosingByHandNeedsAReason) {
  rules().confirm_manual_close = true;
  const struct {
    std::optional<std::string> reason;
    bool ok;
  } rows[] = {{std::nullopt, false}, {"", false}, {"   ", false}, {"\t\n", false},
              {"\xc2\xa0\xe3\x80\x80", false},  // no-break and ideographic spaces
              {" news ", true}, {"x", true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.reason.value_or("<none>"));
    // No position is open during these rows, so closing a single ticket needs a reason whether or
    // not the ticket is known. CloseAll below differs: it asks only when something is open.
    auto got = check(commands::ClosePosition{"c", 1, 1.0, r.reason});
    EXPECT_EQ(got.ok(), r.ok);
    if (!r.ok) {
      EXPECT_EQ(got.error(), "Your discipline rules ask for a reason before closing a trade by hand");
    }
  }
  // Nothing to close: no reason needed.
  EXPECT_TRUE(check(commands::CloseAll{"c", std::nullopt}));
  update_positions(g(), {position(1, "EURUSD", Side::Buy, 1, 1.1, 1.09)});
  EXPECT_FALSE(check(commands::CloseAll{"c", std::nullopt}));
  EXPECT_TRUE(check(commands::CloseAll{"c", "end of day"}));
  rules().confirm_manual_close = false;
  EXPECT_TRUE(check(commands::ClosePosition{"c", 1, 1.0, std::nullopt}));
}

class StopLossRulesTest : public DisciplineTest {
 protected:
  // A BUY opened at 100.0 with its first stop-loss at 98.0: R = 2.0.
  void open_buy(double tp) {
    update_positions(g(), {position(1, "XAUUSD", Side::Buy, 1, 100.0, 98.0, tp)});
  }
  // A BUY closes at the bid, so profit is measured there. The ask lies 0.1 higher, which lets a
  // row show that the ask does not count.
  void bid(double b) { update_price(g(), "XAUUSD", b, b + 0.1); }
};

// These texts contain the default thresholds, +1R and 50%, so they match only while a test leaves
// breakeven_at_r and trail_after_pct alone.
constexpr const char* kFixedText =
    "Your discipline rules keep the stop-loss where you set it. Moving it to breakeven is allowed once the trade is "
    "+1R.";
constexpr const char* kTrailText =
    "Your discipline rules allow trailing the stop-loss only after price covers 50% of the way to take-profit. "
    "Moving it to breakeven is allowed once the trade is +1R.";
constexpr const char* kTrailNoTpText =
    "Your discipline rules allow trailing only after price covers 50% of the way to take-profit, and this trade has "
    "no take-profit. Moving it to breakeven is allowed once the trade is +1R.";

TEST_F(StopLossRulesTest, ModesBreakevenAndTrailing) {
  struct Row {
    const char* name;
    StopLossMode mode;
    double tp;
    double bid;
    double new_sl;
    const char* refusal;  // nullptr: allowed
  };
  // With the entry at 100 and R = 2, a bid of 101.5 is +0.75R and 102.0 is +1R, where breakeven
  // opens. A new stop-loss of 100.1 is 0.05R past the entry and still passes as breakeven; 100.5
  // is 0.25R past it and does not. With a take-profit of 104, a bid of 101.9 covers 47.5% of the
  // way and 102.0 covers 50%.
  const Row rows[] = {
      {"free mode moves freely", StopLossMode::Free, 0, 100.0, 99.0, nullptr},
      {"fixed: breakeven too early", StopLossMode::Fixed, 0, 101.5, 100.0, kFixedText},
      {"fixed: breakeven at +1R", StopLossMode::Fixed, 0, 102.0, 100.0, nullptr},
      {"fixed: a tenth of R past the entry", StopLossMode::Fixed, 0, 102.0, 100.1, nullptr},
      {"fixed: a quarter of R past the entry", StopLossMode::Fixed, 0, 102.0, 100.5, kFixedText},
      {"fixed: far past the entry whatever the bid", StopLossMode::Fixed, 0, 150.0, 100.5, kFixedText},
      {"fixed: a trail short of the entry", StopLossMode::Fixed, 104, 103.9, 99.0, kFixedText},
      {"after progress: before half way", StopLossMode::AfterProgress, 104, 101.9, 99.0, kTrailText},
      {"after progress: half way", StopLossMode::AfterProgress, 104, 102.0, 99.0, nullptr},
      {"after progress: no take-profit", StopLossMode::AfterProgress, 0, 103.0, 99.0, kTrailNoTpText},
      {"after progress: breakeven without take-profit", StopLossMode::AfterProgress, 0, 102.0, 100.0, nullptr},
      {"fixed: widening is not this rule's business", StopLossMode::Fixed, 0, 100.0, 97.0, nullptr},
      {"fixed: removal is a widening", StopLossMode::Fixed, 0, 100.0, 0.0, nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    rules().stop_loss_mode = r.mode;
    // All rows share one guard and ticket 1. This puts the current stop-loss back to 98.0, the
    // same value the plan kept from the first row, so R stays 2.0 throughout. The take-profit that
    // counts for progress is the position's current one: a row with none is refused even after
    // earlier rows had 104.
    open_buy(r.tp);
    bid(r.bid);
    auto got = check(modify(1, r.new_sl, r.tp));
    if (r.refusal) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), r.refusal);
    } else {
      EXPECT_TRUE(got.ok()) << got.error();
    }
  }
}

TEST_F(StopLossRulesTest, NoPriceNoWideningAndTolerance) {
  rules().stop_loss_mode = StopLossMode::Fixed;
  open_buy(0);
  // Without a live price breakeven cannot be judged.
  EXPECT_EQ(check(modify(1, 100.0)).error(), kFixedText);
  // Zero turns the breakeven exception off, and its sentence disappears from the refusal.
  rules().breakeven_at_r = 0;
  EXPECT_EQ(check(modify(1, 100.0)).error(), "Your discipline rules keep the stop-loss where you set it.");
  rules().breakeven_at_r = 1.5;
  rules().stop_loss_mode = StopLossMode::AfterProgress;
  rules().trail_after_pct = 37.5;
  EXPECT_EQ(check(modify(1, 99.0)).error(),
            "Your discipline rules allow trailing only after price covers 37.5% of the way to take-profit, and this "
            "trade has no take-profit. Moving it to breakeven is allowed once the trade is +1.5R.");

  rules().no_widening_stop_loss = true;
  EXPECT_EQ(check(modify(1, 97.0)).error(), "Your discipline rules don't allow moving the stop-loss further away");
  EXPECT_EQ(check(modify(1, 0.0)).error(), "Your discipline rules don't allow removing the stop-loss");

  // A change below the tolerance is no change at all.
  update_positions(g(), {position(2, "XAUUSD", Side::Buy, 1, 1.2, 1.1)});
  // The mode is still AfterProgress and this position has no take-profit, so a real move towards
  // the entry would be refused.
  EXPECT_TRUE(check(modify(2, 1.1 + 1e-12)));
  // A first stop-loss is not a move.
  update_positions(g(), {position(3, "XAUUSD", Side::Buy, 1, 1.2, 0.0)});
  EXPECT_TRUE(check(modify(3, 1.0)));
  // An unknown ticket is the Risk Guard's to refuse.
  EXPECT_TRUE(check(modify(99, 1.0)));
}

TEST_F(StopLossRulesTest, InitialRiskComesFromTheFirstRecordedStopLoss) {
  rules().stop_loss_mode = StopLossMode::Fixed;
  open_buy(0);
  // Later updates tighten the stop-loss to 99.5, which would make R 0.5. The plan still holds
  // 98.0, so R stays 2.0 and the bid of 101.0 is too early for breakeven.
  update_positions(g(), {position(1, "XAUUSD", Side::Buy, 1, 100.0, 99.0)});
  update_positions(g(), {position(1, "XAUUSD", Side::Buy, 1, 100.0, 99.5)});
  EXPECT_EQ(g().discipline.plans.at(1).initial_sl, 98.0);
  bid(101.0);  // +0.5R of the first stop-loss, +2R of the current one
  EXPECT_EQ(check(modify(1, 100.0)).error(), kFixedText);
  // A plan lost to age: R comes from the current stop-loss.
  g().discipline.plans.erase(1);
  EXPECT_TRUE(check(modify(1, 100.0)));
}

TEST_F(StopLossRulesTest, LockedTakeProfitMayOnlyMoveAway) {
  rules().lock_take_profit = true;
  // For a SELL the target lies below the entry. From 1.0900, a move to 1.0950 brings it closer and
  // is refused, while 1.0850 takes it further away and passes, as does leaving it unchanged.
  update_positions(g(), {position(1, "EURUSD", Side::Sell, 1, 1.1000, 0.0, 1.0900)});
  EXPECT_EQ(check(modify(1, 0.0, 1.0950)).error(),
            "Your discipline rules don't allow moving the take-profit closer: let the trade reach its target");
  EXPECT_EQ(check(modify(1, 0.0, 0.0)).error(), "Your discipline rules don't allow removing the take-profit");
  EXPECT_TRUE(check(modify(1, 0.0, 1.0850)));
  EXPECT_TRUE(check(modify(1, 0.0, 1.0900)));
  // A first take-profit is free.
  update_positions(g(), {position(2, "EURUSD", Side::Sell, 1, 1.1000, 0.0, 0.0)});
  EXPECT_TRUE(check(modify(2, 0.0, 1.0990)));
  rules().lock_take_profit = false;
  EXPECT_TRUE(check(modify(1, 0.0, 0.0)));
}

TEST(FormatRMultiple, TwoDecimalsWithoutTrailingZeros) {
  // 1.005 has no exact binary form and is stored slightly below that value, so it rounds to 1.00
  // and prints as 1. Only zeros after the decimal point are dropped: 100 keeps its own.
  const std::pair<double, const char*> rows[] = {{1.0, "1"},    {0.5, "0.5"},   {2.75, "2.75"}, {50.0, "50"},
                                                 {0.25, "0.25"}, {100.0, "100"}, {0.0, "0"},     {1.005, "1"}};
  for (const auto& [v, want] : rows) EXPECT_EQ(format_r_multiple(v), want) << v;
}

class PositionPlanTest : public GuardTest {};

TEST_F(PositionPlanTest, PlansKeepTheFirstLevelsAndSurviveARestart) {
  // The two levels are recorded separately, each at its first non-zero value. Position 1 gets its
  // stop-loss now and its take-profit, 1.12, from the next update; the changes after that leave
  // the plan alone.
  update_positions(g(), {position(1, "EURUSD", Side::Buy, 1, 1.1, 1.09, 0.0), position(2, "EURUSD", Side::Buy, 1, 1.1, 0)});
  EXPECT_EQ(g().discipline.plans.at(2), (PositionPlan{2, 0, 0}));
  update_positions(g(), {position(1, "EURUSD", Side::Buy, 1, 1.1, 1.095, 1.12)});
  update_positions(g(), {position(1, "EURUSD", Side::Buy, 1, 1.1, 1.098, 1.13)});
  EXPECT_EQ(g().discipline.plans.at(1), (PositionPlan{1, 1.09, 1.12}));

  restart();
  ASSERT_EQ(g().discipline.plans.size(), 1u);  // the plan of zeros was never stored
  EXPECT_EQ(g().discipline.plans.at(1), (PositionPlan{1, 1.09, 1.12}));
  // Closed positions keep their plans while the program runs.
  update_positions(g(), {});
  EXPECT_TRUE(g().discipline.plans.count(1));

  // Sixty days after its creation a plan is still loaded; one second later not.
  clock_->advance(5'184'000);
  restart();
  EXPECT_TRUE(g().discipline.plans.count(1));
  clock_->advance(1);
  restart();
  EXPECT_TRUE(g().discipline.plans.empty());
}

TEST_F(PositionPlanTest, AFailedPlanWriteIsLoggedAndKeptInMemory) {
  // The second connection holds an exclusive lock, so the guard's write has to fail. The short
  // busy timeout makes it fail after about 20 ms instead of the default wait. The guard must be
  // opened before the lock is taken.
  restart(std::chrono::milliseconds(20));
  auto other = open_store();
  ASSERT_TRUE(other.execute_batch("BEGIN EXCLUSIVE;"));
  log::LogCapture logs;
  update_positions(g(), {position(1, "EURUSD", Side::Buy, 1, 1.1, 1.09)});
  EXPECT_EQ(g().discipline.plans.at(1).initial_sl, 1.09);
  auto lines = logs.lines_for(log::kDiscipline);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message.rfind("failed to persist position plan: sqlite error: ", 0), 0u) << lines[0].message;
  ASSERT_TRUE(other.execute_batch("COMMIT;"));
}

TEST_F(PositionPlanTest, DisciplineRulesOfAnAccountFallBackToGlobalThenDefaults) {
  {
    auto conn = open_store();
    DisciplineRules global;
    global.max_trades_per_day = 5;
    ASSERT_TRUE(save_discipline_rules(conn, std::nullopt, global));
    DisciplineRules own;
    own.max_trades_per_day = 7;
    ASSERT_TRUE(save_discipline_rules(conn, 888, own));
    // Written with plain SQL because the row must hold text that is not JSON, which saving a
    // DisciplineRules would not produce.
    auto st = conn.prepare("INSERT INTO account_rules_cache (account_login, discipline_json) VALUES (?1, ?2)");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->execute({int64_t{999}, "not json"}));
  }
  restart();
  EXPECT_EQ(g().discipline.rules.max_trades_per_day, 5);  // the global rules at start-up
  set_account(g(), kLogin);
  EXPECT_EQ(g().discipline.rules.max_trades_per_day, 5);
  set_account(g(), 888);
  EXPECT_EQ(g().discipline.rules.max_trades_per_day, 7);
  log::LogCapture logs;
  set_account(g(), 999);
  // An unreadable row of the account's own leads to the built-in defaults, not to the global limit
  // of 5, and is logged once. The account is still switched.
  EXPECT_EQ(g().discipline.rules, DisciplineRules{});
  EXPECT_EQ(logs.lines_for(log::kDiscipline).size(), 1u);
  EXPECT_EQ(g().discipline.account, 999);
}

}  // namespace
