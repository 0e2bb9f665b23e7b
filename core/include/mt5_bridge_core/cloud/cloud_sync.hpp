#pragma once
// The cloud sync service: one handle over the cloud store, the two HTTP
// clients, a copy of the bridge server's handle and three pieces of shared
// state (the status shown to the front end, what the background tasks know
// about the followed account, the economic calendar), each behind its own
// asynchronous mutex.
//
// Copies are cheap and share everything. The signed-in configuration is never
// cached: every command and every step of a background task loads it again,
// so a sign-in or sign-out takes effect everywhere at once.
//
// Locks: each mutex here is held for short work only, one at a time, never
// across a request to the service or a send to the Expert Advisor. The task
// state's mutex may be held while calling the store, never the other way.
//
// Start-up:
//   auto store = open_cloud_store(std::move(conn), cloud_bridge_token_entry(), os_credential_store());
//   CloudSync sync = cloud_sync_new(server, std::move(*store));
//   ... once the bridge listener is bound:
//   start_cloud_sync_tasks(sync);
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mt5_bridge_core/base/async_mutex.hpp"
#include "mt5_bridge_core/base/clock.hpp"
#include "mt5_bridge_core/base/json.hpp"
#include "mt5_bridge_core/base/lag_warnings.hpp"
#include "mt5_bridge_core/base/result.hpp"
#include "mt5_bridge_core/bridge/mt5_server.hpp"
#include "mt5_bridge_core/cloud/cloud_api.hpp"
#include "mt5_bridge_core/cloud/cloud_config.hpp"
#include "mt5_bridge_core/cloud/cloud_store.hpp"
#include "mt5_bridge_core/cloud/news_calendar.hpp"
#include "mt5_bridge_core/risk/broker_clock.hpp"

namespace mt5_bridge_core {

inline constexpr std::string_view kSignInForJournal = "Sign in to Vantorix Cloud to use the trade journal";
inline constexpr std::string_view kSignInForDrawingTemplates = "Sign in to Vantorix Cloud to sync drawing templates";
inline constexpr std::string_view kSignInForBacktests = "Sign in to Vantorix Cloud to save backtests";

// Look-back of every history request cloud sync makes: 90 days.
inline constexpr int64_t kSyncHistoryLookbackSecs = 7'776'000;

// The cloud connection as the front end sees it.
struct CloudStatus {
  bool connected = false;
  std::optional<std::string> email;
  std::optional<std::string> api_url;       // "apiUrl"
  std::optional<int64_t> last_sync_at;      // "lastSyncAt", UTC seconds
  uint64_t synced_trades = 0;               // "syncedTrades"
  std::optional<std::string> last_error;    // "lastError"

  bool operator==(const CloudStatus&) const = default;
};
// Six keys in order; absent values as null.
void write_json(json::Writer& w, const CloudStatus& status);
std::string to_json(const CloudStatus& status);

// What the background tasks remember about the followed account.
struct CloudTaskState {
  std::optional<int64_t> account;          // login of the latest account state
  std::optional<int64_t> broker_offset;    // broker time minus UTC, last observed
  std::optional<int64_t> recorded_offset;  // last offset recorded in the store
  std::optional<int64_t> rules_account;    // account of the latest rules pull
  std::optional<BrokerClock> broker_clock; // inferred from the observations

  bool operator==(const CloudTaskState&) const = default;
};

// How this process runs the service. Every period is a setting so that tests
// run the timed loops in milliseconds.
struct CloudSyncOptions {
  std::shared_ptr<Clock> clock = system_clock();
  std::shared_ptr<UuidSource> uuids = random_uuid_source();
  // The rules pull's period; the calendar is refreshed on every tenth pull.
  std::chrono::nanoseconds rules_period = std::chrono::seconds(60);
  // One second of the service's fixed waits lasts this long: the delays given
  // to spawn_cloud_task, the event stream's back-off and its signed-out polls.
  std::chrono::nanoseconds delay_second = std::chrono::seconds(1);
  // Clients to use instead of the standard ones (tests: short limits).
  std::optional<CloudHttpClients> clients;
};

struct CloudSyncRuntime {
  CloudSyncOptions options;
};

class CloudSync {
 public:
  Mt5Server server;
  std::shared_ptr<CloudStore> store;
  CloudHttpClient api_client;
  CloudHttpClient stream_client;
  std::shared_ptr<AsyncLocked<CloudStatus>> status;
  std::shared_ptr<AsyncLocked<CloudTaskState>> task_state;
  std::shared_ptr<AsyncLocked<std::vector<CalendarEvent>>> calendar;

