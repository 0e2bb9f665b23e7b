// The rules commands: locally through the headless program (with a fake
// Expert Advisor naming the account), and signed in against the fake cloud
// with the application in-process.
#include <gtest/gtest.h>

#include "commands/command_harness.hpp"
#include "commands/in_process_app.hpp"
#include "fake_cloud.hpp"
#include "fake_ea.hpp"
#include "mt5_bridge_core/risk/risk_rules.hpp"
#include "mt5_bridge_core/risk/state_store.hpp"
#include "refused_writes.hpp"

namespace {

using namespace command_test;
namespace core = mt5_bridge_core;
using core::testing::FakeCloud;
using core::testing::FakeReply;

// Only the risk per trade differs from the defaults, so two such texts can be compared by that one
// figure: a lower one is stricter.
std::string risk_json(double max_risk_pct) {
  core::RiskRules r;
  r.max_risk_per_trade_pct = max_risk_pct;
  return core::risk_rules_to_json(r);
}

// The arguments are inserted as raw JSON and not quoted. The account is thus a bare number, or
// null while none is known.
std::string reply(std::string_view account, const std::string& rules, std::string_view pending = "null") {
  return "{\"accountLogin\":" + std::string(account) + ",\"rules\":" + rules + ",\"pendingRules\":" +
         std::string(pending) + "}";
}

constexpr std::string_view kAccountChanged =
    "The MT5 account changed while saving. Check the rules shown and save again.";

TEST(RulesCommands, SignedOutSavesApplyLocallyForTheAccountTheRiskGuardFollows) {
  uint16_t port = 0;
  Headless app(on_free_port(port));
  // 2.0 has to equal the built-in default, because the first answer is compared with it before
  // anything is saved.
  const std::string defaults = risk_json(2.0);
  const std::string discipline_defaults = core::discipline_rules_to_json(core::DisciplineRules{});
  EXPECT_EQ(app.invoke(1, "get_risk_rules"), ok(1, reply("null", defaults)));
  EXPECT_EQ(app.invoke(2, "get_discipline_rules"), ok(2, reply("null", discipline_defaults)));
  // No account is known yet, so a save that names one does not match and must change nothing.
  EXPECT_EQ(app.invoke(3, "update_risk_rules", R"({"account":1001,"rules":)" + risk_json(1.0) + "}"),
            failure(3, kAccountChanged));
  // Tightening applies at once; loosening keeps the stricter merge and waits.
  EXPECT_EQ(app.invoke(4, "update_risk_rules", R"({"account":null,"rules":)" + risk_json(1.0) + "}"),
            ok(4, reply("null", risk_json(1.0))));
  // Leaving the account out means the same as null. The looser 3.0 is not applied: 1.0 stays in
  // force and 3.0 is shown as pending.
  EXPECT_EQ(app.invoke(5, "update_risk_rules", R"({"rules":)" + risk_json(3.0) + "}"),
            ok(5, reply("null", risk_json(1.0), risk_json(3.0))));

  core::DisciplineRules bad;
  // 25 lies above the upper bound of 20, so the save is refused as a whole.
  bad.breakeven_at_r = 25;
  EXPECT_EQ(app.invoke(6, "update_discipline_rules", R"({"rules":)" + core::discipline_rules_to_json(bad) + "}"),
            failure(6, "Breakeven trigger must be between 0 and 20 R"));
  EXPECT_EQ(app.invoke(7, "reset_max_drawdown_lock"),
            failure(7, "Risk Guard is waiting for the first account update from MT5"));
  auto mistyped = app.invoke(8, "update_risk_rules", R"({"rules":{"dailyLossLimitUsd":"x"}})");
  ASSERT_TRUE(mistyped);
  // Only the start is compared, which pins the argument and the command but leaves the wording of
  // the type error open.
  EXPECT_NE(mistyped->find("invalid args `rules` for command `update_risk_rules`: "), std::string::npos) << *mistyped;

  // Once the Expert Advisor names account 1001, only saves for it apply.
  std::unique_ptr<fake_ea::FakeEa> ea;
  // Both waiting loops measure from this point: connecting may take 5 seconds, and the account
  // must be known within 10.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!ea) {
    // The constructor throws when it cannot connect, so it is tried again every 10 ms until the
    // deadline.
    try {
      ea = std::make_unique<fake_ea::FakeEa>(port);
    } catch (const std::exception&) {
      ASSERT_LT(std::chrono::steady_clock::now(), until);
      std::this_thread::sleep_for(10ms);
    }
  }
  ea->hello(1001);
  int id = 100;
  // The greeting is handled in the program's own time, so the test asks again until the account
  // appears. Saving earlier could still meet the state without an account. Each round takes a new
  // id, so that an old answer is not read again.
  for (;;) {
    auto r = app.invoke(++id, "get_discipline_rules");
    ASSERT_TRUE(r);
    if (r->find("\"accountLogin\":1001") != std::string::npos) break;
    ASSERT_LT(std::chrono::steady_clock::now(), until + 5s);
    std::this_thread::sleep_for(10ms);
  }
  core::DisciplineRules tighter;
  tighter.max_trades_per_day = 5;
  const std::string tighter_json = core::discipline_rules_to_json(tighter);
  // Null was accepted while no account was known; now it is a mismatch just like 1002.
  for (std::string account : {"1002", "null"})
    EXPECT_EQ(app.invoke(200, "update_discipline_rules", "{\"account\":" + account + ",\"rules\":" + tighter_json + "}"),
              failure(200, kAccountChanged))
        << account;
  EXPECT_EQ(app.invoke(201, "update_discipline_rules", R"({"account":1001,"rules":)" + tighter_json + "}"),
            ok(201, reply("1001", tighter_json)));
}

