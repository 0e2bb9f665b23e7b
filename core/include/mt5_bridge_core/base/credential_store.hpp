#pragma once
// One entry of the operating system's credential store, read, written and
// deleted with messages for the user. On Linux the store is the Secret
// Service (gnome-keyring, KWallet, ...) reached through libsecret; an entry is
// the item of the default collection whose attributes "service" and
// "username" are the entry's two names. A read takes the default
// collection's item first and another collection's only when that has none;
// a write stores into the default collection and removes the entry's
// unlocked copies (ours only) from the others, so what was written last is
// what every read returns.
//
// Callers that keep secrets hold a CredentialStore& so their tests can pass a
// MemoryCredentialStore; the application passes os_credential_store().
// A secret never appears in an error text, and nothing here logs.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "mt5_bridge_core/base/result.hpp"

namespace mt5_bridge_core {

struct CredentialEntry {
  std::string service;
  std::string user;

  bool operator==(const CredentialEntry&) const = default;
  auto operator<=>(const CredentialEntry&) const = default;
};

// The three operations of a credential store, their failures already worded
// for the user ("OS keychain unavailable: {}", "OS keychain read failed: {}",
// "OS keychain write failed: {}", "OS keychain delete failed: {}").
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The secret; none when the store has no such entry.
  virtual Result<std::optional<std::string>> read(const CredentialEntry& entry) = 0;
  // Creates the entry or replaces its secret.
  virtual Status write(const CredentialEntry& entry, std::string_view secret) = 0;
  // An entry that does not exist counts as deleted.
  virtual Status remove(const CredentialEntry& entry) = 0;
};

// --- The operating system's store ---------------------------------------

struct SecretServiceConnection;  // the process's link to the store

// An entry opened in the process's default store. Its operations report the
// store's own error text; the keychain_* functions word them for the user.
class KeychainEntry {
 public:
  const CredentialEntry& names() const { return names_; }
  // None: the store has no such entry.
  Result<std::optional<std::string>> get_secret() const;
  Status set_secret(std::string_view secret) const;
  // False: there was no such entry.
  Result<bool> delete_credential() const;

 private:
  friend Result<KeychainEntry> keychain_open_entry(std::string_view service, std::string_view user);
  KeychainEntry(const SecretServiceConnection* store, CredentialEntry names) : store_(store), names_(std::move(names)) {}

  const SecretServiceConnection* store_;
  CredentialEntry names_;
};

// Opens the entry in the default store. The store is set up once per process
// at the first call; when that fails, this and every later call fail with the
// store's error text.
Result<KeychainEntry> keychain_open_entry(std::string_view service, std::string_view user);

Result<std::optional<std::string>> keychain_read(const CredentialEntry& entry);
Status keychain_write(const CredentialEntry& entry, std::string_view secret);
Status keychain_delete(const CredentialEntry& entry);

// The keychain_* functions behind the CredentialStore interface.
class OsCredentialStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(const CredentialEntry& entry) override { return keychain_read(entry); }
  Status write(const CredentialEntry& entry, std::string_view secret) override {
    return keychain_write(entry, secret);
  }
  Status remove(const CredentialEntry& entry) override { return keychain_delete(entry); }
};

// The one process-wide instance.
CredentialStore& os_credential_store();

// --- For tests of callers -------------------------------------------------

// Keeps entries in memory. A failure set for an operation is returned as the
// whole message (e.g. "OS keychain unavailable: no session bus") by every
// later call of that operation until it is cleared with nullopt.
class MemoryCredentialStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(const CredentialEntry& entry) override;
  Status write(const CredentialEntry& entry, std::string_view secret) override;
  Status remove(const CredentialEntry& entry) override;

  void set_read_failure(std::optional<std::string> message);
  void set_write_failure(std::optional<std::string> message);
  void set_delete_failure(std::optional<std::string> message);

  // What is stored, bypassing any failure set above.
  std::optional<std::string> stored(const CredentialEntry& entry) const;
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::map<CredentialEntry, std::string> entries_;
  std::optional<std::string> read_failure_, write_failure_, delete_failure_;
};

}  // namespace mt5_bridge_core
