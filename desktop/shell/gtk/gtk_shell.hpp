#pragma once
// The shell on a Linux desktop: GTK 3 windows, each showing our pages in a
// WebKitGTK view, the tray as a StatusNotifierItem, notifications through
// the desktop's daemon and links and folders opened by the desktop's opener.
//
// Every view shares one web context, so local storage, IndexedDB and
// broadcast channels are common to all windows; their data lives in the
// folder given in the options. Pages come from the application's table at
// the one origin app://localhost; commands arrive as POST requests to
// ipc://localhost/<command> from our own views showing that origin only;
// events go out as one script per window and batch. Navigation away from
// the origin and new windows are refused.
//
// GTK must be initialised (gtk_init_check) before the shell is made.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/plugins.hpp"
#include "shell/reload_backoff.hpp"
#include "shell/shell.hpp"

namespace vantorix_desktop::gtk {

class SniTray;

struct GtkShellOptions {
  // Local storage, IndexedDB and the rest of the pages' data.
  std::filesystem::path data_dir;
  // The engine's caches.
  std::filesystem::path cache_dir;
  // The application's name, for notifications and the tray item's title.
  std::string app_name = "Vantorix";
  // null: the session bus. Tests give a bus of their own.
  GDBusConnection* bus = nullptr;
  // The shortest time between two deliveries of events grows by this much
  // per open window (each costs one script call per delivery), to at most
  // 8 ms; events arriving meanwhile go out together. Zero (the benchmark's
  // comparison) delivers each drain of the queue at once.
  int64_t delivery_interval_per_window_us = 250;
  // A command request with a larger body is refused (the largest the front
  // end sends is a screenshot of at most 8 MiB).
  size_t max_request_body = 64u * 1024 * 1024;
  // How long a window whose page's web process stopped waits before it loads
  // the page again: at once the first time, longer for each stop that
  // follows closely (tests make the waits short).
  ReloadBackoff::Limits reload_backoff;
  // Told of each wait before a window's page loads again, zero included
  // (tests; null: nobody).
  std::function<void(std::string_view label, std::chrono::milliseconds wait)> on_reload_wait;
};

class GtkShell final : public Shell {
 public:
  explicit GtkShell(GtkShellOptions options);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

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
  bool has_tray_host() const override;
  std::pair<uint32_t, uint32_t> system_icon_size() const override { return {0, 0}; }
  Status notify(std::string_view title, std::string_view body) override;
  Status open_with_desktop(std::string_view argument) override;
  void exit(int code) override;
  void post_main(std::function<void()> work) override;
  Result<int> run(ShellHooks hooks) override;

  // `run` in two steps, for tests that drive the main loop themselves:
  // `start` creates the windows and runs the set-up; `exit_code` is set
  // once `exit` was called.
  Status start(ShellHooks hooks);
  std::optional<int> exit_code() const;

  // The toolkit's objects behind a label (null when there is none), for
  // tests and for the benchmark.
  GtkWindow* gtk_window(std::string_view label) const;
  WebKitWebView* web_view(std::string_view label) const;
  SniTray* tray() const { return tray_.get(); }
  const EventListeners& listeners() const { return listeners_; }

 private:
  struct Window;

  Window* find(std::string_view label) const;
  Window* find(WebKitWebView* view) const;
  void drain_main_queue();
  void drain_events();
  void window_closed(Window* w);
  void page_stopped(Window* w, WebKitWebProcessTerminationReason reason);
  bool on_delete(Window* w);
  void on_focus(Window* w, bool in);
  void serve_app(WebKitURISchemeRequest* request);
  void serve_ipc(WebKitURISchemeRequest* request);
  void dispatch(Invocation inv);
  bool own_page(WebKitWebView* view) const;

  static void app_scheme_cb(WebKitURISchemeRequest* request, gpointer self);
  static void ipc_scheme_cb(WebKitURISchemeRequest* request, gpointer self);

  GtkShellOptions options_;
  ShellHooks hooks_;
  WebKitWebContext* context_ = nullptr;

  // Windows are touched on the main thread; the lock lets other threads ask
  // for labels.
  mutable std::mutex windows_mu_;
  std::vector<std::unique_ptr<Window>> windows_;

  std::unique_ptr<SniTray> tray_;
  EventListeners listeners_;

  // Work for the main thread, run in the order posted.
  std::mutex main_mu_;
  std::deque<std::function<void()>> main_queue_;
  unsigned main_source_ = 0;  // the idle source that drains it, 0 when none

  // Events not yet handed to the pages, in the order emitted; one with a
  // listener goes to that listener only.
  struct QueuedEvent {
    std::string event;
    std::string payload;
    std::optional<int64_t> listener;
  };
  Status queue_event(QueuedEvent e);
  std::mutex events_mu_;
  std::vector<QueuedEvent> events_;
  unsigned events_source_ = 0;
  int64_t last_delivery_us_ = 0;  // monotonic time of the last delivery

  mutable std::mutex exit_mu_;
  std::optional<int> exit_code_;
  GMainLoop* loop_ = nullptr;
};

}  // namespace vantorix_desktop::gtk
