/*
 * Keeps risk state in SQLite: rule sets, pending rule changes, per-account runtime state, position
 * plans and a trade journal. risk_state_schema has to run on a connection before the other
 * functions, as it creates the tables and columns their SQL names. Global risk rules have a column
 * per field, while account, discipline and pending rules are stored as JSON text. Loads tell a
 * missing row from a database error, and saves of keyed rows are upserts. The functions hold no
 * state of their own and work on the caller's connection.
 */
#include "mt5_bridge_core/risk/state_store.hpp"

#include <fmt/format.h>

#include "mt5_bridge_core/base/log.hpp"
#include "mt5_bridge_core/base/saturating.hpp"

namespace mt5_bridge_core {

namespace {

// The first tables, as the earliest files have them; later columns arrive
// through the migrations below, so an old file and a new one end up alike.
constexpr std::string_view kCreateInitialTables = R"sql(
CREATE TABLE IF NOT EXISTS risk_runtime_state (
  account_login INTEGER PRIMARY KEY,
  broker_day_key INTEGER NOT NULL,
  day_start_equity REAL NOT NULL,
  peak_equity REAL NOT NULL,
  is_locked INTEGER NOT NULL,
  permanent_lock INTEGER NOT NULL,
  lock_reason TEXT
);
CREATE TABLE IF NOT EXISTS risk_rules_cache (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  daily_loss_limit_usd REAL NOT NULL,
  max_loss_limit_usd REAL NOT NULL,
  max_risk_per_trade_pct REAL NOT NULL,
  auto_flatten_on_breach INTEGER NOT NULL,
  news_filter_enabled INTEGER NOT NULL,
  news_buffer_minutes INTEGER NOT NULL
);
)sql";

// Each table is created if missing, so the batch can run on every open. In account_rules_cache
// both JSON columns may be NULL, because a row can come from saving just one kind. The key of
// pending_rules_cache allows one waiting change per account and kind, and AUTOINCREMENT keeps
// journal ids from being reused.
constexpr std::string_view kCreateLaterTables = R"sql(
CREATE TABLE IF NOT EXISTS discipline_rules_cache (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  rules_json TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS account_rules_cache (
  account_login INTEGER PRIMARY KEY,
  risk_rules_json TEXT,
  discipline_json TEXT
);
CREATE TABLE IF NOT EXISTS position_plans (
  ticket INTEGER PRIMARY KEY,
  initial_sl REAL NOT NULL,
  initial_tp REAL NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS pending_rules_cache (
  account_login INTEGER NOT NULL,
  kind TEXT NOT NULL,
  rules_json TEXT NOT NULL,
  requested_at INTEGER NOT NULL,
  requested_day INTEGER,
  PRIMARY KEY (account_login, kind)
);
CREATE TABLE IF NOT EXISTS trade_journal (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  at INTEGER NOT NULL,
  account_login INTEGER NOT NULL,
  ticket INTEGER NOT NULL,
  kind TEXT NOT NULL,
  sl REAL NOT NULL,
  tp REAL NOT NULL,
  volume REAL NOT NULL,
  reason TEXT
);
)sql";

// A column to add to risk_rules_cache. SQLite accepts a NOT NULL column on an existing table only
// with a non-null default, which is also the value that rows already there take on.
struct AddedRuleColumn {
  std::string_view name;
  std::string_view definition;
};
// Fixed names and definitions: the ALTER text is built from these constants
// only, never from anything read.
constexpr AddedRuleColumn kAddedRuleColumns[] = {
    {"max_open_risk_pct", "REAL NOT NULL DEFAULT 0"},
    {"loss_streak_limit", "INTEGER NOT NULL DEFAULT 0"},
    {"loss_streak_pause_minutes", "INTEGER NOT NULL DEFAULT 60"},
    {"block_averaging_down", "INTEGER NOT NULL DEFAULT 0"},
};

// True if the query gives at least one row; the row's content is not read.
Result<bool> probe_has_row(sqlite::Connection& db, std::string_view sql, std::initializer_list<sqlite::Param> params) {
  MT5_TRY_ASSIGN(auto st, db.prepare_cached(sql));
  MT5_TRY(st.bind(params));
  return st.step();
}

// Brings a file of any earlier stage up to the current tables. CREATE TABLE IF NOT EXISTS leaves
// an existing table as it is, so columns are looked up and added one at a time. Each step tests
// for its own column, so a run that stopped halfway can be repeated.
Status migrate(sqlite::Connection& db) {
  MT5_TRY(db.execute_batch(kCreateInitialTables));

  MT5_TRY_ASSIGN(bool has_require_sl,
                 probe_has_row(db, "SELECT 1 FROM pragma_table_info('risk_rules_cache') WHERE name = 'require_stop_loss'",
                               {}));
  if (!has_require_sl) {
    // The default of 1 switches the rule on for a row saved before the column existed.
    MT5_TRY(db.execute_batch("ALTER TABLE risk_rules_cache ADD COLUMN require_stop_loss INTEGER NOT NULL DEFAULT 1;"));
  }

  MT5_TRY_ASSIGN(bool has_lock_day,
                 probe_has_row(db, "SELECT 1 FROM pragma_table_info('risk_runtime_state') WHERE name = 'lock_day_key'",
                               {}));
  if (!has_lock_day) {
    // Nullable, so it needs no default; rows from before the column read as having no lock day.
    MT5_TRY(db.execute_batch("ALTER TABLE risk_runtime_state ADD COLUMN lock_day_key INTEGER;"));
  }

  for (const auto& col : kAddedRuleColumns) {
    MT5_TRY_ASSIGN(bool has,
                   probe_has_row(db, "SELECT 1 FROM pragma_table_info('risk_rules_cache') WHERE name = ?1", {col.name}));
    if (!has) {
      // Column names and types cannot be bound as SQL parameters, so this statement has to be put
      // together as text.
      MT5_TRY(db.execute_batch(fmt::format("ALTER TABLE risk_rules_cache ADD COLUMN {} {};", col.name, col.definition)));
    }
  }

  return db.execute_batch(kCreateLaterTables);
}

// Reads the first column of the first row. A missing row and a NULL column both come out as an
// empty optional; a database error is returned as an error.
Result<std::optional<std::string>> load_optional_text(sqlite::Connection& db, std::string_view sql,
                                                      std::initializer_list<sqlite::Param> params) {
  MT5_TRY_ASSIGN(auto st, db.prepare_cached(sql));
  MT5_TRY(st.bind(params));
  MT5_TRY_ASSIGN(bool has, st.step());
  if (!has) return std::optional<std::string>{};
  auto row = st.row();
  auto text = row.opt_text(0);
  MT5_TRY(row.check());
  return text;
}

// For statements whose result rows do not matter. Parameters are matched by position: the first in
// the list is ?1.
Status run(sqlite::Connection& db, std::string_view sql, std::initializer_list<sqlite::Param> params) {
  MT5_TRY_ASSIGN(auto st, db.prepare_cached(sql));
  return st.execute(params);
}

}  // namespace

// Takes over the connection and gives it back once the schema is in place. If the migration fails
// the connection is closed and the error returned, so the caller does not get a half-prepared
// database.
Result<sqlite::Connection> risk_state_schema(sqlite::Connection conn) {
  if (auto s = migrate(conn); !s) {
    conn.close();
    return std::move(s).take_error();
  }
  return conn;
}

// No saved row is not an error and gives the default rules. The index in each read is the position
// in the SELECT list, so the two must be changed together.
Result<RiskRules> load_global_risk_rules(sqlite::Connection& db) {
  MT5_TRY_ASSIGN(auto st, db.prepare_cached(
                              "SELECT daily_loss_limit_usd, max_loss_limit_usd, max_risk_per_trade_pct, "
                              "auto_flatten_on_breach, news_filter_enabled, news_buffer_minutes, require_stop_loss, "
                              "max_open_risk_pct, loss_streak_limit, loss_streak_pause_minutes, block_averaging_down "
                              "FROM risk_rules_cache WHERE id = 1"));
  MT5_TRY(st.bind({}));
  MT5_TRY_ASSIGN(bool has, st.step());
  if (!has) return RiskRules{};
  auto row = st.row();
  RiskRules r;
  r.daily_loss_limit_usd = row.f64(0);
  r.max_loss_limit_usd = row.f64(1);
  r.max_risk_per_trade_pct = row.f64(2);
  r.auto_flatten_on_breach = row.boolean(3);
  r.news_filter_enabled = row.boolean(4);
  r.news_buffer_minutes = row.i64(5);
  r.require_stop_loss = row.boolean(6);
  r.max_open_risk_pct = row.f64(7);
  r.loss_streak_limit = row.i64(8);
  r.loss_streak_pause_minutes = row.i64(9);
  r.block_averaging_down = row.boolean(10);
  // The getters return plain values, so a problem while reading them shows up only here; r must
  // not be returned before this check.
  MT5_TRY(row.check());
  return r;
}

// The table holds a single row with id 1, so the first save inserts it and later ones overwrite
// it. A new rule field has to be added to the column list, the placeholders, the update list and
// the parameters, in the same order.
Status save_global_risk_rules(sqlite::Connection& db, const RiskRules& r) {
  return run(db,
             "INSERT INTO risk_rules_cache (id, daily_loss_limit_usd, max_loss_limit_usd, max_risk_per_trade_pct, "
             "auto_flatten_on_breach, news_filter_enabled, news_buffer_minutes, require_stop_loss, max_open_risk_pct, "
             "loss_streak_limit, loss_streak_pause_minutes, block_averaging_down) "
             "VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) "
             "ON CONFLICT(id) DO UPDATE SET "
             "daily_loss_limit_usd = excluded.daily_loss_limit_usd, "
             "max_loss_limit_usd = excluded.max_loss_limit_usd, "
             "max_risk_per_trade_pct = excluded.max_risk_per_trade_pct, "
             "auto_flatten_on_breach = excluded.auto_flatten_on_breach, "
             "news_filter_enabled = excluded.news_filter_enabled, "
             "news_buffer_minutes = excluded.news_buffer_minutes, "
             "require_stop_loss = excluded.require_stop_loss, "
             "max_open_risk_pct = excluded.max_open_risk_pct, "
             "loss_streak_limit = excluded.loss_streak_limit, "
             "loss_streak_pause_minutes = excluded.loss_streak_pause_minutes, "
             "block_averaging_down = excluded.block_averaging_down",
             {r.daily_loss_limit_usd, r.max_loss_limit_usd, r.max_risk_per_trade_pct, r.auto_flatten_on_breach,
              r.news_filter_enabled, r.news_buffer_minutes, r.require_stop_loss, r.max_open_risk_pct,
              r.loss_streak_limit, r.loss_streak_pause_minutes, r.block_averaging_down});
}

// For callers that must have some rule set: a failed load is logged and replaced by the defaults.
RiskRules load_global_risk_rules_or_default(sqlite::Connection& db) {
  auto r = load_global_risk_rules(db);
  if (r) return *r;
  log::warn(log::kRiskGuard, "failed to load global risk rules: {}", r.error());
  return RiskRules{};
}

// Empty if the account has no row, a row without risk rules, or rules that cannot be decoded.
// Unreadable text is only logged, so that load_account_rules can go on to the global rules; a
// database error is returned.
Result<std::optional<RiskRules>> load_account_risk_rules(sqlite::Connection& db, int64_t account_login) {
  MT5_TRY_ASSIGN(auto text, load_optional_text(db, "SELECT risk_rules_json FROM account_rules_cache WHERE account_login = ?1",
                                               {account_login}));
  if (!text) return std::optional<RiskRules>{};
  auto rules = risk_rules_from_json(*text);
  if (!rules) {
    log::warn(log::kStateStore, "cached risk rules of account {} unreadable: {}", account_login, rules.error());
    return std::optional<RiskRules>{};
  }
  return std::optional<RiskRules>(*rules);
}

// Updates its own column alone. Replacing the whole row would wipe the discipline_json that
// save_discipline_rules keeps in the same row.
Status save_account_risk_rules(sqlite::Connection& db, int64_t account_login, const RiskRules& rules) {
  const std::string json = risk_rules_to_json(rules);
  return run(db,
             "INSERT INTO account_rules_cache (account_login, risk_rules_json) VALUES (?1, ?2) "
             "ON CONFLICT(account_login) DO UPDATE SET risk_rules_json = excluded.risk_rules_json",
             {account_login, json});
}

// Returns the raw text; parse_discipline_rules is what turns such a result into rules and handles
// its failures.
Result<std::optional<std::string>> load_global_discipline_rules(sqlite::Connection& db) {
  return load_optional_text(db, "SELECT rules_json FROM discipline_rules_cache WHERE id = 1", {});
}

Result<std::optional<std::string>> load_account_discipline_rules(sqlite::Connection& db, int64_t account_login) {
  return load_optional_text(db, "SELECT discipline_json FROM account_rules_cache WHERE account_login = ?1",
                            {account_login});
}

// With a login the rules go to that account's row, leaving its risk_rules_json untouched; without
// one they go to the single global row.
Status save_discipline_rules(sqlite::Connection& db, std::optional<int64_t> account_login,
                             const DisciplineRules& rules) {
  const std::string json = discipline_rules_to_json(rules);
  if (account_login) {
    return run(db,
               "INSERT INTO account_rules_cache (account_login, discipline_json) VALUES (?1, ?2) "
               "ON CONFLICT(account_login) DO UPDATE SET discipline_json = excluded.discipline_json",
               {*account_login, json});
  }
  return run(db,
             "INSERT INTO discipline_rules_cache (id, rules_json) VALUES (1, ?1) "
             "ON CONFLICT(id) DO UPDATE SET rules_json = excluded.rules_json",
             {json});
}

// Empty if nothing has been saved for the account, so the caller can tell a first run from a saved
// state that is not locked.
Result<std::optional<RiskRuntimeState>> load_runtime_state(sqlite::Connection& db, int64_t account_login) {
  MT5_TRY_ASSIGN(auto st, db.prepare_cached(
                              "SELECT account_login, broker_day_key, day_start_equity, peak_equity, is_locked, "
                              "permanent_lock, lock_reason, lock_day_key FROM risk_runtime_state WHERE account_login = ?1"));
  MT5_TRY(st.bind({account_login}));
  MT5_TRY_ASSIGN(bool has, st.step());
  if (!has) return std::optional<RiskRuntimeState>{};
  auto row = st.row();
  RiskRuntimeState s;
  s.account_login = row.i64(0);
  s.broker_day_key = row.i64(1);
  s.day_start_equity = row.f64(2);
  s.peak_equity = row.f64(3);
  s.is_locked = row.boolean(4);
  s.permanent_lock = row.boolean(5);
  // These two columns may be NULL, and the optional fields keep that apart from an empty text or
  // day 0.
  s.lock_reason = row.opt_text(6);
  s.lock_day_key = row.opt_i64(7);
  MT5_TRY(row.check());
  return std::optional<RiskRuntimeState>(std::move(s));
}

// One row per account, overwritten in full by each save. The parameters have to follow the order
// of the column list.
Status save_runtime_state(sqlite::Connection& db, const RiskRuntimeState& s) {
  return run(db,
             "INSERT INTO risk_runtime_state (account_login, broker_day_key, day_start_equity, peak_equity, "
             "is_locked, permanent_lock, lock_reason, lock_day_key) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
             "ON CONFLICT(account_login) DO UPDATE SET "
             "broker_day_key = excluded.broker_day_key, "
             "day_start_equity = excluded.day_start_equity, "
             "peak_equity = excluded.peak_equity, "
             "is_locked = excluded.is_locked, "
             "permanent_lock = excluded.permanent_lock, "
             "lock_reason = excluded.lock_reason, "
             "lock_day_key = excluded.lock_day_key",
             {s.account_login, s.broker_day_key, s.day_start_equity, s.peak_equity, s.is_locked, s.permanent_lock,
              s.lock_reason, s.lock_day_key});
}

// The rules stay as JSON text, because which type they decode to depends on `kind`; load_pending
// does that step.
Result<std::optional<StoredPendingRules>> load_pending_rules(sqlite::Connection& db, int64_t account_login,
                                                             RuleKind kind) {
  MT5_TRY_ASSIGN(auto st, db.prepare_cached("SELECT rules_json, requested_at, requested_day FROM pending_rules_cache "
                                            "WHERE account_login = ?1 AND kind = ?2"));
  MT5_TRY(st.bind({account_login, rule_kind_text(kind)}));
  MT5_TRY_ASSIGN(bool has, st.step());
  if (!has) return std::optional<StoredPendingRules>{};
  auto row = st.row();
  StoredPendingRules p;
  p.rules_json = row.text(0);
  p.requested_at = row.i64(1);
  // NULL means that the broker day was not known when the change was requested; apply_due_change
  // fills it in later.
  p.requested_day = row.opt_i64(2);
  MT5_TRY(row.check());
  return std::optional<StoredPendingRules>(std::move(p));
}

// A second change of the same kind for an account replaces the first, including its time and day,
// so its wait is counted from the newer request.
Status save_pending_rules(sqlite::Connection& db, int64_t account_login, RuleKind kind, std::string_view rules_json,
                          int64_t requested_at, std::optional<int64_t> requested_day) {
  return run(db,
             "INSERT INTO pending_rules_cache (account_login, kind, rules_json, requested_at, requested_day) "
             "VALUES (?1, ?2, ?3, ?4, ?5) "
             "ON CONFLICT(account_login, kind) DO UPDATE SET "
             "rules_json = excluded.rules_json, "
             "requested_at = excluded.requested_at, "
             "requested_day = excluded.requested_day",
             {account_login, rule_kind_text(kind), rules_json, requested_at, requested_day});
}

// Succeeds as well when there is no such row, since a DELETE that matches nothing is not an error.
Status delete_pending_rules(sqlite::Connection& db, int64_t account_login, RuleKind kind) {
  return run(db, "DELETE FROM pending_rules_cache WHERE account_login = ?1 AND kind = ?2",
             {account_login, rule_kind_text(kind)});
}

// Loading also writes: outdated plans are deleted first, so the result holds only those still
// within the age limit. If the delete fails, nothing is loaded.
Result<std::vector<PositionPlan>> load_position_plans(sqlite::Connection& db, int64_t now) {
  // The comparison is strict, so a plan exactly at the age limit stays. If the limit were 300 and
  // now 1000, a plan created at 699 would go and one at 700 would remain.
  MT5_TRY(run(db, "DELETE FROM position_plans WHERE created_at < ?1",
              {saturating_sub(now, kPositionPlanMaxAgeSecs)}));
  MT5_TRY_ASSIGN(auto st, db.prepare_cached("SELECT ticket, initial_sl, initial_tp FROM position_plans"));
  MT5_TRY(st.bind({}));
  std::vector<PositionPlan> plans;
  for (;;) {
    MT5_TRY_ASSIGN(bool has, st.step());
    if (!has) break;
    auto row = st.row();
    PositionPlan p{row.i64(0), row.f64(1), row.f64(2)};
    // Checked for every row before it is added; one unreadable row fails the whole load instead of
    // giving a partial list.
    MT5_TRY(row.check());
    plans.push_back(p);
  }
  return plans;
}

// Saving a known ticket again changes its levels but keeps the created_at of the first save. The
// age used by load_position_plans is therefore counted from that first save and is not extended by
// updates.
Status save_position_plan(sqlite::Connection& db, int64_t ticket, double initial_sl, double initial_tp,
                          int64_t created_at) {
  return run(db,
             "INSERT INTO position_plans (ticket, initial_sl, initial_tp, created_at) VALUES (?1, ?2, ?3, ?4) "
             "ON CONFLICT(ticket) DO UPDATE SET initial_sl = excluded.initial_sl, initial_tp = excluded.initial_tp",
             {ticket, initial_sl, initial_tp, created_at});
}

// Appends a row and has no conflict rule, so recording the same event twice gives two entries. The
// id is left out because SQLite assigns it.
Status insert_trade_journal(sqlite::Connection& db, const TradeJournalRow& r) {
  return run(db,
             "INSERT INTO trade_journal (at, account_login, ticket, kind, sl, tp, volume, reason) "
             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
             {r.at, r.account_login, r.ticket, r.kind, r.sl, r.tp, r.volume, r.reason});
}

}  // namespace mt5_bridge_core
