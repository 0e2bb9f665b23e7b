// Runs against a real Secret Service (see with-keyring) or against no bus at
// all; CTest starts one process per environment.
#include <gtest/gtest.h>
// For the session's encoding of a secret sent over D-Bus by hand.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <string>

#include "base/credential_store_contract.hpp"
#include "mt5_bridge_core/base/credential_store.hpp"

using namespace mt5_bridge_core;

namespace {

const CredentialEntry kEntry{"app.vantorix.desktop.test", "cloud-bridge-token"};

// How another Secret Service client (secret-tool, a password manager) sees
// items: by attributes only, and by schema name when `schema_name` is given.
SecretSchema schema_named(const char* schema_name) {
  return SecretSchema{schema_name != nullptr ? schema_name : "org.freedesktop.Secret.Generic",
                      schema_name != nullptr ? SECRET_SCHEMA_NONE : SECRET_SCHEMA_DONT_MATCH_NAME,
                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                       {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
}

// The name under which our items are filed.
constexpr const char* kOurSchema = "app.vantorix.desktop.Credential";

SecretService* test_service() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (service == nullptr) {
    ADD_FAILURE() << "no Secret Service: " << (error ? error->message : "");
    if (error) g_error_free(error);
  }
  return service;
}

// The items filed under the entry in one collection: the default one when
// `collection_path` is empty.
int items_in(const CredentialEntry& e, const std::string& collection_path = {}, const char* schema_name = nullptr) {
  GError* error = nullptr;
  SecretService* service = test_service();
  if (service == nullptr) return -1;
  SecretCollection* collection =
      collection_path.empty()
          ? secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr,
                                             &error)
          : secret_collection_new_for_dbus_path_sync(service, collection_path.c_str(), SECRET_COLLECTION_NONE,
                                                     nullptr, &error);
  g_object_unref(service);
  if (collection == nullptr) {
    ADD_FAILURE() << "no collection " << collection_path << ": " << (error ? error->message : "");
    if (error) g_error_free(error);
    return -1;
  }
  const SecretSchema schema = schema_named(schema_name);
  GHashTable* attrs =
      secret_attributes_build(&schema, "service", e.service.c_str(), "username", e.user.c_str(), nullptr);
  GList* items = secret_collection_search_sync(collection, &schema, attrs, SECRET_SEARCH_ALL, nullptr, &error);
  int count = static_cast<int>(g_list_length(items));
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(attrs);
  g_object_unref(collection);
  if (error) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  return count;
}

int items_in_default_collection(const CredentialEntry& e) { return items_in(e); }

// A collection beside the default one, as a keyring that was the default
// once would be. gnome-keyring creates one without a prompt only through its
// own interface, given the master password (empty) over the open session.
std::string create_collection(const char* label) {
  SecretService* service = test_service();
  if (service == nullptr) return {};
  SecretValue* password = secret_value_new("", 0, "text/plain");
  GVariant* master = secret_service_encode_dbus_secret(service, password);
  secret_value_unref(password);
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "org.freedesktop.Secret.Collection.Label", g_variant_new_string(label));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      g_dbus_proxy_get_connection(G_DBUS_PROXY(service)), "org.freedesktop.secrets", "/org/freedesktop/secrets",
      "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "CreateWithMasterPassword",
      g_variant_new("(a{sv}@(oayays))", &props, master), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      &error);
  g_object_unref(service);
  if (reply == nullptr) {
    ADD_FAILURE() << "cannot create a collection: " << error->message;
    g_error_free(error);
    return {};
  }
  const char* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  std::string out = path;
  g_variant_unref(reply);
  return out;
}

// Files a secret under the entry in the collection (an alias or an object
// path) as the program filing under `schema_name` would.
void store_in(const std::string& collection, const char* schema_name, const CredentialEntry& e, const char* secret) {
  const SecretSchema schema = schema_named(schema_name);
  GError* error = nullptr;
  const gboolean stored =
      secret_password_store_sync(&schema, collection.c_str(), "test item", secret, nullptr, &error, "service",
                                 e.service.c_str(), "username", e.user.c_str(), nullptr);
  ASSERT_TRUE(stored) << (error ? error->message : "");
}

}  // namespace

TEST(SecretServiceKeyring, BehavesLikeACredentialStore) {
  store_contract::check_credential_store_contract(os_credential_store(), kEntry);
}

TEST(SecretServiceKeyring, StoresOneItemInTheDefaultCollectionUnderServiceAndUserName) {
  const CredentialEntry entry{kEntry.service, "ai-anthropic"};
  ASSERT_TRUE(keychain_write(entry, "sk-ant-1").ok());
  ASSERT_TRUE(keychain_write(entry, "sk-ant-2").ok());
  EXPECT_EQ(items_in_default_collection(entry), 1) << "an overwrite must not leave the old item behind";
  ASSERT_TRUE(keychain_delete(entry).ok());
  EXPECT_EQ(items_in_default_collection(entry), 0);
}

