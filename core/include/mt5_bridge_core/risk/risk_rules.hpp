#pragma once
// The two rule sets of an account: risk rules (loss limits, risk per trade,
// news filter, loss streak ...) and discipline rules (how an open trade may be
// managed), with their one JSON form.
//
// The same form is read and written everywhere a rule set crosses a border:
// the front end's rules commands, the JSON columns of the local database, the
// rules reply and the cloud service's rules documents. Risk rules are taken as
// they come (zero or a negative value switches a limit off); discipline rules
// are validated before they are applied.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mt5_bridge_core/base/json.hpp"
#include "mt5_bridge_core/base/result.hpp"

namespace mt5_bridge_core {

// Member initialisers are the defaults: a default-constructed value is the
// default rule set, and the reader relies on them for absent optional keys.
struct RiskRules {
  double daily_loss_limit_usd = 0.0;    // "dailyLossLimitUsd", required
  double max_loss_limit_usd = 0.0;      // "maxLossLimitUsd", required
  double max_risk_per_trade_pct = 2.0;  // "maxRiskPerTradePct", required
  bool auto_flatten_on_breach = true;   // "autoFlattenOnBreach", required
  bool news_filter_enabled = false;     // "newsFilterEnabled", required
  int64_t news_buffer_minutes = 10;     // "newsBufferMinutes", required
  bool require_stop_loss = true;        // "requireStopLoss"
  double max_open_risk_pct = 0.0;       // "maxOpenRiskPct"
  int64_t loss_streak_limit = 0;        // "lossStreakLimit"
  int64_t loss_streak_pause_minutes = 60;  // "lossStreakPauseMinutes"
  bool block_averaging_down = false;    // "blockAveragingDown"

  bool operator==(const RiskRules&) const = default;
};

// Ordered: a later mode is stricter (the stricter merge keeps the later one).
enum class StopLossMode : uint8_t { Free = 0, AfterProgress = 1, Fixed = 2 };

// "free", "afterProgress", "fixed".
std::string_view stop_loss_mode_text(StopLossMode mode);

struct DisciplineRules {
  StopLossMode stop_loss_mode = StopLossMode::Free;  // "stopLossMode"
  double breakeven_at_r = 1.0;                       // "breakevenAtR"
  double trail_after_pct = 50.0;                     // "trailAfterPct"
  bool no_widening_stop_loss = false;                // "noWideningStopLoss"
  bool lock_take_profit = false;                     // "lockTakeProfit"
  bool confirm_manual_close = false;                 // "confirmManualClose"
  int64_t max_trades_per_day = 0;                    // "maxTradesPerDay"

  bool operator==(const DisciplineRules&) const = default;
};

// The two kinds of a staged rule change, stored as "risk" and "discipline".
enum class RuleKind : uint8_t { Risk, Discipline };
std::string_view rule_kind_text(RuleKind kind);

// ---- Writing: compact, keys in declaration order, non-finite floats as null.
void write_risk_rules(json::Writer& w, const RiskRules& rules);
void write_discipline_rules(json::Writer& w, const DisciplineRules& rules);
std::string risk_rules_to_json(const RiskRules& rules);
std::string discipline_rules_to_json(const DisciplineRules& rules);

// ---- Reading: an object (unknown keys skipped, duplicates refused) or an
// array in declaration order. From a parsed value the error text carries no
// position; from text it carries the reader's line and column.
Result<RiskRules> risk_rules_from_value(const json::Value& v);
Result<DisciplineRules> discipline_rules_from_value(const json::Value& v);
Result<RiskRules> risk_rules_from_json(std::string_view text);
Result<DisciplineRules> discipline_rules_from_json(std::string_view text);

// The cloud service's rules reply: the keys of one rule set at the top level
// of one object, beside "updatedAt" (an RFC 3339 date-time, or null/absent).
template <class Rules>
struct RulesDocument {
  Rules rules;
  // "updatedAt" as whole Unix seconds (UTC), and the text as received.
  std::optional<int64_t> updated_at;
  std::optional<std::string> updated_at_text;
};
Result<RulesDocument<RiskRules>> risk_rules_document_from_json(std::string_view text);
Result<RulesDocument<DisciplineRules>> discipline_rules_document_from_json(std::string_view text);

// RFC 3339 date-time ("2024-05-01T12:30:00Z", "...+02:00", fractions allowed)
// to whole Unix seconds, rounded down.
Result<int64_t> parse_rfc3339_seconds(std::string_view text);
// The same instant with its fraction kept to the nanosecond (further digits
// dropped): whole UTC seconds and 0..999'999'999 nanoseconds after them.
struct Rfc3339Instant {
  int64_t seconds = 0;
  uint32_t nanos = 0;
  bool operator==(const Rfc3339Instant&) const = default;
};
Result<Rfc3339Instant> parse_rfc3339_instant(std::string_view text);

// Nothing, or the first failing check's message for the user.
Status validate_discipline_rules(const DisciplineRules& rules);

// Reads one stored discipline text. `stored` is the outcome of the store's
// read: an error (logged, nothing returned), nothing stored (nothing
// returned), or a text (its rules, or the defaults when it is unreadable).
// Nothing makes the caller fall back to the global text; the defaults do not.
std::optional<DisciplineRules> parse_discipline_rules(const Result<std::optional<std::string>>& stored);

}  // namespace mt5_bridge_core
