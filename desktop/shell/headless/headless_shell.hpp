#pragma once
// The shell over lines of JSON, for tests: a driver writes invocations and
// control lines, the shell writes replies, events, notifications, what the
// opener would be given and the answers to control lines. Nothing is drawn
// and nothing is spawned. The protocol is described in the README.
//
// Lines come in through `feed_line` (any thread) and are handled in order on
// the thread that runs `run`, the shell's main thread. Output lines go to the
// sink whole, one at a time, from whichever thread produced them.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mt5_bridge_core/base/json.hpp"
#include "shell/plugins.hpp"
#include "shell/shell.hpp"

namespace vantorix_desktop {

class HeadlessShell final : public Shell {
 public:
  using Sink = std::function<void(std::string_view line)>;
  explicit HeadlessShell(Sink out);

  // Queues one protocol line for the main thread.
  void feed_line(std::string line);
  // Writes {"exit":code}; the program calls it just before it ends.
  void announce_exit(int code);

  Status emit(std::string_view event, std::string payload_json) override;
  Status emit_to(int64_t listener, std::string_view event, std::string payload_json) override;
  bool has_window(std::string_view label) const override;
  std::vector<std::string> window_labels() const override;
  Status create_window(const WindowConfig& config) override;
  Status show_window(std::string_view label) override;
  Status hide_window(std::string_view label) override;
  Status unminimize_window(std::string_view label) override;
  Status minimize_window(std::string_view label) override;
  Status focus_window(std::string_view label) override;
  Status set_window_title(std::string_view label, std::string_view title) override;
  Status register_tray(TrayConfig config) override;
  bool has_tray_host() const override { return true; }
  std::pair<uint32_t, uint32_t> system_icon_size() const override { return {0, 0}; }
  Status notify(std::string_view title, std::string_view body) override;
  Status open_with_desktop(std::string_view argument) override;
  void exit(int code) override;
  void post_main(std::function<void()> work) override;
  Result<int> run(ShellHooks hooks) override;

 private:
  struct Window {
    WindowConfig config;
    bool visible = true;
    bool minimized = false;
    bool focused = false;
  };

  void write(std::string_view line);
  void handle_line(const std::string& line);
  void handle_invocation(const mt5_bridge_core::json::Value& msg);
  void handle_control(const mt5_bridge_core::json::Value& msg, const std::string& control);
  Window* find(std::string_view label);
  const Window* find(std::string_view label) const;

  Sink out_;
  std::mutex out_mu_;

  mutable std::mutex mu_;  // windows and tray
  std::vector<Window> windows_;
  std::optional<TrayConfig> tray_;

  EventListeners listeners_;
  ShellHooks hooks_;

  std::mutex queue_mu_;
  std::condition_variable queue_cv_;
  std::deque<std::function<void()>> queue_;
  std::optional<int> exit_code_;
};

}  // namespace vantorix_desktop
