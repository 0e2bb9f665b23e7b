#pragma once
// What cloud sync remembers from one run to the next: the signed-in
// configuration (service address and e-mail in the database, the bridge
// token in the operating system's credential store), the closed deals already
// uploaded, the observed offsets of each account's broker clock and the
// one-time backfill markers.
//
// The store owns the second connection to risk_guard.sqlite3 (the first is
// the Risk Guard's) behind a plain lock held only for its own statements. The
// credential store is never called while that lock is held. Every failure is
// a message: "sqlite error: {}" or the credential store's own text.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mt5_bridge_core/base/credential_store.hpp"
#include "mt5_bridge_core/base/result.hpp"
#include "mt5_bridge_core/base/sqlite.hpp"
#include "mt5_bridge_core/cloud/cloud_config.hpp"
#include "mt5_bridge_core/risk/broker_clock.hpp"

namespace mt5_bridge_core {

// The application's entries in the credential store live under this service.
inline constexpr std::string_view kAppCredentialService = "app.vantorix.desktop";
inline constexpr std::string_view kCloudBridgeTokenEntryName = "cloud-bridge-token";
// The only backfill kind written.
inline constexpr std::string_view kTradeMetricsBackfill = "trade_metrics_v1";

// An entry of the application under kAppCredentialService.
CredentialEntry cloud_keyring_entry(std::string_view name);
// ("app.vantorix.desktop", "cloud-bridge-token")
CredentialEntry cloud_bridge_token_entry();

class CloudStore;

// Creates the four tables when missing and moves a token left in the table by
// an older installation into the credential store (logged once at INFO).
// `credentials` must outlive the store (the process's os_credential_store(),
// or a test's MemoryCredentialStore).
Result<std::unique_ptr<CloudStore>> open_cloud_store(sqlite::Connection connection, CredentialEntry token_entry,
                                                     CredentialStore& credentials);

class CloudStore {
 public:
  CloudStore(const CloudStore&) = delete;
  CloudStore& operator=(const CloudStore&) = delete;

  // The configuration only when both the row and the token exist.
  Result<std::optional<CloudConfig>> load_cloud_config();
  // Token to the credential store, then address and e-mail to the table and
  // the record of uploaded deals emptied, in one transaction. When the
  // database step fails the previous token is put back (or the new one
  // deleted when there was none), so the stored row and token still belong
  // to the same account.
  Status save_cloud_config(const CloudConfig& config);
  // Token deleted, then the row and the record of uploaded deals. Offset
  // observations and backfill markers stay.
  Status wipe_cloud_config();

  Status clear_synced_deals_for_account(int64_t account_login);
  // The given tickets not yet recorded as uploaded (duplicates once).
  Result<std::set<int64_t>> unsynced_deals(int64_t account_login, std::span<const int64_t> tickets);
  // All of them or none; a ticket already recorded is no error.
  Status mark_deals_synced(int64_t account_login, std::span<const int64_t> tickets);

  // Writes a row unless the account's newest observation has this offset
  // already; true when a row was written.
  Result<bool> record_broker_offset(int64_t account_login, int64_t observed_utc, int64_t offset_secs);
  // Oldest first.
  Result<std::vector<BrokerOffsetObservation>> load_broker_offsets(int64_t account_login);
  // true when the marker was new.
  Result<bool> record_backfill(int64_t account_login, std::string_view kind);

 private:
  friend Result<std::unique_ptr<CloudStore>> open_cloud_store(sqlite::Connection, CredentialEntry, CredentialStore&);
  CloudStore(sqlite::Connection db, CredentialEntry entry, CredentialStore& credentials)
      : db_(std::move(db)), token_entry_(std::move(entry)), credentials_(credentials) {}

  std::mutex mu_;  // guards db_; never held across a credential-store call
  sqlite::Connection db_;
  CredentialEntry token_entry_;
  CredentialStore& credentials_;
};

}  // namespace mt5_bridge_core
