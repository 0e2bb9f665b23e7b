#pragma once
// The one handler of the front end's own commands. Each command is one entry
// (name, synchronous or asynchronous body) registered by the file of its
// group, e.g. desktop/commands/bridge.cpp:
//
//   const CommandGroup kBridgeCommands{{
//       {"send_bridge_command", nullptr, &send_bridge_command_async},
//   }};
//
// Names are matched exactly, byte for byte. A synchronous body runs inside
// the handler on the shell's main thread; an asynchronous one runs as a task
// of its own on the runtime, one per invocation, and answers when it ends.
// A name nobody registered is left to the shell ("Command {} not found").
#include <boost/asio/awaitable.hpp>

#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "shell/args.hpp"
#include "shell/shell.hpp"

namespace vantorix_desktop {

struct CommandRequest {
  App* app = nullptr;
  Invocation inv;

  Args args() const { return Args(inv); }
  // The argument "state": the registered AppState.
  Result<std::shared_ptr<AppState>> state() const;
};

using CommandResult = Result<Reply>;
using SyncCommand = CommandResult (*)(CommandRequest& request);
using AsyncCommand = boost::asio::awaitable<CommandResult> (*)(CommandRequest request);

struct CommandSpec {
  std::string_view name;
  SyncCommand sync = nullptr;
  AsyncCommand async = nullptr;
};

// Adds its entries to the process's table when constructed (at static
// initialisation). A name registered twice stops the program at start.
class CommandGroup {
 public:
  CommandGroup(std::initializer_list<CommandSpec> specs);
};

const CommandSpec* find_command(std::string_view name);
// Registered names in byte order.
std::vector<std::string_view> registered_command_names();
// Every name the front end may call, in the order of the command table;
// those whose group is not built yet answer "Command {} not found".
std::span<const std::string_view> frontend_command_names();

// True when it took the invocation over (it then answers it).
bool invoke_handler(App& app, Invocation& inv);

}  // namespace vantorix_desktop
