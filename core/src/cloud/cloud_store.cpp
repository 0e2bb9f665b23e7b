/*
 * Keeps the cloud sign-in and the sync bookkeeping, split between a SQLite database and the OS
 * credential store. The address and email sit in the database, the bridge token in the credential
 * store, and a sign-in counts as present only when both halves are found. The other tables
 * remember which deals were uploaded, how the broker's clock offset changed and which backfills
 * were recorded. The mutex mu_ guards the connection and is held for database work only; saving,
 * loading and wiping call the credential store outside it.
 */
#include "mt5_bridge_core/cloud/cloud_store.hpp"

#include <sqlite3.h>

#include "mt5_bridge_core/base/log.hpp"

namespace mt5_bridge_core {

namespace {

// The CHECK limits cloud_config to a single row, so a new sign-in replaces the old one. IF NOT
// EXISTS lets the script run at each opening. The composite primary keys are what the INSERT OR
// IGNORE and INSERT OR REPLACE statements below rely on to spot duplicates.
constexpr std::string_view kSchema =
    "CREATE TABLE IF NOT EXISTS cloud_config ("
    " id INTEGER PRIMARY KEY CHECK (id = 1),"
    " api_url TEXT NOT NULL,"
    " email TEXT NOT NULL,"
    " bridge_token TEXT NOT NULL"
    ");"
    "CREATE TABLE IF NOT EXISTS cloud_synced_deals ("
    " account_login INTEGER NOT NULL,"
    " deal_ticket INTEGER NOT NULL,"
    " PRIMARY KEY (account_login, deal_ticket)"
    ");"
    "CREATE TABLE IF NOT EXISTS broker_offset_observations ("
    " account_login INTEGER NOT NULL,"
    " observed_utc INTEGER NOT NULL,"
    " offset_secs INTEGER NOT NULL,"
    " PRIMARY KEY (account_login, observed_utc)"
    ");"
    "CREATE TABLE IF NOT EXISTS cloud_backfills ("
    " account_login INTEGER NOT NULL,"
    " kind TEXT NOT NULL,"
    " PRIMARY KEY (account_login, kind)"
    ");";

// Runs one statement to its end.
Status exec(sqlite::Connection& db, std::string_view sql, std::initializer_list<sqlite::Param> params = {}) {
  MT5_TRY_ASSIGN(auto st, db.prepare_cached(sql));
  return st.execute(params);
}

// The first column of the first row as text, or nothing without a row.
Result<std::optional<std::string>> first_text(sqlite::Connection& db, std::string_view sql) {
  MT5_TRY_ASSIGN(auto st, db.prepare_cached(sql));
  MT5_TRY(st.bind({}));
  MT5_TRY_ASSIGN(bool has_row, st.step());
  if (!has_row) return std::optional<std::string>{};
  auto row = st.row();
  std::string text = row.text(0);
  // The text is handed out only once the row's check has passed.
  MT5_TRY(row.check());
  return std::optional<std::string>(std::move(text));
}

// Runs `body` inside BEGIN DEFERRED ... COMMIT; any failure rolls back.
template <class Body>
Status in_transaction(sqlite::Connection& db, Body body) {
  // The caller must hold the store's mutex and must not nest these calls: SQLite refuses a BEGIN
  // inside an open transaction, and other work on the connection would join this one.
  MT5_TRY(exec(db, "BEGIN DEFERRED"));
  Status st = body();
  // A failing COMMIT is treated like a failing body, since SQLite can leave the transaction open
  // after it.
  if (st) st = exec(db, "COMMIT");
  if (!st) {
    // The rollback's own failure adds nothing the caller can act on; the
    // connection is left without an open transaction either way.
    (void)db.execute_batch("ROLLBACK");
  }
  return st;
}

}  // namespace

CredentialEntry cloud_keyring_entry(std::string_view name) {
  return CredentialEntry{std::string(kAppCredentialService), std::string(name)};
}

CredentialEntry cloud_bridge_token_entry() { return cloud_keyring_entry(kCloudBridgeTokenEntryName); }

// Creates the tables, then moves a token still held in the database into the credential store. A
// failure in any step fails the opening.
Result<std::unique_ptr<CloudStore>> open_cloud_store(sqlite::Connection connection, CredentialEntry token_entry,
                                                     CredentialStore& credentials) {
  MT5_TRY(connection.execute_batch(kSchema));
  std::unique_ptr<CloudStore> store(new CloudStore(std::move(connection), std::move(token_entry), credentials));

  Result<std::optional<std::string>> legacy = std::optional<std::string>{};
  {
    std::lock_guard lk(store->mu_);
    // Blank tokens are filtered out, so a row whose token was already moved yields nothing and the
    // move is not repeated.
    legacy = first_text(store->db_, "SELECT bridge_token FROM cloud_config WHERE id = 1 AND bridge_token <> ''");
  }
  if (!legacy) return std::move(legacy).take_error();
  if (!*legacy) return store;

  // The write comes before the column is blanked. If it fails, the database still holds the token;
  // if the blanking fails, the next opening finds the token and repeats the move. The reverse
  // order could lose it.
  MT5_TRY(credentials.write(store->token_entry_, **legacy));
  {
    std::lock_guard lk(store->mu_);
    MT5_TRY(exec(store->db_, "UPDATE cloud_config SET bridge_token = '' WHERE id = 1"));
  }
  log::info(log::kCloudSync, "moved cloud bridge token from SQLite into the OS keychain");
  return store;
}

// Returns nothing, not an error, when either the row or the token is missing. An error means that
// one of the two stores could not be read.
Result<std::optional<CloudConfig>> CloudStore::load_cloud_config() {
  CloudConfig config;
  {
    std::lock_guard lk(mu_);
    MT5_TRY_ASSIGN(auto st, db_.prepare_cached("SELECT api_url, email FROM cloud_config WHERE id = 1"));
    MT5_TRY(st.bind({}));
    MT5_TRY_ASSIGN(bool has_row, st.step());
    if (!has_row) return std::optional<CloudConfig>{};
    auto row = st.row();
    config.api_url = row.text(0);
    config.email = row.text(1);
    MT5_TRY(row.check());
  }
  MT5_TRY_ASSIGN(auto token, credentials_.read(token_entry_));
  if (!token) return std::optional<CloudConfig>{};
  config.token = std::move(*token);
  return std::optional<CloudConfig>(std::move(config));
}

// The two stores share no transaction, so the token is written first and undone by hand if the
// database step fails.
Status CloudStore::save_cloud_config(const CloudConfig& config) {
  // Read first so that a failed database step can put the old token back;
  // otherwise the old row would pair with the new account's token.
  MT5_TRY_ASSIGN(auto previous, credentials_.read(token_entry_));
  MT5_TRY(credentials_.write(token_entry_, config.token));

  Status db_step;
  {
    std::lock_guard lk(mu_);
    db_step = in_transaction(db_, [&]() -> Status {
      // The marks are not tied to a cloud account, so they must go with the old sign-in; otherwise
      // the new account would never be sent those deals. Sharing the transaction with the upsert
      // means that a failed save keeps both the old row and its marks.
      MT5_TRY(exec(db_, "DELETE FROM cloud_synced_deals"));
      return exec(db_,
                  "INSERT INTO cloud_config (id, api_url, email, bridge_token) VALUES (1, ?1, ?2, '') "
                  "ON CONFLICT(id) DO UPDATE SET api_url = excluded.api_url, email = excluded.email, "
                  "bridge_token = ''",
                  {config.api_url, config.email});
    });
  }
  if (!db_step) {
    // With no earlier token the new one is removed, which leaves the store signed out as before.
    // The caller gets the database error even if this restoring step fails too.
    const Status restored = previous ? credentials_.write(token_entry_, *previous) : credentials_.remove(token_entry_);
    if (!restored) {
      log::warn(log::kCloudSync, "failed to restore the previous cloud bridge token: {}", restored.error());
    }
  }
  return db_step;
}

Status CloudStore::wipe_cloud_config() {
  // The token goes first. If that fails, nothing has changed; if the database step fails
  // afterwards, load_cloud_config finds no token and already reports signed out. Broker offsets
  // and backfill records are kept.
  MT5_TRY(credentials_.remove(token_entry_));
  std::lock_guard lk(mu_);
  return db_.execute_batch("DELETE FROM cloud_config; DELETE FROM cloud_synced_deals;");
}

// Afterwards unsynced_deals reports every ticket of this account as not uploaded.
Status CloudStore::clear_synced_deals_for_account(int64_t account_login) {
  std::lock_guard lk(mu_);
  return exec(db_, "DELETE FROM cloud_synced_deals WHERE account_login = ?1", {account_login});
}

// Looks up each ticket and keeps those without a mark. For tickets 5, 7, 7 with 5 marked, the
// result is {7}: the set drops the repeat.
Result<std::set<int64_t>> CloudStore::unsynced_deals(int64_t account_login, std::span<const int64_t> tickets) {
  std::set<int64_t> out;
  if (tickets.empty()) return out;
  std::lock_guard lk(mu_);
  MT5_TRY_ASSIGN(auto st,
                 db_.prepare_cached("SELECT 1 FROM cloud_synced_deals WHERE account_login = ?1 AND deal_ticket = ?2"));
  for (int64_t ticket : tickets) {
    MT5_TRY(st.bind({account_login, ticket}));
    MT5_TRY_ASSIGN(bool uploaded, st.step());
    if (!uploaded) out.insert(ticket);
  }
  return out;
}

// Marks all tickets or none. A ticket that is already marked is ignored, so repeating a call after
// a failure does no harm.
Status CloudStore::mark_deals_synced(int64_t account_login, std::span<const int64_t> tickets) {
  std::lock_guard lk(mu_);
  return in_transaction(db_, [&]() -> Status {
    MT5_TRY_ASSIGN(auto st, db_.prepare_cached(
                                "INSERT OR IGNORE INTO cloud_synced_deals (account_login, deal_ticket) VALUES (?1, ?2)"));
    for (int64_t ticket : tickets) MT5_TRY(st.execute({account_login, ticket}));
    return ok_status();
  });
}

// Stores an offset only when it differs from the account's newest one, and returns whether it did.
// With 7200 stored at time 100, another 7200 at time 200 returns false and writes nothing, while
// 10800 at time 300 adds a row and returns true.
Result<bool> CloudStore::record_broker_offset(int64_t account_login, int64_t observed_utc, int64_t offset_secs) {
  std::lock_guard lk(mu_);
  {
    MT5_TRY_ASSIGN(auto st, db_.prepare_cached("SELECT offset_secs FROM broker_offset_observations "
                                               "WHERE account_login = ?1 ORDER BY observed_utc DESC LIMIT 1"));
    MT5_TRY(st.bind({account_login}));
    MT5_TRY_ASSIGN(bool has_row, st.step());
    if (has_row) {
      auto row = st.row();
      const int64_t newest = row.i64(0);
      MT5_TRY(row.check());
      if (newest == offset_secs) return false;
    }
  }
  // REPLACE covers a second, different offset seen at the same time as a stored one: the later
  // call wins.
  MT5_TRY(exec(db_,
               "INSERT OR REPLACE INTO broker_offset_observations (account_login, observed_utc, offset_secs) "
               "VALUES (?1, ?2, ?3)",
               {account_login, observed_utc, offset_secs}));
  return true;
}

// Rows come oldest first, so each offset holds until the next entry's time. An account without
// observations gives an empty list.
Result<std::vector<BrokerOffsetObservation>> CloudStore::load_broker_offsets(int64_t account_login) {
  std::vector<BrokerOffsetObservation> out;
  std::lock_guard lk(mu_);
  MT5_TRY_ASSIGN(auto st, db_.prepare_cached("SELECT observed_utc, offset_secs FROM broker_offset_observations "
                                             "WHERE account_login = ?1 ORDER BY observed_utc"));
  MT5_TRY(st.bind({account_login}));
  for (;;) {
    MT5_TRY_ASSIGN(bool has_row, st.step());
    if (!has_row) break;
    auto row = st.row();
    BrokerOffsetObservation obs{row.i64(0), row.i64(1)};
    MT5_TRY(row.check());
    out.push_back(obs);
  }
  return out;
}

// Returns true only the first time this account and kind are recorded.
Result<bool> CloudStore::record_backfill(int64_t account_login, std::string_view kind) {
  std::lock_guard lk(mu_);
  MT5_TRY(exec(db_, "INSERT OR IGNORE INTO cloud_backfills (account_login, kind) VALUES (?1, ?2)",
               {account_login, kind}));
  // An ignored insert changes 0 rows. The count belongs to the connection's latest write, so it
  // must be read under the same lock as the insert.
  return sqlite3_changes(db_.raw()) > 0;
}

}  // namespace mt5_bridge_core
