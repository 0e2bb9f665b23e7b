/*
 * Gives risk tests a guard that works on a real SQLite file, and short builders for the positions,
 * orders, deals and commands they feed it. Each test object owns a temporary folder, a fake clock
 * and the guard. The folder and the clock outlive a restart, so a new guard sees the stored data
 * and the time already advanced, while state held only in memory is gone. A test can open further
 * connections to the same file to prepare rows or hold a lock.
 */
#pragma once
// A Risk Guard over a real database file in a temporary folder, with a clock
// the test moves by hand. `restart()` builds a new guard over the same file,
// as a new start of the program would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "mt5_bridge_core/base/clock.hpp"
#include "mt5_bridge_core/risk/risk_guard.hpp"
#include "mt5_bridge_core/risk/risk_guard_ops.hpp"
#include "mt5_bridge_core/base/sqlite.hpp"
#include "mt5_bridge_core/risk/state_store.hpp"

namespace mt5_bridge_core::testing {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    std::string tmpl = (fs::temp_directory_path() / "vantorix-guard-XXXXXX").string();
    // mkdtemp creates the folder and writes its unique name over the X characters in place, so it
    // needs a writable buffer.
    if (!mkdtemp(tmpl.data())) std::abort();
    path_ = tmpl;
  }
  ~TempFolder() {
    // With an error code remove_all reports a failure instead of throwing, which a destructor must
    // not do.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // A copy would delete the same folder a second time, possibly while the other object still uses
  // it.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// 2024-03-04 00:00:00 as seconds: a Monday, broker day key 19786.
inline constexpr int64_t kDay0 = 19786LL * 86400;
inline constexpr int64_t kLogin = 777;

class GuardTest : public ::testing::Test {
 protected:
  GuardTest() : clock_(std::make_shared<FakeClock>(kDay0 + 12 * 3600)) { restart(); }

  fs::path file() const { return dir_.path() / kStateStoreFileName; }

  sqlite::Connection open_store(std::chrono::milliseconds busy = sqlite::kDefaultBusyTimeout) {
    auto raw = sqlite::Connection::open(file(), busy);
    // ASSERT_TRUE cannot be used here, since it returns without a value and this function returns
    // a connection.
    EXPECT_TRUE(raw) << raw.error();
    auto conn = risk_state_schema(std::move(*raw));
    EXPECT_TRUE(conn) << conn.error();
    return std::move(*conn);
  }

  // A new program start over the same file.
  void restart(std::chrono::milliseconds busy = sqlite::kDefaultBusyTimeout) {
    // The old guard must go first: emplace evaluates its argument, and so opens the file again,
    // before it destroys the old value.
    guard_.reset();
    guard_.emplace(risk_guard_new(open_store(busy), clock_));
  }

  RiskGuard& g() { return *guard_; }

  // HELLO and one heartbeat at the broker time `server_time` whose broker
  // offset from the fake UTC clock is `offset`.
  AccountUpdateResult heartbeat(double equity, int64_t server_time, int64_t login = kLogin) {
    // The offset follows from the two clocks and the fake clock is not moved: 14:00 broker time at
    // 12:00 UTC gives 7200.
    g().broker_offset_secs = server_time - clock_->now_utc();
    return on_account_update(g(), login, server_time, equity);
  }

  // Members are destroyed in reverse order, so the guard is gone before its folder is deleted.
  TempFolder dir_;
  std::shared_ptr<FakeClock> clock_;
  std::optional<RiskGuard> guard_;
};

inline PositionItem position(int64_t ticket, std::string symbol, Side side, double volume, double open, double sl,
                             double tp = 0.0, int64_t open_time = kDay0) {
  PositionItem p;
  p.ticket = ticket;
  p.symbol = std::move(symbol);
  p.side = side;
  p.volume = volume;
  p.open_price = open;
  p.sl = sl;
  p.tp = tp;
  p.open_time = open_time;
  return p;
}

inline PendingOrderItem pending_order(int64_t ticket, std::string symbol, Side side, double volume, double price,
                                      double sl) {
  PendingOrderItem o;
  o.ticket = ticket;
  o.symbol = std::move(symbol);
  o.action = OrderAction::Limit;
  o.side = side;
  o.volume = volume;
  o.price = price;
  o.sl = sl;
  return o;
}

inline ClosedDealItem deal(int64_t deal_ticket, int64_t position_id, double net, int64_t close_time,
                           int64_t open_time = 0, double commission = 0.0, double swap = 0.0) {
  ClosedDealItem d;
  d.deal_ticket = deal_ticket;
  d.position_id = position_id;
  d.symbol = "EURUSD";
  d.net_profit = net;
  d.commission = commission;
  d.swap = swap;
  // Zero means no open time was given, and the trade then opened ten minutes before it closed. For
  // a close in the first ten minutes of a day that is the day before.
  d.open_time = open_time == 0 ? close_time - 600 : open_time;
  d.close_time = close_time;
  return d;
}

inline commands::OrderSend order(std::string symbol, Side side, double volume, double sl,
                                 OrderAction action = OrderAction::Market, double price = 0.0) {
  commands::OrderSend c;
  c.request_id = "r1";
  c.symbol = std::move(symbol);
  c.action = action;
  c.side = side;
  c.volume = volume;
  c.price = price;
  c.sl = sl;
  return c;
}

// A take-profit of 0 asks for its removal, so a test that wants to keep one must pass it again.
inline commands::ModifyPosition modify(int64_t ticket, double sl, double tp = 0.0) {
  return commands::ModifyPosition{"r2", ticket, sl, tp};
}

}  // namespace mt5_bridge_core::testing
