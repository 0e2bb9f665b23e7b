/*
 * Sends notifications through libnotify and starts xdg-open through GLib, turning a GError from
 * either into a Status that carries its message. A notification is shown within the call, whereas
 * the opener is only started there and its exit is handled later by a child watch.
 */
#include "shell/gtk/desktop_services.hpp"

#include <glib.h>
#include <libnotify/notify.h>
#include <unistd.h>

#include <cstring>

#include "mt5_bridge_core/base/log.hpp"

namespace vantorix_desktop::gtk {

namespace log = mt5_bridge_core::log;
using mt5_bridge_core::err;
using mt5_bridge_core::ok_status;

std::string notification_body(std::string_view body, bool daemon_reads_markup) {
  if (!daemon_reads_markup) return std::string(body);
  // The length is passed because a string_view need not end in NUL. "a<b" becomes "a&lt;b".
  gchar* escaped = g_markup_escape_text(body.data(), gssize(body.size()));
  std::string out = escaped;
  g_free(escaped);
  return out;
}

namespace {

// Asks the daemon for its capabilities on each call. An empty list means no markup, so the body is
// then sent unescaped.
bool daemon_reads_markup() {
  bool markup = false;
  GList* caps = notify_get_server_caps();
  for (GList* c = caps; c; c = c->next)
    if (std::strcmp(static_cast<const char*>(c->data), "body-markup") == 0) markup = true;
  // The caller owns both the list and its strings.
  g_list_free_full(caps, g_free);
  return markup;
}

}  // namespace

Status show_notification(std::string_view app_name, std::string_view title, std::string_view body) {
  if (!notify_is_initted() && !notify_init(std::string(app_name).c_str()))
    return err("cannot reach the desktop's notification service");
  // Texts with an embedded NUL cannot cross the bus; show them up to it.
  const std::string summary(title.substr(0, title.find('\0')));
  const std::string text = notification_body(body.substr(0, body.find('\0')), daemon_reads_markup());
  NotifyNotification* n = notify_notification_new(summary.c_str(), text.c_str(), nullptr);
  GError* error = nullptr;
  const gboolean shown = notify_notification_show(n, &error);
  g_object_unref(n);
  if (!shown) {
    // The message is copied before the error that owns it is freed.
    std::string why = error ? error->message : "the notification was not shown";
    g_clear_error(&error);
    return err(std::move(why));
  }
  return ok_status();
}

Status open_with_desktop_opener(std::string_view argument) {
  // A NUL-terminated copy, since argv needs one; it has to stay alive until the spawn call
  // returns.
  const std::string arg(argument.substr(0, argument.find('\0')));
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(arg.c_str()), nullptr};
  GPid pid = 0;
  GError* error = nullptr;
  // Its own session: the opener and what it starts (a browser, a file
  // manager) outlive us and do not share our terminal's signals.
  const gboolean started = g_spawn_async(
      nullptr, argv, nullptr,
      GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDIN_FROM_DEV_NULL),
      +[](gpointer) { setsid(); }, nullptr, &pid, &error);
  if (!started) {
    std::string why = error ? error->message : "cannot start xdg-open";
    g_clear_error(&error);
    return err(std::move(why));
  }
  // G_SPAWN_DO_NOT_REAP_CHILD leaves the reaping to us; without this watch the ended opener would
  // stay a zombie. The callback runs from the default main context, so it needs the main loop
  // running.
  g_child_watch_add(pid, +[](GPid child, gint status, gpointer) {
    GError* failed = nullptr;
    // Success was already returned to the caller by now, so an exit with a non-zero code or by a
    // signal can only be logged.
    if (!g_spawn_check_wait_status(status, &failed)) {
      log::warn(log::kDesktop, "xdg-open ended with an error: {}", failed->message);
      g_error_free(failed);
    }
    g_spawn_close_pid(child);
  }, nullptr);
  return ok_status();
}

}  // namespace vantorix_desktop::gtk
