#include "mt5_bridge_core/bridge/bridge_gateway.hpp"

#include <chrono>

#include "mt5_bridge_core/risk/pre_trade.hpp"
#include "mt5_bridge_core/risk/risk_guard_ops.hpp"

namespace mt5_bridge_core {

namespace asio = boost::asio;

asio::awaitable<Status> send_decoded_bridge_command(Mt5Server server, FrontendToBridgeCommand command) {
  // One "now" for the check and the recording, so both see the same broker day.
  const int64_t now = server.options().clock->now_utc();
  Status checked;
  {
    auto rg = co_await server.risk_guard->lock();
    checked = pre_trade_gate(*rg, command, now);
  }
  if (!checked) {
    const std::string& refusal = checked.error();
    if (refusal == kLoadingTradesText) spawn_risk_history_request(server, std::chrono::nanoseconds{0});
    if (auto request_id = command_request_id(command)) {
      publish_event(server, BridgeUiEvent{execution_refusal(std::move(*request_id), refusal)});
    }
    co_return checked;
  }
  if (auto* sub = std::get_if<commands::SubscribeSymbol>(&command)) {
    // Remembered before the send and whatever its outcome, so that a
    // subscription made while no terminal is connected reaches the next one.
    auto subs = co_await server.subscriptions->lock();
    subs->insert(sub->symbol);
  }
  auto sent = co_await send_command(server, command);
  if (!sent) co_return sent;
  {
    auto rg = co_await server.risk_guard->lock();
    record_trade_action(*rg, command, now);
  }
  co_return ok_status();
}

asio::awaitable<Result<json::Value>> send_bridge_command(Mt5Server server, const json::Value& args) {
  auto command = command_from_json_value(kSendBridgeCommand, "command", args);
  if (!command) co_return std::move(command).take_error();
  auto sent = co_await send_decoded_bridge_command(std::move(server), std::move(*command));
  if (!sent) co_return std::move(sent).take_error();
  co_return json::Value::null();
}

}  // namespace mt5_bridge_core
