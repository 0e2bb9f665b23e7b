#pragma once
// The trader's own discipline rules: a daily limit on new trades, a reason
// for closing by hand, and rules on moving a position's stop-loss and
// take-profit. To measure a trade's initial risk R it keeps a position plan
// per ticket: the first stop-loss and take-profit ever seen for it.
//
// Every function here runs under the Risk Guard's lock held by its caller.
// Store failures are logged under mt5_bridge_core::discipline and never stop
// the operation: the state in memory is what the checks use.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mt5_bridge_core/bridge/bridge_messages.hpp"
#include "mt5_bridge_core/bridge/bridge_types.hpp"
#include "mt5_bridge_core/base/result.hpp"
#include "mt5_bridge_core/risk/risk_guard.hpp"
#include "mt5_bridge_core/risk/risk_records.hpp"
#include "mt5_bridge_core/risk/risk_rules.hpp"
#include "mt5_bridge_core/risk/store_retry.hpp"
#include "mt5_bridge_core/base/sqlite.hpp"

namespace mt5_bridge_core {

// The refusal that also makes the caller ask the bridge for recent deals.
inline constexpr std::string_view kLoadingTradesText =
    "Risk Guard is loading your recent trades from MT5; try again in a moment";

// What the pre-trade check hands to the discipline rules, read from the guard.
struct DisciplineContext {
  // Trades opened on the current broker day; none while the history is not
  // loaded or no account update has arrived yet.
  std::optional<int64_t> trades_today;
  const TicketMap<PositionItem>& positions;
  const TicketMap<PendingOrderItem>& pending_orders;
  const SymbolMap<BidAsk>& prices;
};

// Global rules (else defaults) and the stored plans, after dropping plans
// created more than 60 days before `now` (UTC seconds).
DisciplineGuard discipline_guard_load(sqlite::Connection& store, int64_t now);

// Switches to the rules of `login` (its own, else the global ones, else the
// defaults) and clears the pending set; nothing when it is already loaded.
// A set still waiting in `unstored` is read in place of the one on file.
void load_discipline_for_account(DisciplineGuard& guard, sqlite::Connection& store, const UnstoredRows& unstored,
                                 int64_t login);

// Makes `rules` active and stores them for the loaded account (or globally);
// the store's answer, a failure leaving the set waiting in `unstored`.
Status save_discipline_rules(DisciplineGuard& guard, sqlite::Connection& store, UnstoredRows& unstored,
                             const DisciplineRules& rules);

// Records the first positive stop-loss and take-profit of each position of a
// POSITIONS snapshot, visiting every item in order.
void record_position_plans(DisciplineGuard& guard, sqlite::Connection& store,
                           const std::vector<PositionItem>& positions, int64_t now);

// The distinct trades opened since the day start (broker-time seconds): open
// positions by ticket and closed deals by position (or negated deal ticket).
int64_t count_trades_opened_since(const RiskGuard& guard, int64_t day_start);

// Nothing, or the refusal for the user. Reads only.
Status check_discipline_action(const DisciplineGuard& guard, const FrontendToBridgeCommand& command,
                               const DisciplineContext& context);

// Two decimals without trailing zeros or point: 1.0 -> "1", 2.75 -> "2.75".
std::string format_r_multiple(double value);

}  // namespace mt5_bridge_core
