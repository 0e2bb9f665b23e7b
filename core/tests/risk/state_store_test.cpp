/*
 * Exercises the SQLite store for risk state against real database files, covering schema creation,
 * migration, saves, loads, pruning and error texts. Each test has its own temporary directory, so
 * no rows pass from one test to the next. A test opens a connection through the fixture, bare or
 * already run through the schema step, calls the store's free functions on it and compares the
 * results, in places with raw SQL. Loaders keyed by account wrap an optional in a result, so a
 * failed read and an absent row stay apart; hence the double dereferences.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "mt5_bridge_core/base/log.hpp"
#include "mt5_bridge_core/risk/state_store.hpp"

using namespace mt5_bridge_core;
namespace fs = std::filesystem;

namespace {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "vantorix-store-XXXXXX").string();
    // mkdtemp overwrites the X's in the buffer it is given, so the template must be writable, and
    // path_ can be set only after the call. Without a directory no test could run, so failure
    // aborts.
    if (!mkdtemp(tmpl.data())) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would terminate the test run.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Connections are locals of the test body and are destroyed before the fixture, so the database
// files are closed by the time dir_ removes the directory.
class StateStoreTest : public ::testing::Test {
 protected:
  fs::path file() const { return dir_.path() / kStateStoreFileName; }

  sqlite::Connection open_raw(std::chrono::milliseconds busy = sqlite::kDefaultBusyTimeout) {
    auto c = sqlite::Connection::open(file(), busy);
    EXPECT_TRUE(c) << c.error();
    return std::move(*c);
  }
  sqlite::Connection open_store(std::chrono::milliseconds busy = sqlite::kDefaultBusyTimeout) {
    // The schema step takes the connection over and returns it on success, so a caller goes on
    // with the returned one and not with the one passed in.
    auto c = risk_state_schema(open_raw(busy));
    EXPECT_TRUE(c) << c.error();
    return std::move(*c);
  }

  static std::vector<std::string> columns(sqlite::Connection& db, std::string_view table) {
    auto st = db.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
    EXPECT_TRUE(st);
    EXPECT_TRUE(st->bind({table}));
    std::vector<std::string> out;
    while (*st->step()) out.push_back(st->row().text(0));
    return out;
  }
  static std::string schema_text(sqlite::Connection& db) {
    // Sorting by name in the subquery makes two snapshots comparable. Automatic indexes have a
    // NULL sql there, which group_concat skips.
    auto st = db.prepare("SELECT group_concat(sql, ';') FROM (SELECT sql FROM sqlite_master ORDER BY name)");
    EXPECT_TRUE(st);
    EXPECT_TRUE(st->bind({}));
    EXPECT_TRUE(*st->step());
    return st->row().text(0);
  }
  static std::optional<std::string> text_of(sqlite::Connection& db, std::string_view sql, int64_t key) {
    auto st = db.prepare(sql);
    EXPECT_TRUE(st) << st.error();
    EXPECT_TRUE(st->bind({key}));
    // No row and a NULL column both come back as nullopt, so this helper cannot tell them apart.
    if (!*st->step()) return std::nullopt;
    return st->row().opt_text(0);
  }
  // The query must yield at least one row; an aggregate such as count(*) does so even on an empty
  // table.
  static int64_t int_of(sqlite::Connection& db, std::string_view sql) {
    auto st = db.prepare(sql);
    EXPECT_TRUE(st) << st.error();
    EXPECT_TRUE(st->bind({}));
    EXPECT_TRUE(*st->step());
    return st->row().i64(0);
  }

  TempDir dir_;
};

// lock_day_key stands last because SQLite appends an added column at the end. With this order a
// fresh file and a migrated one compare equal.
const std::vector<std::string> kRuntimeColumns = {"account_login", "broker_day_key", "day_start_equity", "peak_equity",
                                                  "is_locked",     "permanent_lock", "lock_reason",      "lock_day_key"};
// The first seven columns are those of the oldest layout tested below, and the last five are the
// ones migration adds. A new column therefore belongs at the end.
const std::vector<std::string> kRulesColumns = {
    "id",                     "daily_loss_limit_usd", "max_loss_limit_usd", "max_risk_per_trade_pct",
    "auto_flatten_on_breach", "news_filter_enabled",  "news_buffer_minutes", "require_stop_loss",
    "max_open_risk_pct",      "loss_streak_limit",    "loss_streak_pause_minutes", "block_averaging_down"};

}  // namespace

TEST_F(StateStoreTest, FreshFileGetsEveryTableAndASecondRunChangesNothing) {
  auto db = open_store();
  EXPECT_EQ(columns(db, "risk_runtime_state"), kRuntimeColumns);
  EXPECT_EQ(columns(db, "risk_rules_cache"), kRulesColumns);
  EXPECT_EQ(columns(db, "discipline_rules_cache"), (std::vector<std::string>{"id", "rules_json"}));
  EXPECT_EQ(columns(db, "account_rules_cache"),
            (std::vector<std::string>{"account_login", "risk_rules_json", "discipline_json"}));
  EXPECT_EQ(columns(db, "position_plans"),
            (std::vector<std::string>{"ticket", "initial_sl", "initial_tp", "created_at"}));
  EXPECT_EQ(columns(db, "pending_rules_cache"),
            (std::vector<std::string>{"account_login", "kind", "rules_json", "requested_at", "requested_day"}));
  EXPECT_EQ(columns(db, "trade_journal"), (std::vector<std::string>{"id", "at", "account_login", "ticket", "kind", "sl",
                                                                    "tp", "volume", "reason"}));
  // Taken before db is moved into the second schema run, after which db must not be used.
  const std::string before = schema_text(db);

  auto again = risk_state_schema(std::move(db));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(schema_text(*again), before);
  auto rules = load_global_risk_rules(*again);
  ASSERT_TRUE(rules) << rules.error();
  EXPECT_EQ(*rules, RiskRules{});  // no row yet
}

TEST_F(StateStoreTest, OldFileIsMigratedKeepingItsRows) {
  {
    // The inner scope closes this connection before the store opens the same file, so the
    // migration meets a file left by an earlier session.
    auto raw = open_raw();
    ASSERT_TRUE(raw.execute_batch(R"sql(
      CREATE TABLE risk_runtime_state (account_login INTEGER PRIMARY KEY, broker_day_key INTEGER NOT NULL,
        day_start_equity REAL NOT NULL, peak_equity REAL NOT NULL, is_locked INTEGER NOT NULL,
        permanent_lock INTEGER NOT NULL, lock_reason TEXT);
      CREATE TABLE risk_rules_cache (id INTEGER PRIMARY KEY CHECK (id = 1), daily_loss_limit_usd REAL NOT NULL,
        max_loss_limit_usd REAL NOT NULL, max_risk_per_trade_pct REAL NOT NULL,
        auto_flatten_on_breach INTEGER NOT NULL, news_filter_enabled INTEGER NOT NULL,
        news_buffer_minutes INTEGER NOT NULL);
      INSERT INTO risk_rules_cache VALUES (1, 250.5, 1000, 1.5, 0, 1, 30);
      INSERT INTO risk_runtime_state VALUES (42, 19800, 9500.25, 10100, 1, 1, 'Max drawdown breached: $1000.00 / $1000.00');
    )sql"));
  }
  auto db = open_store();
  EXPECT_EQ(columns(db, "risk_rules_cache"), kRulesColumns);
  EXPECT_EQ(columns(db, "risk_runtime_state"), kRuntimeColumns);

  auto rules = load_global_risk_rules(db);
  ASSERT_TRUE(rules) << rules.error();
  // The first six values come from the old row and the last five from the defaults of the added
  // columns: stop loss required, no open-risk or streak limit, a 60-minute pause and averaging
  // down allowed.
  EXPECT_EQ(*rules, (RiskRules{250.5, 1000, 1.5, false, true, 30, true, 0, 0, 60, false}));

  auto state = load_runtime_state(db, 42);
  ASSERT_TRUE(state) << state.error();
  ASSERT_TRUE(state->has_value());
  // The old table had no lock_day_key, so it reads back as nullopt, while the lock flags and the
  // reason must survive the migration.
  EXPECT_EQ(**state, (RiskRuntimeState{42, 19800, 9500.25, 10100, true, true,
                                       "Max drawdown breached: $1000.00 / $1000.00", std::nullopt}));
}

// SQLite refuses to add a column that already exists, so the migration has to decide column by
// column rather than once for the table.
TEST_F(StateStoreTest, HalfMigratedFileGetsOnlyTheMissingColumns) {
  {
    auto raw = open_raw();
    ASSERT_TRUE(raw.execute_batch(R"sql(
      CREATE TABLE risk_rules_cache (id INTEGER PRIMARY KEY CHECK (id = 1), daily_loss_limit_usd REAL NOT NULL,
        max_loss_limit_usd REAL NOT NULL, max_risk_per_trade_pct REAL NOT NULL,
        auto_flatten_on_breach INTEGER NOT NULL, news_filter_enabled INTEGER NOT NULL,
        news_buffer_minutes INTEGER NOT NULL, require_stop_loss INTEGER NOT NULL DEFAULT 1,
        max_open_risk_pct REAL NOT NULL DEFAULT 0);
      INSERT INTO risk_rules_cache VALUES (1, 1, 2, 3, 1, 0, 5, 0, 4.5);
    )sql"));
  }
  auto db = open_store();
  EXPECT_EQ(columns(db, "risk_rules_cache"), kRulesColumns);
  auto rules = load_global_risk_rules(db);
  ASSERT_TRUE(rules) << rules.error();
  // require_stop_loss was stored as 0 and max_open_risk_pct as 4.5, both unlike their defaults of
  // 1 and 0. Getting false and 4.5 back shows that existing columns were not reset; only the last
  // three values are defaults.
  EXPECT_EQ(*rules, (RiskRules{1, 2, 3, true, false, 5, false, 4.5, 0, 60, false}));
}

TEST_F(StateStoreTest, SchemaFailureClosesAndReportsTheStoreError) {
  {
    // The scope flushes and closes the stream before SQLite reads the file.
    std::ofstream f(file(), std::ios::binary);
    f << std::string(4096, 'x');
  }
  // Opening succeeds even on this content, because SQLite reads the header only when a statement
  // first needs the file. The error therefore comes from the schema step.
  auto db = risk_state_schema(open_raw());
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), "sqlite error: file is not a database");
}

TEST_F(StateStoreTest, GlobalRulesRoundTripAndFallBackWithAWarning) {
  auto db = open_store();
  RiskRules r{300, 900, 1.25, false, true, 20, false, 6, 3, 45, true};
  ASSERT_TRUE(save_global_risk_rules(db, r));
  RiskRules r2 = r;
  r2.daily_loss_limit_usd = 100;
  r2.block_averaging_down = false;
  ASSERT_TRUE(save_global_risk_rules(db, r2));  // every column follows the second save
  auto back = load_global_risk_rules(db);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, r2);
  EXPECT_EQ(load_global_risk_rules_or_default(db), r2);

  // A file whose tables were never created: the read fails, the defaults
  // apply, and the failure is logged.
  log::LogCapture logs;
  // A second file name in the same directory, opened without the schema step, so the table really
  // is absent.
  auto bare = sqlite::Connection::open(dir_.path() / "other.sqlite3");
  ASSERT_TRUE(bare);
  EXPECT_EQ(load_global_risk_rules_or_default(*bare), RiskRules{});
  EXPECT_TRUE(logs.contains(log::kRiskGuard, log::Level::Warn,
                            "failed to load global risk rules: sqlite error: no such table: risk_rules_cache"));
}

TEST_F(StateStoreTest, AccountUpsertsTouchOnlyTheirOwnColumn) {
  auto db = open_store();
  DisciplineRules d;
  d.max_trades_per_day = 3;
  // This first save creates the account's row with only the discipline column filled.
  ASSERT_TRUE(save_discipline_rules(db, 7, d));

  auto none = load_account_risk_rules(db, 7);
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, std::nullopt);  // the row exists, its risk column is NULL

  RiskRules r;
  r.daily_loss_limit_usd = 400;
  ASSERT_TRUE(save_account_risk_rules(db, 7, r));
  auto disc = load_account_discipline_rules(db, 7);
  ASSERT_TRUE(disc);
  // The discipline loader returns the stored JSON text, whereas the risk loader returns parsed
  // rules, so this side is compared in serialised form.
  EXPECT_EQ(*disc, discipline_rules_to_json(d));

  DisciplineRules d2;
  d2.lock_take_profit = true;
  ASSERT_TRUE(save_discipline_rules(db, 7, d2));
  auto risk = load_account_risk_rules(db, 7);
  ASSERT_TRUE(risk);
  EXPECT_EQ(*risk, r);
  EXPECT_EQ(*load_account_discipline_rules(db, 7), discipline_rules_to_json(d2));

  // Without an account the global discipline row is written, not an account's.
  EXPECT_EQ(*load_global_discipline_rules(db), std::nullopt);
  ASSERT_TRUE(save_discipline_rules(db, std::nullopt, d));
  EXPECT_EQ(*load_global_discipline_rules(db), discipline_rules_to_json(d));
  EXPECT_EQ(*load_account_discipline_rules(db, 7), discipline_rules_to_json(d2));
  // Account 8 has no row at all, and that reads the same as a row whose column is NULL.
  EXPECT_EQ(*load_account_discipline_rules(db, 8), std::nullopt);
}

// Bad JSON in the cache counts as no rules for the account rather than as a failed load, so the
// result is a success holding nullopt and the warning is the only trace.
TEST_F(StateStoreTest, UnreadableAccountRiskRulesAreNoneWithOneWarning) {
  auto db = open_store();
  ASSERT_TRUE(db.execute_batch(
      "INSERT INTO account_rules_cache (account_login, risk_rules_json) VALUES (9, '{\"maxLossLimitUsd\":1}')"));
  log::LogCapture logs;
  auto r = load_account_risk_rules(db, 9);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, std::nullopt);
  // Must be an ASSERT, since the next check indexes the first line.
  ASSERT_EQ(logs.lines().size(), 1u);
  // The stored text is 21 characters long. A missing field is noticed only when the object closes,
  // so column 21 is the closing brace.
  EXPECT_EQ(logs.lines()[0], (log::CapturedLine{std::string(log::kStateStore), log::Level::Warn,
                                                "cached risk rules of account 9 unreadable: missing field "
                                                "`dailyLossLimitUsd` at line 1 column 21"}));
}

TEST_F(StateStoreTest, RuntimeStateUpsertReplacesTheRow) {
  auto db = open_store();
  RiskRuntimeState s{5, 20000, 10000.0, 10250.5, false, false, std::nullopt, std::nullopt};
  ASSERT_TRUE(save_runtime_state(db, s));
  EXPECT_EQ(**load_runtime_state(db, 5), s);

  s.is_locked = true;
  s.lock_reason = "Daily loss limit breached: $500.00 / $500.00";
  s.lock_day_key = 20000;
  s.day_start_equity = 9999.75;
  ASSERT_TRUE(save_runtime_state(db, s));
  EXPECT_EQ(**load_runtime_state(db, 5), s);

  // Resetting the optionals must write NULL over the earlier values; an upsert that skipped empty
  // fields would leave the old reason and day behind.
  s.is_locked = false;
  s.lock_reason.reset();
  s.lock_day_key.reset();
  ASSERT_TRUE(save_runtime_state(db, s));
  EXPECT_EQ(**load_runtime_state(db, 5), s);
  EXPECT_EQ(*load_runtime_state(db, 6), std::nullopt);
}

// Account and kind together form the key: one account can hold a pending risk change and a pending
// discipline change, and saving or deleting one leaves the other alone.
TEST_F(StateStoreTest, PendingRulesSaveReplaceAndDelete) {
  auto db = open_store();
  ASSERT_TRUE(delete_pending_rules(db, 1, RuleKind::Risk));  // nothing there: fine

  ASSERT_TRUE(save_pending_rules(db, 1, RuleKind::Risk, "{\"a\":1}", 1000, std::nullopt));
  ASSERT_TRUE(save_pending_rules(db, 1, RuleKind::Discipline, "{}", 1001, 19000));
  EXPECT_EQ(**load_pending_rules(db, 1, RuleKind::Risk), (StoredPendingRules{"{\"a\":1}", 1000, std::nullopt}));
  // Replaces the whole row, including requested_day, which goes from NULL to 19001. The count of 2
  // below shows that no third row was added.
  ASSERT_TRUE(save_pending_rules(db, 1, RuleKind::Risk, "{\"a\":2}", 2000, 19001));
  EXPECT_EQ(**load_pending_rules(db, 1, RuleKind::Risk), (StoredPendingRules{"{\"a\":2}", 2000, 19001}));
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM pending_rules_cache"), 2);
  // Finds the row by its unique request time and pins the text under which the kind is stored,
  // which existing files depend on.
  EXPECT_EQ(text_of(db, "SELECT kind FROM pending_rules_cache WHERE requested_at = ?1", 1001), "discipline");

  ASSERT_TRUE(delete_pending_rules(db, 1, RuleKind::Risk));
  EXPECT_EQ(*load_pending_rules(db, 1, RuleKind::Risk), std::nullopt);
  EXPECT_EQ(**load_pending_rules(db, 1, RuleKind::Discipline), (StoredPendingRules{"{}", 1001, 19000}));
  EXPECT_EQ(*load_pending_rules(db, 2, RuleKind::Discipline), std::nullopt);
}

TEST_F(StateStoreTest, PlansKeepTheirFirstCreationTimeAndOldOnesArePrunedAtLoad) {
  auto db = open_store();
  // A fixed time passed to both saves and load keeps the age limit exact to the second,
  // independent of the real clock.
  const int64_t now = 1'800'000'000;
  ASSERT_TRUE(save_position_plan(db, 1, 1.1, 1.3, now - 100));
  ASSERT_TRUE(save_position_plan(db, 1, 1.15, 0.0, now));  // created_at stays now - 100
  ASSERT_TRUE(save_position_plan(db, 2, 2.0, 3.0, now - kPositionPlanMaxAgeSecs));      // exactly 60 days: kept
  ASSERT_TRUE(save_position_plan(db, 3, 4.0, 5.0, now - kPositionPlanMaxAgeSecs - 1));  // older: dropped
  EXPECT_EQ(int_of(db, "SELECT created_at FROM position_plans WHERE ticket = 1"), now - 100);

  auto plans = load_position_plans(db, now);
  ASSERT_TRUE(plans) << plans.error();
  std::map<int64_t, PositionPlan> by_ticket;
  // Going through a map makes the checks independent of the order in which plans are loaded.
  for (const auto& p : *plans) by_ticket[p.ticket] = p;
  // Checked before the lookups below, because operator[] would insert a missing ticket and change
  // the size.
  EXPECT_EQ(by_ticket.size(), 2u);
  EXPECT_EQ(by_ticket[1], (PositionPlan{1, 1.15, 0.0}));
  EXPECT_EQ(by_ticket[2], (PositionPlan{2, 2.0, 3.0}));
  // Loading also deletes the outdated row from the file, not just from the result.
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM position_plans"), 2);
}

TEST_F(StateStoreTest, JournalRowsKeepEveryColumn) {
  auto db = open_store();
  ASSERT_TRUE(insert_trade_journal(db, {100, 5, 77, "close", 0, 0, 0.5, std::string("took profit")}));
  ASSERT_TRUE(insert_trade_journal(db, {101, 0, 0, "close_all", 0, 0, 0, std::nullopt}));
  auto st = db.prepare("SELECT id, at, account_login, ticket, kind, sl, tp, volume, reason FROM trade_journal ORDER BY id");
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->bind({}));
  ASSERT_TRUE(*st->step());
  auto row = st->row();
  // The insert passes no id; the store numbers rows from 1 in insertion order.
  EXPECT_EQ(row.i64(0), 1);
  EXPECT_EQ(row.i64(1), 100);
  EXPECT_EQ(row.i64(2), 5);
  EXPECT_EQ(row.i64(3), 77);
  EXPECT_EQ(row.text(4), "close");
  EXPECT_EQ(row.f64(7), 0.5);
  EXPECT_EQ(row.opt_text(8), "took profit");
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->row().i64(0), 2);
  EXPECT_EQ(st->row().opt_text(8), std::nullopt);
  EXPECT_TRUE(st->row().check());
}

TEST_F(StateStoreTest, AFileLockedByAnotherConnectionGivesTheStoreError) {
  // The short busy timeout makes the refused calls below give up after about 20 ms instead of the
  // default wait. The schema must be in place before the other connection takes its lock.
  auto db = open_store(std::chrono::milliseconds(20));
  auto other = open_raw();
  ASSERT_TRUE(other.execute_batch("BEGIN EXCLUSIVE"));

  auto saved = save_runtime_state(db, {1, 1, 1.0, 1.0, false, false, std::nullopt, std::nullopt});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "sqlite error: database is locked");
  // An exclusive transaction shuts out readers too, but only with a rollback journal; in WAL mode
  // this read would succeed.
  auto read = load_global_risk_rules(db);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "sqlite error: database is locked");

  ASSERT_TRUE(other.execute_batch("COMMIT"));
  // The same connection works again once the lock is gone, so a refused write must not leave its
  // statement or a transaction stuck.
  EXPECT_TRUE(save_runtime_state(db, {1, 1, 1.0, 1.0, false, false, std::nullopt, std::nullopt}));
}

TEST_F(StateStoreTest, StatementsArePreparedOnceAndTakeNumberedParametersOnly) {
  auto db = open_store();
  RiskRuntimeState s{5, 1, 1.0, 1.0, false, false, std::nullopt, std::nullopt};
  ASSERT_TRUE(save_runtime_state(db, s));
  const size_t after_first = db.prepared_count();
  for (int i = 0; i < 50; ++i) {
    s.peak_equity += 1;
    ASSERT_TRUE(save_runtime_state(db, s));
    ASSERT_TRUE(load_runtime_state(db, 5));
  }
  // The save was prepared before the count was taken, so 50 rounds of save and load add just one
  // statement.
  EXPECT_EQ(db.prepared_count(), after_first + 1);  // the load, once

  // "?2" alone is refused because it leaves a gap at 1, and "?1, ?" because it mixes in an
  // unnumbered parameter.
  for (const char* sql : {"SELECT :name", "SELECT @v", "SELECT $v", "SELECT ?", "SELECT ?2", "SELECT ?1, ?"}) {
    auto st = db.prepare_cached(sql);
    ASSERT_FALSE(st) << sql;
    EXPECT_EQ(st.error(), "sqlite error: statements take numbered parameters (?1, ?2, ...) only");
  }
  // SQLite compiles only the first statement of a text, so the second would otherwise be dropped
  // silently.
  auto two = db.prepare_cached("SELECT 1; SELECT 2");
  EXPECT_FALSE(two);
  auto st = db.prepare_cached("SELECT ?1 + ?2");
  ASSERT_TRUE(st);
  // SQLite treats an unbound parameter as NULL, so without the count check this sum would quietly
  // become NULL.
  auto wrong = st->bind({1});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "sqlite error: wrong number of parameters: got 1, needed 2");
}

TEST_F(StateStoreTest, AWrongColumnTypeIsAStoreErrorNotAGuess) {
  auto db = open_store();
  // In an ordinary table an INTEGER column keeps text it cannot convert, so 'soon' is stored as
  // Text. SQLite's own integer read would turn it into 0, a plausible day key, which is why the
  // load must check the type.
  ASSERT_TRUE(db.execute_batch(
      "INSERT INTO risk_runtime_state VALUES (3, 'soon', 1.0, 1.0, 0, 0, NULL, NULL)"));
  auto r = load_runtime_state(db, 3);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "sqlite error: invalid column type Text at index: 1, name: broker_day_key");
}
