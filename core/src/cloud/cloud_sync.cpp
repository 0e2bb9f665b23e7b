/*
 * Builds the shared CloudSync service, starts its background loops and offers the helpers they
 * use. A CloudSync is passed by value into coroutines; its copies share the store, the status and
 * the task state through shared pointers. Nothing here keeps the sign-in in memory:
 * signed_in_config reads it from the store each time, so signing in or out takes effect at the
 * next check. History requests go out through the bridge, corrected by the broker's clock offset.
 */
#include "mt5_bridge_core/cloud/cloud_sync.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mt5_bridge_core/base/log.hpp"
#include "mt5_bridge_core/bridge/bridge_gateway.hpp"
#include "mt5_bridge_core/cloud/alert_notify.hpp"
#include "mt5_bridge_core/cloud/cloud_event_stream.hpp"
#include "mt5_bridge_core/cloud/rules_pull.hpp"
#include "mt5_bridge_core/cloud/trade_sync.hpp"

namespace mt5_bridge_core {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kSyncHistoryRequestPrefix = "cloud_sync_";

std::shared_ptr<std::atomic<bool>> abort_flag() { return std::make_shared<std::atomic<bool>>(false); }

// Turns "signed out" into an error with the caller's own message, so each feature can say why it
// needs a sign-in.
Result<CloudConfig> guard(const CloudSync& sync, std::string_view message) {
  if (auto config = signed_in_config(sync)) return std::move(*config);
  return err(std::string(message));
}

}  // namespace

void write_json(json::Writer& w, const CloudStatus& s) {
  w.begin_object()
      .field("connected", s.connected)
      .field("email", s.email)
      .field("apiUrl", s.api_url)
      .field("lastSyncAt", s.last_sync_at)
      .field("syncedTrades", s.synced_trades)
      .field("lastError", s.last_error)
      .end_object();
}

std::string to_json(const CloudStatus& status) {
  json::Writer w;
  write_json(w, status);
  return w.take();
}

// Never fails: if the stored sign-in cannot be read, the service starts as signed out and logs a
// warning. It starts no tasks; start_cloud_sync_tasks does that.
CloudSync cloud_sync_new(Mt5Server server, std::unique_ptr<CloudStore> store, CloudSyncOptions options) {
  std::optional<CloudConfig> config;
  if (auto loaded = store->load_cloud_config()) {
    config = std::move(*loaded);
  } else {
    log::warn(log::kCloudSync, "failed to load cloud config: {}", loaded.error());
  }
  std::shared_ptr<CloudStore> shared_store(std::move(store));
  // Clients given in the options replace the ones that would be built here.
  CloudHttpClients clients = options.clients ? *options.clients : build_cloud_http_clients();

  CloudStatus status;
  if (config) {
    status.connected = true;
    status.email = config->email;
    status.api_url = config->api_url;
  }
  // The token is not kept: every user loads the configuration again.
  config.reset();

  auto runtime = std::make_shared<CloudSyncRuntime>();
  runtime->options = std::move(options);
  // The clients now live in the CloudSync itself, so the options do not hold a second set.
  runtime->options.clients.reset();
  return CloudSync{std::move(server),
                   std::move(shared_store),
                   std::move(clients.api_client),
                   std::move(clients.stream_client),
                   std::make_shared<AsyncLocked<CloudStatus>>(std::move(status)),
                   std::make_shared<AsyncLocked<CloudTaskState>>(),
                   std::make_shared<AsyncLocked<std::vector<CalendarEvent>>>(),
                   std::move(runtime)};
}

// Each loop gets its own abort flag, shared between the task and the returned handle, so one loop
// can be told to stop without touching the others.
CloudSyncTasks start_cloud_sync_tasks(const CloudSync& sync) {
  // Both receivers exist before any task runs, so neither misses an event
  // published after this call.
  EventReceiver trade_events = subscribe_events(sync.server);
  EventReceiver alert_events = subscribe_events(sync.server);
  CloudSyncTasks tasks;
  auto trade = abort_flag();
  spawn_detached(sync, trade_sync_task(sync, std::move(trade_events), trade), "cloud trade sync");
  tasks.trade_sync = CloudTaskHandle(std::move(trade));
  auto alerts = abort_flag();
  spawn_detached(sync, alert_notification_task(sync, std::move(alert_events), alerts), "cloud alert forwarding");
  tasks.alerts = CloudTaskHandle(std::move(alerts));
  auto stream = abort_flag();
  spawn_detached(sync, cloud_event_stream_task(sync, stream), "cloud event stream");
  tasks.event_stream = CloudTaskHandle(std::move(stream));
  auto ticker = abort_flag();
  spawn_detached(sync, rules_calendar_ticker(sync, ticker), "rules and calendar ticker");
  tasks.ticker = CloudTaskHandle(std::move(ticker));
  return tasks;
}

// The lambda keeps only a view of the loop's name, so the text behind it must outlive this object;
// a string literal does.
LoopEvents::LoopEvents(EventReceiver rx, std::string_view loop, LagWarnings::Now now)
    : events(std::move(rx)),
      lag([loop](uint64_t lost) { log::warn(log::kCloudSync, "{} lagged by {} bridge events", loop, lost); },
          std::move(now)) {}

