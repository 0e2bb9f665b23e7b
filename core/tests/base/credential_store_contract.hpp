/*
 * Takes one store through a fixed sequence of reads, writes and removals on an entry and two near
 * neighbours. Each step builds on what the previous ones left in the store, so their order
 * matters. Reads go through a helper that turns a store error into a test failure.
 */
#pragma once
// What every CredentialStore must do, checked against the in-memory store in
// core_tests and against the real keyring in keyring_tests.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mt5_bridge_core/base/credential_store.hpp"

namespace mt5_bridge_core::store_contract {

// A failed read also returns nullopt, but is recorded as a failure first, so it can't pass for a
// missing entry.
inline std::optional<std::string> read_ok(CredentialStore& store, const CredentialEntry& entry) {
  auto r = store.read(entry);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : std::nullopt;
}

// The entry and its neighbours must not exist beforehand. A full run removes what it wrote; a
// failed ASSERT returns early and can leave entries behind.
inline void check_credential_store_contract(CredentialStore& store, const CredentialEntry& entry) {
  const CredentialEntry other_user{entry.service, entry.user + "-other"};
  const CredentialEntry other_service{entry.service + ".other", entry.user};

  EXPECT_EQ(read_ok(store, entry), std::nullopt) << "an entry never written reads as none";

  ASSERT_TRUE(store.write(entry, "first-secret").ok());
  EXPECT_EQ(read_ok(store, entry), "first-secret");
  ASSERT_TRUE(store.write(entry, "second-secret").ok());
  EXPECT_EQ(read_ok(store, entry), "second-secret") << "a second write replaces the first";

  // Both names take part in finding the entry.
  EXPECT_EQ(read_ok(store, other_user), std::nullopt);
  EXPECT_EQ(read_ok(store, other_service), std::nullopt);
  // Stays in place while the main entry is rewritten and removed, to show at the end that neither
  // touched it.
  ASSERT_TRUE(store.write(other_user, "neighbour").ok());

  // Characters of two, three and four UTF-8 bytes, which must come back byte for byte.
  const std::string non_ascii = "cl\xC3\xA9 \xE2\x80\x93 \xE9\x8D\xB5 \xF0\x9F\x94\x91";  // "clé – 鍵 🔑"
  ASSERT_TRUE(store.write(entry, non_ascii).ok());
  EXPECT_EQ(read_ok(store, entry), non_ascii);
  ASSERT_TRUE(store.write(entry, "").ok());
  EXPECT_EQ(read_ok(store, entry), std::string{}) << "an empty secret is a value, not a missing entry";

  auto first = store.remove(entry);
  EXPECT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(read_ok(store, entry), std::nullopt);
  auto second = store.remove(entry);
  EXPECT_TRUE(second.ok()) << "deleting a missing entry succeeds: " << second.error();
  EXPECT_EQ(read_ok(store, other_user), "neighbour") << "deleting one entry leaves the others";

  EXPECT_TRUE(store.remove(other_user).ok());
}

}  // namespace mt5_bridge_core::store_contract
