#pragma once
// The pre-trade check every command of the front end (and every history
// request cloud sync sends on its own) passes before it goes to the Expert
// Advisor. It reads the RiskGuard and changes nothing, writes nothing and
// waits for nothing; the caller holds the Risk Guard's lock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mt5_bridge_core/bridge/bridge_messages.hpp"
#include "mt5_bridge_core/risk/discipline.hpp"
#include "mt5_bridge_core/base/result.hpp"
#include "mt5_bridge_core/risk/risk_guard.hpp"

namespace mt5_bridge_core {

inline constexpr std::string_view kWaitingForAccountText =
    "Risk Guard is waiting for the first account update from MT5";

// Losing trades in a row on the current broker day.
struct LossStreak {
  int64_t count = 0;
  // Broker-time close of the most recent loss counted; none when count is 0.
  std::optional<int64_t> last_loss_at;

  bool operator==(const LossStreak&) const = default;
};

// Nothing (the command may go) or one refusal for the user. `now` is UTC
// seconds. A refusal equal to kLoadingTradesText asks the caller to request
// the deal history at once.
Status pre_trade_gate(const RiskGuard& guard, const FrontendToBridgeCommand& command, int64_t now);

// The account update has arrived and trading is not locked.
Status ensure_ready_and_unlocked(const RiskGuard& guard);

// Counted from the closed deals, over the broker day of `broker_now`.
LossStreak loss_streak(const RiskGuard& guard, int64_t broker_now);

// The context of the discipline rules as the gate fills it.
DisciplineContext discipline_context(const RiskGuard& guard);

// The currency an index or commodity symbol trades in, by its prefix (S is
// already upper case); nothing for other symbols.
std::optional<std::string_view> index_currency(std::string_view upper_symbol);

}  // namespace mt5_bridge_core
