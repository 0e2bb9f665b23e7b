/*
 * Keeps RiskGuard up to date from the account feed and turns equity into locks. Price,
 * specification, position, order, history and calendar updates fill the maps that the pre-trade
 * checks read. on_account_update is the centre: it finds the runtime state for the login, rolls
 * the broker day, tests the loss limits, stores the result and reports it. Until it has succeeded
 * once there is no runtime state, and functions that depend on one refuse or return nothing.
 * Failed writes of the state or journal are logged, not fatal to the update.
 */
#include "mt5_bridge_core/risk/risk_guard_ops.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "mt5_bridge_core/risk/discipline.hpp"
#include "mt5_bridge_core/base/log.hpp"
#include "mt5_bridge_core/risk/pre_trade.hpp"
#include "mt5_bridge_core/risk/risk_math.hpp"
#include "mt5_bridge_core/risk/risk_text.hpp"
#include "mt5_bridge_core/risk/rule_changes.hpp"
#include "mt5_bridge_core/base/saturating.hpp"
#include "mt5_bridge_core/risk/state_store.hpp"
#include "mt5_bridge_core/risk/store_retry.hpp"

namespace mt5_bridge_core {

// Starts with the global rules, since no account is known yet; set_account loads those of the
// login. Both arguments have been moved from by then, so the loads must go through the guard's own
// members.
RiskGuard risk_guard_new(sqlite::Connection store, std::shared_ptr<Clock> clock) {
  RiskGuard guard(std::move(store), std::move(clock));
  guard.rules = load_global_risk_rules_or_default(guard.store);
  guard.discipline = discipline_guard_load(guard.store, guard.clock->now_utc());
  return guard;
}

void set_account(RiskGuard& guard, int64_t login) {
  (void)load_account_rules(guard, login);
  // Deals of another login must not feed this account's loss streak. Clearing history_loaded makes
  // the streak check refuse orders until the new history arrives; for the same login the deals
  // stay and are only refreshed.
  if (guard.account_login != login) {
    guard.deals.clear();
    guard.history_loaded = false;
  }
  guard.account_login = login;
  guard.history_refresh_needed = true;
  guard.last_history_request_at.reset();
}

void update_price(RiskGuard& guard, std::string_view symbol, double bid, double ask) {
  // Looking up first means a string key is built only for a symbol seen for the first time, not on
  // every tick.
  auto it = guard.prices.find(symbol);
  if (it == guard.prices.end()) guard.prices.emplace(std::string(symbol), BidAsk{bid, ask});
  else it->second = BidAsk{bid, ask};
}

void insert_symbol_spec(RiskGuard& guard, std::string_view symbol, const SymbolSpec& spec) {
  auto it = guard.symbol_specs.find(symbol);
  if (it == guard.symbol_specs.end()) guard.symbol_specs.emplace(std::string(symbol), spec);
  else it->second = spec;
}

// Takes the complete list of open positions, not a change to it. Returns true when a stored
// position is gone or has become smaller, meaning something was closed in full or in part.
bool update_positions(RiskGuard& guard, const std::vector<PositionItem>& items) {
  // A ticket listed twice: its last occurrence is the one kept, and the one
  // a stored position is compared with.
  TicketMap<PositionItem> next;
  for (const auto& item : items) next.insert_or_assign(item.ticket, item);

  bool closed = items.empty() && !guard.positions.empty();
  for (const auto& [ticket, stored] : guard.positions) {
    auto it = next.find(ticket);
    // Going from 1.00 to 0.50 lots counts as a partial close; the 1e-9 margin keeps rounding noise
    // in equal volumes from doing so. A growing volume is no close.
    if (it == next.end() || stored.volume - 1e-9 > it->second.volume) {
      closed = true;
      break;
    }
  }
  record_position_plans(guard.discipline, guard.store, items, guard.clock->now_utc());
  // Must come after the comparison above, which needs the previous positions.
  guard.positions = std::move(next);
  return closed;
}

// Replaces the whole set, so an order missing from the list is dropped, and an empty list clears
// it.
void update_pending_orders(RiskGuard& guard, const std::vector<PendingOrderItem>& items) {
  TicketMap<PendingOrderItem> next;
  for (const auto& item : items) next.insert_or_assign(item.ticket, item);
  guard.pending_orders = std::move(next);
}

// Merges by deal ticket, so overlapping history replies don't count a deal twice; the later copy
// wins.
void ingest_history(RiskGuard& guard, const std::vector<ClosedDealItem>& items) {
  for (const auto& deal : items) guard.deals.insert_or_assign(deal.deal_ticket, deal);
  if (!guard.deals.empty()) {
    int64_t newest = guard.deals.begin()->second.close_time;
    for (const auto& [ticket, d] : guard.deals) newest = std::max(newest, d.close_time);
    // The window is measured back from the newest deal, not from the clock, so an account idle for
    // long keeps its last deals. A deal exactly at the edge stays.
    const int64_t oldest_kept = saturating_sub(newest, kDealWindowSecs);
    std::erase_if(guard.deals, [&](const auto& entry) { return entry.second.close_time < oldest_kept; });
  }
  // Set for an empty list too: an account without deals is known to have no streak, which is
  // different from not knowing yet.
  guard.history_loaded = true;
}

// Expects server_time in broker seconds, as the day key and the pause are derived from it.
// flatten_now is a request to the caller; nothing is closed here.
AccountUpdateResult on_account_update(RiskGuard& guard, int64_t login, int64_t server_time, double equity) {
  guard.last_equity = equity;
  const int64_t day = floor_div(server_time, 86400);
  const RiskRules* rules = &guard.rules;

  // Rows that failed to store earlier go first, so a row read below is the
  // newest one written.
  retry_unstored_rows(guard.store, guard.unstored);

  // Works on a copy, looked for in memory, then among rows still waiting to be stored, then in the
  // store. A waiting row must come before the store, which may still hold an older state.
  RiskRuntimeState s;
  if (guard.runtime_state && guard.runtime_state->account_login == login) {
    s = *guard.runtime_state;
  } else if (const auto* waiting = find_unstored(guard.unstored.runtime_states, login)) {
    s = waiting->value;
  } else {
    auto loaded = load_runtime_state(guard.store, login);
    if (!loaded) {
      // Going on with a fresh state would unlock the account and then
      // overwrite a stored max-drawdown lock: stay without a state (orders
      // wait, no limits go out) and read again at the next heartbeat.
      log::warn(log::kRiskGuard, "failed to load risk runtime state: {}", loaded.error());
      guard.runtime_state.reset();
      AccountUpdateResult out;
      out.status.daily_loss_limit = rules->daily_loss_limit_usd;
      out.status.max_loss_limit = rules->max_loss_limit_usd;
      return out;
    }
    if (*loaded) {
      s = **loaded;
    } else {
      // First sight of this login: the day start and the peak both begin at the current equity, so
      // neither loss is above zero yet.
      s.account_login = login;
      s.broker_day_key = day;
      s.day_start_equity = equity;
      s.peak_equity = equity;
    }
  }

  // Due changes are applied before the limits are tested, so this update is already judged by the
  // rules of the new day.
  apply_due_rule_changes(guard, day);
  rules = &guard.rules;

  // Only a later day rolls over; a server time that steps back leaves the day start and the lock
  // alone. A daily lock ends here, while a permanent one survives.
  if (s.broker_day_key < day) {
    s.broker_day_key = day;
    s.day_start_equity = equity;
    if (!s.permanent_lock) {
      s.is_locked = false;
      s.lock_reason.reset();
      s.lock_day_key.reset();
    }
  }
  // Raised before the drawdown is computed, so a new high shows zero. With a peak of 10500, a day
  // start of 10200 and equity of 10000, the daily loss is 200 and the drawdown 500.
  if (equity > s.peak_equity) s.peak_equity = equity;

  const double daily_used = std::max(s.day_start_equity - equity, 0.0);
  const double max_used = std::max(s.peak_equity - equity, 0.0);

  bool newly_locked = false;
  // An account already locked is not tested again, so newly_locked, and with it flatten_now, is
  // true just in the update that sets the lock.
  if (!s.is_locked) {
    // Tested before the daily limit so that a breach of both gives the permanent lock. Reaching a
    // limit exactly is a breach, and a limit of zero or less is off.
    if (rules->max_loss_limit_usd > 0.0 && max_used >= rules->max_loss_limit_usd) {
      s.is_locked = true;
      s.permanent_lock = true;
      s.lock_day_key = day;
      s.lock_reason = fmt::format("Max drawdown breached: ${} / ${}", fixed2(max_used), fixed2(rules->max_loss_limit_usd));
      newly_locked = true;
    } else if (rules->daily_loss_limit_usd > 0.0 && daily_used >= rules->daily_loss_limit_usd) {
      s.is_locked = true;
      s.lock_day_key = day;
      s.lock_reason =
          fmt::format("Daily loss limit breached: ${} / ${}", fixed2(daily_used), fixed2(rules->daily_loss_limit_usd));
      newly_locked = true;
    }
  }

  // A failed write doesn't cancel a lock: the state still goes into the guard below.
  if (auto st = store_runtime_state(guard.store, guard.unstored, s); !st) {
    log::warn(log::kRiskGuard, "failed to persist risk runtime state: {}", st.error());
  }

  std::optional<int64_t> paused_until;
  int64_t streak = 0;
  if (guard.history_loaded) {
    const LossStreak ls = loss_streak(guard, server_time);
    streak = ls.count;
    if (rules->loss_streak_limit > 0 && ls.count >= rules->loss_streak_limit && ls.last_loss_at) {
      const int64_t until = saturating_add(
          *ls.last_loss_at, minutes_to_seconds(std::max<int64_t>(rules->loss_streak_pause_minutes, 0)));
      if (server_time < until) paused_until = until;
    }
  }

  AccountUpdateResult out;
  out.status.daily_loss_used = daily_used;
  out.status.daily_loss_limit = rules->daily_loss_limit_usd;
  out.status.max_loss_used = max_used;
  out.status.max_loss_limit = rules->max_loss_limit_usd;
  out.status.is_locked = s.is_locked;
  out.status.permanent_lock = s.permanent_lock;
  out.status.lock_reason = s.lock_reason;
  out.status.paused_until = paused_until;
  out.status.loss_streak = streak;
  out.flatten_now = newly_locked && rules->auto_flatten_on_breach;
  // Comes last because the status above is copied from s.
  guard.runtime_state = std::move(s);
  return out;
}

std::optional<RiskLimits> current_risk_limits(const RiskGuard& guard) {
  if (!guard.runtime_state) return std::nullopt;
  const RiskRuntimeState& s = *guard.runtime_state;
  RiskLimits l;
  // The account of the state the limits belong to; it is the account of
  // the latest update.
  l.account_login = s.account_login;
  l.broker_day_key = s.broker_day_key;
  l.day_start_equity = s.day_start_equity;
  l.peak_equity = s.peak_equity;
  // A zero or negative limit means off, so the receiver gets 0 for both and needs to handle one
  // case.
  l.daily_loss_limit = std::max(guard.rules.daily_loss_limit_usd, 0.0);
  l.max_loss_limit = std::max(guard.rules.max_loss_limit_usd, 0.0);
  l.auto_flatten = guard.rules.auto_flatten_on_breach;
  l.locked = s.is_locked;
  l.permanent_lock = s.permanent_lock;
  return l;
}

Status reset_max_drawdown_lock_impl(RiskGuard& guard) {
  if (!guard.runtime_state) return err(std::string(kWaitingForAccountText));
  RiskRuntimeState& s = *guard.runtime_state;
  if (!s.permanent_lock) return err("There is no max-drawdown lock to reset");
  if (!guard.positions.empty()) return err("Close all open positions before resetting the max-drawdown lock");
  // A lock set on day 20000 can't be reset while the state is still on day 20000; it can from
  // 20001, once an account update has rolled the day.
  if (s.lock_day_key && *s.lock_day_key >= s.broker_day_key) {
    return err("A max-drawdown lock can only be reset from the next broker day");
  }
  s.is_locked = false;
  s.permanent_lock = false;
  s.lock_reason.reset();
  s.lock_day_key.reset();
  // Without a new peak the next update would find the same drawdown and lock again: a peak of
  // 10000 against equity of 9000 breaches a limit of 1000 at once. The day start moves for the
  // same reason with the daily limit.
  s.peak_equity = guard.last_equity;
  s.day_start_equity = guard.last_equity;
  if (auto st = store_runtime_state(guard.store, guard.unstored, s); !st) {
    return err(fmt::format("Failed to persist the reset: {}", st.error()));
  }
  log::warn(log::kRiskGuard, "max-drawdown lock reset on login {} at equity {}", s.account_login,
            fixed2(guard.last_equity));
  return ok_status();
}

// Journals position changes and closes; other commands return without a row. The login is 0 while
// no runtime state exists, and a failed insert is only logged.
void record_trade_action(RiskGuard& guard, const FrontendToBridgeCommand& command, int64_t at) {
  TradeJournalRow row;
  row.at = at;
  row.account_login = guard.runtime_state ? guard.runtime_state->account_login : 0;
  if (const auto* c = std::get_if<commands::ModifyPosition>(&command)) {
    row.kind = "modify";
    row.ticket = c->ticket;
    row.sl = c->sl;
    row.tp = c->tp;
  } else if (const auto* c = std::get_if<commands::ClosePosition>(&command)) {
    row.kind = "close";
    row.ticket = c->ticket;
    row.volume = c->volume;
    row.reason = c->reason;
  } else if (const auto* c = std::get_if<commands::CloseAll>(&command)) {
    row.kind = "close_all";
    row.reason = c->reason;
  } else {
    return;
  }
  if (auto st = insert_trade_journal(guard.store, row); !st) {
    log::warn(log::kRiskGuard, "failed to record trade action: {}", st.error());
  }
}

void set_calendar_events(RiskGuard& guard, std::vector<NewsEvent> events) { guard.news_events = std::move(events); }

}  // namespace mt5_bridge_core
