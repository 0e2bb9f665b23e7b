#pragma once
// The tray icon as a StatusNotifierItem of our own on the session bus, its
// menu exported with libdbusmenu. We do not use the appindicator library:
// it cannot tell us about a left click, and a left click on the icon must
// bring the main window back.
//
// The item is an ordinary window-less icon ("ItemIsMenu" false unless the
// tray asks for its menu on the left button): the host calls Activate on a
// left click (the release of the button), SecondaryActivate on a middle
// click and ContextMenu on a right click, where we pop the same menu up
// ourselves for hosts that do not draw the exported one.
//
// Without a status-notifier watcher or host on the bus the icon cannot be
// seen. We say so once at WARN, keep watching, and register the moment one
// appears; `has_host()` tells the application meanwhile, so that a close of
// the main window can minimize it instead of hiding it out of reach.
//
// Everything here runs on the main thread.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "shell/shell.hpp"

typedef struct _DbusmenuServer DbusmenuServer;

namespace vantorix_desktop::gtk {

inline constexpr const char* kItemObjectPath = "/StatusNotifierItem";
inline constexpr const char* kMenuObjectPath = "/MenuBar";
inline constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

class SniTray {
 public:
  // `bus` null: the session bus. Without any session bus the tray exists but
  // can never be shown (`has_host()` stays false); that is logged, not failed,
  // so that the application still starts and keeps its Risk Guard running.
  // `title` is the item's title, the application's name.
  static Result<std::unique_ptr<SniTray>> create(TrayConfig config, std::string title, GDBusConnection* bus = nullptr);
  ~SniTray();
  SniTray(const SniTray&) = delete;
  SniTray& operator=(const SniTray&) = delete;

  // A watcher is on the bus, it accepted our item and it has a host.
  bool has_host() const { return registered_ && host_registered_; }
  // Our unique name on the bus, which the item is registered under ("" without a bus).
  const std::string& bus_name() const { return bus_name_; }
  // The menu that ContextMenu pops up (for tests).
  GtkWidget* popup_menu() const { return popup_; }

 private:
  SniTray(TrayConfig config, std::string title);
  Status start(GDBusConnection* bus);
  void watcher_appeared();
  void watcher_vanished();
  void refresh_host();
  void set_host(bool registered);
  void warn_no_host_once();
  void show_popup(int x, int y);
  GVariant* property(const char* name) const;
  void method(const char* name, GVariant* params, GDBusMethodInvocation* invocation);

  static void on_method_call(GDBusConnection*, const char* sender, const char* path, const char* iface,
                             const char* method, GVariant* params, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const char* sender, const char* path, const char* iface,
                                   const char* name, GError** error, gpointer self);

  TrayConfig config_;
  std::string title_;
  GDBusConnection* bus_ = nullptr;
  std::string bus_name_;
  unsigned object_id_ = 0;
  unsigned watch_id_ = 0;
  unsigned host_signal_id_ = 0;
  unsigned host_gone_signal_id_ = 0;
  bool watcher_present_ = false;
  bool registered_ = false;
  bool host_registered_ = false;
  bool warned_ = false;
  DbusmenuServer* menu_server_ = nullptr;
  GtkWidget* popup_ = nullptr;
  // Pending asynchronous calls hold a weak view through this; cancelled when we go.
  GCancellable* cancel_ = nullptr;
};

}  // namespace vantorix_desktop::gtk
