#include <gtest/gtest.h>

#include <thread>

#include "cloud/cloud_fixture.hpp"

namespace cloud_test {
namespace {

class CloudStoreTest : public CloudFixture {
 protected:
  // Runs statements on a connection of its own (as the Risk Guard's would).
  void exec_other(std::string_view sql) {
    auto other = connection();
    ASSERT_TRUE(other.execute_batch(sql)) << sql;
  }
  std::optional<std::string> stored_token() { return credentials_.stored(cloud_bridge_token_entry()); }
};

TEST_F(CloudStoreTest, CreatesTheFourTablesAndKeepsOneConfigRow) {
  auto store = open_store();
  ASSERT_TRUE(store);
  auto other = connection();
  for (const char* table : {"cloud_config", "cloud_synced_deals", "broker_offset_observations", "cloud_backfills"}) {
    auto st = other.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->bind({table}));
    EXPECT_TRUE(*st->step()) << table;
  }
  EXPECT_TRUE(other.execute_batch("INSERT INTO cloud_config VALUES (1, 'https://a', 'e', '')"));
  const Status second = other.execute_batch("INSERT INTO cloud_config VALUES (2, 'https://b', 'f', '')");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "sqlite error: CHECK constraint failed: id = 1");
  // Opening again leaves existing tables and rows alone.
  EXPECT_TRUE(open_store());
  auto config = open_store()->load_cloud_config();
  ASSERT_TRUE(config);
  EXPECT_FALSE(*config) << "a row without its token is no sign-in";
}

TEST_F(CloudStoreTest, MovesATokenLeftInTheTableIntoTheKeyringOnce) {
  ASSERT_TRUE(open_store());
  exec_other("INSERT INTO cloud_config VALUES (1, 'https://cloud.example', 'a@b.c', 'legacy-token')");
  log::LogCapture cap;
  auto store = open_store();
  ASSERT_TRUE(store);
  EXPECT_EQ(stored_token(), "legacy-token");
  auto other = connection();
  auto st = other.prepare("SELECT bridge_token FROM cloud_config WHERE id = 1");
  ASSERT_TRUE(st && *st->step());
  EXPECT_EQ(st->row().text(0), "");
  auto loaded = store->load_cloud_config();
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->token, "legacy-token");
  EXPECT_EQ((*loaded)->api_url, "https://cloud.example");

  ASSERT_TRUE(open_store());
  const std::vector<log::CapturedLine> moved{
      {std::string(log::kCloudSync), log::Level::Info, "moved cloud bridge token from SQLite into the OS keychain"}};
  EXPECT_EQ(cap.lines_for(log::kCloudSync), moved);
}

TEST_F(CloudStoreTest, ALegacyTokenThatCannotBeMovedFailsTheOpenAndStaysInTheTable) {
  ASSERT_TRUE(open_store());
  exec_other("INSERT INTO cloud_config VALUES (1, 'https://cloud.example', 'a@b.c', 'legacy-token')");
  credentials_.set_write_failure("OS keychain unavailable: no session bus");
  auto store = open_cloud_store(connection(), cloud_bridge_token_entry(), credentials_);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(), "OS keychain unavailable: no session bus");
  credentials_.set_write_failure(std::nullopt);
  ASSERT_TRUE(open_store());
  EXPECT_EQ(stored_token(), "legacy-token");
}

