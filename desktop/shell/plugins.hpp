#pragma once
// The shell's own plugin commands as pages call them, common to every
// backend: the check against the command table, then the three the front end
// uses ("plugin:event|listen", "plugin:event|unlisten",
// "plugin:window|set_title"). An allowed key that is not one of these
// answers "Command {} not found".
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/acl.hpp"
#include "shell/shell.hpp"

namespace vantorix_desktop {

inline constexpr std::string_view kPluginPrefix = "plugin:";

// Who listens to which event: ids handed out by listen, per window.
class EventListeners {
 public:
  struct Listener {
    std::string window;
    std::string event;
    int64_t handler = 0;
  };

  int64_t listen(std::string window, std::string event, int64_t handler);
  // False when the id is not a listener of that event in that window.
  bool unlisten(std::string_view window, std::string_view event, int64_t id);
  void forget_window(std::string_view window);
  // Labels of the windows with at least one listener of `event`.
  std::set<std::string> windows_listening(std::string_view event) const;

  // Every listener of `event`: its window, the id listen gave it and the
  // page's handler number, in the order they were made.
  struct Target {
    std::string window;
    int64_t id = 0;
    int64_t handler = 0;
  };
  std::vector<Target> targets(std::string_view event) const;
  // The listener with that id, if it still listens to `event`.
  std::optional<Target> target(int64_t id, std::string_view event) const;

 private:
  mutable std::mutex mu_;
  int64_t next_id_ = 1;
  std::map<int64_t, Listener> listeners_;
};

// True when `inv.command` is a plugin key; the invocation is then answered.
// A listen that succeeds is told to `hooks.on_listen` before it is answered.
bool handle_plugin_invocation(Shell& shell, const ShellHooks& hooks, EventListeners& listeners, Invocation& inv);

}  // namespace vantorix_desktop
