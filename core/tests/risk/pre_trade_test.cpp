/*
 * Pins down which frontend commands the pre-trade gate lets through and the exact text of its
 * refusals. A fixture fills a guard with an account, an empty but loaded history, two symbol specs
 * and one price; the tests then bend that shared guard and pass commands through pre_trade_gate.
 * The large table runs its cases one after another on the same guard, so whatever a case changes
 * has to be put back before the next one. The later tests cover the news window, the loss streak
 * with its pause, and the number and clock formatting.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "risk/guard_fixture.hpp"
#include "mt5_bridge_core/risk/pre_trade.hpp"
#include "mt5_bridge_core/risk/risk_guard_ops.hpp"
#include "mt5_bridge_core/risk/risk_text.hpp"

using namespace mt5_bridge_core;
using namespace mt5_bridge_core::testing;

namespace {

constexpr int64_t kOffset = 7200;  // broker time runs two hours ahead of UTC

// Leaves the guard ready to trade at an equity of 10'000 under the default rules. The expected
// texts below depend on those defaults: 2% risk per trade, a required stop-loss, and no cap on
// total open risk.
class PreTradeTest : public GuardTest {
 protected:
  // The account is set before the heartbeat, and the heartbeat creates the runtime state; without
  // that state new orders are refused as waiting for MT5. The empty history is ingested because
  // even an empty one counts as loaded.
  void SetUp() override {
    set_account(g(), kLogin);
    heartbeat(10'000, now() + kOffset);
    ingest_history(g(), {});
    // With a tick size of 0.00001 and a tick value of 1.0, a move of 0.0050 on one lot is 500
    // ticks and costs 500, which is 5% of the equity. The percentages in the table follow from
    // this.
    insert_symbol_spec(g(), "EURUSD", SymbolSpec{0.00001, 1.0, TradeMode::Full, true});
    // GBPUSD has a spec but gets no price, which the cases about a missing tick rely on.
    insert_symbol_spec(g(), "GBPUSD", SymbolSpec{0.00001, 1.0, TradeMode::Full, true});
    // Market buys are measured from the ask, so a stop-loss at 1.0952 lies 0.0050 away from
    // 1.1002.
    update_price(g(), "EURUSD", 1.1000, 1.1002);
  }
  int64_t now() const { return clock_->now_utc(); }
  // Hands the gate UTC time, not broker time; the loss-streak pause is worked out in broker time
  // by way of broker_offset_secs.
  Status gate(const FrontendToBridgeCommand& c) { return pre_trade_gate(g(), c, now()); }
};

// One row of the table: setup changes the prepared guard, then command goes through the gate. A
// refusal is compared as a whole string, so any rewording of a message has to be made here too.
struct GateCase {
  const char* name;
  std::function<void(RiskGuard&)> setup;
  FrontendToBridgeCommand command;
  std::optional<std::string> refusal;  // none: the command may go
};

// Needs an existing runtime state, since it writes through it. With no reason given, the gate
// falls back to a general text.
void locked(RiskGuard& g, std::optional<std::string> reason) {
  g.runtime_state->is_locked = true;
  g.runtime_state->lock_reason = std::move(reason);
}

// Changes just the mode and the session of the existing spec, so tick size and tick value stay
// valid for the risk sums.
void spec_mode(RiskGuard& g, TradeMode mode, bool open) {
  g.symbol_specs["EURUSD"].trade_mode = mode;
  g.symbol_specs["EURUSD"].session_open = open;
}

// Writes to the map directly instead of calling update_positions, so no discipline plan is
// recorded for the ticket.
void with_position(RiskGuard& g, PositionItem p) { g.positions[p.ticket] = std::move(p); }

// Several cases break two rules at once, and the text they expect fixes which check comes first. A
// sell on a closed buy-only symbol is refused for its side, not its session, and an unknown
// position is reported even before the first account update.
TEST_F(PreTradeTest, EveryRefusalAndPassInStepOrder) {
  const auto buy = order("EURUSD", Side::Buy, 0.1, 1.0950);
  const auto sell = order("EURUSD", Side::Sell, 0.1, 1.1050);
  // One lot from 1.1000 to 1.0950 already risks 500, or 5%, which is above the 2% limit.
  // Tightening its stop-loss to 1.0960 still leaves 4% at risk and yet passes, so a change that
  // lowers the risk is not held to the limit.
  const auto pos = position(7, "EURUSD", Side::Buy, 1.0, 1.1000, 1.0950, 0.0, kDay0);
  const auto nothing = [](RiskGuard&) {};
  // No pending order 5 exists unless a case adds it. The waiting and locked cases leave it out, so
  // their texts show that both checks run before the order is looked up.
  const FrontendToBridgeCommand modify_order = commands::ModifyOrder{"m", 5, 1.0990, 1.0940, 0.0};

  // The cases for a locked account show what stays possible: closing, cancelling, tightening a
  // stop-loss and subscribing pass, while new orders and order changes are refused with the lock
  // reason.
  const std::vector<GateCase> cases = {
      {"a plain market buy passes", nothing, buy, std::nullopt},
      {"no account update yet", [](RiskGuard& g) { g.runtime_state.reset(); }, buy,
       "Risk Guard is waiting for the first account update from MT5"},
      {"order change before the first account update", [](RiskGuard& g) { g.runtime_state.reset(); }, modify_order,
       "Risk Guard is waiting for the first account update from MT5"},
      {"locked with its reason", [](RiskGuard& g) { locked(g, "Daily loss limit breached: $500.00 / $500.00"); }, buy,
       "Daily loss limit breached: $500.00 / $500.00"},
      {"locked without a reason", [](RiskGuard& g) { locked(g, std::nullopt); }, buy, "Trading locked by Risk Guard"},
      {"order change while locked", [](RiskGuard& g) { locked(g, "Max drawdown breached: $1.00 / $1.00"); },
       modify_order, "Max drawdown breached: $1.00 / $1.00"},
      {"closing while locked", [&](RiskGuard& g) { locked(g, std::nullopt); with_position(g, pos); },
       commands::ClosePosition{"c", 7, 1.0, std::nullopt}, std::nullopt},
      {"closing all while locked", [&](RiskGuard& g) { locked(g, std::nullopt); with_position(g, pos); },
       commands::CloseAll{"c", std::nullopt}, std::nullopt},
      {"cancelling while locked", [](RiskGuard& g) { locked(g, std::nullopt); }, commands::CancelOrder{"c", 5},
       std::nullopt},
      {"tightening a stop-loss while locked", [&](RiskGuard& g) { locked(g, std::nullopt); with_position(g, pos); },
       modify(7, 1.0960), std::nullopt},
      {"sell-only symbol refuses a buy while open", [](RiskGuard& g) { spec_mode(g, TradeMode::ShortOnly, true); },
       buy, "EURUSD: The broker allows only sell orders on this symbol"},
      {"sell-only symbol takes a sell", [](RiskGuard& g) { spec_mode(g, TradeMode::ShortOnly, true); }, sell,
       std::nullopt},
      {"buy-only symbol: side before session", [](RiskGuard& g) { spec_mode(g, TradeMode::LongOnly, false); }, sell,
       "EURUSD: The broker allows only buy orders on this symbol"},
      {"buy-only symbol, closed market", [](RiskGuard& g) { spec_mode(g, TradeMode::LongOnly, false); }, buy,
       "EURUSD: Market closed"},
      {"full symbol, closed market", [](RiskGuard& g) { spec_mode(g, TradeMode::Full, false); }, sell,
       "EURUSD: Market closed"},
      {"close-only symbol", [](RiskGuard& g) { spec_mode(g, TradeMode::CloseOnly, true); }, buy,
       "EURUSD: Close-only: the broker allows closing positions but no new orders"},
      {"disabled symbol", [](RiskGuard& g) { spec_mode(g, TradeMode::Disabled, true); }, sell,
       "EURUSD: Trading is disabled for this symbol by the broker"},
      {"no spec and no risk limit passes",
       [](RiskGuard& g) { g.symbol_specs.clear(); g.rules.max_risk_per_trade_pct = 0; }, buy, std::nullopt},
      {"no spec while the risk is limited", [](RiskGuard& g) { g.symbol_specs.clear(); }, buy,
       "Symbol specification for EURUSD is not loaded; cannot validate risk"},
      {"streak limit set, history not loaded",
       [](RiskGuard& g) { g.rules.loss_streak_limit = 1; g.history_loaded = false; }, buy,
       "Risk Guard is loading your recent trades from MT5; try again in a moment"},
      {"no streak limit, history not loaded", [](RiskGuard& g) { g.history_loaded = false; }, buy, std::nullopt},
      {"daily trade limit, history not loaded",
       [](RiskGuard& g) { g.discipline.rules.max_trades_per_day = 5; g.history_loaded = false; }, buy,
       "Risk Guard is loading your recent trades from MT5; try again in a moment"},
      {"averaging down a losing buy",
       [](RiskGuard& g) {
         g.rules.block_averaging_down = true;
         auto p = position(42, "EURUSD", Side::Buy, 0.1, 1.1050, 1.0900);
         // The loss is taken from the reported profit, not worked out from the prices, so it has
         // to be set by hand.
         p.profit = -5;
         with_position(g, p);
       },
       buy, "Adding to a losing buy on EURUSD (#42) is blocked: no averaging down"},
      {"adding to a buy whose profit and swap net to zero",
       [](RiskGuard& g) {
         g.rules.block_averaging_down = true;
         auto p = position(42, "EURUSD", Side::Buy, 0.1, 1.1050, 1.0900);
         p.profit = -5;
         // Swap counts towards the result: -5 + 5 = 0, and zero is not a loss, so the buy may be
         // added.
         p.swap = 5;
         with_position(g, p);
       },
       buy, std::nullopt},
      {"a losing position of the other side",
       [](RiskGuard& g) {
         g.rules.block_averaging_down = true;
         // The position loses money, but it is a sell; adding a buy does not average it down.
         auto p = position(42, "EURUSD", Side::Sell, 0.1, 1.0950, 1.1100);
         p.profit = -5;
         with_position(g, p);
       },
       buy, std::nullopt},
      {"market order without a tick, risk limited", nothing, order("GBPUSD", Side::Buy, 0.1, 1.2500),
       "No live price for GBPUSD yet; cannot validate risk"},
      {"market order without a tick, only the cap on",
       [](RiskGuard& g) { g.rules.max_risk_per_trade_pct = 0; g.rules.max_open_risk_pct = 5; },
       order("GBPUSD", Side::Buy, 0.1, 1.2500), "No live price for GBPUSD yet; cannot validate risk"},
      {"limit order uses its own price", nothing,
       order("GBPUSD", Side::Buy, 0.1, 1.2450, OrderAction::Limit, 1.2500), std::nullopt},
      {"no stop-loss", nothing, order("EURUSD", Side::Buy, 0.1, 0.0), "Risk Guard requires a stop-loss on every trade"},
      {"risk of the trade over the limit", nothing, order("EURUSD", Side::Buy, 10, 1.0952),
       "Trade risk 50.00% exceeds max allowed 2.00%"},
      {"cap without a stop-loss",
       [](RiskGuard& g) { g.rules.require_stop_loss = false; g.rules.max_open_risk_pct = 5; },
       order("EURUSD", Side::Buy, 0.1, 0.0), "The total open risk cap needs a stop-loss on every trade"},
      {"cap with an open position lacking a stop-loss",
       [](RiskGuard& g) {
         // The new buy alone risks about 52, or 0.52%, well under the 5% cap. The refusal comes
         // from position 9, whose risk has no bound without a stop-loss.
         g.rules.max_open_risk_pct = 5;
         with_position(g, position(9, "EURUSD", Side::Buy, 0.1, 1.1, 0.0));
       },
       buy, "Position #9 (EURUSD) has no stop-loss, so total open risk can't be measured. Add one first"},
      {"cap over its limit",
       [](RiskGuard& g) {
         // The new order alone risks 5%, which would break the 2% limit per trade, so that limit
         // is off and the text of the cap shows. The sum is 500 + 500 = 1000, or 10% of 10'000.
         g.rules.max_risk_per_trade_pct = 0;
         g.rules.max_open_risk_pct = 1;
         with_position(g, position(9, "EURUSD", Side::Buy, 1.0, 1.1, 1.0950));  // 500 at risk
       },
       order("EURUSD", Side::Buy, 1.0, 1.0952),  // 500 more
       "Total open risk would be 10.00% of equity (max 1.00%). Close or tighten a trade first"},
      {"unknown position", nothing, modify(99, 1.09), "Unknown position #99"},
      {"unknown position before the first account update", [](RiskGuard& g) { g.runtime_state.reset(); },
       modify(99, 1.09), "Unknown position #99"},
      {"stop-loss removed while required", [&](RiskGuard& g) { with_position(g, pos); }, modify(7, 0.0),
       "Risk Guard blocks removing the stop-loss"},
      {"stop-loss removed under the cap",
       [&](RiskGuard& g) { g.rules.require_stop_loss = false; g.rules.max_open_risk_pct = 5; with_position(g, pos); },
       modify(7, 0.0), "The total open risk cap needs a stop-loss on every trade"},
      {"stop-loss removed with both rules off",
       [&](RiskGuard& g) { g.rules.require_stop_loss = false; with_position(g, pos); }, modify(7, 0.0), std::nullopt},
      {"no stop-loss to remove", [&](RiskGuard& g) { with_position(g, position(7, "EURUSD", Side::Buy, 1, 1.1, 0)); },
       modify(7, 0.0), std::nullopt},
      {"tightening a buy's stop-loss", [&](RiskGuard& g) { with_position(g, pos); }, modify(7, 1.0960), std::nullopt},
      {"a first stop-loss is no widening",
       [&](RiskGuard& g) { with_position(g, position(7, "EURUSD", Side::Buy, 1, 1.1, 0)); }, modify(7, 1.0),
       std::nullopt},
      {"widening within the limit",
       [&](RiskGuard& g) { auto p = pos; p.sl = 1.0960; p.volume = 0.1; with_position(g, p); }, modify(7, 1.0950),
       std::nullopt},
      {"widening beyond the risk per trade", [&](RiskGuard& g) { with_position(g, pos); }, modify(7, 1.0845),
       "Widening SL to 1.0845 puts 15.50% at risk (max 2.00%)"},
      {"widening to a whole price", [&](RiskGuard& g) { with_position(g, pos); }, modify(7, 1.0),
       "Widening SL to 1 puts 100.00% at risk (max 2.00%)"},
      {"widening without a spec", [&](RiskGuard& g) { g.symbol_specs.clear(); with_position(g, pos); },
       modify(7, 1.0900), "Symbol specification for EURUSD is not loaded; cannot validate risk"},
      {"widening with both limits off",
       [&](RiskGuard& g) { g.symbol_specs.clear(); g.rules.max_risk_per_trade_pct = 0; with_position(g, pos); },
       modify(7, 1.0), std::nullopt},
      {"widening over the cap, the position itself left out",
       [&](RiskGuard& g) {
         // The per-trade limit is off because the new stop-loss puts 5% at risk by itself. The
         // total is 500 for position 7 at its new stop-loss plus 1000 for position 8, so 1500 or
         // 15%; counting the old 100 of position 7 as well would give 16%.
         g.rules.max_risk_per_trade_pct = 0;
         g.rules.max_open_risk_pct = 2;
         auto p = pos;
         p.sl = 1.0990;  // its old risk is replaced by the new one
         with_position(g, p);
         with_position(g, position(8, "EURUSD", Side::Sell, 1.0, 1.1, 1.1100));  // 1000
       },
       modify(7, 1.0950), "Total open risk would be 15.00% of equity (max 2.00%). Close or tighten a trade first"},
      {"unknown pending order", nothing, modify_order, "Unknown pending order #5"},
      {"pending order changed within the limit",
       [](RiskGuard& g) { g.pending_orders[5] = pending_order(5, "EURUSD", Side::Buy, 0.1, 1.0990, 1.0900); },
       modify_order, std::nullopt},
      {"pending order changed beyond the limit",
       [](RiskGuard& g) { g.pending_orders[5] = pending_order(5, "EURUSD", Side::Buy, 10, 1.0990, 1.0900); },
       modify_order, "Trade risk 50.00% exceeds max allowed 2.00%"},
      {"pending order changed without a stop-loss under the cap",
       [](RiskGuard& g) {
         // The general stop-loss rule is switched off so that the refusal shows the text of the
         // cap. The stop-loss of the command (0.0) is what counts, not the stored 1.0900.
         g.rules.require_stop_loss = false;
         g.rules.max_open_risk_pct = 5;
         g.pending_orders[5] = pending_order(5, "EURUSD", Side::Buy, 0.1, 1.0990, 1.0900);
       },
       commands::ModifyOrder{"m", 5, 1.0990, 0.0, 0.0}, "The total open risk cap needs a stop-loss on every trade"},
      {"history request before anything is known",
       [](RiskGuard& g) { g.runtime_state.reset(); g.history_loaded = false; }, commands::GetHistory{"h", 0, 0},
       std::nullopt},
      {"subscription while locked", [](RiskGuard& g) { locked(g, std::nullopt); },
       commands::SubscribeSymbol{"EURUSD"}, std::nullopt},
      {"alert while waiting", [](RiskGuard& g) { g.runtime_state.reset(); }, commands::SetAlert{PriceAlert{}},
       std::nullopt},
  };

  // The guard is shared by all cases, so the fields that setups touch are saved before and put
  // back after. A new case that changes something else, such as prices or deals, needs that field
  // restored here as well.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto saved_rules = g().rules;
    auto saved_discipline = g().discipline.rules;
    auto saved_state = g().runtime_state;
    auto saved_specs = g().symbol_specs;
    c.setup(g());
    auto got = gate(c.command);
    if (c.refusal) {
      // A command that passes unexpectedly ends the whole test here, since there is no error to
      // read; a wrong text merely fails its case and the loop goes on.
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), *c.refusal);
    } else {
      EXPECT_TRUE(got.ok()) << got.error();
    }
    g().rules = saved_rules;
    g().discipline.rules = saved_discipline;
    g().runtime_state = saved_state;
    g().symbol_specs = saved_specs;
    // The fixture starts without positions and pending orders, so clearing them is enough to
    // restore them.
    g().positions.clear();
    g().pending_orders.clear();
    g().history_loaded = true;
  }
}

// Matching ignores case for currencies and symbols. Index symbols are tied to a currency by their
// prefix: US30.cash and spx500m react to usd, GER40 to EUR and jp225 to JPY. The text repeats the
// currency as the event spells it.
TEST_F(PreTradeTest, NewsWindowMatchesCurrenciesAndIndexPrefixes) {
  g().rules.news_filter_enabled = true;
  // Ten minutes are 600 seconds on both sides of the event, edges included: 600 and -600 block,
  // 601 and -601 do not.
  g().rules.news_buffer_minutes = 10;
  // Most of these symbols have neither spec nor price. With the risk limit on, the rows that
  // should pass would be refused for that reason instead.
  g().rules.max_risk_per_trade_pct = 0;
  struct Row {
    std::string currency;
    std::string symbol;
    int64_t seconds_away;
    bool blocked;
  };
  const std::vector<Row> rows = {
      {"usd", "EURUSD", 0, true},       {"usd", "US30.cash", 0, true},    {"usd", "spx500m", -60, true},
      {"usd", "GER40", 0, false},       {"EUR", "GER40", 0, true},        {"", "XAGJPY", 0, true},
      {"usd", "EURUSD", 600, true},     {"usd", "EURUSD", -600, true},    {"usd", "EURUSD", 601, false},
      {"usd", "EURUSD", -601, false},   {"JPY", "jp225", 0, true},        {"GBP", "EURUSD", 0, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.currency + " " + r.symbol + " " + std::to_string(r.seconds_away));
    // The CHF event is due right now but concerns none of the symbols. Standing first, it shows
    // that an event that does not match neither blocks nor ends the search. Event times are
    // relative to UTC now.
    set_calendar_events(g(), {NewsEvent{"CHF", "SNB", now()}, NewsEvent{r.currency, "NFP", now() + r.seconds_away}});
    auto got = gate(order(r.symbol, Side::Buy, 0.1, 1.0));
    if (r.blocked) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), "Blocked by high-impact news window: NFP (" + r.currency + ")");
    } else {
      EXPECT_TRUE(got.ok()) << got.error();
    }
  }
  // A buffer too large to multiply blocks every concerned event, not none.
  g().rules.news_buffer_minutes = std::numeric_limits<int64_t>::max();
  // For a current time of zero or more, the distance to this event does not fit into int64_t
  // either, so both the buffer and the distance are at their extremes and the result must still be
  // a block.
  set_calendar_events(g(), {NewsEvent{"USD", "FOMC", std::numeric_limits<int64_t>::min()}});
  EXPECT_EQ(gate(order("EURUSD", Side::Buy, 0.1, 1.0)).error(), "Blocked by high-impact news window: FOMC (USD)");
}

// The pause runs from the last loss, 10:00:30, to 11:00:30. The text cuts the seconds off the end
// time but rounds the remaining minutes up.
TEST_F(PreTradeTest, LossStreakPauseNamesItsEndAndMinutes) {
  g().rules.loss_streak_limit = 3;
  g().rules.loss_streak_pause_minutes = 60;
  g().rules.max_risk_per_trade_pct = 0;
  const int64_t ten = kDay0 + 10 * 3600;  // broker 10:00:00
  // Three separate positions lose, so the streak is three and reaches the limit.
  ingest_history(g(), {deal(1, 101, -10, ten - 900), deal(2, 102, -10, ten - 600), deal(3, 103, -10, ten + 30)});
  const auto buy = order("EURUSD", Side::Buy, 0.1, 1.09);

  // Broker time is UTC plus the offset, so this moves broker time and leaves the clock alone. From
  // 10:20:00 to 11:00:30 are 40.5 minutes, shown as 41.
  g().broker_offset_secs = ten + 20 * 60 - now();  // broker now 10:20:00
  EXPECT_EQ(gate(buy).error(),
            "3 losing trades in a row: new trades are paused until 11:00 broker time (41 min). Step away and reset");
  g().broker_offset_secs = ten + 3600 + 29 - now();  // one second before the end: at least a minute
  EXPECT_EQ(gate(buy).error(),
            "3 losing trades in a row: new trades are paused until 11:00 broker time (1 min). Step away and reset");
  // Exactly 11:00:30: the end no longer belongs to the pause.
  g().broker_offset_secs = ten + 3600 + 30 - now();
  EXPECT_TRUE(gate(buy).ok());
  // Without a known offset the UTC time stands in for broker time.
  g().broker_offset_secs.reset();
  // Read as broker time this is 10:01:00, inside the pause.
  clock_->set(ten + 60);
  EXPECT_FALSE(gate(buy).ok());
}

// Deals are grouped by position, and the groups are judged from the latest close backwards until a
// win or the start of the broker day.
TEST_F(PreTradeTest, LossStreakCountsTodaysLosingTradesInARow) {
  const int64_t noon = kDay0 + 12 * 3600;
  struct Row {
    const char* name;
    std::vector<ClosedDealItem> deals;
    LossStreak want;
  };
  // The last two arguments of deal() are costs already contained in the net result. With -1.00 net
  // and 0.30 of costs the price loss is 0.70, more than the costs, so it counts; with -0.50 net it
  // is 0.20 and does not. Parts of a position are summed and take the time of the last part: -10
  // and +15 make a win of 5 that closes after the loss of position 8 and ends the streak at 0.
  const std::vector<Row> rows = {
      {"no deals", {}, {0, std::nullopt}},
      {"a loss of yesterday does not count", {deal(1, 1, -10, kDay0 - 60)}, {0, std::nullopt}},
      {"a win ends the streak at the later loss",
       {deal(1, 1, -10, noon - 300), deal(2, 2, 5, noon - 200), deal(3, 3, -10, noon - 100)},
       {1, noon - 100}},
      {"costs alone neither count nor end it",
       {deal(1, 1, -10, noon - 300), deal(2, 2, -0.30, noon - 100, 0, -0.20, -0.10)},
       {1, noon - 300}},
      {"a price loss beyond the costs counts", {deal(1, 1, -1.00, noon - 100, 0, -0.20, -0.10)}, {1, noon - 100}},
      {"a price loss within the costs does not", {deal(1, 1, -0.50, noon - 100, 0, -0.20, -0.10)}, {0, std::nullopt}},
      {"less than a cent is no loss", {deal(1, 1, -0.005, noon - 100)}, {0, std::nullopt}},
      {"a position closed in parts is one trade",
       {deal(1, 7, -10, noon - 300), deal(2, 7, -5, noon - 100), deal(3, 8, -1, noon - 200)},
       {2, noon - 100}},
      {"parts that net to a win", {deal(1, 7, -10, noon - 300), deal(2, 7, 15, noon - 100), deal(3, 8, -1, noon - 200)},
       {0, std::nullopt}},
      {"deals without a position are trades of their own",
       {deal(1, 0, -10, noon - 300), deal(2, 0, -5, noon - 100)},
       {2, noon - 100}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Ingesting adds to the stored deals, so without clearing, deals of earlier rows would count
    // in later ones.
    g().deals.clear();
    ingest_history(g(), r.deals);
    EXPECT_EQ(loss_streak(g(), noon), r.want);
  }
  // Negative broker times fall on the earlier day.
  g().deals.clear();
  // The deal lies on the first second of day -1 and the query on its last. Division that truncates
  // towards zero would put -1 into day 0, and the deal would seem to be from yesterday.
  ingest_history(g(), {deal(1, 1, -10, -86400)});
  EXPECT_EQ(loss_streak(g(), -1).count, 1);
}

}  // namespace

namespace {

TEST(RiskText, PlainDecimalAndClockTimes) {
  // Very small and very large values must come out without an exponent, and whole numbers without
  // a decimal point.
  const std::pair<double, const char*> decimals[] = {
      {1.0845, "1.0845"}, {2.0, "2"}, {1e-7, "0.0000001"}, {1e20, "100000000000000000000"}, {-0.5, "-0.5"}};
  for (const auto& [v, want] : decimals) EXPECT_EQ(plain_decimal(v), want);

  EXPECT_EQ(clock_hh_mm(0), "00:00");
  // The 59 seconds are dropped, not rounded up to 14:06.
  EXPECT_EQ(clock_hh_mm(14 * 3600 + 5 * 60 + 59), "14:05");
  // One minute before midnight of day 0 wraps to the end of the previous day.
  EXPECT_EQ(clock_hh_mm(-60), "23:59");
  // Times too far out for a calendar date give an empty text instead of failing, so a message
  // built from one still comes out, with a gap where the time would be.
  EXPECT_EQ(clock_hh_mm(std::numeric_limits<int64_t>::max()), "");
  EXPECT_EQ(clock_hh_mm(std::numeric_limits<int64_t>::min()), "");
}

}  // namespace
