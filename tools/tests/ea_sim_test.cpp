// The Expert Advisor's own source (vantorix-ea-sim) against the real bridge
// host over loopback: its HELLO is taken, its heartbeats drive the Risk
// Guard, an order typed into the host reaches the simulated terminal and is
// acknowledged, and a loss beyond the daily limit makes the bridge flatten
// the account.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "child_process.hpp"
#include "fake_ea.hpp"
#include "mt5_bridge_core/base/sqlite.hpp"
#include "mt5_bridge_core/risk/state_store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tools_test::ChildProcess;

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// The first line that satisfies `want` within the deadline; the others are skipped.
std::optional<std::string> read_until(ChildProcess& p, const std::function<bool(const std::string&)>& want,
                                      std::chrono::milliseconds deadline = 10s) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    auto line = p.read_line(left);
    if (!line) return std::nullopt;
    if (want(*line)) return line;
  }
  return std::nullopt;
}

// The host's database with rules a small loss breaks: a daily loss limit of
// 100 with flattening on.
void seed_rules(const fs::path& dir) {
  auto conn = mt5_bridge_core::sqlite::Connection::open(dir / "risk_guard.sqlite3", 5000ms);
  ASSERT_TRUE(conn) << conn.error();
  auto db = mt5_bridge_core::risk_state_schema(std::move(*conn));
  ASSERT_TRUE(db) << db.error();
  mt5_bridge_core::RiskRules rules;
  rules.daily_loss_limit_usd = 100;
  rules.max_loss_limit_usd = 0;
  rules.auto_flatten_on_breach = true;
  rules.max_risk_per_trade_pct = 5;
  ASSERT_TRUE(mt5_bridge_core::save_global_risk_rules(*db, rules));
}

void wait_listening(uint16_t port) {
  const auto until = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    try {
      fake_ea::FakeEa probe(port);
      probe.close();
      return;
    } catch (const std::exception&) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "the host did not listen";
      std::this_thread::sleep_for(10ms);
    }
  }
}

TEST(EaSimEndToEnd, TheExpertAdvisorTradesThroughTheBridgeAndIsFlattenedOnABreach) {
  const fs::path dir = tools_test::temp_dir();
  seed_rules(dir);
  const uint16_t port = tools_test::free_port();
  ChildProcess host(VANTORIX_BRIDGE_HOST, {"--data-dir", dir.string(), "--listen", "127.0.0.1:" + std::to_string(port)},
                    {});
  wait_listening(port);
  ChildProcess ea(VANTORIX_EA_SIM, {"--port", std::to_string(port), "--login", "5001"}, {});

  EXPECT_TRUE(read_until(host, [](const std::string& l) {
    return l == R"({"type":"BRIDGE_STATUS","mt5Connected":true,"eaVersion":"0.8.0","accountLogin":5001})";
  })) << "the HELLO was taken";
  const auto state = read_until(host, [](const std::string& l) { return contains(l, R"("type":"ACCOUNT_STATE")"); });
  ASSERT_TRUE(state);
  EXPECT_TRUE(contains(*state, R"("login":5001,)")) << *state;
  EXPECT_TRUE(contains(*state, R"("dailyLossLimit":100.0,)")) << "the heartbeat reached the Risk Guard: " << *state;

  // The Risk Guard takes orders once it has the account's recent trades,
  // which it asks the Expert Advisor for after the first heartbeat.
  const std::string order =
      R"("command":{"type":"ORDER_SEND","requestId":"e2e-buy","symbol":"EURUSD","action":"MARKET","side":"BUY",)"
      R"("volume":0.1,"price":0.0,"sl":1.08,"tp":0.0,"comment":"e2e"}})";
  std::optional<std::string> reply;
  for (int attempt = 0; attempt < 50; ++attempt) {
    host.write_line("{\"id\":" + std::to_string(attempt) + "," + order);
    const std::string id = "{\"id\":" + std::to_string(attempt) + ",";
    reply = read_until(host, [&](const std::string& l) { return l.starts_with(id); });
    ASSERT_TRUE(reply);
    if (contains(*reply, "\"reply\":null")) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(contains(*reply, "\"reply\":null")) << *reply;
  const auto ack = read_until(host, [](const std::string& l) { return contains(l, R"("requestId":"e2e-buy")"); });
  ASSERT_TRUE(ack);
  EXPECT_TRUE(contains(*ack, R"({"type":"EXECUTION_ACK","requestId":"e2e-buy","success":true,"retcode":10009,)")) << *ack;
  EXPECT_TRUE(read_until(host, [](const std::string& l) {
    return contains(l, R"("type":"POSITIONS")") && contains(l, R"("symbol":"EURUSD","side":"BUY","volume":0.1,)");
  })) << "the simulated terminal holds the position";

  // The market falls 150 points: 151.50 lost on the day, beyond the limit of 100.
  ea.write_line("price EURUSD 1.07000 1.07015");
  const auto flatten = read_until(host, [](const std::string& l) {
    return contains(l, R"("type":"EXECUTION_ACK","requestId":"auto_flatten_)");
  });
  ASSERT_TRUE(flatten) << "the bridge sent CLOSE_ALL and the Expert Advisor answered it";
  EXPECT_TRUE(contains(*flatten, R"("success":true)")) << *flatten;
  EXPECT_TRUE(read_until(host, [](const std::string& l) { return l == R"({"type":"POSITIONS","items":[]})"; }));
  const auto locked = read_until(host, [](const std::string& l) { return contains(l, R"("type":"ACCOUNT_STATE")"); });
  ASSERT_TRUE(locked);
  EXPECT_TRUE(contains(*locked, R"("isLocked":true)")) << *locked;

  ea.write_line("state");
  EXPECT_TRUE(read_until(ea, [](const std::string& l) { return contains(l, "state: ") && contains(l, "positions 0 orders 0"); }));
  EXPECT_EQ(ea.terminate(), 0);
  EXPECT_EQ(host.terminate(), 0);
  fs::remove_all(dir);
}

}  // namespace