TEST_F(CloudStoreTest, ConfigLifeCycle) {
  auto store = open_store();
  ASSERT_TRUE(store);
  EXPECT_FALSE(*store->load_cloud_config());

  ASSERT_TRUE(store->mark_deals_synced(7, std::vector<int64_t>{1, 2}));
  ASSERT_TRUE(store->mark_deals_synced(8, std::vector<int64_t>{3}));
  ASSERT_TRUE(*store->record_broker_offset(7, 100, 7200));
  ASSERT_TRUE(*store->record_backfill(7, kTradeMetricsBackfill));

  ASSERT_TRUE(store->save_cloud_config(config()));
  auto loaded = store->load_cloud_config();
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->api_url, cloud_.base_url());
  EXPECT_EQ((*loaded)->email, kEmail);
  EXPECT_EQ((*loaded)->token, kToken);
  EXPECT_EQ(stored_token(), kToken);
  // A sign-in forgets every upload, of every account.
  EXPECT_EQ(*store->unsynced_deals(7, std::vector<int64_t>{1, 2}), (std::set<int64_t>{1, 2}));
  EXPECT_EQ(*store->unsynced_deals(8, std::vector<int64_t>{3}), (std::set<int64_t>{3}));

  // A second sign-in replaces the row.
  ASSERT_TRUE(store->save_cloud_config(CloudConfig{"https://other.example", "b@c.d", "tok-2"}));
  EXPECT_EQ((*store->load_cloud_config())->email, "b@c.d");

  // The token deleted behind the application's back reads as signed out.
  ASSERT_TRUE(credentials_.remove(cloud_bridge_token_entry()));
  EXPECT_FALSE(*store->load_cloud_config());

  ASSERT_TRUE(store->save_cloud_config(config()));
  ASSERT_TRUE(store->mark_deals_synced(7, std::vector<int64_t>{1}));
  ASSERT_TRUE(store->wipe_cloud_config());
  EXPECT_FALSE(*store->load_cloud_config());
  EXPECT_FALSE(stored_token());
  EXPECT_EQ(*store->unsynced_deals(7, std::vector<int64_t>{1}), (std::set<int64_t>{1}));
  // Offsets and backfill markers outlive a sign-out.
  EXPECT_EQ(store->load_broker_offsets(7)->size(), 1u);
  EXPECT_FALSE(*store->record_backfill(7, kTradeMetricsBackfill));
}

TEST_F(CloudStoreTest, CredentialStoreFailuresComeBackUnchanged) {
  auto store = open_store();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->save_cloud_config(config()));

  credentials_.set_read_failure("OS keychain read failed: locked");
  auto loaded = store->load_cloud_config();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "OS keychain read failed: locked");
  credentials_.set_read_failure(std::nullopt);

  credentials_.set_delete_failure("OS keychain delete failed: denied");
  const Status wiped = store->wipe_cloud_config();
  ASSERT_FALSE(wiped);
  EXPECT_EQ(wiped.error(), "OS keychain delete failed: denied");
  EXPECT_TRUE(*store->load_cloud_config()) << "nothing else is done after the keyring refused";
  credentials_.set_delete_failure(std::nullopt);

  credentials_.set_write_failure("OS keychain write failed: full");
  const Status saved = store->save_cloud_config(CloudConfig{"https://other.example", "x@y.z", "tok-9"});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "OS keychain write failed: full");
  EXPECT_EQ((*store->load_cloud_config())->api_url, cloud_.base_url());
}

TEST_F(CloudStoreTest, AColumnThatIsNotTextIsAnSqlError) {
  auto store = open_store();
  ASSERT_TRUE(store);
  exec_other("INSERT INTO cloud_config VALUES (1, X'6869', 'a@b.c', '')");
  auto loaded = store->load_cloud_config();
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with("sqlite error: ")) << loaded.error();
}

// When the database step of a sign-in fails, the keyring must not keep the
// new account's token beside the old account's row.
TEST_F(CloudStoreTest, AFailedDatabaseStepPutsThePreviousTokenBack) {
  struct Case {
    const char* name;
    std::optional<std::string> previous;
  };
  for (const Case& c : {Case{"previous sign-in", "old-token"}, Case{"first sign-in", std::nullopt}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(credentials_.remove(cloud_bridge_token_entry()));
    if (c.previous) {
      ASSERT_TRUE(credentials_.write(cloud_bridge_token_entry(), *c.previous));
    }
    auto store = open_store(20ms);
    ASSERT_TRUE(store);
    auto holder = connection();
    ASSERT_TRUE(holder.execute_batch("BEGIN IMMEDIATE"));

    const Status saved = store->save_cloud_config(CloudConfig{"https://new.example", "new@x.y", "new-token"});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "sqlite error: database is locked");
    EXPECT_EQ(stored_token(), c.previous);

    ASSERT_TRUE(holder.execute_batch("ROLLBACK"));
    // The connection is usable again: no transaction was left open.
    EXPECT_TRUE(store->save_cloud_config(config()));
  }
}