  std::shared_ptr<const CloudSyncRuntime> runtime;

  const CloudSyncOptions& options() const { return runtime->options; }
  // Where the service's own tasks run: the bridge server's executor.
  const boost::asio::any_io_executor& executor() const { return server.executor(); }
  int64_t now_utc() const { return runtime->options.clock->now_utc(); }
};

// Loads the configuration (a failure is logged at WARN and counts as signed
// out), builds the clients and the first status. Synchronous; called once.
CloudSync cloud_sync_new(Mt5Server server, std::unique_ptr<CloudStore> store, CloudSyncOptions options = {});

// Stops a started task before its next round of work (a tick, an event, a
// reconnection). Dropping the handle does not stop the task.
class CloudTaskHandle {
 public:
  CloudTaskHandle() = default;
  explicit CloudTaskHandle(std::shared_ptr<std::atomic<bool>> aborted) : aborted_(std::move(aborted)) {}
  bool started() const { return aborted_ != nullptr; }
  void abort() const {
    if (aborted_) aborted_->store(true);
  }

 private:
  std::shared_ptr<std::atomic<bool>> aborted_;
};

struct CloudSyncTasks {
  CloudTaskHandle trade_sync;
  CloudTaskHandle event_stream;
  CloudTaskHandle ticker;
  // Fired alerts have a receiver and task of their own beside the trade sync.
  CloudTaskHandle alerts;
};

// Starts the long-lived background tasks; called once, after the bridge
// listener is bound. The tasks run until the process ends.
CloudSyncTasks start_cloud_sync_tasks(const CloudSync& sync);

// After the delay asks the Expert Advisor for `lookback_secs` of closed deals
// (nothing when signed out by then). Returns at once.
void spawn_cloud_task(const CloudSync& sync, int64_t lookback_secs, uint64_t delay_secs, uint32_t delay_nanos);

// The body of that task, run after its delay.
boost::asio::awaitable<void> request_sync_history(CloudSync sync, int64_t lookback_secs);

// The stored configuration; nothing when signed out or unreadable.
std::optional<CloudConfig> signed_in_config(const CloudSync& sync);
// The configuration, or the guard's sign-in message (also on a store error).
Result<CloudConfig> require_cloud_for_journal(const CloudSync& sync);
Result<CloudConfig> require_cloud_for_drawing_templates(const CloudSync& sync);
Result<CloudConfig> require_cloud_for_backtests(const CloudSync& sync);

// A copy of the status record.
boost::asio::awaitable<CloudStatus> cloud_status_snapshot(CloudSync sync);
// Replaces "lastError" (none clears it).
boost::asio::awaitable<void> set_last_error(CloudSync sync, std::optional<std::string> message);

// The events of one of the service's event loops, with the spacing of its
// lag warnings ("<loop> lagged by {} bridge events", at most one a second).
// `loop` must outlive it (callers pass constants).
struct LoopEvents {
  LoopEvents(EventReceiver events, std::string_view loop, LagWarnings::Now now = &std::chrono::steady_clock::now);
  EventReceiver events;
  LagWarnings lag;
};

// The next bridge event for the loop; a lag is counted for its warning and
// the loop goes on. Nothing once the channel is closed or the loop's abort
// flag (when it has one) is set.
boost::asio::awaitable<std::optional<BridgeUiEvent>> next_loop_event(LoopEvents& events,
                                                                     const std::atomic<bool>* aborted);

// Starts `task` as a detached task of the service; an exception that ends it
// is logged at ERROR, never rethrown. `what` names the task in that line and
// must outlive it (callers pass constants).
void spawn_detached(const CloudSync& sync, boost::asio::awaitable<void> task, std::string_view what);

}  // namespace mt5_bridge_core
