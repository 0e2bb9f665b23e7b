/*
 * Writes risk rows to SQLite and keeps in memory the value of a row the store refused, so that it
 * can be written later. Each store function tries its write once and passes the result to
 * remember, which files the value under its key in UnstoredRows or drops the entry kept there.
 * retry_unstored_rows runs the same writes over those maps. Nothing here locks the maps, so
 * callers must keep two threads from using the same UnstoredRows at once.
 */
#include "mt5_bridge_core/risk/store_retry.hpp"

#include "mt5_bridge_core/base/log.hpp"

namespace mt5_bridge_core {

namespace {

// No account means the global rules. The same empty optional is their key in rows.risk_rules,
// where it sorts before every account number.
Status write_risk_rules(sqlite::Connection& db, std::optional<int64_t> account, const RiskRules& rules) {
  return account ? save_account_risk_rules(db, *account, rules) : save_global_risk_rules(db, rules);
}

Status write_pending(sqlite::Connection& db, const std::pair<int64_t, RuleKind>& key,
                     const std::optional<StoredPendingRules>& pending) {
  // An empty optional is a value too: it asks for the row to be deleted, so a failed delete is
  // remembered and retried like a failed save.
  if (!pending) return delete_pending_rules(db, key.first, key.second);
  return save_pending_rules(db, key.first, key.second, pending->rules_json, pending->requested_at,
                            pending->requested_day);
}

template <class K, class V>
Status remember(std::map<K, Unstored<V>>& map, const K& key, const V& value, Status st) {
  // A success must drop the older entry, or a later retry would put the stale value over the new
  // row. After failures with A and then B, only B is kept.
  if (st) map.erase(key);
  else map.insert_or_assign(key, Unstored<V>{value, st.error()});
  return st;
}

// false at the first row the store refuses again.
template <class K, class V, class Write>
bool retry_each(std::map<K, Unstored<V>>& map, std::string_view what, Write write) {
  for (auto it = map.begin(); it != map.end();) {
    auto st = write(it->first, it->second.value);
    // The refused row stays for the next pass with its latest error; rows written before it in
    // this pass are already erased.
    if (!st) {
      it->second.error = st.error();
      return false;
    }
    log::info(log::kRiskGuard, "stored {} after an earlier failure", what);
    it = map.erase(it);
  }
  return true;
}

}  // namespace

Status store_risk_rules(sqlite::Connection& db, UnstoredRows& rows, std::optional<int64_t> account,
                        const RiskRules& rules) {
  return remember(rows.risk_rules, account, rules, write_risk_rules(db, account, rules));
}

Status store_discipline_rules(sqlite::Connection& db, UnstoredRows& rows, std::optional<int64_t> account,
                              const DisciplineRules& rules) {
  return remember(rows.discipline_rules, account, rules, save_discipline_rules(db, account, rules));
}

Status store_pending_rules(sqlite::Connection& db, UnstoredRows& rows, int64_t account, RuleKind kind,
                           const std::optional<StoredPendingRules>& pending) {
  const std::pair key{account, kind};
  return remember(rows.pending, key, pending, write_pending(db, key, pending));
}

Status store_runtime_state(sqlite::Connection& db, UnstoredRows& rows, const RiskRuntimeState& state) {
  return remember(rows.runtime_states, state.account_login, state, save_runtime_state(db, state));
}

void retry_unstored_rows(sqlite::Connection& db, UnstoredRows& rows) {
  // A store that refuses one row most likely refuses the rest (a full disk,
  // a lock held elsewhere): the pass ends there, so an account update under
  // the Risk Guard's lock waits out at most one busy time-out for them.
  // Locks of other accounts go first.
  (void)(retry_each(rows.runtime_states, "risk runtime state",
                    [&](const auto&, const auto& state) { return save_runtime_state(db, state); }) &&
         retry_each(rows.risk_rules, "risk rules",
                    [&](const auto& account, const auto& rules) { return write_risk_rules(db, account, rules); }) &&
         retry_each(rows.discipline_rules, "discipline rules",
                    [&](const auto& account, const auto& rules) { return save_discipline_rules(db, account, rules); }) &&
         retry_each(rows.pending, "pending rules",
                    [&](const auto& key, const auto& pending) { return write_pending(db, key, pending); }));
}

}  // namespace mt5_bridge_core
