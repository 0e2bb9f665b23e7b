/*
 * Records which window listens for which event, and answers the commands that pages send to the
 * built-in plugins. handle_plugin_invocation is the way in: it checks the command against the
 * authority, runs the matching function and turns its result into a resolve or a reject. The
 * listener table has its own mutex and hands out copies, so callers can act on a result without
 * holding the lock.
 */
#include "shell/plugins.hpp"

#include <fmt/format.h>

#include "shell/args.hpp"

namespace vantorix_desktop {

namespace json = mt5_bridge_core::json;

// Ids count upwards and are not reused. Listening twice with the same arguments makes two entries,
// each with its own id to unlisten.
int64_t EventListeners::listen(std::string window, std::string event, int64_t handler) {
  std::lock_guard lk(mu_);
  const int64_t id = next_id_++;
  listeners_.emplace(id, Listener{std::move(window), std::move(event), handler});
  return id;
}

bool EventListeners::unlisten(std::string_view window, std::string_view event, int64_t id) {
  std::lock_guard lk(mu_);
  auto it = listeners_.find(id);
  // The id alone is not enough: window and event must match too, so one window cannot remove
  // another's listener by guessing its number.
  if (it == listeners_.end() || it->second.window != window || it->second.event != event) return false;
  listeners_.erase(it);
  return true;
}

void EventListeners::forget_window(std::string_view window) {
  std::lock_guard lk(mu_);
  std::erase_if(listeners_, [&](const auto& kv) { return kv.second.window == window; });
}

// A window appears once however many listeners it has for the event, while targets gives one entry
// for each listener.
std::set<std::string> EventListeners::windows_listening(std::string_view event) const {
  std::lock_guard lk(mu_);
  std::set<std::string> out;
  for (const auto& [id, l] : listeners_)
    if (l.event == event) out.insert(l.window);
  return out;
}

std::vector<EventListeners::Target> EventListeners::targets(std::string_view event) const {
  std::lock_guard lk(mu_);
  std::vector<Target> out;
  for (const auto& [id, l] : listeners_)
    if (l.event == event) out.push_back(Target{l.window, id, l.handler});
  return out;
}

// The event is compared as well as the id, so a message meant for one event cannot reach a handler
// registered for another.
std::optional<EventListeners::Target> EventListeners::target(int64_t id, std::string_view event) const {
  std::lock_guard lk(mu_);
  auto it = listeners_.find(id);
  if (it == listeners_.end() || it->second.event != event) return std::nullopt;
  return Target{it->second.window, id, it->second.handler};
}

namespace {

// The name the argument texts give: the command after the bar.
std::string_view short_name(std::string_view key) {
  // "plugin:event|listen" gives "listen"; a key with no bar is returned whole.
  auto bar = key.find('|');
  return bar == std::string_view::npos ? key : key.substr(bar + 1);
}

Result<Reply> event_listen(EventListeners& listeners, const ShellHooks& hooks, const Invocation& inv) {
  Args args(inv, short_name(inv.command));
  auto event = args.text("event");
  if (!event) return std::move(event).take_error();
  // Only "any target" listens are made by our pages; the target is read so
  // that a malformed one is refused rather than ignored.
  auto target = args.json("target");
  if (!target) return std::move(target).take_error();
  auto handler = args.integer("handler");
  if (!handler) return std::move(handler).take_error();
  const int64_t id = listeners.listen(inv.window, *event, *handler);
  // The listener is already recorded, so a hook that sends to this id at once finds it. That
  // happens before the page gets the id in its reply.
  if (hooks.on_listen) hooks.on_listen(*event, id);
  return Reply::json(json::Value::from_int(id));
}

Result<Reply> event_unlisten(EventListeners& listeners, const Invocation& inv) {
  Args args(inv, short_name(inv.command));
  auto event = args.text("event");
  if (!event) return std::move(event).take_error();
  auto id = args.integer("eventId");
  if (!id) return std::move(id).take_error();
  // An id that is already gone is no failure: the page may unlisten twice.
  listeners.unlisten(inv.window, *event, *id);
  return Reply::null();
}

Result<Reply> window_set_title(Shell& shell, const Invocation& inv) {
  Args args(inv, short_name(inv.command));
  auto label = args.text("label");
  if (!label) return std::move(label).take_error();
  auto value = args.text("value");
  if (!value) return std::move(value).take_error();
  // A page titles its own window only: the label it passes is checked
  // against the window the call came from, never taken on trust.
  if (*label != inv.window)
    return mt5_bridge_core::err(
        fmt::format("window {} may set only its own title, not that of {}", inv.window, *label));
  // Can still fail if the shell no longer has the window; the page then gets that error.
  auto done = shell.set_window_title(*label, *value);
  if (!done) return std::move(done).take_error();
  return Reply::null();
}

}  // namespace

// False means the command is not a plugin's and inv is untouched, so the caller should try its own
// handlers. True means it has been answered, refusals included.
bool handle_plugin_invocation(Shell& shell, const ShellHooks& hooks, EventListeners& listeners, Invocation& inv) {
  if (!inv.command.starts_with(kPluginPrefix)) return false;
  const CommandAuthority* authority = hooks.authority.get();
  // With no authority set, every plugin command is refused. This comes before the name is looked
  // at, so an unknown command that is not allowed gets the refusal and not "not found".
  if (!authority || !authority->allows(inv.command, inv.window)) {
    inv.responder->reject(not_allowed_by_acl(inv.command));
    return true;
  }
  // Stands as the answer when an allowed command matches none of the names below.
  Result<Reply> r = mt5_bridge_core::err(command_not_found(inv.command));
  if (inv.command == "plugin:event|listen") r = event_listen(listeners, hooks, inv);
  else if (inv.command == "plugin:event|unlisten") r = event_unlisten(listeners, inv);
  else if (inv.command == "plugin:window|set_title") r = window_set_title(shell, inv);
  if (r) inv.responder->resolve(std::move(*r));
  else inv.responder->reject(r.error());
  return true;
}

}  // namespace vantorix_desktop