// A save the store refuses applies all the same, but answers the failure:
// replying with the new rules would tell the trader they are kept, and a
// restart would bring the older ones back.
TEST(RulesCommands, ASaveTheStoreRefusesAnswersItsFailure) {
  Headless app;
  // The second connection below needs the database file and its tables, so the program has to have
  // answered once before it is opened.
  ASSERT_TRUE(app.invoke(1, "get_risk_rules"));  // the program is up, its store made
  auto conn = core::sqlite::Connection::open(app.data_dir() / std::string(core::kStateStoreFileName));
  ASSERT_TRUE(conn) << conn.error();
  // Works on the program's own database through a separate connection and has writes to these two
  // tables refused. The object stays in scope to the end of the test, so both saves meet the
  // refusal.
  vantorix_testing::RefusedWrites refused(std::move(*conn), {"risk_rules_cache", "discipline_rules_cache"});

  core::DisciplineRules discipline;
  discipline.max_trades_per_day = 5;
  const std::pair<std::string, std::string> saves[] = {
      {"update_risk_rules", risk_json(1.0)},
      {"update_discipline_rules", core::discipline_rules_to_json(discipline)},
  };
  // Incremented before use, so the saves get the ids 3 and 4.
  int id = 2;
  for (const auto& [command, rules] : saves) {
    auto saved = app.invoke(++id, command, R"({"account":null,"rules":)" + rules + "}");
    ASSERT_TRUE(saved);
    auto v = json::parse(*saved);
    ASSERT_TRUE(v && v->find("err")) << *saved;
    // Two parts are looked for: the program's explanation and the store's own error text, so the
    // cause is not lost on the way.
    EXPECT_NE(v->find("err")->text.find("saving them on this computer failed"), std::string::npos) << *saved;
    EXPECT_NE(v->find("err")->text.find(vantorix_testing::kRefusedWriteText), std::string::npos) << *saved;
  }
  // Both sets of rules are in force in the running program, although the store kept neither of
  // them.
  EXPECT_EQ(app.invoke(10, "get_risk_rules"), ok(10, reply("null", risk_json(1.0))));
  EXPECT_EQ(app.invoke(11, "get_discipline_rules"), ok(11, reply("null", core::discipline_rules_to_json(discipline))));
}

TEST(RulesCommands, SignedInTheServiceSeesTheSaveFirstAndItsRulesApply) {
  FakeCloud cloud;
  // The service keeps a stricter set than the one sent.
  cloud.route("PUT", "/api/v1/risk-rules",
              {FakeReply::json(200, risk_json(0.5)), FakeReply::json(500, R"({"error":"rules are locked"})"),
               FakeReply::text(500, "text/html", "<h1>down</h1>"), FakeReply::json(200, R"({"unexpected":true})")});
  InProcessApp app(cloud.base_url());
  // 1.5 is sent and 0.5 comes back; the local rules take the service's figure, not the one the
  // trader sent.
  EXPECT_EQ(app.invoke(1, "update_risk_rules", R"({"account":null,"rules":)" + risk_json(1.5) + "}"),
            ok(1, reply("null", risk_json(0.5))));
  auto requests = cloud.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/v1/risk-rules");
  EXPECT_EQ(requests[0].header("authorization"), "Bridge bridge-tok");
  // The request carries the rules as they were given, before the service tightens them.
  EXPECT_EQ(requests[0].body, risk_json(1.5));

  EXPECT_EQ(app.invoke(2, "update_risk_rules", R"({"rules":)" + risk_json(0.1) + "}"),
            failure(2, "Cloud API error (500): rules are locked"));
  // An HTML page holds no error text to quote, so the standard phrase for status 500 stands in.
  EXPECT_EQ(app.invoke(3, "update_risk_rules", R"({"rules":)" + risk_json(0.1) + "}"),
            failure(3, "Cloud API error (500): Internal Server Error"));
  // Status 200 alone is not enough: a body that is not a set of rules makes the save fail.
  auto unexpected = app.invoke(4, "update_risk_rules", R"({"rules":)" + risk_json(0.1) + "}");
  ASSERT_TRUE(unexpected);
  EXPECT_NE(unexpected->find("Unexpected cloud API response: "), std::string::npos) << *unexpected;
  // None of the failed saves touched the local rules; the account check
  // sends nothing.
  EXPECT_EQ(app.invoke(5, "get_risk_rules"), ok(5, reply("null", risk_json(0.5))));
  EXPECT_EQ(app.invoke(6, "update_risk_rules", R"({"account":7,"rules":)" + risk_json(0.1) + "}"),
            failure(6, kAccountChanged));
  // Four saves reached the service. The one for account 7 was refused before a request was made,
  // or the count would be five.
  EXPECT_EQ(cloud.request_count(), 4u);
}

}  // namespace
