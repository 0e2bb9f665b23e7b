#pragma once
// Small records that the Risk Guard's operations share and hand out, apart
// from the mirrors of the terminal's trade records (see risk_guard.hpp).
// They need nothing of the bridge, so the state store can use them too.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "mt5_bridge_core/base/json.hpp"
#include "mt5_bridge_core/risk/risk_rules.hpp"

namespace mt5_bridge_core {

// The running loss-limit state of one account (a risk_runtime_state row).
struct RiskRuntimeState {
  int64_t account_login = 0;
  // floor(broker server seconds / 86400) of the last account update.
  int64_t broker_day_key = 0;
  double day_start_equity = 0.0;
  double peak_equity = 0.0;
  bool is_locked = false;
  // A max-drawdown lock, kept across broker days; only ever set with is_locked.
  bool permanent_lock = false;
  std::optional<std::string> lock_reason;
  // Broker day on which the lock was set.
  std::optional<int64_t> lock_day_key;

  bool operator==(const RiskRuntimeState&) const = default;
};

// A high-impact calendar event for the news filter.
struct NewsEvent {
  std::string currency;
  std::string title;
  int64_t event_time = 0;  // UTC seconds

  bool operator==(const NewsEvent&) const = default;
};

// The Risk Guard's verdict as the front end sees it (inside ACCOUNT_STATE).
struct RiskStatus {
  double daily_loss_used = 0.0;
  double daily_loss_limit = 0.0;  // the active rule as stored (0 = off)
  double max_loss_used = 0.0;
  double max_loss_limit = 0.0;
  bool is_locked = false;
  bool permanent_lock = false;
  std::optional<std::string> lock_reason;  // written as null when none
  // Broker server seconds at which a loss-streak pause ends; the key is left
  // out while trading is not paused.
  std::optional<int64_t> paused_until;
  int64_t loss_streak = 0;

  bool operator==(const RiskStatus&) const = default;
};

// {"dailyLossUsed":..,"dailyLossLimit":..,"maxLossUsed":..,"maxLossLimit":..,
//  "isLocked":..,"permanentLock":..,"lockReason":..,["pausedUntil":..,]"lossStreak":..}
void write_risk_status(json::Writer& w, const RiskStatus& status);
std::string risk_status_to_json(const RiskStatus& status);

// The limits pushed to the Expert Advisor after each account update.
struct RiskLimits {
  int64_t account_login = 0;
  int64_t broker_day_key = 0;
  double day_start_equity = 0.0;
  double daily_loss_limit = 0.0;
  double peak_equity = 0.0;
  double max_loss_limit = 0.0;
  bool auto_flatten = false;
  bool locked = false;
  bool permanent_lock = false;

  bool operator==(const RiskLimits&) const = default;
};

// A rule change that waits for the next broker day.
struct PendingRules {
  RuleKind kind = RuleKind::Risk;
  // The full requested risk rule set (kind Risk). A discipline change keeps
  // its requested set in DisciplineGuard::pending; this record then carries
  // only the stamp and `rules` is unused.
  RiskRules rules;
  int64_t requested_at = 0;  // UTC seconds of the request
  // Broker day key of the request; none while it cannot be told yet.
  std::optional<int64_t> requested_day;

  bool operator==(const PendingRules&) const = default;
};

// The first stop-loss and take-profit seen for a position; 0 = not seen yet.
// Plans are keyed by ticket alone, not per account.
struct PositionPlan {
  int64_t ticket = 0;
  double initial_sl = 0.0;
  double initial_tp = 0.0;

  bool operator==(const PositionPlan&) const = default;
};

struct DisciplineGuard {
  // Account whose discipline rules are loaded; none until one is known.
  std::optional<int64_t> account;
  DisciplineRules rules;
  // The requested set of a change waiting for the next broker day.
  std::optional<DisciplineRules> pending;
  std::map<int64_t, PositionPlan> plans;
};

}  // namespace mt5_bridge_core