// Waits for the next event that carries a value. Nothing returned means that the loop should end,
// because it was aborted or the channel closed. A receive that only reports lost events is passed
// to the lag warnings, and the wait goes on.
asio::awaitable<std::optional<BridgeUiEvent>> next_loop_event(LoopEvents& loop, const std::atomic<bool>* aborted) {
  for (;;) {
    auto r = co_await loop.events.recv();
    // The flag is looked at only after a receive completes, so setting it does not wake a waiting
    // loop by itself. An event that arrives after the abort is dropped.
    if (aborted && aborted->load()) co_return std::nullopt;
    if (r.status == RecvStatus::Closed) co_return std::nullopt;
    loop.lag.after(r);
    if (r.value) co_return std::move(*r.value);
  }
}

// Nobody awaits the task; its completion goes to the log handler under the name given in what.
void spawn_detached(const CloudSync& sync, asio::awaitable<void> task, std::string_view what) {
  // A start from inside the runtime would run the task's first steps (a
  // database read among them) in the starter's own turn; posted, the starter
  // goes on at once and the task begins on its own turn.
  auto posted = [](asio::awaitable<void> t) -> asio::awaitable<void> {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    co_await std::move(t);
  };
  asio::co_spawn(sync.executor(), posted(std::move(task)), log::LogTaskFailure(log::kCloudSync, what));
}

void spawn_cloud_task(const CloudSync& sync, int64_t lookback_secs, uint64_t delay_secs, uint32_t delay_nanos) {
  auto body = [](CloudSync sync, int64_t lookback, uint64_t secs, uint32_t nanos) -> asio::awaitable<void> {
    // The delay is counted in the service's unit of a second (tests shorten it).
    const auto unit = sync.options().delay_second;
    // Multiplying before dividing keeps the fraction. If the unit is 1000 ticks, 1 second and
    // 500,000,000 nanoseconds give 1000 + 500 = 1500 ticks.
    const auto delay = unit * static_cast<int64_t>(secs) + unit * static_cast<int64_t>(nanos) / 1'000'000'000;
    if (delay.count() > 0) {
      asio::steady_timer timer(co_await asio::this_coro::executor);
      timer.expires_after(delay);
      co_await timer.async_wait(asio::use_awaitable);
    }
    co_await request_sync_history(std::move(sync), lookback);
  };
  spawn_detached(sync, body(sync, lookback_secs, delay_secs, delay_nanos), "cloud history request");
}

// The sign-in is checked here, after any delay, so signing out while a request waits cancels it
// quietly.
asio::awaitable<void> request_sync_history(CloudSync sync, int64_t lookback_secs) {
  if (!signed_in_config(sync)) co_return;
  int64_t broker_offset = 0;
  {
    // The block frees the lock before the bridge command is awaited. An offset not yet known
    // counts as 0.
    auto ts = co_await sync.task_state->lock();
    broker_offset = ts->broker_offset.value_or(0);
  }
  commands::GetHistory get;
  // The prefix marks the request as the sync's own, and the UUID keeps requests apart.
  get.request_id = std::string(kSyncHistoryRequestPrefix) + sync.options().uuids->new_v4();
  // The start is moved from UTC to the broker's clock. With now = 1,700,000,000, an offset of 7200
  // and a lookback of 86,400, it is 1,699,920,800.
  get.from_timestamp = sync.now_utc() + broker_offset - lookback_secs;
  get.to_timestamp = 0;
  auto sent = co_await send_decoded_bridge_command(sync.server, FrontendToBridgeCommand{std::move(get)});
  if (!sent) log::warn(log::kCloudSync, "cloud sync history request failed: {}", sent.error());
}

// A store that cannot be read looks the same as being signed out. Callers that need the reason
// must call load_cloud_config themselves.
std::optional<CloudConfig> signed_in_config(const CloudSync& sync) {
  auto loaded = sync.store->load_cloud_config();
  if (!loaded) return std::nullopt;
  return std::move(*loaded);
}

Result<CloudConfig> require_cloud_for_journal(const CloudSync& sync) { return guard(sync, kSignInForJournal); }

Result<CloudConfig> require_cloud_for_drawing_templates(const CloudSync& sync) {
  return guard(sync, kSignInForDrawingTemplates);
}

Result<CloudConfig> require_cloud_for_backtests(const CloudSync& sync) { return guard(sync, kSignInForBacktests); }

// Returns a copy made under the lock, so the caller can use it freely but will not see later
// changes.
asio::awaitable<CloudStatus> cloud_status_snapshot(CloudSync sync) {
  auto status = co_await sync.status->lock();
  co_return *status;
}

// Passing no message clears the last error.
asio::awaitable<void> set_last_error(CloudSync sync, std::optional<std::string> message) {
  auto status = co_await sync.status->lock();
  status->last_error = std::move(message);
}

}  // namespace mt5_bridge_core
