#pragma once
// The Risk Guard's tables in the local database file: schema and migrations,
// and one function per statement. Every statement is a single statement with
// numbered parameters, prepared once through the connection's cache; every
// write is one autocommit statement. Failures read "sqlite error: {}".
//
// The connection belongs to the RiskGuard and is used only under its lock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mt5_bridge_core/base/result.hpp"
#include "mt5_bridge_core/risk/risk_records.hpp"
#include "mt5_bridge_core/risk/risk_rules.hpp"
#include "mt5_bridge_core/base/sqlite.hpp"

namespace mt5_bridge_core {

inline constexpr std::string_view kStateStoreFileName = "risk_guard.sqlite3";

// Position plans older than this (seconds) are dropped when plans are loaded.
inline constexpr int64_t kPositionPlanMaxAgeSecs = 5'184'000;  // 60 days

// Creates the tables, or migrates those of an older file, and hands the same
// connection back. On failure the connection is closed and the error returned.
Result<sqlite::Connection> risk_state_schema(sqlite::Connection conn);

// The default rules when there is no row.
Result<RiskRules> load_global_risk_rules(sqlite::Connection& db);
Status save_global_risk_rules(sqlite::Connection& db, const RiskRules& rules);

// load_global_risk_rules, falling back to the default rules when the read
// fails; the failure is logged ("failed to load global risk rules: {}") so a
// silently lost configuration cannot switch the loss limits off unnoticed.
RiskRules load_global_risk_rules_or_default(sqlite::Connection& db);

// None when no row or a NULL column; unreadable JSON is logged and is none,
// so the caller falls back to the global rules.
Result<std::optional<RiskRules>> load_account_risk_rules(sqlite::Connection& db, int64_t account_login);
// Touches only risk_rules_json of the account's row.
Status save_account_risk_rules(sqlite::Connection& db, int64_t account_login, const RiskRules& rules);

// Raw JSON texts; reading them is parse_discipline_rules' job.
Result<std::optional<std::string>> load_global_discipline_rules(sqlite::Connection& db);
Result<std::optional<std::string>> load_account_discipline_rules(sqlite::Connection& db, int64_t account_login);
// With an account: only discipline_json of its row; without: the global row.
Status save_discipline_rules(sqlite::Connection& db, std::optional<int64_t> account_login,
                             const DisciplineRules& rules);

Result<std::optional<RiskRuntimeState>> load_runtime_state(sqlite::Connection& db, int64_t account_login);
Status save_runtime_state(sqlite::Connection& db, const RiskRuntimeState& state);

struct StoredPendingRules {
  std::string rules_json;
  int64_t requested_at = 0;
  std::optional<int64_t> requested_day;

  bool operator==(const StoredPendingRules&) const = default;
};
Result<std::optional<StoredPendingRules>> load_pending_rules(sqlite::Connection& db, int64_t account_login,
                                                             RuleKind kind);
Status save_pending_rules(sqlite::Connection& db, int64_t account_login, RuleKind kind, std::string_view rules_json,
                          int64_t requested_at, std::optional<int64_t> requested_day);
// No row is no error.
Status delete_pending_rules(sqlite::Connection& db, int64_t account_login, RuleKind kind);

// Drops plans created more than 60 days before `now` (UTC seconds), then
// returns the rest in the database's order. A failed prune reads nothing.
Result<std::vector<PositionPlan>> load_position_plans(sqlite::Connection& db, int64_t now);
// A second save of a ticket changes its stop-loss and take-profit only;
// created_at keeps the first value.
Status save_position_plan(sqlite::Connection& db, int64_t ticket, double initial_sl, double initial_tp,
                          int64_t created_at);

// One row per manual trade action; kind is "modify", "close" or "close_all".
struct TradeJournalRow {
  int64_t at = 0;
  int64_t account_login = 0;
  int64_t ticket = 0;
  std::string kind;
  double sl = 0.0;
  double tp = 0.0;
  double volume = 0.0;
  std::optional<std::string> reason;
};
Status insert_trade_journal(sqlite::Connection& db, const TradeJournalRow& row);

}  // namespace mt5_bridge_core
