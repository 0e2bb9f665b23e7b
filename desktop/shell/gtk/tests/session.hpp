#pragma once
// What the desktop smoke tests share: running the main loop until something
// holds, reading values out of a page, D-Bus calls that wait without
// blocking the loop that serves them, and small stand-ins for the desktop's
// own services (a status-notifier watcher, a notification daemon), each on a
// thread and bus connection of its own.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mt5_bridge_core/base/json.hpp"
#include "mt5_bridge_core/base/result.hpp"

namespace vantorix_desktop::gtk::testing {

using namespace std::chrono_literals;

// Iterates the default main context until `done` holds or `limit` passes.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s);
// Iterates it for a while (to show that something does not happen).
void pump_for(std::chrono::milliseconds span);

// Runs `body` as an async function in the page and gives its value as JSON
// text, or the exception's text.
mt5_bridge_core::Result<std::string> page_eval(WebKitWebView* view, const std::string& body,
                                               std::chrono::milliseconds limit = 15s);
// The same, parsed.
mt5_bridge_core::Result<mt5_bridge_core::json::Value> page_value(WebKitWebView* view, const std::string& body);

// The user's hand: a press and release of a pointer button at (x, y) of the
// view (after moving there), and a key press and release in the focused view,
// given to GTK as the display would give them, so that the page sees a real
// user action (which neither its own script nor script the tests evaluate is).
void click(WebKitWebView* view, double x, double y, guint button = 1);
void press_key(WebKitWebView* view, guint keyval, GdkModifierType modifiers);

// A call on `bus` that waits while the main loop keeps running.
mt5_bridge_core::Result<GVariant*> bus_call(GDBusConnection* bus, const char* dest, const char* path,
                                            const char* iface, const char* method, GVariant* params);

// A stand-in for the desktop's opener: while it lives, an "xdg-open" first on
// PATH that records each start's arguments.
class OpenerStub {
 public:
  OpenerStub();
  ~OpenerStub();
  // The argument lists of the starts that have ended, in no given order.
  std::vector<std::vector<std::string>> calls() const;

 private:
  std::filesystem::path dir_;
  std::string path_;
};

// Children of this process started as the opener, running or ended and not
// yet waited for.
int opener_children();

// A separate connection to the session bus, driven by a thread of its own.
class BusThread {
 public:
  BusThread();
  ~BusThread();
  GDBusConnection* bus() const { return bus_; }
  // Runs `work` on the thread and waits for it.
  void run(const std::function<void()>& work);

 private:
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::thread thread_;
};

// A status-notifier watcher that records the items registered with it and
// says whether a host is there.
class WatcherStub {
 public:
  explicit WatcherStub(bool host);
  ~WatcherStub();
  std::vector<std::string> items() const;
  void set_host(bool host);

 private:
  friend struct WatcherCalls;
  BusThread thread_;
  unsigned owner_ = 0;
  unsigned object_ = 0;
  mutable std::mutex mu_;
  std::vector<std::string> items_;
  bool host_ = false;
};

// A notification daemon that records what it was asked to show.
class NotificationStub {
 public:
  struct Shown {
    std::string summary, body;
  };
  explicit NotificationStub(bool reads_markup);
  ~NotificationStub();
  std::vector<Shown> shown() const;

 private:
  friend struct NotificationCalls;
  BusThread thread_;
  unsigned owner_ = 0;
  unsigned object_ = 0;
  bool markup_;
  mutable std::mutex mu_;
  std::vector<Shown> shown_;
};

}  // namespace vantorix_desktop::gtk::testing
