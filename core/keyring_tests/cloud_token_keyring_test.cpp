// The cloud store's token entry against a real Secret Service (run under
// with-keyring, whose private session bus keeps the user's keyring out of it).
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "mt5_bridge_core/base/credential_store.hpp"
#include "mt5_bridge_core/base/sqlite.hpp"
#include "mt5_bridge_core/cloud/cloud_store.hpp"

using namespace mt5_bridge_core;
namespace fs = std::filesystem;

TEST(SecretServiceKeyring, CloudStoreKeepsTheBridgeTokenOnlyInTheKeyring) {
  std::random_device rd;
  const fs::path dir = fs::temp_directory_path() / ("vantorix-keyring-" + std::to_string(rd()));
  fs::create_directories(dir);
  const fs::path db = dir / "risk_guard.sqlite3";
  {
    auto conn = sqlite::Connection::open(db);
    ASSERT_TRUE(conn) << conn.error();
    auto store = open_cloud_store(std::move(*conn), cloud_bridge_token_entry(), os_credential_store());
    ASSERT_TRUE(store) << store.error();
    ASSERT_TRUE((*store)->save_cloud_config(CloudConfig{"https://cloud.example", "a@b.c", "tok-keyring-1"}));

    auto secret = keychain_read(CredentialEntry{"app.vantorix.desktop", "cloud-bridge-token"});
    ASSERT_TRUE(secret) << secret.error();
    EXPECT_EQ(*secret, "tok-keyring-1");

    {
      auto other = sqlite::Connection::open(db);
      ASSERT_TRUE(other);
      auto st = other->prepare("SELECT bridge_token FROM cloud_config WHERE id = 1");
      ASSERT_TRUE(st && *st->step());
      EXPECT_EQ(st->row().text(0), "") << "never in the database";
    }

    auto loaded = (*store)->load_cloud_config();
    ASSERT_TRUE(loaded && *loaded) << (loaded ? "no config" : loaded.error());
    EXPECT_EQ((*loaded)->token, "tok-keyring-1");

    ASSERT_TRUE((*store)->wipe_cloud_config());
    EXPECT_FALSE(*keychain_read(cloud_bridge_token_entry()));
    EXPECT_FALSE(*(*store)->load_cloud_config());
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}
