/*
 * Turns a stop distance into money and money into a share of equity, and compares that with the
 * per-trade and total limits. Both limit checks go through money_at_risk and percent_of_equity,
 * and the gates call the same functions, so a risk is measured alike everywhere. Missing tick
 * data, a missing price or an unusable equity leads to a refusal where a limit depends on it, not
 * to a risk of zero.
 */
#include "mt5_bridge_core/risk/risk_math.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace mt5_bridge_core {

// 150 of 10000 gives 1.5. With equity of zero or less, or NaN, the result is infinity, which
// exceeds any finite limit and so blocks the trade.
double percent_of_equity(double money, double equity) {
  if (equity > 0.0) return money / equity * 100.0;
  return std::numeric_limits<double>::infinity();
}

// The slack lets a trade sized exactly to the limit pass despite rounding in the division.
bool exceeds_percent_limit(double pct, double limit) { return pct > limit + kPercentSlack; }

std::string fixed2(double v) {
  if (std::isnan(v)) return "NaN";
  return fmt::format("{:.2f}", v);
}

Result<double> money_at_risk(const RiskGuard& guard, std::string_view symbol, double distance, double volume) {
  auto it = guard.symbol_specs.find(symbol);
  // Written as negated comparisons so that NaN is refused along with zero and negative values; a
  // zero tick size would otherwise divide by zero.
  if (it == guard.symbol_specs.end() || !(it->second.tick_size > 0.0) || !(it->second.tick_value > 0.0)) {
    return err(fmt::format("Symbol specification for {} is not loaded; cannot validate risk", symbol));
  }
  const SymbolSpec& spec = it->second;
  // A distance of 0.0050 with a tick size of 0.00001 is 500 ticks; at a tick value of 1 and a
  // volume of 0.2 that is 100 in money.
  return volume * ((distance / spec.tick_size) * spec.tick_value);
}

Status check_trade_risk(const RiskGuard& guard, std::string_view symbol, double entry, double sl, double volume) {
  const RiskRules& rules = guard.rules;
  if (sl <= 0.0) {
    if (rules.require_stop_loss) return err("Risk Guard requires a stop-loss on every trade");
    return ok_status();
  }
  // With the limit off, neither a price nor tick data is needed, so their absence doesn't block
  // the order.
  if (rules.max_risk_per_trade_pct <= 0.0) return ok_status();
  if (entry <= 0.0) return err(fmt::format("No live price for {} yet; cannot validate risk", symbol));
  // The absolute distance is used because the side isn't known here, so a stop on the profit side
  // is charged as well.
  MT5_TRY_ASSIGN(double money, money_at_risk(guard, symbol, std::fabs(entry - sl), volume));
  const double pct = percent_of_equity(money, guard.last_equity);
  if (exceeds_percent_limit(pct, rules.max_risk_per_trade_pct)) {
    return err(fmt::format("Trade risk {}% exceeds max allowed {}%", fixed2(pct), fixed2(rules.max_risk_per_trade_pct)));
  }
  return ok_status();
}

namespace {

// Risk of one open item; a stop-loss at or beyond the entry on the profit
// side contributes nothing.
Result<double> item_risk(const RiskGuard& guard, const std::string& symbol, Side side, double entry, double sl,
                         double volume) {
  const double distance = side == Side::Buy ? std::max(entry - sl, 0.0) : std::max(sl - entry, 0.0);
  return money_at_risk(guard, symbol, distance, volume);
}

}  // namespace

// Adds new_risk to the risk of the open positions and pending orders, except the ticket being
// changed. Open risks of 100 and 50 plus a new 60 on equity of 10000 make 2.1%, which a cap of 2%
// refuses.
Status total_open_risk_check(const RiskGuard& guard, std::optional<int64_t> left_out, double new_risk) {
  const RiskRules& rules = guard.rules;
  if (rules.max_open_risk_pct <= 0.0) return ok_status();
  double sum = 0.0;
  for (const auto& [ticket, p] : guard.positions) {
    // Skipped before the stop-loss test, so the item being changed can't block its own change by
    // lacking a stop.
    if (left_out && p.ticket == *left_out) continue;
    if (p.sl <= 0.0) {
      return err(fmt::format(
          "Position #{} ({}) has no stop-loss, so total open risk can't be measured. Add one first", p.ticket,
          p.symbol));
    }
    MT5_TRY_ASSIGN(double money, item_risk(guard, p.symbol, p.side, p.open_price, p.sl, p.volume));
    sum += money;
  }
  for (const auto& [ticket, o] : guard.pending_orders) {
    if (left_out && o.ticket == *left_out) continue;
    if (o.sl <= 0.0) {
      return err(fmt::format(
          "Pending order #{} ({}) has no stop-loss, so total open risk can't be measured. Add one first", o.ticket,
          o.symbol));
    }
    // A pending order is charged as if it had filled at its own price, so orders placed now can't
    // exceed the cap later by filling together.
    MT5_TRY_ASSIGN(double money, item_risk(guard, o.symbol, o.side, o.price, o.sl, o.volume));
    sum += money;
  }
  const double pct = percent_of_equity(sum + new_risk, guard.last_equity);
  if (exceeds_percent_limit(pct, rules.max_open_risk_pct)) {
    return err(fmt::format("Total open risk would be {}% of equity (max {}%). Close or tighten a trade first",
                           fixed2(pct), fixed2(rules.max_open_risk_pct)));
  }
  return ok_status();
}

}  // namespace mt5_bridge_core