TEST_F(CloudStoreTest, WaitsForAnotherConnectionsWriteLockUpToItsBusyTimeout) {
  auto patient = open_store(5000ms);
  auto hasty = open_store(20ms);
  ASSERT_TRUE(patient && hasty);
  auto holder = connection();
  ASSERT_TRUE(holder.execute_batch("BEGIN IMMEDIATE"));

  const Status refused = hasty->mark_deals_synced(1, std::vector<int64_t>{10});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "sqlite error: database is locked");

  std::thread release([&] {
    std::this_thread::sleep_for(150ms);
    ASSERT_TRUE(holder.execute_batch("COMMIT"));
  });
  const auto t0 = std::chrono::steady_clock::now();
  const Status waited = patient->mark_deals_synced(1, std::vector<int64_t>{10});
  const auto elapsed = std::chrono::steady_clock::now() - t0;
  release.join();
  EXPECT_TRUE(waited) << (waited ? "" : waited.error());
  EXPECT_GE(elapsed, 100ms);
  EXPECT_EQ(*patient->unsynced_deals(1, std::vector<int64_t>{10}), std::set<int64_t>{});
}

TEST_F(CloudStoreTest, UploadedDealRecord) {
  auto store = open_store();
  ASSERT_TRUE(store);
  EXPECT_EQ(*store->unsynced_deals(1, std::vector<int64_t>{}), std::set<int64_t>{});
  ASSERT_TRUE(store->mark_deals_synced(1, std::vector<int64_t>{}));
  ASSERT_TRUE(store->mark_deals_synced(1, std::vector<int64_t>{10, 11}));
  // Already recorded tickets are no error; the new one is recorded.
  ASSERT_TRUE(store->mark_deals_synced(1, std::vector<int64_t>{11, 12}));
  EXPECT_EQ(*store->unsynced_deals(1, std::vector<int64_t>{10, 12, 13, 13, 14}), (std::set<int64_t>{13, 14}));
  EXPECT_EQ(*store->unsynced_deals(2, std::vector<int64_t>{10}), (std::set<int64_t>{10})) << "per account";
  ASSERT_TRUE(store->clear_synced_deals_for_account(1));
  EXPECT_EQ(*store->unsynced_deals(1, std::vector<int64_t>{10}), (std::set<int64_t>{10}));
}

TEST_F(CloudStoreTest, BrokerOffsetsAreWrittenOnlyWhenTheNewestOneDiffers) {
  auto store = open_store();
  ASSERT_TRUE(store);
  struct Step {
    int64_t account, observed, offset;
    bool written;
  };
  const Step steps[] = {
      {1, 100, 7200, true},    // first observation
      {1, 200, 7200, false},   // same offset, later time
      {1, 300, 10800, true},   // another offset
      {1, 300, 7200, true},    // same time, other offset: replaces that row
      {1, 400, 7200, false},   // equals the newest again
      {2, 50, 7200, true},     // accounts are separate
  };
  for (const Step& s : steps) {
    auto written = store->record_broker_offset(s.account, s.observed, s.offset);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, s.written) << s.account << "@" << s.observed << " " << s.offset;
  }
  const std::vector<BrokerOffsetObservation> account1{{100, 7200}, {300, 7200}};
  EXPECT_EQ(*store->load_broker_offsets(1), account1);
  EXPECT_EQ(*store->load_broker_offsets(3), std::vector<BrokerOffsetObservation>{});
}

TEST_F(CloudStoreTest, ABackfillMarkerIsNewOnlyOnce) {
  auto store = open_store();
  ASSERT_TRUE(store);
  EXPECT_TRUE(*store->record_backfill(1, kTradeMetricsBackfill));
  EXPECT_FALSE(*store->record_backfill(1, kTradeMetricsBackfill));
  EXPECT_TRUE(*store->record_backfill(2, kTradeMetricsBackfill));
  EXPECT_TRUE(*store->record_backfill(1, "other_kind"));
}

}  // namespace
}  // namespace cloud_test
