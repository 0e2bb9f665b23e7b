#pragma once
// Money at risk and the two percentage limits of the pre-trade check: risk
// per trade and the cap on total open risk. Pure reads of the RiskGuard,
// called under its lock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mt5_bridge_core/base/result.hpp"
#include "mt5_bridge_core/risk/risk_guard.hpp"

namespace mt5_bridge_core {

// A percentage exceeds its limit only beyond this slack (percentage points).
inline constexpr double kPercentSlack = 0.01;

// money / equity * 100 (the division first); +inf while the equity is 0 or
// below, so that every risk is refused until a positive equity is known.
double percent_of_equity(double money, double equity);
bool exceeds_percent_limit(double pct, double limit);

// Two decimals, no grouping: "2.02", "inf", "-inf", "NaN".
std::string fixed2(double v);

// volume * ((distance / tick_size) * tick_value); refused while the symbol's
// tick size or tick value is not known yet.
Result<double> money_at_risk(const RiskGuard& guard, std::string_view symbol, double distance, double volume);

// The stop-loss requirement and the risk-per-trade limit for one order.
Status check_trade_risk(const RiskGuard& guard, std::string_view symbol, double entry, double sl, double volume);

// The cap on the risk of every open position and pending order plus
// `new_risk`; `left_out` is the ticket being modified, whose old risk is
// replaced by `new_risk`.
Status total_open_risk_check(const RiskGuard& guard, std::optional<int64_t> left_out, double new_risk);

}  // namespace mt5_bridge_core
