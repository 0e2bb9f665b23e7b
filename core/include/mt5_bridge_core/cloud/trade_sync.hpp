#pragma once
// Keeps the cloud service's copy of the closed trades complete: every closed
// deal of every HISTORY event goes up once per account, its broker times
// converted to UTC with the broker clock model inferred from the offsets seen
// in the account updates. A change of that model, or trade metrics appearing
// for the first time, forgets the account's uploads and asks the Expert
// Advisor for 90 days of history again.
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "mt5_bridge_core/bridge/bridge_types.hpp"
#include "mt5_bridge_core/bridge/mt5_server.hpp"
#include "mt5_bridge_core/cloud/cloud_sync.hpp"
#include "mt5_bridge_core/risk/broker_clock.hpp"

namespace mt5_bridge_core {

inline constexpr std::string_view kTradesSyncPath = "/api/v1/trades/sync";
inline constexpr std::size_t kTradeUploadBatch = 500;
// The broker offset is rounded to a whole multiple of this many seconds.
inline constexpr int64_t kBrokerOffsetStep = 900;

// One closed deal as the service receives it.
struct SyncedTrade {
  int64_t mt5_account_login = 0;  // "mt5AccountLogin"
  int64_t deal_ticket = 0;
  int64_t position_id = 0;
  std::string symbol;
  Side side = Side::Buy;
  double volume = 0.0;
  double open_price = 0.0;
  double close_price = 0.0;
  double sl = 0.0;
  double initial_sl = 0.0;
  double tp = 0.0;
  double commission = 0.0;
  double swap = 0.0;
  double net_profit = 0.0;
  double balance_after = 0.0;
  std::string open_time;   // UTC, "2024-07-01T09:00:00Z"
  std::string close_time;
  bool operator==(const SyncedTrade&) const = default;
};

// The deal's values with the account login, times converted to UTC.
SyncedTrade synced_trade_from_deal(const ClosedDealItem& deal, int64_t account_login, const BrokerClock& clock);
// The one record written with its keys in byte order ("balanceAfter" ...
// "volume"), as the service has always received it.
void write_json(json::Writer& w, const SyncedTrade& trade);
// {"trades":[...]}
std::string trade_upload_body(const std::vector<SyncedTrade>& trades);

// round((server_time - now) / 900) * 900, halves away from zero.
int64_t rounded_broker_offset(int64_t server_time, int64_t now);

// "winter offset 7200 s, rule Eu", or "no model".
std::string describe_broker_clock(const std::optional<BrokerClock>& clock);

// Reads the bridge events until the broadcast closes (or `aborted` is set,
// checked before each event) and handles ACCOUNT_STATE, HISTORY and
// BRIDGE_STATUS one at a time. Fired alerts have their own task.
boost::asio::awaitable<void> trade_sync_task(CloudSync sync, EventReceiver events,
                                             std::shared_ptr<const std::atomic<bool>> aborted = nullptr);

}  // namespace mt5_bridge_core
