#pragma once
// The front end's road to the Expert Advisor: `send_bridge_command`.
//
// A command is decoded, passes the Risk Guard's pre-trade check, is queued
// for the active connection and, once handed over, recorded by the Risk
// Guard. The answer of the terminal comes later as a bridge event carrying
// the command's requestId; nothing here waits for it.
#include <boost/asio/awaitable.hpp>

#include <string_view>

#include "mt5_bridge_core/bridge/bridge_messages.hpp"
#include "mt5_bridge_core/base/json.hpp"
#include "mt5_bridge_core/bridge/mt5_server.hpp"
#include "mt5_bridge_core/base/result.hpp"

namespace mt5_bridge_core {

inline constexpr std::string_view kSendBridgeCommand = "send_bridge_command";

// Arguments {"command": {...}}; replies JSON null once the command is queued,
// else the message for the user, unchanged.
boost::asio::awaitable<Result<json::Value>> send_bridge_command(Mt5Server server, const json::Value& args);

// The same after decoding.
boost::asio::awaitable<Status> send_decoded_bridge_command(Mt5Server server, FrontendToBridgeCommand command);

}  // namespace mt5_bridge_core
