/*
 * Forwards fired alerts to the cloud API as notification requests. A long-running task picks the
 * AlertFired events out of the event stream, a selection step drops those not marked for Telegram
 * or without a stored cloud configuration, and each remaining one is posted by its own detached
 * coroutine. A slow or failing post therefore does not hold up the event loop, and failures end as
 * log warnings.
 */
#include "mt5_bridge_core/cloud/alert_notify.hpp"

#include "mt5_bridge_core/base/log.hpp"
#include "mt5_bridge_core/cloud/cloud_api.hpp"

namespace mt5_bridge_core {

namespace asio = boost::asio;

// The parameters are taken by value because the coroutine runs detached: its frame must own them
// after select_alert_notification has returned. There is one attempt and no retry.
asio::awaitable<void> notify_alert(CloudHttpClient client, CloudConfig config, FiredAlert alert) {
  CloudRequest req = authorized_request(client, HttpMethod::Post, config, kAlertNotifyPath);
  req.body(serialize_alert_notify_body(alert), "application/json");
  auto reply = co_await req.send();
  if (!reply) {
    log::warn(log::kCloudSync, "alert notification failed: {}", cloud_format_value(std::move(reply).take_error()));
    co_return;
  }
  // The returned JSON is not used. Reading it is what turns a status outside 200 to 299 into an
  // error, so a refusal by the server is logged as well.
  auto read = co_await read_cloud_json_value(std::move(*reply));
  if (!read) log::warn(log::kCloudSync, "alert notification failed: {}", read.error());
}

void select_alert_notification(const CloudSync& sync, const FiredAlert& alert) {
  if (!alert.notify_telegram) return;
  // Loaded now: a notification started just before a sign-out still goes
  // out with the token it was selected under.
  auto config = sync.store->load_cloud_config();
  // There are two layers to test: the load can fail, or it can succeed with no configuration in
  // it. Both drop the alert without a log line.
  if (!config || !*config) return;
  spawn_detached(sync, notify_alert(sync.api_client, std::move(**config), alert), "alert notification");
}

asio::awaitable<void> alert_notification_task(CloudSync sync, EventReceiver events,
                                              std::shared_ptr<const std::atomic<bool>> aborted) {
  LoopEvents loop(std::move(events), "cloud alert forwarding");
  // The loop ends when next_loop_event yields nothing. Events other than AlertFired are consumed
  // and ignored.
  while (auto event = co_await next_loop_event(loop, aborted.get())) {
    if (const auto* fired = std::get_if<ui::AlertFired>(&*event)) select_alert_notification(sync, fired->alert);
  }
}

}  // namespace mt5_bridge_core
