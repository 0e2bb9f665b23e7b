// Rows the store refused: the rules and the state apply in memory at once,
// the rules commands hear of the failure, a later load reads the refused
// row rather than the older one on file, and every later account update
// writes it again until the store takes it. So a restart never brings back
// older, looser rules or an unlocked account.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "refused_writes.hpp"
#include "risk/guard_fixture.hpp"
#include "mt5_bridge_core/risk/risk_guard_ops.hpp"
#include "mt5_bridge_core/risk/rule_changes.hpp"

using namespace mt5_bridge_core;
using namespace mt5_bridge_core::testing;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using vantorix_testing::RefusedWrites;
constexpr std::string_view kFull = vantorix_testing::kRefusedWriteText;

class StoreRetryTest : public GuardTest {
 protected:
  void SetUp() override {
    set_account(g(), kLogin);
    heartbeat(10'000, broker_now());
    base_.daily_loss_limit_usd = 500;
    base_.max_loss_limit_usd = 2000;
    ASSERT_TRUE(update_risk_rules_now(g(), base_));
  }
  int64_t broker_now() const { return clock_->now_utc() + 7200; }
  RefusedWrites refuse(std::vector<std::string> tables) { return RefusedWrites(open_store(), std::move(tables)); }
  std::optional<RiskRules> stored_account_rules() {
    auto conn = open_store();
    auto r = load_account_risk_rules(conn, kLogin);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::nullopt;
  }
  RiskRules with_daily_limit(double usd) const {
    RiskRules r = base_;
    r.daily_loss_limit_usd = usd;
    return r;
  }
  RiskRules base_;
};

TEST_F(StoreRetryTest, ARefusedRuleSaveIsToldAndStoredAtALaterAccountUpdate) {
  const RiskRules tighter = with_daily_limit(250);
  {
    auto refused = refuse({"account_rules_cache"});
    auto saved = update_risk_rules_now(g(), tighter);
    ASSERT_FALSE(saved);
    EXPECT_THAT(saved.error(), HasSubstr("Your rules apply now, but saving them on this computer failed"));
    EXPECT_THAT(saved.error(), HasSubstr(kFull));
    // The rules hold at once all the same.
    EXPECT_EQ(g().rules, tighter);
    heartbeat(10'000, broker_now());
    EXPECT_EQ(stored_account_rules(), base_);
  }
  heartbeat(10'000, broker_now());
  EXPECT_EQ(stored_account_rules(), tighter);
  EXPECT_TRUE(g().unstored.empty());

  restart();
  set_account(g(), kLogin);
  EXPECT_EQ(g().rules, tighter);
  EXPECT_TRUE(heartbeat(9'700, broker_now()).status.is_locked);
}

TEST_F(StoreRetryTest, ARefusedPendingChangeAndDisciplineSetAreStoredLater) {
  const RiskRules looser = with_daily_limit(800);
  DisciplineRules discipline;
  discipline.max_trades_per_day = 5;
  {
    auto refused = refuse({"pending_rules_cache", "account_rules_cache"});
    auto risk = update_risk_rules_now(g(), looser);
    ASSERT_FALSE(risk);
    EXPECT_THAT(risk.error(), HasSubstr(kFull));
    // 800 waits for the next broker day: the trader must not read that it
    // applies now.
    EXPECT_THAT(risk.error(), HasSubstr("the looser ones from the next broker day"));
    EXPECT_THAT(risk.error(), Not(HasSubstr("Your rules apply now")));
    auto kept = update_discipline_rules_now(g(), discipline);
    ASSERT_FALSE(kept);
    EXPECT_THAT(kept.error(), HasSubstr(kFull));
    EXPECT_EQ(g().discipline.rules, discipline);
  }
  heartbeat(10'000, broker_now());

  restart();
  set_account(g(), kLogin);
  EXPECT_EQ(g().rules, base_);
  ASSERT_TRUE(g().pending_risk);
  EXPECT_EQ(g().pending_risk->rules, looser);
  EXPECT_EQ(g().discipline.rules, discipline);
  clock_->advance(86400);
  heartbeat(10'000, broker_now());
  EXPECT_EQ(g().rules, looser);
}

TEST_F(StoreRetryTest, WhileRefusedTheRefusedRulesAreTheOnesReadBack) {
  auto refused = refuse({"account_rules_cache", "risk_rules_cache", "discipline_rules_cache"});
  const RiskRules tighter = with_daily_limit(250);
  DisciplineRules discipline;
  discipline.confirm_manual_close = true;
  ASSERT_FALSE(update_risk_rules_now(g(), tighter));
  ASSERT_FALSE(update_discipline_rules_now(g(), discipline));
  // Away to another account and back: the file still holds 500.
  set_account(g(), 888);
  set_account(g(), kLogin);
  EXPECT_EQ(g().rules, tighter);
  EXPECT_EQ(g().discipline.rules, discipline);

  // The global rules, saved while no account is known, serve an account
  // that has none of its own.
  restart();
  ASSERT_FALSE(update_risk_rules_now(g(), tighter));
  ASSERT_FALSE(update_discipline_rules_now(g(), discipline));
  set_account(g(), 999);
  EXPECT_EQ(g().rules, tighter);
  EXPECT_EQ(g().discipline.rules, discipline);
}

TEST_F(StoreRetryTest, ALockTheStoreRefusedHoldsAcrossAccountsAndARestart) {
  {
    auto refused = refuse({"risk_runtime_state"});
    EXPECT_TRUE(heartbeat(9'400, broker_now()).status.is_locked);
    heartbeat(50'000, broker_now(), 888);
    // Back on the locked account with the loss made good: the lock of the
    // day stays, though the file knows nothing of it.
    set_account(g(), kLogin);
    EXPECT_TRUE(heartbeat(10'000, broker_now()).status.is_locked);
  }
  heartbeat(10'000, broker_now());
  restart();
  set_account(g(), kLogin);
  EXPECT_TRUE(heartbeat(10'000, broker_now()).status.is_locked);
}

}  // namespace
