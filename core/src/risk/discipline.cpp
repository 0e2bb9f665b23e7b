/*
 * Checks trading commands against the trader's own discipline rules and returns either OK or a
 * refusal text. The guard holds the active rules, the account they were loaded for, and a plan per
 * position with the first stop-loss and take-profit seen. Those plans must be recorded as
 * positions arrive, since the stop-loss check measures a trade's progress against its initial
 * risk. Checks only read the guard; loading, saving and recording change it and log store
 * failures.
 */
#include "mt5_bridge_core/risk/discipline.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <set>

#include "mt5_bridge_core/base/text.hpp"
#include "mt5_bridge_core/base/log.hpp"
#include "mt5_bridge_core/base/saturating.hpp"
#include "mt5_bridge_core/risk/state_store.hpp"
#include "mt5_bridge_core/risk/risk_math.hpp"
#include "mt5_bridge_core/risk/risk_text.hpp"

namespace mt5_bridge_core {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Prices arrive as floats that went through the terminal and JSON; a move
// below this relative size is the same price.
bool price_changed(double next, double prev) {
  // The floor of 1.0 keeps the tolerance at 1e-9 for small prices. At a price of 2000 it is
  // 0.000002.
  const double scale = std::max({std::fabs(next), std::fabs(prev), 1.0});
  return std::fabs(next - prev) > scale * 1e-9;
}

// Positive while the stop-loss sits on the losing side of the entry.
double sl_distance(const PositionItem& p, double sl) {
  // Buy at 100 with a stop-loss at 95 gives 5; at 101 it gives -1, meaning the stop already locks
  // in profit.
  return p.side == Side::Buy ? p.open_price - sl : sl - p.open_price;
}

double tp_target(const PositionItem& p, double tp) {
  return p.side == Side::Buy ? tp - p.open_price : p.open_price - tp;
}

std::optional<double> live_price(const PositionItem& p, const SymbolMap<BidAsk>& prices) {
  auto it = prices.find(p.symbol);
  if (it == prices.end()) return std::nullopt;
  // The price at which the position would close: a buy closes at the bid, a sell at the ask.
  return p.side == Side::Buy ? it->second.bid : it->second.ask;
}

double progress_of(const PositionItem& p, double live) {
  return p.side == Side::Buy ? live - p.open_price : p.open_price - live;
}

// The initial risk: from the first stop-loss recorded for the ticket, else
// from the current one; unusable (infinite) without a stop-loss.
double initial_risk(const DisciplineGuard& guard, const PositionItem& p) {
  double sl = p.sl;
  auto it = guard.plans.find(p.ticket);
  if (it != guard.plans.end() && it->second.initial_sl > 0.0) sl = it->second.initial_sl;
  if (sl <= 0.0) return kInf;
  return sl_distance(p, sl);
}

// Rejects the infinite risk of a trade without a stop-loss, and the zero or negative risk of one
// whose first stop was at or past the entry.
bool usable_r(double r) { return std::isfinite(r) && r > 0.0; }

void persist_plan(sqlite::Connection& store, const PositionPlan& plan, int64_t now) {
  auto st = save_position_plan(store, plan.ticket, plan.initial_sl, plan.initial_tp, now);
  if (!st) log::warn(log::kDiscipline, "failed to persist position plan: {}", st.error());
}

Status check_daily_limit(const DisciplineRules& rules, const DisciplineContext& ctx) {
  const int64_t limit = rules.max_trades_per_day;
  if (limit <= 0) return ok_status();
  // An unknown count refuses the order, because treating it as zero could let the limit be passed.
  if (!ctx.trades_today) return err(std::string(kLoadingTradesText));
  const int64_t opened = *ctx.trades_today;
  const int64_t pending = static_cast<int64_t>(ctx.pending_orders.size());
  // Pending orders count because they may still fill. With a limit of 3, two opened trades and one
  // pending order already refuse the next.
  if (saturating_add(opened, pending) >= limit) {
    return err(fmt::format(
        "You've reached your limit of {} trade{} today ({} opened, {} pending). New trades open again at 00:00 "
        "broker time",
        limit, limit == 1 ? "" : "s", opened, pending));
  }
  return ok_status();
}

Status check_close_reason(const DisciplineRules& rules, const std::optional<std::string>& reason) {
  // A reason made only of whitespace counts as none.
  if (rules.confirm_manual_close && (!reason || trim_unicode_whitespace(*reason).empty())) {
    return err("Your discipline rules ask for a reason before closing a trade by hand");
  }
  return ok_status();
}

// Compares distances from the entry. A wider stop is decided by no_widening_stop_loss alone; a
// tighter one is decided by stop_loss_mode, with breakeven and trailing as the ways through.
Status check_stop_loss_move(const DisciplineGuard& guard, const PositionItem& p, double new_sl,
                            const DisciplineContext& ctx) {
  const DisciplineRules& rules = guard.rules;
  const double cur = sl_distance(p, p.sl);
  const bool removal = new_sl <= 0.0;
  // Removing the stop counts as an infinitely wide one, so it takes the widening branch. Without
  // this, a price of 0 on a sell would look like a tighter stop.
  const double next = removal ? kInf : sl_distance(p, new_sl);

  if (next > cur) {
    if (!rules.no_widening_stop_loss) return ok_status();
    return err(removal ? "Your discipline rules don't allow removing the stop-loss"
                       : "Your discipline rules don't allow moving the stop-loss further away");
  }

  if (rules.stop_loss_mode == StopLossMode::Free) return ok_status();

  const auto live = live_price(p, ctx.prices);
  const double progress = live ? progress_of(p, *live) : 0.0;

  // Breakeven: the stop-loss goes to the entry (or at most a tenth of R past
  // it) once the trade has run breakevenAtR times its initial risk.
  const double r = initial_risk(guard, p);
  // Buy at 100 with first stop 95 gives R = 5. With breakeven_at_r at 1, a bid of 105 allows a new
  // stop from 100 to 100.5. The 1e-12 absorbs rounding, and without a live price the exception
  // does not apply.
  if (next <= 0.0 && live && usable_r(r) && next >= -0.1 * r && rules.breakeven_at_r > 0.0 &&
      progress >= r * rules.breakeven_at_r - 1e-12) {
    return ok_status();
  }

  // Entry 100, take-profit 110 and trail_after_pct 50 need a bid of 105 for a buy: 5 / 10 * 100 =
  // 50. Checking that the target is positive also keeps the division from dividing by zero.
  if (rules.stop_loss_mode == StopLossMode::AfterProgress && p.tp > 0.0) {
    const double target = tp_target(p, p.tp);
    if (target > 0.0 && live && progress / target * 100.0 >= rules.trail_after_pct - 1e-9) return ok_status();
  }

  const std::string suffix =
      rules.breakeven_at_r > 0.0
          ? fmt::format(" Moving it to breakeven is allowed once the trade is +{}R.",
                        format_r_multiple(rules.breakeven_at_r))
          : std::string();
  // From here on the move is refused, and the mode only selects which explanation is given.
  if (rules.stop_loss_mode == StopLossMode::AfterProgress) {
    if (p.tp > 0.0) {
      return err(fmt::format(
          "Your discipline rules allow trailing the stop-loss only after price covers {}% of the way to "
          "take-profit.{}",
          format_r_multiple(rules.trail_after_pct), suffix));
    }
    return err(fmt::format(
        "Your discipline rules allow trailing only after price covers {}% of the way to take-profit, and this "
        "trade has no take-profit.{}",
        format_r_multiple(rules.trail_after_pct), suffix));
  }
  return err(fmt::format("Your discipline rules keep the stop-loss where you set it.{}", suffix));
}

Status check_take_profit_move(const DisciplineRules& rules, const PositionItem& p, double new_tp) {
  // Setting a first take-profit is free, as there is nothing to lock yet.
  if (!rules.lock_take_profit || p.tp <= 0.0 || !price_changed(new_tp, p.tp)) return ok_status();
  if (new_tp <= 0.0) return err("Your discipline rules don't allow removing the take-profit");
  // Only a closer target is refused: for a buy at 100 with take-profit 110, 108 is refused and 112
  // is allowed.
  if (tp_target(p, new_tp) < tp_target(p, p.tp)) {
    return err("Your discipline rules don't allow moving the take-profit closer: let the trade reach its target");
  }
  return ok_status();
}

Status check_modify_position(const DisciplineGuard& guard, const commands::ModifyPosition& cmd,
                             const DisciplineContext& ctx) {
  auto it = ctx.positions.find(cmd.ticket);
  // An unknown ticket has been refused by the Risk Guard already.
  if (it == ctx.positions.end()) return ok_status();
  const PositionItem& p = it->second;
  // A first stop-loss, or one left where it is, is not a move.
  if (p.sl > 0.0 && price_changed(cmd.sl, p.sl)) {
    MT5_TRY(check_stop_loss_move(guard, p, cmd.sl, ctx));
  }
  return check_take_profit_move(guard.rules, p, cmd.tp);
}

}  // namespace

