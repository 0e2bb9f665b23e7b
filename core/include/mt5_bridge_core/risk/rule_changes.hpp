#pragma once
// Per-account rule sets and staged changes. The stricter part of a change
// applies at once; the part that loosens a rule waits for the next broker
// day as a pending change, applied by the first account update of a later
// day. All under the Risk Guard's lock.
#include <cstdint>
#include <string>

#include "mt5_bridge_core/base/json.hpp"
#include "mt5_bridge_core/base/result.hpp"
#include "mt5_bridge_core/risk/risk_guard.hpp"
#include "mt5_bridge_core/risk/risk_rules.hpp"

namespace mt5_bridge_core {

// Loads the account's rule sets and pending changes; false (and nothing
// done) when they are loaded already.
bool load_account_rules(RiskGuard& guard, int64_t login);

// Field by field the stricter of the active (`cur`) and requested set.
RiskRules stricter_risk_rules(const RiskRules& cur, const RiskRules& requested);
DisciplineRules stricter_discipline_rules(const DisciplineRules& cur, const DisciplineRules& requested);

// true when the change applied in full (nothing had to wait).
bool stage_risk_rules(RiskGuard& guard, const RiskRules& rules, int64_t requested_at);
// As above, or the validation message (then nothing changes).
Result<bool> stage_discipline_rules(RiskGuard& guard, const DisciplineRules& rules, int64_t requested_at);

// The front end's rules commands: staged at the guard's current UTC time.
// The rules apply in memory either way; a rule set or pending change that
// the store did not take fails the command with the store's message (it
// waits in the guard's unstored rows and is written again at each account
// update). Discipline rules may also fail their validation.
Status update_risk_rules_now(RiskGuard& guard, const RiskRules& rules);
Status update_discipline_rules_now(RiskGuard& guard, const DisciplineRules& rules);

// Makes the rules active and stores them for the loaded account (or globally).
void apply_risk_rules(RiskGuard& guard, const RiskRules& rules);
// Writes or deletes the pending row of one kind of the loaded account.
void persist_pending_rules(RiskGuard& guard, RuleKind kind);

// The due-change step of an account update on broker day `day`: risk first,
// then discipline.
void apply_due_rule_changes(RiskGuard& guard, int64_t day);

// {"accountLogin":..|null,"rules":{..},"pendingRules":{..}|null}
void write_risk_rules_reply(json::Writer& w, const RiskGuard& guard);
void write_discipline_rules_reply(json::Writer& w, const RiskGuard& guard);
std::string risk_rules_reply_json(const RiskGuard& guard);
std::string discipline_rules_reply_json(const RiskGuard& guard);

}  // namespace mt5_bridge_core
