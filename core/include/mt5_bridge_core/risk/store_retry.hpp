#pragma once
// Rows of the Risk Guard's store whose write failed. The rules and state in
// memory go on at once, but a row that never reaches the file would bring
// the older, perhaps looser, rules or an unlocked state back at the next
// start. So each failed row waits here, is written again at every account
// update until the store takes it, and is what a later load of that row
// reads instead of the older one on file. A newer write of the same row
// replaces the one waiting; one that goes through drops it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "mt5_bridge_core/base/result.hpp"
#include "mt5_bridge_core/base/sqlite.hpp"
#include "mt5_bridge_core/risk/risk_records.hpp"
#include "mt5_bridge_core/risk/risk_rules.hpp"
#include "mt5_bridge_core/risk/state_store.hpp"

namespace mt5_bridge_core {

// A row's value and the store's message of its last failed write.
template <class V>
struct Unstored {
  V value;
  std::string error;
};

struct UnstoredRows {
  // By account; none is the global row.
  std::map<std::optional<int64_t>, Unstored<RiskRules>> risk_rules;
  std::map<std::optional<int64_t>, Unstored<DisciplineRules>> discipline_rules;
  // By (account, kind); a value of none deletes the row.
  std::map<std::pair<int64_t, RuleKind>, Unstored<std::optional<StoredPendingRules>>> pending;
  std::map<int64_t, Unstored<RiskRuntimeState>> runtime_states;

  bool empty() const {
    return risk_rules.empty() && discipline_rules.empty() && pending.empty() && runtime_states.empty();
  }
};

// Each writes one row and returns the store's answer; a failure leaves the
// row waiting in `rows`.
Status store_risk_rules(sqlite::Connection& db, UnstoredRows& rows, std::optional<int64_t> account,
                        const RiskRules& rules);
Status store_discipline_rules(sqlite::Connection& db, UnstoredRows& rows, std::optional<int64_t> account,
                              const DisciplineRules& rules);
// None deletes the pending row.
Status store_pending_rules(sqlite::Connection& db, UnstoredRows& rows, int64_t account, RuleKind kind,
                           const std::optional<StoredPendingRules>& pending);
Status store_runtime_state(sqlite::Connection& db, UnstoredRows& rows, const RiskRuntimeState& state);

// Writes the waiting rows once more, up to the first the store refuses
// again; those it takes are dropped.
void retry_unstored_rows(sqlite::Connection& db, UnstoredRows& rows);

// The waiting row, when there is one.
template <class K, class V>
const Unstored<V>* find_unstored(const std::map<K, Unstored<V>>& map, const K& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace mt5_bridge_core