// Missing or unreadable rules become the defaults, and a failed plan load leaves the plans empty,
// so start-up goes on either way.
DisciplineGuard discipline_guard_load(sqlite::Connection& store, int64_t now) {
  DisciplineGuard guard;
  guard.rules = parse_discipline_rules(load_global_discipline_rules(store)).value_or(DisciplineRules{});
  auto plans = load_position_plans(store, now);
  if (!plans) {
    log::warn(log::kDiscipline, "failed to load position plans: {}", plans.error());
  } else {
    for (const auto& plan : *plans) guard.plans[plan.ticket] = plan;
  }
  return guard;
}

void load_discipline_for_account(DisciplineGuard& guard, sqlite::Connection& store, const UnstoredRows& unstored,
                                 int64_t login) {
  // Callers may repeat this for the same login; rules changed since then and a pending set are
  // kept.
  if (guard.account == login) return;
  // A set whose write failed is newer than the one on file.
  auto read = [&](std::optional<int64_t> account) -> std::optional<DisciplineRules> {
    if (const auto* waiting = find_unstored(unstored.discipline_rules, account)) return waiting->value;
    return parse_discipline_rules(account ? load_account_discipline_rules(store, *account)
                                          : load_global_discipline_rules(store));
  };
  // The account's own rules come first, then the global ones, then the defaults.
  auto rules = read(login);
  if (!rules) rules = read(std::nullopt);
  guard.rules = rules.value_or(DisciplineRules{});
  // A set staged under the previous account must not carry over to this one.
  guard.pending.reset();
  guard.account = login;
}

