// The bridge command gateway as a front-end command.
#include "commands/dispatcher.hpp"
#include "mt5_bridge_core/bridge/bridge_gateway.hpp"

namespace vantorix_desktop {

namespace {

namespace asio = boost::asio;

// Takes the request by value, so it lives in the coroutine's frame across the await. The command
// is decoded in full before the send, so a malformed one is answered with its decoding error and
// never reaches the server.
asio::awaitable<CommandResult> send_bridge_command_async(CommandRequest request) {
  auto state = request.state();
  if (!state) co_return std::move(state).take_error();
  auto command = mt5_bridge_core::command_from_json_value(mt5_bridge_core::kSendBridgeCommand, "command",
                                                          request.inv.body);
  if (!command) co_return std::move(command).take_error();
  auto sent = co_await mt5_bridge_core::send_decoded_bridge_command((*state)->server, std::move(*command));
  if (!sent) co_return std::move(sent).take_error();
  // A successful send carries no data back to the page.
  co_return Reply::null();
}

const CommandGroup kBridgeCommands{{
    {"send_bridge_command", nullptr, &send_bridge_command_async},
}};

}  // namespace

}  // namespace vantorix_desktop
