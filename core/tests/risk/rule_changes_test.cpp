/*
 * Covers how a requested rule change takes effect: what is stricter applies at once, while
 * anything looser waits until the broker's day has moved on. Staging merges the request with the
 * active set, and if the merge falls short of the request, the whole request is kept as pending in
 * the guard and, for a known account, in the store. Account updates then apply a pending change
 * that has become due, or first fill in its day if that was unknown. Several tests open a second
 * connection to the store or restart the guard, to tell saved state from state held in memory.
 */
#include <gtest/gtest.h>

#include "risk/guard_fixture.hpp"
#include "mt5_bridge_core/base/log.hpp"
#include "mt5_bridge_core/risk/risk_guard_ops.hpp"
#include "mt5_bridge_core/risk/rule_changes.hpp"

using namespace mt5_bridge_core;
using namespace mt5_bridge_core::testing;

namespace {

class RuleChangesTest : public GuardTest {
 protected:
  void SetUp() override {
    // The account comes first so that the rules staged at the end are stored for it, and the
    // heartbeat comes before them so that the broker's time is known.
    set_account(g(), kLogin);
    heartbeat(10'000, broker_now());
    base_.daily_loss_limit_usd = 500;
    base_.max_loss_limit_usd = 1000;
    base_.max_risk_per_trade_pct = 2;
    base_.news_buffer_minutes = 10;
    base_.loss_streak_limit = 3;
    base_.loss_streak_pause_minutes = 60;
    // Each value is at least as strict as the default it replaces, so the set applies in full and
    // leaves nothing pending. A looser value here would fail every test of this fixture.
    ASSERT_TRUE(stage_risk_rules(g(), base_, clock_->now_utc()));
  }
  // Broker time runs two hours ahead of UTC, so the broker's date changes two hours before the UTC
  // date.
  int64_t broker_now() const { return clock_->now_utc() + 7200; }
  // Reads the row through its own connection, so it shows what was saved and not what the guard
  // remembers. A failed read fails the test, while nullopt means there is no row.
  std::optional<StoredPendingRules> stored_pending(RuleKind kind) {
    auto conn = open_store();
    auto row = load_pending_rules(conn, kLogin, kind);
    EXPECT_TRUE(row) << row.error();
    return *row;
  }
  std::optional<RiskRules> stored_account_rules() {
    auto conn = open_store();
    auto r = load_account_risk_rules(conn, kLogin);
    EXPECT_TRUE(r) << r.error();
    return *r;
  }
  RiskRules base_;
};

TEST_F(RuleChangesTest, StricterMergeOfRiskRules) {
  struct Row {
    const char* name;
    std::function<void(RiskRules&)> change;
    bool applies_at_once;
    std::function<void(RiskRules&)> merged;  // the active set right after
  };
  // For the loss limits, the open-risk cap and the streak limit, 0 means off and is the loosest
  // value, although it is the smallest number. 500 to 0 therefore waits, and a cap going from 0 to
  // 5 applies at once. In the mixed row the drawdown limit of 800 applies at once while the risk
  // per trade stays at 2, and the request as a whole remains pending.
  const std::vector<Row> rows = {
      {"lower daily limit", [](RiskRules& r) { r.daily_loss_limit_usd = 300; }, true,
       [](RiskRules& r) { r.daily_loss_limit_usd = 300; }},
      {"higher daily limit", [](RiskRules& r) { r.daily_loss_limit_usd = 800; }, false, [](RiskRules&) {}},
      {"daily limit switched off", [](RiskRules& r) { r.daily_loss_limit_usd = 0; }, false, [](RiskRules&) {}},
      {"open-risk cap switched on", [](RiskRules& r) { r.max_open_risk_pct = 5; }, true,
       [](RiskRules& r) { r.max_open_risk_pct = 5; }},
      {"lower drawdown and higher risk per trade",
       [](RiskRules& r) { r.max_loss_limit_usd = 800; r.max_risk_per_trade_pct = 3; }, false,
       [](RiskRules& r) { r.max_loss_limit_usd = 800; }},
      {"shorter news buffer", [](RiskRules& r) { r.news_buffer_minutes = 5; }, false, [](RiskRules&) {}},
      {"longer news buffer", [](RiskRules& r) { r.news_buffer_minutes = 15; }, true,
       [](RiskRules& r) { r.news_buffer_minutes = 15; }},
      {"shorter pause under a streak limit", [](RiskRules& r) { r.loss_streak_pause_minutes = 30; }, false,
       [](RiskRules&) {}},
      {"streak limit switched off", [](RiskRules& r) { r.loss_streak_limit = 0; }, false, [](RiskRules&) {}},
      {"stop-loss no longer required", [](RiskRules& r) { r.require_stop_loss = false; }, false, [](RiskRules&) {}},
      {"averaging down blocked", [](RiskRules& r) { r.block_averaging_down = true; }, true,
       [](RiskRules& r) { r.block_averaging_down = true; }},
      {"no flattening", [](RiskRules& r) { r.auto_flatten_on_breach = false; }, false, [](RiskRules&) {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Puts the base rules back and drops the pending change in memory, so that a row does not
    // build on the one before.
    apply_risk_rules(g(), base_);
    g().pending_risk.reset();
    RiskRules requested = base_;
    row.change(requested);
    RiskRules want = base_;
    row.merged(want);
    EXPECT_EQ(stricter_risk_rules(base_, requested), want);
    // The return value says whether the request took effect in full; a partly applied request
    // counts as false.
    EXPECT_EQ(stage_risk_rules(g(), requested, clock_->now_utc()), row.applies_at_once);
    EXPECT_EQ(g().rules, want);
    EXPECT_EQ(g().pending_risk.has_value(), !row.applies_at_once);
  }

  // Without a streak limit the pause length may shrink at once; a limit that
  // was off takes the requested value.
  RiskRules no_streak = base_;
  no_streak.loss_streak_limit = 0;
  RiskRules shorter = no_streak;
  shorter.loss_streak_pause_minutes = 5;
  // The pause length matters only while a streak limit is on, so cutting it from 60 to 5 loosens
  // nothing here.
  EXPECT_EQ(stricter_risk_rules(no_streak, shorter), shorter);
  RiskRules on = no_streak;
  on.loss_streak_limit = 4;
  EXPECT_EQ(stricter_risk_rules(no_streak, on), on);
}

TEST_F(RuleChangesTest, LooseningWaitsForTheNextBrokerDay) {
  RiskRules looser = base_;
  looser.daily_loss_limit_usd = 800;
  EXPECT_FALSE(stage_risk_rules(g(), looser, clock_->now_utc()));
  EXPECT_EQ(g().rules.daily_loss_limit_usd, 500);
  ASSERT_TRUE(g().pending_risk);
  EXPECT_EQ(g().pending_risk->requested_day, 19786);
  auto row = stored_pending(RuleKind::Risk);
  ASSERT_TRUE(row);
  // The row holds the full request, not just the fields that wait, so applying it later needs no
  // second merge.
  EXPECT_EQ(row->rules_json, risk_rules_to_json(looser));
  EXPECT_EQ(row->requested_at, clock_->now_utc());
  EXPECT_EQ(row->requested_day, 19786);
  EXPECT_EQ(stored_account_rules(), base_);

  // The same broker day: still waiting.
  clock_->advance(3600);
  heartbeat(10'000, broker_now());
  EXPECT_EQ(g().rules.daily_loss_limit_usd, 500);

  clock_->advance(86400);
  heartbeat(10'000, broker_now());
  EXPECT_EQ(g().rules, looser);
  EXPECT_FALSE(g().pending_risk);
  // The pending row is gone and the account's own rules have been rewritten, so a restart neither
  // repeats nor loses the change.
  EXPECT_FALSE(stored_pending(RuleKind::Risk));
  EXPECT_EQ(stored_account_rules(), looser);
}

TEST_F(RuleChangesTest, TheLoosenedLimitAppliesBeforeTheLockTestOfTheNewDay) {
  RiskRules looser = base_;
  looser.max_loss_limit_usd = 5000;
  EXPECT_FALSE(stage_risk_rules(g(), looser, clock_->now_utc()));
  clock_->advance(86400);
  // 1500 below the peak: over the old drawdown limit, within the new one.
  auto out = heartbeat(8'500, broker_now());
  EXPECT_FALSE(out.status.permanent_lock);
  EXPECT_EQ(out.status.max_loss_limit, 5000);
}

TEST_F(RuleChangesTest, ASecondLooseningReplacesTheFirstAndATighteningClearsIt) {
  RiskRules first = base_;
  first.daily_loss_limit_usd = 800;
  stage_risk_rules(g(), first, clock_->now_utc());
  RiskRules second = base_;
  second.news_buffer_minutes = 2;
  stage_risk_rules(g(), second, clock_->now_utc());
  // The first request is dropped, not merged: the second was built from the base rules, so its
  // daily limit is 500 again and the 800 is forgotten.
  EXPECT_EQ(g().pending_risk->rules, second);
  EXPECT_EQ(stored_pending(RuleKind::Risk)->rules_json, risk_rules_to_json(second));

  RiskRules tighter = base_;
  tighter.daily_loss_limit_usd = 400;
  // A request that applies in full is the trader's latest word, so the older loosening must go
  // from memory and store alike; otherwise it would undo the tightening the next day.
  EXPECT_TRUE(stage_risk_rules(g(), tighter, clock_->now_utc()));
  EXPECT_FALSE(g().pending_risk);
  EXPECT_FALSE(stored_pending(RuleKind::Risk));
  EXPECT_EQ(g().rules, tighter);
}

TEST_F(RuleChangesTest, RequestedDayUnknownIsStampedAtTheNextUpdate) {
  // No broker offset, and the request is handed on two minutes late.
  g().broker_offset_secs.reset();
  RiskRules looser = base_;
  looser.require_stop_loss = false;
  // With no offset the broker day can be taken only from a recent update. 120 seconds between the
  // request and the last update is too far; the next test shows that 119 is still accepted.
  stage_risk_rules(g(), looser, clock_->now_utc() - 120);
  EXPECT_FALSE(g().pending_risk->requested_day);
  EXPECT_EQ(stored_pending(RuleKind::Risk)->requested_day, std::nullopt);

  // With the offset unknown the update's own day is taken: not due.
  on_account_update(g(), kLogin, broker_now(), 10'000);
  // The day is filled in by this update and saved as well, so the waiting time is the same after a
  // restart. The change itself stays pending until the following day.
  EXPECT_EQ(g().pending_risk->requested_day, 19786);
  EXPECT_EQ(stored_pending(RuleKind::Risk)->requested_day, 19786);
  EXPECT_TRUE(g().rules.require_stop_loss);
  clock_->advance(86400);
  on_account_update(g(), kLogin, broker_now(), 10'000);
  EXPECT_FALSE(g().rules.require_stop_loss);
}

TEST_F(RuleChangesTest, RequestedDayFromTheLastUpdateWhenRecent) {
  g().broker_offset_secs.reset();
  RiskRules looser = base_;
  looser.require_stop_loss = false;
  stage_risk_rules(g(), looser, clock_->now_utc() - 119);
  EXPECT_EQ(g().pending_risk->requested_day, 19786);

  // With the offset known later, an unknown day is worked out from it.
  g().pending_risk->requested_day.reset();
  g().broker_offset_secs = 7200;
  apply_due_rule_changes(g(), 19786);
  EXPECT_EQ(g().pending_risk->requested_day, 19786);
  EXPECT_EQ(stored_pending(RuleKind::Risk)->requested_day, 19786);
  apply_due_rule_changes(g(), 19787);
  EXPECT_FALSE(g().pending_risk);
}

TEST_F(RuleChangesTest, PendingChangesSurviveARestart) {
  RiskRules looser = base_;
  looser.daily_loss_limit_usd = 900;
  stage_risk_rules(g(), looser, clock_->now_utc());
  DisciplineRules d;
  d.stop_loss_mode = StopLossMode::Fixed;
  // The dereferenced result is the "applied in full" flag: moving from Free to Fixed is stricter
  // and applies, and going back to the defaults has to wait.
  ASSERT_TRUE(*stage_discipline_rules(g(), d, clock_->now_utc()));
  ASSERT_FALSE(*stage_discipline_rules(g(), DisciplineRules{}, clock_->now_utc()));

  restart();
  EXPECT_EQ(g().rules, RiskRules{});  // the global rules until the account is known
  set_account(g(), kLogin);
  // The base rules were staged under an account, so they come back only with set_account; the
  // global set was never touched.
  EXPECT_EQ(g().rules, base_);
  ASSERT_TRUE(g().pending_risk);
  EXPECT_EQ(g().pending_risk->rules, looser);
  EXPECT_EQ(g().discipline.rules, d);
  // The waiting discipline rules are held twice, in discipline.pending and, together with the day,
  // in pending_discipline. Both must be set and cleared together.
  EXPECT_EQ(g().discipline.pending, DisciplineRules{});
  ASSERT_TRUE(g().pending_discipline);
  EXPECT_EQ(g().pending_discipline->requested_day, 19786);

  clock_->advance(86400);
  heartbeat(10'000, broker_now());
  EXPECT_EQ(g().rules, looser);
  EXPECT_EQ(g().discipline.rules, DisciplineRules{});
  EXPECT_FALSE(g().discipline.pending);
  EXPECT_FALSE(stored_pending(RuleKind::Discipline));
  // A second restart proves that the applied rules were saved for the account and not merely
  // switched in memory.
  restart();
  set_account(g(), kLogin);
  EXPECT_EQ(g().discipline.rules, DisciplineRules{});
}

TEST_F(RuleChangesTest, StricterMergeOfDisciplineRules) {
  using M = StopLossMode;
  auto rules = [](M mode, double be, double trail, int64_t max_trades) {
    DisciplineRules r;
    r.stop_loss_mode = mode;
    r.breakeven_at_r = be;
    r.trail_after_pct = trail;
    r.max_trades_per_day = max_trades;
    return r;
  };
  struct Row {
    const char* name;
    DisciplineRules cur, requested, merged;
  };
  // A higher breakeven trigger is stricter, and 0, no breakeven at all, is the strictest. For
  // trades per day 0 means no limit and is the loosest. The trailing start is held back only under
  // AfterProgress, where 60 to 40 waits; under Fixed it applies at once. Coming from Free, the
  // requested mode brings its breakeven 2 and trailing start 60 along.
  const Row rows[] = {
      {"fixed to free waits", rules(M::Fixed, 1, 50, 0), rules(M::Free, 1, 50, 0), rules(M::Fixed, 1, 50, 0)},
      {"free to after progress applies", rules(M::Free, 1, 50, 0), rules(M::AfterProgress, 2, 60, 0),
       rules(M::AfterProgress, 2, 60, 0)},
      {"later breakeven is stricter", rules(M::Fixed, 1, 50, 0), rules(M::Fixed, 2, 50, 0), rules(M::Fixed, 2, 50, 0)},
      {"earlier breakeven waits", rules(M::Fixed, 2, 50, 0), rules(M::Fixed, 1, 50, 0), rules(M::Fixed, 2, 50, 0)},
      {"no breakeven is strictest", rules(M::Fixed, 2, 50, 0), rules(M::Fixed, 0, 50, 0), rules(M::Fixed, 0, 50, 0)},
      {"trail start under after progress", rules(M::AfterProgress, 1, 60, 0), rules(M::AfterProgress, 1, 40, 0),
       rules(M::AfterProgress, 1, 60, 0)},
      {"trail start is free under fixed", rules(M::Fixed, 1, 60, 0), rules(M::Fixed, 1, 40, 0),
       rules(M::Fixed, 1, 40, 0)},
      {"fewer trades per day", rules(M::Free, 1, 50, 5), rules(M::Free, 1, 50, 3), rules(M::Free, 1, 50, 3)},
      {"more trades per day waits", rules(M::Free, 1, 50, 3), rules(M::Free, 1, 50, 5), rules(M::Free, 1, 50, 3)},
      {"no trade limit waits", rules(M::Free, 1, 50, 3), rules(M::Free, 1, 50, 0), rules(M::Free, 1, 50, 3)},
      {"a first trade limit", rules(M::Free, 1, 50, 0), rules(M::Free, 1, 50, 4), rules(M::Free, 1, 50, 4)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(stricter_discipline_rules(r.cur, r.requested), r.merged);
    // Only the active rules are set here. A pending change from the row before is left in place,
    // so a row that applies in full also proves that it clears the old one.
    g().discipline.rules = r.cur;
    auto full = stage_discipline_rules(g(), r.requested, clock_->now_utc());
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(*full, r.merged == r.requested);
    EXPECT_EQ(g().discipline.rules, r.merged);
    EXPECT_EQ(g().discipline.pending.has_value(), !*full);
    EXPECT_EQ(g().pending_discipline.has_value(), !*full);
  }
  DisciplineRules flags;
  flags.confirm_manual_close = true;
  // A protective flag that is on stays on when the request turns it off.
  EXPECT_EQ(stricter_discipline_rules(flags, DisciplineRules{}), flags);
}

TEST_F(RuleChangesTest, InvalidDisciplineRulesChangeNothing) {
  DisciplineRules before = g().discipline.rules;
  DisciplineRules bad;
  bad.max_trades_per_day = 101;
  // Both entry points validate before they merge or save, so a refused request leaves memory and
  // store as they were.
  auto out = stage_discipline_rules(g(), bad, clock_->now_utc());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Max trades per day must be between 0 and 100");
  EXPECT_EQ(update_discipline_rules_now(g(), bad).error(), "Max trades per day must be between 0 and 100");
  EXPECT_EQ(g().discipline.rules, before);
  EXPECT_FALSE(g().pending_discipline);
  EXPECT_FALSE(stored_pending(RuleKind::Discipline));
}

TEST_F(RuleChangesTest, AnUnreadablePendingRowIsIgnoredWithOneWarning) {
  {
    auto conn = open_store();
    // Valid JSON, but with five of the six required keys missing, written directly to the store
    // for another account. The block closes this connection before the guard loads the row.
    ASSERT_TRUE(save_pending_rules(conn, 888, RuleKind::Risk, "{\"dailyLossLimitUsd\":1}", 5, std::nullopt));
  }
  log::LogCapture logs;
  set_account(g(), 888);
  EXPECT_FALSE(g().pending_risk);
  auto lines = logs.lines_for(log::kRiskGuard);
  // Exactly one line: the bad row is reported when the account is set and the guard carries on
  // without a pending change.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message.rfind("stored pending risk rules unreadable: missing field `maxLossLimitUsd`", 0), 0u)
      << lines[0].message;
  // The row stays for a later version to read.
  auto conn = open_store();
  EXPECT_TRUE(*load_pending_rules(conn, 888, RuleKind::Risk));
}

TEST_F(RuleChangesTest, RulesReplies) {
  // pendingRules is written as null when nothing waits, so the reply always has the same three
  // keys.
  EXPECT_EQ(risk_rules_reply_json(g()),
            "{\"accountLogin\":777,\"rules\":" + risk_rules_to_json(base_) + ",\"pendingRules\":null}");
  RiskRules looser = base_;
  looser.max_risk_per_trade_pct = 3;
  stage_risk_rules(g(), looser, clock_->now_utc());
  EXPECT_EQ(risk_rules_reply_json(g()), "{\"accountLogin\":777,\"rules\":" + risk_rules_to_json(base_) +
                                            ",\"pendingRules\":" + risk_rules_to_json(looser) + "}");
  EXPECT_EQ(discipline_rules_reply_json(g()),
            "{\"accountLogin\":777,\"rules\":" + discipline_rules_to_json(DisciplineRules{}) + ",\"pendingRules\":null}");

  restart();
  // With no account known, the login is null and the rules shown are the global set, still the
  // defaults because the earlier changes were stored under account 777.
  EXPECT_EQ(risk_rules_reply_json(g()),
            "{\"accountLogin\":null,\"rules\":" + risk_rules_to_json(RiskRules{}) + ",\"pendingRules\":null}");
  // Without an account a loosening lives in memory only.
  DisciplineRules d;
  d.max_trades_per_day = 4;
  ASSERT_TRUE(update_discipline_rules_now(g(), d));
  // Success means that the request was accepted, not that it applies already: dropping the limit
  // of 4 is a loosening, so it shows up under pendingRules.
  ASSERT_TRUE(update_discipline_rules_now(g(), DisciplineRules{}));
  EXPECT_EQ(discipline_rules_reply_json(g()), "{\"accountLogin\":null,\"rules\":" + discipline_rules_to_json(d) +
                                                  ",\"pendingRules\":" + discipline_rules_to_json(DisciplineRules{}) +
                                                  "}");
  restart();
  EXPECT_EQ(g().discipline.rules, d);  // stored as the global rules
  EXPECT_FALSE(g().discipline.pending);
}

}  // namespace
