#pragma once
// Fired alerts marked for Telegram go to the cloud service, which delivers the
// message. Each has its own short task; a failure is logged once and
// forgotten. The forwarding reads the bridge events on a receiver of its own,
// so a slow trade upload never makes it miss an alert.
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <memory>
#include <string_view>

#include "mt5_bridge_core/bridge/bridge_messages.hpp"
#include "mt5_bridge_core/bridge/mt5_server.hpp"
#include "mt5_bridge_core/cloud/cloud_config.hpp"
#include "mt5_bridge_core/cloud/cloud_http.hpp"
#include "mt5_bridge_core/cloud/cloud_sync.hpp"

namespace mt5_bridge_core {

inline constexpr std::string_view kAlertNotifyPath = "/api/v1/alerts/notify";

// POSTs the record (its sixteen keys, no "type"); a failure is logged at
// WARN "alert notification failed: {}".
boost::asio::awaitable<void> notify_alert(CloudHttpClient client, CloudConfig config, FiredAlert alert);

// The selection: marked for Telegram and signed in (configuration loaded
// now) starts notify_alert; anything else does nothing, silently.
void select_alert_notification(const CloudSync& sync, const FiredAlert& alert);

// Reads the bridge events until the broadcast closes (or `aborted` is set)
// and hands every ALERT_FIRED to the selection.
boost::asio::awaitable<void> alert_notification_task(CloudSync sync, EventReceiver events,
                                                     std::shared_ptr<const std::atomic<bool>> aborted = nullptr);

}  // namespace mt5_bridge_core
