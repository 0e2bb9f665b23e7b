/*
 * Runs the shared contract against MemoryCredentialStore, then checks the failures a test can
 * inject into it.
 */
#include <gtest/gtest.h>

#include "base/credential_store_contract.hpp"
#include "mt5_bridge_core/base/credential_store.hpp"

using namespace mt5_bridge_core;

TEST(MemoryCredentialStore, BehavesLikeACredentialStore) {
  MemoryCredentialStore store;
  store_contract::check_credential_store_contract(store, {"app.vantorix.desktop", "cloud-bridge-token"});
  // Holds only because the contract removes both entries it wrote; the other-service one was only
  // read.
  EXPECT_EQ(store.size(), 0u);
}

TEST(MemoryCredentialStore, InjectedFailuresArePassedOnWholeAndKeepTheEntries) {
  MemoryCredentialStore store;
  const CredentialEntry entry{"app.vantorix.desktop", "ai-openai"};
  ASSERT_TRUE(store.write(entry, "sk-1").ok());

  // Set after the first write, which has to succeed so that there is a value to preserve.
  store.set_read_failure("OS keychain unavailable: no session bus");
  store.set_write_failure("OS keychain write failed: locked");
  store.set_delete_failure("OS keychain delete failed: locked");
  auto r = store.read(entry);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "OS keychain unavailable: no session bus");
  auto w = store.write(entry, "sk-2");
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error(), "OS keychain write failed: locked");
  auto d = store.remove(entry);
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error(), "OS keychain delete failed: locked");
  // stored() still shows the secret while the injected read failure makes read() fail.
  EXPECT_EQ(store.stored(entry), "sk-1") << "a failed write or delete changes nothing";

  // Passing nullopt ends each injected failure, and the ordinary read then finds the original
  // secret.
  store.set_read_failure(std::nullopt);
  store.set_write_failure(std::nullopt);
  store.set_delete_failure(std::nullopt);
  EXPECT_EQ(store_contract::read_ok(store, entry), "sk-1");
}
