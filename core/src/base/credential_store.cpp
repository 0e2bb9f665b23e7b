#include "mt5_bridge_core/base/credential_store.hpp"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace mt5_bridge_core {

struct SecretServiceConnection {
  SecretService* service = nullptr;
};

namespace {

// Items are matched on this schema name plus the two names, so another
// program's item that happens to use the same attribute names is never read
// or deleted.
const SecretSchema kSchema = {
    "app.vantorix.desktop.Credential",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Takes ownership of a GError and returns its text.
std::string take_message(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

bool is_utf8_text(std::string_view s) { return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr); }

// D-Bus strings are UTF-8 without NUL bytes; anything else would only fail
// deep inside the library with a less useful message.
bool is_valid_name(std::string_view s) { return s.find('\0') == std::string_view::npos && is_utf8_text(s); }

class Attributes {
 public:
  explicit Attributes(const CredentialEntry& e)
      : table_(secret_attributes_build(&kSchema, "service", e.service.c_str(), "username", e.user.c_str(), nullptr)) {}
  ~Attributes() {
    if (table_ != nullptr) g_hash_table_unref(table_);
  }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  GHashTable* get() const { return table_; }

 private:
  GHashTable* table_;
};

// A locked keyring whose unlock prompt was dismissed (or could not be shown)
// hides its items from plain lookups; that must not read as "no entry".
constexpr const char* kLockedMessage = "the keyring holding this entry is locked";

// The items filed under an entry, in every collection, with those of the
// default collection first (the collection every write goes to).
class Items {
 public:
  Items(GList* list, std::string default_collection) : list_(list), default_collection_(std::move(default_collection)) {}
  ~Items() { g_list_free_full(list_, g_object_unref); }
  Items(Items&& o) noexcept
      : list_(std::exchange(o.list_, nullptr)), default_collection_(std::move(o.default_collection_)) {}
  Items(const Items&) = delete;
  Items& operator=(const Items&) = delete;
  Items& operator=(Items&&) = delete;

  bool empty() const { return list_ == nullptr; }
  std::size_t size() const { return g_list_length(list_); }
  bool in_default_collection(SecretItem* item) const {
    if (default_collection_.empty()) return false;
    const std::string_view path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
    return path.size() > default_collection_.size() && path.starts_with(default_collection_) &&
           path[default_collection_.size()] == '/';
  }
  // The unlocked items, those of the default collection first.
  std::vector<SecretItem*> unlocked() const {
    std::vector<SecretItem*> out;
    for (GList* l = list_; l != nullptr; l = l->next) {
      auto* item = static_cast<SecretItem*>(l->data);
      if (!secret_item_get_locked(item)) out.push_back(item);
    }
    std::stable_partition(out.begin(), out.end(), [&](SecretItem* item) { return in_default_collection(item); });
    return out;
  }

 private:
  GList* list_;
  std::string default_collection_;  // its object path; empty when there is none
};

// The object path of the collection the "default" alias names, or nothing
// when no collection has the alias.
Result<std::string> default_collection_path(SecretService* service) {
  GError* error = nullptr;
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  if (error != nullptr) {
    if (collection != nullptr) g_object_unref(collection);
    return err(take_message(error));
  }
  if (collection == nullptr) return std::string();
  std::string path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection));
  g_object_unref(collection);
  return path;
}

Result<Items> find_items(SecretService* service, const CredentialEntry& names, SecretSearchFlags flags) {
  MT5_TRY_ASSIGN(std::string default_collection, default_collection_path(service));
  Attributes attrs(names);
  GError* error = nullptr;
  GList* found = secret_service_search_sync(service, &kSchema, attrs.get(), flags, nullptr, &error);
  Items items(found, std::move(default_collection));
  if (error != nullptr) return err(take_message(error));
  return items;
}

constexpr auto kSearchToRead =
    static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);

struct DefaultStore {
  SecretServiceConnection connection;
  std::optional<std::string> error;
};

// Set up at the first use and kept for the life of the process; a failure is
// kept too, so every later open reports the same cause.
const DefaultStore& default_store() {
  static const DefaultStore store = [] {
    DefaultStore s;
    GError* error = nullptr;
    s.connection.service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (s.connection.service == nullptr) s.error = take_message(error);
    return s;
  }();
  return store;
}

}  // namespace

Result<KeychainEntry> keychain_open_entry(std::string_view service, std::string_view user) {
  const DefaultStore& store = default_store();
  if (store.error) return err(*store.error);
  if (!is_valid_name(service) || !is_valid_name(user)) {
    return err("entry names must be UTF-8 text without NUL characters");
  }
  return KeychainEntry(&store.connection,
                       CredentialEntry{std::string(service), std::string(user)});
}

