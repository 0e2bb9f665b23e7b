// Runs against a real Secret Service (see with-keyring) or against no bus at
// all; CTest starts one process per environment.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <string>

#include "base/credential_store_contract.hpp"
#include "mt5_bridge_core/base/credential_store.hpp"

using namespace mt5_bridge_core;

namespace {

const CredentialEntry kEntry{"app.vantorix.desktop.test", "cloud-bridge-token"};

// How another Secret Service client (secret-tool, a password manager) sees
// our items: by attributes only, in the default collection.
int items_in_default_collection(const CredentialEntry& e) {
  static const SecretSchema any_schema = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  SecretCollection* collection =
      service == nullptr ? nullptr
                         : secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                            SECRET_COLLECTION_NONE, nullptr, &error);
  if (service != nullptr) g_object_unref(service);
  if (collection == nullptr) {
    ADD_FAILURE() << "no default collection: " << (error ? error->message : "");
    if (error) g_error_free(error);
    return -1;
  }
  GHashTable* attrs =
      secret_attributes_build(&any_schema, "service", e.service.c_str(), "username", e.user.c_str(), nullptr);
  GList* items = secret_collection_search_sync(collection, &any_schema, attrs, SECRET_SEARCH_ALL, nullptr, &error);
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
