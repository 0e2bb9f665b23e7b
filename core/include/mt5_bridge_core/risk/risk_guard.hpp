#pragma once
// The Risk Guard's one object: active rules, the running loss-limit state of
// the current account, staged rule changes, the discipline state, mirrors of
// what the terminal last reported, calendar events, and the store connection.
//
// The bridge server owns it behind its one asynchronous lock. Every operation
// on it is a plain synchronous function called with that lock held: it may
// run SQLite statements on `store` but never awaits or waits for anything
// else. Operations live in their own headers; this one fixes the data.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mt5_bridge_core/bridge/bridge_types.hpp"
#include "mt5_bridge_core/base/clock.hpp"
#include "mt5_bridge_core/risk/risk_records.hpp"
#include "mt5_bridge_core/risk/risk_rules.hpp"
#include "mt5_bridge_core/risk/store_retry.hpp"
#include "mt5_bridge_core/base/sqlite.hpp"

namespace mt5_bridge_core {

// A symbol's tick size, tick value and trading state, from SYMBOL_INFO.
struct SymbolSpec {
  double tick_size = 0.0;   // "tickSize"
  double tick_value = 0.0;  // "tickValue"
  TradeMode trade_mode = TradeMode::Full;
  bool session_open = true;

  bool operator==(const SymbolSpec&) const = default;
};

// The last TICK of a symbol.
struct BidAsk {
  double bid = 0.0;
  double ask = 0.0;

  bool operator==(const BidAsk&) const = default;
};

// Maps keyed by symbol take a string_view for look-ups.
template <class V>
using SymbolMap = std::map<std::string, V, std::less<>>;
// Maps keyed by ticket iterate in ticket order, so "the first position
// without a stop-loss" is the same one every time.
template <class V>
using TicketMap = std::map<int64_t, V>;

class RiskGuard {
 public:
  // Every field takes its construction value below; loading the rules and
  // the discipline state from the store is the job of the start-up code.
  explicit RiskGuard(sqlite::Connection store_conn, std::shared_ptr<Clock> clock_source = system_clock())
      : store(std::move(store_conn)), clock(std::move(clock_source)) {}

  RiskGuard(RiskGuard&&) noexcept = default;
  RiskGuard& operator=(RiskGuard&&) noexcept = default;
  RiskGuard(const RiskGuard&) = delete;
  RiskGuard& operator=(const RiskGuard&) = delete;

  // Account whose rule sets are loaded.
  std::optional<int64_t> rules_account;
  // Discipline rules of rules_account, its pending discipline set, plans.
  DisciplineGuard discipline;
  // UTC seconds of the last GET_HISTORY sent for the Risk Guard.
  std::optional<int64_t> last_history_request_at;
  // Broker server time minus UTC now, from every ACCOUNT_HEARTBEAT.
  std::optional<int64_t> broker_offset_secs;
  // Account of the active Expert Advisor, from HELLO.
  std::optional<int64_t> account_login;
  // Staged changes; kind Risk and kind Discipline respectively (the
  // discipline set itself is discipline.pending).
  std::optional<PendingRules> pending_risk;
  std::optional<PendingRules> pending_discipline;
  // Loss-limit state of the account of the last update.
  std::optional<RiskRuntimeState> runtime_state;
  // High-impact calendar events for the news filter.
  std::vector<NewsEvent> news_events;
  // Active risk rules.
  RiskRules rules;
  // The Risk Guard's tables; used only under the Risk Guard's lock.
  sqlite::Connection store;
  // Rows whose write to `store` failed, written again at each account update.
  UnstoredRows unstored;

  SymbolMap<SymbolSpec> symbol_specs;
  SymbolMap<BidAsk> prices;
  TicketMap<PositionItem> positions;          // last POSITIONS snapshot
  TicketMap<PendingOrderItem> pending_orders;  // last PENDING_ORDERS snapshot
  TicketMap<ClosedDealItem> deals;            // by dealTicket, the last four days
  double last_equity = 0.0;
  // A HISTORY reply has arrived for the current account.
  bool history_loaded = false;
  // A new GET_HISTORY is wanted.
  bool history_refresh_needed = true;

  // Source of "now" (UTC seconds) for operations that are not handed a time.
  std::shared_ptr<Clock> clock;
};

}  // namespace mt5_bridge_core