Result<std::optional<std::string>> KeychainEntry::get_secret() const {
  MT5_TRY_ASSIGN(Items items, find_items(store_->service, names_, kSearchToRead));
  if (items.empty()) return std::optional<std::string>{};
  for (SecretItem* item : items.unlocked()) {
    SecretValue* value = secret_item_get_secret(item);
    if (value == nullptr) {
      GError* error = nullptr;
      if (!secret_item_load_secret_sync(item, nullptr, &error)) return err(take_message(error));
      value = secret_item_get_secret(item);
      if (value == nullptr) continue;
    }
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    std::optional<std::string> secret;
    if (data != nullptr && is_utf8_text(std::string_view(data, length))) secret.emplace(data, length);
    secret_value_unref(value);
    if (!secret) return err("the stored secret is not UTF-8 text");
    return secret;
  }
  return err(kLockedMessage);
}

Status KeychainEntry::set_secret(std::string_view secret) const {
  if (!is_utf8_text(secret)) return err("the secret is not UTF-8 text");
  Attributes attrs(names_);
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  const std::string label = fmt::format("{}: {}", names_.service, names_.user);
  GError* error = nullptr;
  gboolean stored = secret_service_store_sync(store_->service, &kSchema, attrs.get(), SECRET_COLLECTION_DEFAULT,
                                              label.c_str(), value, nullptr, &error);
  secret_value_unref(value);
  if (!stored || error != nullptr) return err(take_message(error));
  // A copy left in another collection (an older keyring made default since)
  // would be an older secret; only ours go (the search matches our schema).
  // Locked ones stay: reading never prefers them over the default one.
  MT5_TRY_ASSIGN(Items items, find_items(store_->service, names_, SECRET_SEARCH_ALL));
  for (SecretItem* item : items.unlocked()) {
    if (items.in_default_collection(item)) continue;
    if (!secret_item_delete_sync(item, nullptr, &error)) return err(take_message(error));
  }
  return ok_status();
}

Result<bool> KeychainEntry::delete_credential() const {
  MT5_TRY_ASSIGN(Items items, find_items(store_->service, names_, kSearchToRead));
  if (items.empty()) return false;
  // Deleting only the unlocked copies would leave the secret behind while
  // reporting success.
  if (items.unlocked().size() != items.size()) return err(kLockedMessage);
  for (SecretItem* item : items.unlocked()) {
    GError* error = nullptr;
    if (!secret_item_delete_sync(item, nullptr, &error)) return err(take_message(error));
  }
  return true;
}

Result<std::optional<std::string>> keychain_read(const CredentialEntry& entry) {
  auto opened = keychain_open_entry(entry.service, entry.user);
  if (!opened) return err(fmt::format("OS keychain unavailable: {}", opened.error()));
  auto secret = opened->get_secret();
  if (!secret) return err(fmt::format("OS keychain read failed: {}", secret.error()));
  return secret;
}

Status keychain_write(const CredentialEntry& entry, std::string_view secret) {
  auto opened = keychain_open_entry(entry.service, entry.user);
  if (!opened) return err(fmt::format("OS keychain unavailable: {}", opened.error()));
  auto stored = opened->set_secret(secret);
  if (!stored) return err(fmt::format("OS keychain write failed: {}", stored.error()));
  return ok_status();
}

Status keychain_delete(const CredentialEntry& entry) {
  auto opened = keychain_open_entry(entry.service, entry.user);
  if (!opened) return err(fmt::format("OS keychain unavailable: {}", opened.error()));
  auto removed = opened->delete_credential();
  if (!removed) return err(fmt::format("OS keychain delete failed: {}", removed.error()));
  return ok_status();
}

CredentialStore& os_credential_store() {
  static OsCredentialStore store;
  return store;
}

// --- MemoryCredentialStore -----------------------------------------------

Result<std::optional<std::string>> MemoryCredentialStore::read(const CredentialEntry& entry) {
  std::lock_guard lock(mu_);
  if (read_failure_) return err(*read_failure_);
  auto it = entries_.find(entry);
  if (it == entries_.end()) return std::optional<std::string>{};
  return std::optional<std::string>{it->second};
}

Status MemoryCredentialStore::write(const CredentialEntry& entry, std::string_view secret) {
  std::lock_guard lock(mu_);
  if (write_failure_) return err(*write_failure_);
  entries_[entry] = std::string(secret);
  return ok_status();
}

Status MemoryCredentialStore::remove(const CredentialEntry& entry) {
  std::lock_guard lock(mu_);
  if (delete_failure_) return err(*delete_failure_);
  entries_.erase(entry);
  return ok_status();
}

void MemoryCredentialStore::set_read_failure(std::optional<std::string> message) {
  std::lock_guard lock(mu_);
  read_failure_ = std::move(message);
}

void MemoryCredentialStore::set_write_failure(std::optional<std::string> message) {
  std::lock_guard lock(mu_);
  write_failure_ = std::move(message);
}

void MemoryCredentialStore::set_delete_failure(std::optional<std::string> message) {
  std::lock_guard lock(mu_);
  delete_failure_ = std::move(message);
}

std::optional<std::string> MemoryCredentialStore::stored(const CredentialEntry& entry) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(entry);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::size_t MemoryCredentialStore::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace mt5_bridge_core