// With a copy in a collection other than the default one, the last write is
// still what every read returns: a read prefers the default collection and
// a write removes our copies elsewhere, never another program's item.
TEST(SecretServiceKeyring, TheDefaultCollectionWinsAndAWriteLeavesNoOlderCopyElsewhere) {
  const CredentialEntry entry{kEntry.service, "second-collection"};
  const std::string second = create_collection("Second");
  ASSERT_FALSE(second.empty());
  ASSERT_NO_FATAL_FAILURE(store_in(second, kOurSchema, entry, "token-in-second"));
  ASSERT_NO_FATAL_FAILURE(store_in(second, "org.example.OtherProgram", entry, "not-ours"));

  auto read = keychain_read(entry);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, std::optional<std::string>("token-in-second")) << "found elsewhere when the default has none";

  ASSERT_NO_FATAL_FAILURE(store_in(SECRET_COLLECTION_DEFAULT, kOurSchema, entry, "token-in-default"));
  read = keychain_read(entry);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, std::optional<std::string>("token-in-default"));

  ASSERT_NO_FATAL_FAILURE(store_in(second, kOurSchema, entry, "older-token"));
  ASSERT_TRUE(keychain_write(entry, "newest-token").ok());
  read = keychain_read(entry);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, std::optional<std::string>("newest-token"));
  EXPECT_EQ(items_in(entry, {}, kOurSchema), 1);
  EXPECT_EQ(items_in(entry, second, kOurSchema), 0) << "the older copy is gone";
  EXPECT_EQ(items_in(entry, second, "org.example.OtherProgram"), 1) << "another program's item stays";

  ASSERT_TRUE(keychain_delete(entry).ok());
  EXPECT_EQ(items_in(entry, {}, kOurSchema), 0);
}

TEST(SecretServiceKeyring, EntryOperationsTellAMissingEntryApart) {
  auto entry = keychain_open_entry(kEntry.service, "never-written");
  ASSERT_TRUE(entry.ok()) << entry.error();
  auto secret = entry->get_secret();
  ASSERT_TRUE(secret.ok()) << secret.error();
  EXPECT_FALSE(secret->has_value());
  auto removed = entry->delete_credential();
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_FALSE(*removed);

  ASSERT_TRUE(entry->set_secret("x").ok());
  removed = entry->delete_credential();
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_TRUE(*removed);
}

TEST(SecretServiceKeyring, RefusesTextThatIsNotUtf8WithoutEchoingIt) {
  const std::string secret = "sk-\xFF\xFE-hidden";
  auto w = keychain_write(kEntry, secret);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().rfind("OS keychain write failed: ", 0), 0u) << w.error();
  EXPECT_EQ(w.error().find("hidden"), std::string::npos);

  auto r = keychain_read({"app.vantorix.desktop.test", std::string("bad\0name", 8)});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("OS keychain unavailable: ", 0), 0u) << r.error();
}

TEST(SecretServiceWithoutBus, EveryOperationReportsTheKeychainUnavailable) {
  const std::string secret = "sk-must-not-leak";
  for (int round = 0; round < 2; ++round) {  // the failed set-up stays failed
    SCOPED_TRACE(round);
    auto r = keychain_read(kEntry);
    ASSERT_FALSE(r.ok());
    auto w = keychain_write(kEntry, secret);
    ASSERT_FALSE(w.ok());
    auto d = keychain_delete(kEntry);
    ASSERT_FALSE(d.ok());
    for (const std::string& text : {r.error(), w.error(), d.error()}) {
      EXPECT_EQ(text.rfind("OS keychain unavailable: ", 0), 0u) << text;
      EXPECT_GT(text.size(), std::string("OS keychain unavailable: ").size()) << "the store's own reason follows";
      EXPECT_EQ(text.find(secret), std::string::npos);
    }
    EXPECT_FALSE(keychain_open_entry(kEntry.service, kEntry.user).ok());
  }
}

// Runs in a session of its own: once locked, the keyring cannot be unlocked
// again without a prompt.
TEST(SecretServiceLockedKeyring, ALockedEntryIsAFailureNotAMissingEntry) {
  const std::string secret = "sk-locked-away";
  ASSERT_TRUE(keychain_write(kEntry, secret).ok());

  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr) << error->message;
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr) << error->message;
  GList* objects = g_list_append(nullptr, collection);
  EXPECT_EQ(secret_service_lock_sync(service, objects, nullptr, nullptr, &error), 1);
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(service);

  auto r = keychain_read(kEntry);
  ASSERT_FALSE(r.ok()) << "a locked secret must not read as none";
  EXPECT_EQ(r.error(), "OS keychain read failed: the keyring holding this entry is locked");
  auto d = keychain_delete(kEntry);
  ASSERT_FALSE(d.ok()) << "the secret is still there, so the delete did not happen";
  EXPECT_EQ(d.error(), "OS keychain delete failed: the keyring holding this entry is locked");
  auto w = keychain_write(kEntry, "sk-replacement");
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().rfind("OS keychain write failed: ", 0), 0u) << w.error();
  for (const std::string& text : {r.error(), d.error(), w.error()}) {
    EXPECT_EQ(text.find("sk-"), std::string::npos) << text;
  }
}