// The new rules apply in memory even when the write fails. The status tells the caller about the
// failure, and the unstored rows let a later account load prefer the newer set.
Status save_discipline_rules(DisciplineGuard& guard, sqlite::Connection& store, UnstoredRows& unstored,
                             const DisciplineRules& rules) {
  // Our writer cannot fail, so there is no encoding step that could refuse.
  auto st = store_discipline_rules(store, unstored, guard.account, rules);
  if (!st) log::warn(log::kDiscipline, "failed to persist discipline rules: {}", st.error());
  guard.rules = rules;
  return st;
}

// Call it with each positions update. Only the first stop-loss and first take-profit are kept, so
// later moves do not shift the initial risk.
void record_position_plans(DisciplineGuard& guard, sqlite::Connection& store,
                           const std::vector<PositionItem>& positions, int64_t now) {
  for (const auto& p : positions) {
    // Leaves an existing plan untouched. Zero means not seen yet, and a position with neither
    // price stays in memory without being written to the store.
    auto [it, inserted] = guard.plans.try_emplace(p.ticket, PositionPlan{p.ticket, 0.0, 0.0});
    PositionPlan& plan = it->second;
    if (plan.initial_sl <= 0.0 && p.sl > 0.0) {
      plan.initial_sl = p.sl;
      // Taken along here so that both prices share one write.
      if (plan.initial_tp <= 0.0 && p.tp > 0.0) plan.initial_tp = p.tp;
      persist_plan(store, plan, now);
    } else if (plan.initial_tp <= 0.0 && p.tp > 0.0) {
      plan.initial_tp = p.tp;
      persist_plan(store, plan, now);
    }
  }
}

// Counts distinct positions, so partial closes do not inflate the number: position 7, still open
// with two closing deals today, counts once.
int64_t count_trades_opened_since(const RiskGuard& guard, int64_t day_start) {
  std::set<int64_t> ids;
  for (const auto& [ticket, p] : guard.positions) {
    if (p.open_time >= day_start) ids.insert(p.ticket);
  }
  for (const auto& [ticket, d] : guard.deals) {
    // A deal without a position id stands for itself under its negated ticket, so deal 42 becomes
    // -42 and cannot merge with position 42.
    if (d.open_time >= day_start) ids.insert(d.position_id != 0 ? d.position_id : saturating_sub(0, d.deal_ticket));
  }
  return static_cast<int64_t>(ids.size());
}

// Commands without a branch here are not subject to discipline rules and pass.
Status check_discipline_action(const DisciplineGuard& guard, const FrontendToBridgeCommand& command,
                               const DisciplineContext& context) {
  if (std::holds_alternative<commands::OrderSend>(command)) return check_daily_limit(guard.rules, context);
  if (const auto* c = std::get_if<commands::ClosePosition>(&command)) return check_close_reason(guard.rules, c->reason);
  if (const auto* c = std::get_if<commands::CloseAll>(&command)) {
    // With nothing open there is no trade to justify closing.
    if (context.positions.empty()) return ok_status();
    return check_close_reason(guard.rules, c->reason);
  }
  if (const auto* c = std::get_if<commands::ModifyPosition>(&command)) {
    return check_modify_position(guard, *c, context);
  }
  return ok_status();
}

// Drops trailing zeros, then the bare point: "1.50" becomes "1.5" and "2.00" becomes "2". It needs
// the decimals from fixed2, as a plain "100" would shrink to "1".
std::string format_r_multiple(double value) {
  std::string s = fixed2(value);
  while (!s.empty() && s.back() == '0') s.pop_back();
  while (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

}  // namespace mt5_bridge_core
