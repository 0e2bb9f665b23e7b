#pragma once
// The cloud-to-local direction of the rules: both rule sets of the account
// the Risk Guard follows are fetched and handed to the Risk Guard's staging,
// which applies a tightening at once and keeps a loosening pending until the
// next broker day. The pull never writes to the service.
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <memory>
#include <string_view>

#include "mt5_bridge_core/cloud/cloud_sync.hpp"

namespace mt5_bridge_core {

inline constexpr std::string_view kRiskRulesPath = "/api/v1/risk-rules";
inline constexpr std::string_view kDisciplineRulesPath = "/api/v1/discipline-rules";
// The ticker refreshes the calendar on every this many pulls.
inline constexpr uint32_t kCalendarEveryPulls = 10;

// One pass; failures are logged and recorded in "lastError". Rules fetched
// for one account are never staged for another.
boost::asio::awaitable<void> pull_cloud_rules(CloudSync sync);

// A pull at once and then every rules period (ticks missed during a long pull
// are made up), the calendar with every tenth pull. Never ends.
boost::asio::awaitable<void> rules_calendar_ticker(CloudSync sync);
// The same, ending before the first tick after `aborted` is set.
boost::asio::awaitable<void> rules_calendar_ticker(CloudSync sync, std::shared_ptr<const std::atomic<bool>> aborted);

}  // namespace mt5_bridge_core
