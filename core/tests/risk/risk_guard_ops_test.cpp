/*
 * Follows the state of the guard as MT5 updates arrive: equity heartbeats create, lock and unlock
 * the account state, and feeds of positions, deals, orders and prices refill the mirrors. The
 * account tests send heartbeats with chosen equities and broker times, then check the returned
 * status, the state in memory and the row in the store. Restarts and a blocked database show that
 * a lock outlives the process. The feed tests check what is replaced, merged or pruned, and which
 * manual actions reach the journal.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>

#include "risk/guard_fixture.hpp"
#include "mt5_bridge_core/base/log.hpp"
#include "mt5_bridge_core/risk/pre_trade.hpp"
#include "mt5_bridge_core/risk/risk_guard_ops.hpp"
#include "mt5_bridge_core/risk/rule_changes.hpp"

using namespace mt5_bridge_core;
using namespace mt5_bridge_core::testing;

namespace {

// Sets an account and its limits but sends no heartbeat, so each test starts without a runtime
// state. Equity 10'000 in the first heartbeat becomes both the peak and the start of the day.
class AccountStateTest : public GuardTest {
 protected:
  void SetUp() override {
    set_account(g(), kLogin);
    RiskRules r;
    r.daily_loss_limit_usd = 500;
    r.max_loss_limit_usd = 1000;
    r.auto_flatten_on_breach = true;
    stage_risk_rules(g(), r, clock_->now_utc());
  }

  // Reads through a connection of its own, so it sees what was really written to the store and not
  // what the guard holds in memory. Without a row for the login the result is empty.
  std::optional<RiskRuntimeState> stored_state(int64_t login = kLogin) {
    auto conn = open_store();
    auto s = load_runtime_state(conn, login);
    EXPECT_TRUE(s) << s.error();
    return *s;
  }

  const int64_t t0_ = kDay0 + 10 * 3600;  // broker time, 10:00 of day 0
};

TEST_F(AccountStateTest, FirstUpdateOfAnAccountCreatesItsStateAndRow) {
  auto out = heartbeat(10'000, t0_);
  EXPECT_FALSE(out.flatten_now);
  EXPECT_FALSE(out.status.is_locked);
  EXPECT_EQ(out.status.daily_loss_used, 0.0);
  EXPECT_EQ(out.status.daily_loss_limit, 500.0);
  EXPECT_EQ(out.status.max_loss_limit, 1000.0);
  EXPECT_FALSE(out.status.lock_reason);
  EXPECT_FALSE(out.status.paused_until);

  // 19786 is the broker day: t0_ divided by 86400, rounded down. Day-start equity and peak equity
  // both begin at the first equity seen.
  RiskRuntimeState want{kLogin, 19786, 10'000, 10'000, false, false, std::nullopt, std::nullopt};
  EXPECT_EQ(g().runtime_state, want);
  EXPECT_EQ(stored_state(), want);
  EXPECT_EQ(g().last_equity, 10'000);
}

TEST_F(AccountStateTest, DailyLossEqualToTheLimitLocksForTheDayAndFlattensOnce) {
  heartbeat(10'000, t0_);
  // A loss of 499.99, one cent short of the limit.
  auto near = heartbeat(9'500.01, t0_ + 60);
  EXPECT_FALSE(near.status.is_locked);

  auto hit = heartbeat(9'500, t0_ + 120);
  EXPECT_TRUE(hit.status.is_locked);
  EXPECT_FALSE(hit.status.permanent_lock);
  EXPECT_EQ(hit.status.lock_reason, "Daily loss limit breached: $500.00 / $500.00");
  EXPECT_EQ(hit.status.daily_loss_used, 500.0);
  EXPECT_TRUE(hit.flatten_now);

  // Locked already: neither a new reason nor a second flatten.
  auto deeper = heartbeat(9'300, t0_ + 180);
  EXPECT_TRUE(deeper.status.is_locked);
  EXPECT_EQ(deeper.status.lock_reason, "Daily loss limit breached: $500.00 / $500.00");
  EXPECT_FALSE(deeper.flatten_now);
  // The day of the lock is stored with it; when a later broker day lifts the lock, this field is
  // cleared too.
  EXPECT_EQ(stored_state()->lock_day_key, 19786);

  EXPECT_EQ(ensure_ready_and_unlocked(g()).error(), "Daily loss limit breached: $500.00 / $500.00");
}

TEST_F(AccountStateTest, LimitsOfZeroOrBelowNeverLock) {
  RiskRules off;
  off.daily_loss_limit_usd = 0;
  off.max_loss_limit_usd = -5;
  apply_risk_rules(g(), off);
  heartbeat(10'000, t0_);
  // A loss of 9000 would break any real limit, so staying unlocked shows that both rules are off.
  auto out = heartbeat(1'000, t0_ + 60);
  EXPECT_FALSE(out.status.is_locked);
  auto limits = current_risk_limits(g());
  ASSERT_TRUE(limits);
  EXPECT_EQ(limits->max_loss_limit, 0.0);  // a negative limit is sent as 0
  EXPECT_EQ(limits->daily_loss_limit, 0.0);
  EXPECT_EQ(out.status.max_loss_limit, -5.0);  // the status shows the rule as stored
}

TEST_F(AccountStateTest, NewLockWithoutAutoFlattenDoesNotFlatten) {
  RiskRules r = g().rules;
  r.auto_flatten_on_breach = false;
  apply_risk_rules(g(), r);
  heartbeat(10'000, t0_);
  // A loss of 1000 reaches both limits at once; the lock must still come, just without the order
  // to flatten.
  auto out = heartbeat(9'000, t0_ + 60);
  EXPECT_TRUE(out.status.is_locked);
  EXPECT_FALSE(out.flatten_now);
}

// The loss of 1100 is over the daily 500 and the overall 1000. The permanent lock has to win,
// because a daily one would be lifted on the next broker day.
TEST_F(AccountStateTest, BothLimitsBreachedGiveTheMaxDrawdownLock) {
  heartbeat(10'000, t0_);
  auto out = heartbeat(8'900, t0_ + 60);
  EXPECT_TRUE(out.status.is_locked);
  EXPECT_TRUE(out.status.permanent_lock);
  EXPECT_EQ(out.status.lock_reason, "Max drawdown breached: $1100.00 / $1000.00");
  EXPECT_TRUE(out.flatten_now);
  auto limits = current_risk_limits(g());
  ASSERT_TRUE(limits);
  EXPECT_TRUE(limits->locked);
  EXPECT_TRUE(limits->permanent_lock);
}

TEST_F(AccountStateTest, DailyLockEndsOnTheNextBrokerDayWhileTheDrawdownLockStays) {
  heartbeat(10'000, t0_);
  // 600 down is over the daily limit but within the drawdown limit, so this lock lasts for the
  // day.
  heartbeat(9'400, t0_ + 60);
  ASSERT_TRUE(g().runtime_state->is_locked);

  // A smaller day (clock set back) changes nothing.
  auto back = heartbeat(9'400, t0_ - 86400);
  EXPECT_TRUE(back.status.is_locked);
  EXPECT_EQ(g().runtime_state->broker_day_key, 19786);

  // The new day starts from 9'450, while the peak stays at 10'000; otherwise each new day would
  // forgive the earlier drawdown.
  auto next = heartbeat(9'450, t0_ + 86400);
  EXPECT_FALSE(next.status.is_locked);
  EXPECT_FALSE(next.status.lock_reason);
  EXPECT_EQ(g().runtime_state->day_start_equity, 9'450);
  EXPECT_EQ(g().runtime_state->broker_day_key, 19787);
  EXPECT_EQ(g().runtime_state->peak_equity, 10'000);
  EXPECT_FALSE(g().runtime_state->lock_day_key);

  // A drawdown of 1000 from the peak locks for good.
  auto dd = heartbeat(9'000, t0_ + 86400 + 60);
  EXPECT_TRUE(dd.status.permanent_lock);
  auto later = heartbeat(9'100, t0_ + 2 * 86400);
  EXPECT_TRUE(later.status.is_locked);
  EXPECT_TRUE(later.status.permanent_lock);
  EXPECT_EQ(later.status.lock_reason, "Max drawdown breached: $1000.00 / $1000.00");
  // The day start moves on even while the permanent lock holds.
  EXPECT_EQ(g().runtime_state->day_start_equity, 9'100);
}

TEST_F(AccountStateTest, NegativeServerTimesFallOnTheEarlierDay) {
  // Division that truncates towards zero would give day 0 here.
  heartbeat(10'000, -1);
  EXPECT_EQ(g().runtime_state->broker_day_key, -1);
}

// After the restart 9'500 is just 500 below the old peak, which would not cause a drawdown lock by
// itself. The lock must therefore come from the stored row, and since it is not new, nothing is
// flattened again.
TEST_F(AccountStateTest, TheLocksSurviveARestart) {
  heartbeat(10'000, t0_);
  heartbeat(8'900, t0_ + 60);
  restart();
  EXPECT_FALSE(g().runtime_state);
  set_account(g(), kLogin);
  auto out = heartbeat(9'500, t0_ + 86400);
  EXPECT_TRUE(out.status.is_locked);
  EXPECT_TRUE(out.status.permanent_lock);
  EXPECT_EQ(out.status.lock_reason, "Max drawdown breached: $1100.00 / $1000.00");
  EXPECT_FALSE(out.flatten_now);
}

// The refusals are checked from the first to the last: no state, no lock, open positions, same
// broker day. While the position is open the day is wrong too, and the position is what gets
// reported.
TEST_F(AccountStateTest, ResetOfTheDrawdownLockRefusesInOrderThenRebases) {
  EXPECT_EQ(reset_max_drawdown_lock_impl(g()).error(), "Risk Guard is waiting for the first account update from MT5");
  heartbeat(10'000, t0_);
  EXPECT_EQ(reset_max_drawdown_lock_impl(g()).error(), "There is no max-drawdown lock to reset");
  heartbeat(8'900, t0_ + 60);
  update_positions(g(), {position(1, "EURUSD", Side::Buy, 0.1, 1.1, 1.09)});
  EXPECT_EQ(reset_max_drawdown_lock_impl(g()).error(), "Close all open positions before resetting the max-drawdown lock");
  update_positions(g(), {});
  EXPECT_EQ(reset_max_drawdown_lock_impl(g()).error(), "A max-drawdown lock can only be reset from the next broker day");
  EXPECT_TRUE(g().runtime_state->is_locked);

  // The reset uses the equity of the latest heartbeat, so 8'800 becomes the new base, not the
  // 8'900 at which the account was locked.
  heartbeat(8'800, t0_ + 86400);
  log::LogCapture logs;
  ASSERT_TRUE(reset_max_drawdown_lock_impl(g()));
  EXPECT_TRUE(logs.contains(log::kRiskGuard, log::Level::Warn, "max-drawdown lock reset on login 777 at equity 8800.00"));
  // Peak and day start both equal the current equity, and lock, reason and lock day are gone, in
  // memory as in the store.
  RiskRuntimeState want{kLogin, 19787, 8'800, 8'800, false, false, std::nullopt, std::nullopt};
  EXPECT_EQ(g().runtime_state, want);
  EXPECT_EQ(stored_state(), want);
  // The re-based peak: a small further loss no longer locks.
  EXPECT_FALSE(heartbeat(8'700, t0_ + 86400 + 60).status.is_locked);
}

// When the stored state can't be read, the guard must not create a fresh one: that would start
// with the peak at 9'000 and lose the lock. It stays without a state, and the gate refuses orders
// until a read succeeds.
TEST_F(AccountStateTest, AFailedStateReadFailsClosedAndKeepsTheStoredLock) {
  heartbeat(10'000, t0_);
  heartbeat(8'900, t0_ + 60);
  restart(std::chrono::milliseconds(20));
  set_account(g(), kLogin);

  // Another connection holds the file so that the read fails.
  auto other = open_store();
  ASSERT_TRUE(other.execute_batch("BEGIN EXCLUSIVE;"));
  log::LogCapture logs;
  auto out = heartbeat(9'000, t0_ + 86400);
  // The status shows no lock because nothing is known yet; trading is held back by the waiting
  // refusal of the gate, checked further down.
  EXPECT_FALSE(out.status.is_locked);
  EXPECT_FALSE(out.status.permanent_lock);
  EXPECT_EQ(out.status.daily_loss_used, 0.0);
  EXPECT_EQ(out.status.max_loss_used, 0.0);
  EXPECT_FALSE(out.flatten_now);
  EXPECT_FALSE(g().runtime_state);
  EXPECT_FALSE(current_risk_limits(g()));
  auto lines = logs.lines_for(log::kRiskGuard);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::Warn);
  // Finding the text at position 0 tests the beginning of the message, as the rest is the wording
  // of SQLite.
  EXPECT_EQ(lines[0].message.rfind("failed to load risk runtime state: sqlite error: ", 0), 0u) << lines[0].message;
  EXPECT_EQ(pre_trade_gate(g(), order("EURUSD", Side::Buy, 0.1, 1.09), clock_->now_utc()).error(),
            "Risk Guard is waiting for the first account update from MT5");

  // The next heartbeat reads the stored lock again.
  ASSERT_TRUE(other.execute_batch("COMMIT;"));
  // At 9'000 the stored peak gives a drawdown of 1000, enough for a new lock with a flatten. No
  // flatten means that the stored lock was recognised as an old one.
  auto again = heartbeat(9'000, t0_ + 86400 + 1);
  EXPECT_TRUE(again.status.is_locked);
  EXPECT_TRUE(again.status.permanent_lock);
  EXPECT_FALSE(again.flatten_now);
}

TEST_F(AccountStateTest, SwitchingAccountsLoadsTheOtherAccountsRow) {
  heartbeat(10'000, t0_);
  heartbeat(9'400, t0_ + 60);
  set_account(g(), 888);
  auto other = heartbeat(5'000, t0_ + 120, 888);
  EXPECT_FALSE(other.status.is_locked);
  EXPECT_EQ(g().runtime_state->account_login, 888);
  set_account(g(), kLogin);
  // A state created anew at 9'400 would be unlocked, so the lock shows that the row of the first
  // account was loaded again.
  auto back = heartbeat(9'400, t0_ + 180);
  EXPECT_TRUE(back.status.is_locked);
  EXPECT_EQ(current_risk_limits(g())->account_login, kLogin);
}

TEST_F(AccountStateTest, LossStreakPauseWindowAndCount) {
  RiskRules r = g().rules;
  r.loss_streak_limit = 2;
  r.loss_streak_pause_minutes = 30;
  apply_risk_rules(g(), r);

  // Before the history is loaded nothing is reported.
  auto before = heartbeat(10'000, t0_);
  EXPECT_EQ(before.status.loss_streak, 0);
  EXPECT_FALSE(before.status.paused_until);

  // Two losing positions; the pause runs from the later one, so it ends at t0_ - 300 + 1800, which
  // is 25 minutes after t0_.
  ingest_history(g(), {deal(1, 11, -20, t0_ - 600), deal(2, 12, -30, t0_ - 300)});
  auto paused = heartbeat(10'000, t0_);
  EXPECT_EQ(paused.status.loss_streak, 2);
  EXPECT_EQ(paused.status.paused_until, t0_ - 300 + 1800);
  // The end itself is no longer paused.
  auto over = heartbeat(10'000, t0_ - 300 + 1800);
  EXPECT_FALSE(over.status.paused_until);
  EXPECT_EQ(over.status.loss_streak, 2);

  // The streak is reported whatever the limit.
  r.loss_streak_limit = 0;
  apply_risk_rules(g(), r);
  // A limit of 0 switches off the pause but not the count.
  auto no_limit = heartbeat(10'000, t0_);
  EXPECT_EQ(no_limit.status.loss_streak, 2);
  EXPECT_FALSE(no_limit.status.paused_until);
}

// The minutes times 60 do not fit into int64_t. A wrapped product could put the end into the past
// and lift the pause, so the end is held at the largest value.
TEST_F(AccountStateTest, AHugePauseSaturatesInsteadOfWrapping) {
  RiskRules r = g().rules;
  r.loss_streak_limit = 1;
  r.loss_streak_pause_minutes = std::numeric_limits<int64_t>::max();
  apply_risk_rules(g(), r);
  ingest_history(g(), {deal(1, 11, -20, t0_ - 600)});
  auto out = heartbeat(10'000, t0_);
  EXPECT_EQ(out.status.paused_until, std::numeric_limits<int64_t>::max());
  // No calendar date for the end, and the minutes stay positive.
  const int64_t minutes = (std::numeric_limits<int64_t>::max() - t0_ + 59) / 60;
  EXPECT_EQ(pre_trade_gate(g(), order("EURUSD", Side::Buy, 0.1, 1.09), clock_->now_utc()).error(),
            fmt::format("1 losing trades in a row: new trades are paused until  broker time ({} min). Step away and "
                        "reset",
                        minutes));
}

// No account is set here; tests that depend on one set it themselves or send a heartbeat.
class FeedTest : public GuardTest {};

// update_positions returns true when a stored ticket has disappeared or lost volume compared with
// the previous list.
TEST_F(FeedTest, ShrinkingAndClosingPositionsAreReported) {
  EXPECT_FALSE(update_positions(g(), {}));
  EXPECT_FALSE(update_positions(g(), {position(1, "EURUSD", Side::Buy, 1.0, 1.1, 1.09)}));
  // New tickets and grown volumes do not count.
  EXPECT_FALSE(update_positions(g(), {position(1, "EURUSD", Side::Buy, 1.5, 1.1, 1.09),
                                      position(2, "EURUSD", Side::Sell, 1.0, 1.1, 1.11)}));
  // A difference of 1e-9 is floating-point noise and not a partial close.
  EXPECT_FALSE(update_positions(g(), {position(1, "EURUSD", Side::Buy, 1.5 - 1e-9, 1.1, 1.09),
                                      position(2, "EURUSD", Side::Sell, 1.0, 1.1, 1.11)}));
  EXPECT_TRUE(update_positions(g(), {position(1, "EURUSD", Side::Buy, 1.2, 1.1, 1.09),
                                     position(2, "EURUSD", Side::Sell, 1.0, 1.1, 1.11)}));
  EXPECT_TRUE(update_positions(g(), {position(2, "EURUSD", Side::Sell, 1.0, 1.1, 1.11)}));
  EXPECT_TRUE(update_positions(g(), {}));
  EXPECT_TRUE(g().positions.empty());
}

TEST_F(FeedTest, ADuplicateTicketIsJudgedByItsLastOccurrence) {
  // A stop-loss of 0.0 means none, so it does not yet fix the initial stop-loss of the plan.
  update_positions(g(), {position(1, "EURUSD", Side::Buy, 1.0, 1.1, 0.0)});
  // Last occurrence smaller: a shrink, and the map keeps that one.
  EXPECT_TRUE(update_positions(g(), {position(1, "EURUSD", Side::Buy, 1.0, 1.1, 1.09),
                                     position(1, "EURUSD", Side::Buy, 0.5, 1.1, 1.08)}));
  EXPECT_EQ(g().positions.at(1).volume, 0.5);
  // Plans saw every item in order: the first positive stop-loss wins.
  EXPECT_EQ(g().discipline.plans.at(1).initial_sl, 1.09);
  // Last occurrence as large as the stored one: no shrink.
  EXPECT_FALSE(update_positions(g(), {position(1, "EURUSD", Side::Buy, 0.1, 1.1, 1.09),
                                      position(1, "EURUSD", Side::Buy, 0.5, 1.1, 1.09)}));
}

TEST_F(FeedTest, HistoryKeepsFourDaysBeforeTheNewestClose) {
  const int64_t newest = kDay0 + 5 * 86400;
  // 345'600 seconds are four days. Deal 1 will lie exactly on the edge and stay; deal 2 is one
  // second older and will go once deal 3 moves the newest close forward.
  ingest_history(g(), {deal(1, 1, 5, newest - 345'600), deal(2, 2, 5, newest - 345'601)});
  EXPECT_TRUE(g().history_loaded);
  EXPECT_EQ(g().deals.size(), 2u);  // the newest so far is deal 1
  ingest_history(g(), {deal(3, 3, 5, newest)});
  EXPECT_EQ(g().deals.size(), 2u);
  EXPECT_TRUE(g().deals.count(1));
  EXPECT_FALSE(g().deals.count(2));
  // A deal of the same ticket replaces the stored one.
  ingest_history(g(), {deal(3, 3, -7, newest)});
  EXPECT_EQ(g().deals.at(3).net_profit, -7);
}

TEST_F(FeedTest, EmptyHistoryStillMarksItLoadedAndAccountSwitchClearsIt) {
  set_account(g(), kLogin);
  ingest_history(g(), {deal(1, 1, 5, kDay0)});
  // Both fields are set to the values of an answered request, so that the next call visibly resets
  // them.
  g().history_refresh_needed = false;
  g().last_history_request_at = kDay0;
  set_account(g(), kLogin);  // same account: deals kept, history asked again
  EXPECT_TRUE(g().history_loaded);
  EXPECT_EQ(g().deals.size(), 1u);
  EXPECT_TRUE(g().history_refresh_needed);
  EXPECT_FALSE(g().last_history_request_at);
  set_account(g(), 888);
  EXPECT_FALSE(g().history_loaded);
  EXPECT_TRUE(g().deals.empty());
  // An account without recent trades must count as loaded too, or its orders would be held back
  // while a streak or daily trade limit is set.
  ingest_history(g(), {});
  EXPECT_TRUE(g().history_loaded);
}

// Prices and specs are replaced per symbol, while pending orders and calendar events are replaced
// as whole lists: order 5 vanishes because the second list lacks it.
TEST_F(FeedTest, MirrorsReplaceTheirEntries) {
  update_price(g(), "EURUSD", 1.1, 1.2);
  update_price(g(), "EURUSD", 1.3, 1.4);
  EXPECT_EQ(g().prices.at("EURUSD"), (BidAsk{1.3, 1.4}));
  insert_symbol_spec(g(), "EURUSD", SymbolSpec{0.00001, 1.0, TradeMode::Full, true});
  insert_symbol_spec(g(), "EURUSD", SymbolSpec{0.00001, 2.0, TradeMode::CloseOnly, false});
  EXPECT_EQ(g().symbol_specs.at("EURUSD").tick_value, 2.0);
  update_pending_orders(g(), {pending_order(5, "EURUSD", Side::Buy, 1, 1.1, 1.0)});
  update_pending_orders(g(), {pending_order(6, "EURUSD", Side::Buy, 1, 1.1, 1.0)});
  EXPECT_EQ(g().pending_orders.size(), 1u);
  EXPECT_TRUE(g().pending_orders.count(6));
  set_calendar_events(g(), {NewsEvent{"USD", "NFP", kDay0}});
  set_calendar_events(g(), {});
  EXPECT_TRUE(g().news_events.empty());
}

struct JournalRow {
  int64_t at, account_login, ticket;
  std::string kind;
  double sl, tp, volume;
  std::optional<std::string> reason;
  // Lets the whole lists of rows be compared in one expectation.
  bool operator==(const JournalRow&) const = default;
};

TEST_F(FeedTest, ManualTradeActionsAreJournalled) {
  // No heartbeat has come yet, so the login is journalled as 0; the entries after the heartbeat
  // carry the real one.
  record_trade_action(g(), commands::ClosePosition{"a", 11, 0.5, std::string("news")}, 100);
  record_trade_action(g(), commands::GetHistory{"b", 0, 0}, 101);
  heartbeat(10'000, kDay0 + 3600);
  record_trade_action(g(), modify(12, 1.05, 1.2), 102);
  record_trade_action(g(), commands::CloseAll{"c", std::nullopt}, 103);
  // Neither a new order nor the history request above leaves a row, as the three expected rows
  // show.
  record_trade_action(g(), order("EURUSD", Side::Buy, 1, 1.0), 104);

  auto conn = open_store();
  // Sorting by id gives the order of insertion, which the comparison relies on.
  auto st = conn.prepare("SELECT at, account_login, ticket, kind, sl, tp, volume, reason FROM trade_journal ORDER BY id");
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->bind({}));
  std::vector<JournalRow> rows;
  while (*st->step()) {
    auto r = st->row();
    rows.push_back({r.i64(0), r.i64(1), r.i64(2), r.text(3), r.f64(4), r.f64(5), r.f64(6), r.opt_text(7)});
  }
  // Fields that an action does not have are stored as 0, such as the ticket of close_all, while a
  // reason that was not given stays empty.
  std::vector<JournalRow> want{
      {100, 0, 11, "close", 0, 0, 0.5, "news"},
      {102, kLogin, 12, "modify", 1.05, 1.2, 0, std::nullopt},
      {103, kLogin, 0, "close_all", 0, 0, 0, std::nullopt},
  };
  EXPECT_EQ(rows, want);
}

}  // namespace
