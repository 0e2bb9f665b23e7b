/*
 * Keeps one process-wide table from command name to body and runs the body that an invocation
 * names. Command groups fill the table during static initialisation, and lookups read it
 * afterwards. An invocation is looked up first and taken over only when its name is found; a
 * synchronous body then runs in place, an asynchronous one as a detached task. Both ways end by
 * resolving or rejecting the invocation's responder, while an unknown name leaves the invocation
 * untouched for the shell.
 */
#include "commands/dispatcher.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>

#include "mt5_bridge_core/base/log.hpp"

namespace vantorix_desktop {

namespace asio = boost::asio;
namespace log = mt5_bridge_core::log;

namespace {

// A function-local static is built on first use, so a group in another source file can register
// whatever the order in which the files' statics are initialised. The keys are views, so a
// registered name must live as long as the process, as a literal does.
std::map<std::string_view, CommandSpec>& table() {
  static std::map<std::string_view, CommandSpec> t;
  return t;
}

// Registration checks against this list: a new command needs its name here too, or the program
// aborts at start. Keep the array size in step, because too small a number does not compile and
// too large a one adds empty names at the end.
constexpr std::array<std::string_view, 55> kFrontendCommands = {
    "notify_os", "ai_key_get", "ai_key_set", "ai_key_delete", "open_telegram_link", "save_bridge_ea",
    "open_snapshot_folder", "open_journal_folder", "save_snapshot", "send_bridge_command", "get_risk_rules",
    "update_risk_rules", "get_discipline_rules", "update_discipline_rules", "reset_max_drawdown_lock",
    "open_chart_window", "open_panel_window", "journal_shot_save", "journal_shot_list", "journal_shot_read",
    "journal_shot_delete", "mt5_installations", "mt5_connect", "mt5_diagnose", "cloud_status", "cloud_login",
    "cloud_register", "cloud_verify_email", "cloud_resend_verification", "cloud_forgot_password",
    "cloud_reset_password", "cloud_change_password", "cloud_profile", "cloud_set_marketing_opt_in",
    "cloud_telegram", "cloud_logout", "cloud_analytics_summary", "cloud_journal_list", "cloud_journal_save",
    "cloud_journal_images_all", "cloud_journal_image", "cloud_journal_delete_image", "cloud_backtest_list",
    "cloud_backtest_get", "cloud_backtest_save", "cloud_backtest_delete", "cloud_backtest_journal_list",
    "cloud_backtest_journal_save", "cloud_mentor", "cloud_calendar", "cloud_drawing_templates",
    "cloud_save_drawing_template", "cloud_delete_drawing_template", "cloud_drawings", "cloud_sync_drawings",
};

void answer(Responder& responder, CommandResult result) {
  if (result) responder.resolve(std::move(*result));
  else responder.reject(result.error());
}

// The request is taken by value so that it lives in the coroutine's frame after invoke_handler has
// returned. Exceptions are caught here because the task is spawned detached: one that escaped
// would leave the page waiting for an answer.
asio::awaitable<void> run_async(AsyncCommand body, std::string_view name, CommandRequest request) {
  // Copied before the request is moved into the body, since the failure path below still needs it.
  auto responder = request.inv.responder;
  std::string what;
  try {
    answer(*responder, co_await body(std::move(request)));
    co_return;
  } catch (const std::exception& ex) {
    // The text is copied because the exception object is gone once the handler ends.
    what = ex.what();
  } catch (...) {
    what = "unknown exception";
  }
  // A command's own failures are values; an exception is a fault of ours.
  // The page still gets its answer.
  log::error(log::kDesktop, "command {} failed: {}", name, what);
  responder->reject(fmt::format("internal error: {}", what));
}

}  // namespace

CommandGroup::CommandGroup(std::initializer_list<CommandSpec> specs) {
  for (const auto& spec : specs) {
    // True when exactly one body is set: with both null or both set the two comparisons are equal
    // and the entry is refused.
    const bool one_body = (spec.sync == nullptr) != (spec.async == nullptr);
    bool known = false;
    for (auto n : kFrontendCommands) known = known || n == spec.name;
    // The order matters: the entry is inserted only after both checks pass, and a false second
    // member means the name was already there.
    if (!one_body || !known || !table().emplace(spec.name, spec).second) {
      std::fprintf(stderr, "command table: bad or repeated entry %.*s\n", static_cast<int>(spec.name.size()),
                   spec.name.data());
      std::abort();
    }
  }
}

// The pointer stays good as later groups register, because a std::map does not move its nodes and
// nothing here erases one.
const CommandSpec* find_command(std::string_view name) {
  auto it = table().find(name);
  return it == table().end() ? nullptr : &it->second;
}

std::vector<std::string_view> registered_command_names() {
  std::vector<std::string_view> out;
  for (const auto& [name, spec] : table()) out.push_back(name);
  return out;
}

std::span<const std::string_view> frontend_command_names() { return kFrontendCommands; }

// Until the shell holds an AppState the lookup gives null, which becomes an argument error for
// "state" instead of a null pointer in the command.
Result<std::shared_ptr<AppState>> CommandRequest::state() const {
  auto s = app->shell.state().get<AppState>();
  if (!s) {
    return mt5_bridge_core::err(invalid_args(inv.command, "state", "the application state is not ready yet"));
  }
  return s;
}

bool invoke_handler(App& app, Invocation& inv) {
  const CommandSpec* spec = find_command(inv.command);
  if (!spec) return false;
  // From here on the caller's invocation is moved from, so the function must return true and see
  // to the answer itself.
  CommandRequest request{&app, std::move(inv)};
  if (spec->sync) {
    auto result = spec->sync(request);
    answer(*request.inv.responder, std::move(result));
    return true;
  }
  asio::co_spawn(app.runtime.executor(), run_async(spec->async, spec->name, std::move(request)), asio::detached);
  return true;
}

}  // namespace vantorix_desktop
