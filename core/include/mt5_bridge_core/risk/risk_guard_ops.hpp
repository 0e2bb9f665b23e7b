#pragma once
// The Risk Guard's operations on the terminal's feeds and the account state
// machine: the daily and max-drawdown locks, the limits pushed to the Expert
// Advisor, the lock reset and the journal of manual trade actions.
//
// Every function runs with the Risk Guard's lock held by the caller and
// returns without waiting for anything; "now" comes from the guard's clock
// unless it is passed in. Store failures are logged under
// mt5_bridge_core::risk_guard and the state in memory goes on; each account
// update first writes again the rows that failed to store before.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "mt5_bridge_core/bridge/bridge_messages.hpp"
#include "mt5_bridge_core/bridge/bridge_types.hpp"
#include "mt5_bridge_core/base/clock.hpp"
#include "mt5_bridge_core/base/result.hpp"
#include "mt5_bridge_core/risk/risk_guard.hpp"
#include "mt5_bridge_core/risk/risk_records.hpp"
#include "mt5_bridge_core/base/sqlite.hpp"

namespace mt5_bridge_core {

// Deals older than this (seconds) before the newest close are dropped.
inline constexpr int64_t kDealWindowSecs = 345'600;  // four days

// The guard over a migrated store: global risk rules (defaults when they
// cannot be read), global discipline rules and the stored position plans.
RiskGuard risk_guard_new(sqlite::Connection store, std::shared_ptr<Clock> clock = system_clock());

// HELLO: loads the account's rules and asks for its history.
void set_account(RiskGuard& guard, int64_t login);

void update_price(RiskGuard& guard, std::string_view symbol, double bid, double ask);
void insert_symbol_spec(RiskGuard& guard, std::string_view symbol, const SymbolSpec& spec);

// POSITIONS: true when a known position is gone or shrank (then the bridge
// asks for the history). Records position plans before replacing the map.
bool update_positions(RiskGuard& guard, const std::vector<PositionItem>& items);

void update_pending_orders(RiskGuard& guard, const std::vector<PendingOrderItem>& items);

// HISTORY (any requestId): merges the deals, keeps four days of them.
void ingest_history(RiskGuard& guard, const std::vector<ClosedDealItem>& items);

struct AccountUpdateResult {
  RiskStatus status;
  // The update newly locked the account and the rules ask for flattening.
  bool flatten_now = false;
};

// ACCOUNT_HEARTBEAT: `server_time` is the broker server's clock in seconds.
AccountUpdateResult on_account_update(RiskGuard& guard, int64_t login, int64_t server_time, double equity);

// None while no account update has produced a runtime state.
std::optional<RiskLimits> current_risk_limits(const RiskGuard& guard);

// Nothing, or the refusal (or store failure) for the user.
Status reset_max_drawdown_lock_impl(RiskGuard& guard);

// One journal row for MODIFY_POSITION, CLOSE_POSITION and CLOSE_ALL; `at`
// is the UTC time the command took before its pre-trade check.
void record_trade_action(RiskGuard& guard, const FrontendToBridgeCommand& command, int64_t at);

void set_calendar_events(RiskGuard& guard, std::vector<NewsEvent> events);

}  // namespace mt5_bridge_core
