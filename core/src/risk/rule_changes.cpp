/*
 * Decides when a changed rule set takes effect. A request is merged with the rules in force: the
 * stricter value of each field applies at once, and if that loosens nothing the change is
 * complete. Otherwise the whole requested set waits as a pending change until a later broker day,
 * when apply_due_rule_changes puts it in force. RiskGuard holds the active and pending sets, and
 * each change is also handed to the store, so load_account_rules can restore both for an account.
 * A failed write does not undo the change in memory; the update calls report it to the user.
 */
#include "mt5_bridge_core/risk/rule_changes.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "mt5_bridge_core/risk/discipline.hpp"
#include "mt5_bridge_core/base/log.hpp"
#include "mt5_bridge_core/risk/risk_text.hpp"
#include "mt5_bridge_core/base/saturating.hpp"
#include "mt5_bridge_core/risk/state_store.hpp"

namespace mt5_bridge_core {

namespace {

// A limit of 0 or below is off, the loosest value; a positive limit is
// stricter the smaller it is.
template <class T>
T stricter_limit(T cur, T requested) {
  // Returns the requested value even when both are off, so that 0 against -1 gives -1 and the
  // merge still equals the request. Returning cur would make this look like a loosening.
  if (cur <= 0) return requested;
  if (requested <= 0) return cur;
  return std::min(cur, requested);
}

// The broker day a request made at `requested_at` (UTC) belongs to, when it
// can be told: from the broker offset, else from the runtime state when the
// request is recent enough to belong to the day of the last account update.
std::optional<int64_t> requested_day_of(const RiskGuard& guard, int64_t requested_at) {
  // The offset is added before dividing, so the day turns at the broker's midnight. With an offset
  // of 7200, a request at 1,710,718,200 falls on day 19800, although in UTC it is still 19799.
  if (guard.broker_offset_secs) return floor_div(saturating_add(requested_at, *guard.broker_offset_secs), 86400);
  // A request 119 seconds old still takes the day of the runtime state; at 120 seconds the day is
  // left unknown.
  if (guard.runtime_state && saturating_sub(guard.clock->now_utc(), requested_at) <= 119) {
    return guard.runtime_state->broker_day_key;
  }
  return std::nullopt;
}

// For discipline this slot holds only the request's time and day. The requested rules themselves
// are in guard.discipline.pending, so the two have to be set and cleared together.
std::optional<PendingRules>& pending_of(RiskGuard& guard, RuleKind kind) {
  return kind == RuleKind::Risk ? guard.pending_risk : guard.pending_discipline;
}

void clear_pending(RiskGuard& guard, RuleKind kind) {
  pending_of(guard, kind).reset();
  if (kind == RuleKind::Discipline) guard.discipline.pending.reset();
}

// Reads the stored pending change of one kind of `login` into the guard.
void load_pending(RiskGuard& guard, int64_t login, RuleKind kind) {
  // Cleared first, so that every early return below leaves the account without a pending change
  // rather than with that of the account loaded before.
  clear_pending(guard, kind);
  const auto kind_text = rule_kind_text(kind);
  std::optional<StoredPendingRules> row;
  // A change whose write failed is newer than the row on file and wins. Its value can be empty,
  // which means that nothing is pending even if an old row is still there.
  if (const auto* waiting = find_unstored(guard.unstored.pending, std::pair{login, kind})) {
    row = waiting->value;
  } else {
    auto loaded = load_pending_rules(guard.store, login, kind);
    if (!loaded) {
      log::warn(log::kRiskGuard, "failed to load pending {} rules: {}", kind_text, loaded.error());
      return;
    }
    row = std::move(*loaded);
  }
  if (!row) return;
  const StoredPendingRules& stored = *row;
  PendingRules pending{kind, RiskRules{}, stored.requested_at, stored.requested_day};
  if (kind == RuleKind::Risk) {
    auto rules = risk_rules_from_json(stored.rules_json);
    if (!rules) {
      log::warn(log::kRiskGuard, "stored pending {} rules unreadable: {}", kind_text, rules.error());
      return;
    }
    pending.rules = *rules;
  } else {
    auto rules = discipline_rules_from_json(stored.rules_json);
    if (!rules) {
      log::warn(log::kRiskGuard, "stored pending {} rules unreadable: {}", kind_text, rules.error());
      return;
    }
    guard.discipline.pending = *rules;
  }
  pending_of(guard, kind) = pending;
}

// Applies the requested set of a due change of one kind.
void apply_pending(RiskGuard& guard, RuleKind kind) {
  if (kind == RuleKind::Risk) {
    // Copied so that the set being applied does not depend on the pending slot, which is cleared
    // below.
    const RiskRules requested = guard.pending_risk->rules;
    apply_risk_rules(guard, requested);
  } else if (guard.discipline.pending) {
    const DisciplineRules requested = *guard.discipline.pending;
    (void)save_discipline_rules(guard.discipline, guard.store, guard.unstored, requested);
  }
  // Clearing has to come before persisting, because persist_pending_rules stores whatever the slot
  // then holds, here an empty row.
  clear_pending(guard, kind);
  persist_pending_rules(guard, kind);
}

// A change is due once the current day is later than the day of the request. One made on day 19800
// waits through that day and is applied when `day` is 19801.
void apply_due_change(RiskGuard& guard, RuleKind kind, int64_t day) {
  auto& pending = pending_of(guard, kind);
  if (!pending) return;
  bool due = false;
  if (pending->requested_day) {
    due = *pending->requested_day < day;
  } else if (guard.broker_offset_secs) {
    // The day was unknown at request time but can now be worked out. It is saved if the change
    // still has to wait; a due change has its row rewritten by apply_pending anyway.
    pending->requested_day = floor_div(saturating_add(pending->requested_at, *guard.broker_offset_secs), 86400);
    due = *pending->requested_day < day;
    if (!due) persist_pending_rules(guard, kind);
  } else {
    // With no offset to go by, the request is counted as made today. It is therefore not due in
    // this call and waits for the next day.
    pending->requested_day = day;
    persist_pending_rules(guard, kind);
  }
  if (due) apply_pending(guard, kind);
}

// A rule set whose write failed, newer than the one on file.
std::optional<RiskRules> unstored_risk_rules(const RiskGuard& guard, std::optional<int64_t> account) {
  if (const auto* waiting = find_unstored(guard.unstored.risk_rules, account)) return waiting->value;
  return std::nullopt;
}

// Nothing when the rule set of one kind of the loaded account and its
// pending row are on file; else the store's message for the user.
Status rules_stored(const RiskGuard& guard, RuleKind kind) {
  const Unstored<RiskRules>* risk = nullptr;
  const Unstored<DisciplineRules>* discipline = nullptr;
  const Unstored<std::optional<StoredPendingRules>>* pending = nullptr;
  if (kind == RuleKind::Risk) risk = find_unstored(guard.unstored.risk_rules, guard.rules_account);
  else discipline = find_unstored(guard.unstored.discipline_rules, guard.discipline.account);
  // Pending rows are keyed by login, so without a loaded account there is none to look for.
  if (guard.rules_account) pending = find_unstored(guard.unstored.pending, std::pair{*guard.rules_account, kind});
  // A failed write of the active set is reported before one of the pending row; one message is
  // enough, as the wording covers both.
  const std::string* error = risk         ? &risk->error
                             : discipline ? &discipline->error
                             : pending    ? &pending->error
                                          : nullptr;
  if (!error) return ok_status();
  // A loosening is not in force yet: telling the trader it applies now
  // would have them trade on a limit Risk Guard does not use until tomorrow.
  const bool waits = kind == RuleKind::Risk ? guard.pending_risk.has_value() : guard.discipline.pending.has_value();
  return err(fmt::format(
      "{}, but saving them on this computer failed ({}). Risk Guard keeps trying to save them; "
      "if the app closes before that, the rules saved earlier come back",
      waits ? "Your stricter rules apply now and the looser ones from the next broker day" : "Your rules apply now",
      *error));
}

}  // namespace

// Returns true if the guard was switched to another account, false if this one was already loaded.
// Risk rules are looked for in this order: the account's unsaved set, its row on file, the unsaved
// global set, the global row or defaults. Discipline rules and both pending changes follow.
bool load_account_rules(RiskGuard& guard, int64_t login) {
  if (guard.rules_account == login) return false;
  std::optional<RiskRules> own = unstored_risk_rules(guard, login);
  if (!own) {
    auto loaded = load_account_risk_rules(guard.store, login);
    // A successful load can still be empty, when the account has no readable set of its own. That
    // case and a failed load both go on to the global rules.
    if (loaded) own = *loaded;
    else log::warn(log::kRiskGuard, "failed to load risk rules of account {}: {}", login, loaded.error());
  }
  if (!own) own = unstored_risk_rules(guard, std::nullopt);
  guard.rules = own ? *own : load_global_risk_rules_or_default(guard.store);
  guard.rules_account = login;
  load_discipline_for_account(guard.discipline, guard.store, guard.unstored, login);
  load_pending(guard, login, RuleKind::Risk);
  load_pending(guard, login, RuleKind::Discipline);
  return true;
}

// Picks field by field, so the result may equal neither input: a daily limit going from 500 to 300
// and a streak limit going from 3 to 5 give 300 and 3. Switches stay on if either set has them on.
RiskRules stricter_risk_rules(const RiskRules& cur, const RiskRules& requested) {
  RiskRules m;
  m.daily_loss_limit_usd = stricter_limit(cur.daily_loss_limit_usd, requested.daily_loss_limit_usd);
  m.max_loss_limit_usd = stricter_limit(cur.max_loss_limit_usd, requested.max_loss_limit_usd);
  m.max_risk_per_trade_pct = stricter_limit(cur.max_risk_per_trade_pct, requested.max_risk_per_trade_pct);
  m.auto_flatten_on_breach = cur.auto_flatten_on_breach || requested.auto_flatten_on_breach;
  m.news_filter_enabled = cur.news_filter_enabled || requested.news_filter_enabled;
  // A longer buffer is the stricter one, hence the maximum, where the limits take the minimum.
  m.news_buffer_minutes = std::max(cur.news_buffer_minutes, requested.news_buffer_minutes);
  m.require_stop_loss = cur.require_stop_loss || requested.require_stop_loss;
  m.max_open_risk_pct = stricter_limit(cur.max_open_risk_pct, requested.max_open_risk_pct);
  m.loss_streak_limit = stricter_limit(cur.loss_streak_limit, requested.loss_streak_limit);
  // The pause length only matters while a streak limit is active.
  m.loss_streak_pause_minutes = cur.loss_streak_limit <= 0
                                    ? requested.loss_streak_pause_minutes
                                    : std::max(cur.loss_streak_pause_minutes, requested.loss_streak_pause_minutes);
  m.block_averaging_down = cur.block_averaging_down || requested.block_averaging_down;
  return m;
}

DisciplineRules stricter_discipline_rules(const DisciplineRules& cur, const DisciplineRules& requested) {
  DisciplineRules m;
  // std::max compares the enumerators' values, so their declaration has to run from the loosest
  // mode to the strictest.
  m.stop_loss_mode = std::max(cur.stop_loss_mode, requested.stop_loss_mode);
  // The trigger counts as a restriction only if the current mode is not Free. Then 0 ranks
  // strictest and otherwise the higher value wins: 1 against 1.5 gives 1.5, and 1 against 0 gives
  // 0.
  if (cur.stop_loss_mode == StopLossMode::Free) {
    m.breakeven_at_r = requested.breakeven_at_r;
  } else if (requested.breakeven_at_r <= 0.0 || cur.breakeven_at_r <= 0.0) {
    m.breakeven_at_r = 0.0;
  } else {
    m.breakeven_at_r = std::max(cur.breakeven_at_r, requested.breakeven_at_r);
  }
  // The current start value binds only in AfterProgress mode, where a later start is stricter. In
  // the other modes the requested value is taken as it is.
  m.trail_after_pct = cur.stop_loss_mode == StopLossMode::AfterProgress
                          ? std::max(cur.trail_after_pct, requested.trail_after_pct)
                          : requested.trail_after_pct;
  m.no_widening_stop_loss = cur.no_widening_stop_loss || requested.no_widening_stop_loss;
  m.lock_take_profit = cur.lock_take_profit || requested.lock_take_profit;
  m.confirm_manual_close = cur.confirm_manual_close || requested.confirm_manual_close;
  // Same rule as stricter_limit, where 0 means no limit: a current 5 stays 5 against 8 or 0, and
  // becomes 3 against 3.
  m.max_trades_per_day =
      (cur.max_trades_per_day > 0 && (requested.max_trades_per_day <= 0 || cur.max_trades_per_day < requested.max_trades_per_day))
          ? cur.max_trades_per_day
          : requested.max_trades_per_day;
  return m;
}

// Returns true if the whole request is in force now, false if part of it waits. A new request
// replaces an earlier pending one; it is merged with the active rules, not with the waiting set.
bool stage_risk_rules(RiskGuard& guard, const RiskRules& rules, int64_t requested_at) {
  const RiskRules merged = stricter_risk_rules(guard.rules, rules);
  // If the merge equals the request, no field was loosened.
  const bool full = merged == rules;
  if (full) {
    guard.pending_risk.reset();
    persist_pending_rules(guard, RuleKind::Risk);
    apply_risk_rules(guard, rules);
  } else {
    guard.pending_risk = PendingRules{RuleKind::Risk, rules, requested_at, requested_day_of(guard, requested_at)};
    persist_pending_rules(guard, RuleKind::Risk);
    apply_risk_rules(guard, merged);
  }
  return full;
}

// Does for discipline rules what stage_risk_rules does for risk rules. Invalid rules are refused
// before anything in the guard changes. The pending set must be in guard.discipline.pending before
// persist_pending_rules runs, which takes its JSON from there.
Result<bool> stage_discipline_rules(RiskGuard& guard, const DisciplineRules& rules, int64_t requested_at) {
  MT5_TRY(validate_discipline_rules(rules));
  const DisciplineRules merged = stricter_discipline_rules(guard.discipline.rules, rules);
  const bool full = merged == rules;
  if (full) {
    guard.discipline.pending.reset();
  } else {
    guard.discipline.pending = rules;
  }
  (void)save_discipline_rules(guard.discipline, guard.store, guard.unstored, merged);
  if (full) {
    guard.pending_discipline.reset();
  } else {
    guard.pending_discipline =
        PendingRules{RuleKind::Discipline, RiskRules{}, requested_at, requested_day_of(guard, requested_at)};
  }
  persist_pending_rules(guard, RuleKind::Discipline);
  return full;
}

// An error here means that saving failed, not that the rules were refused: they are already in
// force in memory.
Status update_risk_rules_now(RiskGuard& guard, const RiskRules& rules) {
  (void)stage_risk_rules(guard, rules, guard.clock->now_utc());
  return rules_stored(guard, RuleKind::Risk);
}

Status update_discipline_rules_now(RiskGuard& guard, const DisciplineRules& rules) {
  MT5_TRY(validate_discipline_rules(rules));
  MT5_TRY(stage_discipline_rules(guard, rules, guard.clock->now_utc()));
  return rules_stored(guard, RuleKind::Discipline);
}

void apply_risk_rules(RiskGuard& guard, const RiskRules& rules) {
  const Status st = store_risk_rules(guard.store, guard.unstored, guard.rules_account, rules);
  if (!st) log::warn(log::kRiskGuard, "failed to persist updated risk rules: {}", st.error());
  // Done whether or not the write succeeded, so the running guard follows the new limits.
  guard.rules = rules;
}

// Writes the pending slot of one kind to the store; an empty slot is passed on as an empty row.
// Without a loaded account there is no key to store under, and the change stays in memory.
void persist_pending_rules(RiskGuard& guard, RuleKind kind) {
  if (!guard.rules_account) return;
  const int64_t login = *guard.rules_account;
  const auto& pending = pending_of(guard, kind);
  std::optional<std::string> json;
  if (pending) {
    if (kind == RuleKind::Risk) json = risk_rules_to_json(pending->rules);
    else if (guard.discipline.pending) json = discipline_rules_to_json(*guard.discipline.pending);
  }
  std::optional<StoredPendingRules> row;
  if (json) row = StoredPendingRules{std::move(*json), pending->requested_at, pending->requested_day};
  const Status st = store_pending_rules(guard.store, guard.unstored, login, kind, row);
  if (!st) log::warn(log::kRiskGuard, "failed to persist pending {} rules: {}", rule_kind_text(kind), st.error());
}

// `day` is the current broker day. The two kinds are independent, and an applied change leaves its
// slot empty, so further calls on the same day do nothing more for it.
void apply_due_rule_changes(RiskGuard& guard, int64_t day) {
  apply_due_change(guard, RuleKind::Risk, day);
  apply_due_change(guard, RuleKind::Discipline, day);
}

void write_risk_rules_reply(json::Writer& w, const RiskGuard& guard) {
  w.begin_object().field("accountLogin", guard.rules_account).key("rules");
  write_risk_rules(w, guard.rules);
  w.key("pendingRules");
  if (guard.pending_risk) write_risk_rules(w, guard.pending_risk->rules);
  else w.null();
  w.end_object();
}

// pendingRules is written as null when nothing waits, so the key is present either way. The
// waiting set comes from the discipline state, since pending_discipline does not carry it.
void write_discipline_rules_reply(json::Writer& w, const RiskGuard& guard) {
  w.begin_object().field("accountLogin", guard.rules_account).key("rules");
  write_discipline_rules(w, guard.discipline.rules);
  w.key("pendingRules");
  if (guard.discipline.pending) write_discipline_rules(w, *guard.discipline.pending);
  else w.null();
  w.end_object();
}

std::string risk_rules_reply_json(const RiskGuard& guard) {
  json::Writer w;
  write_risk_rules_reply(w, guard);
  return w.take();
}

std::string discipline_rules_reply_json(const RiskGuard& guard) {
  json::Writer w;
  write_discipline_rules_reply(w, guard);
  return w.take();
}

}  // namespace mt5_bridge_core
