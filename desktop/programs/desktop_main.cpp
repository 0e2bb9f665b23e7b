// vantorix-desktop: the desktop application on a Linux desktop. The main window
// shows the front end, the tray icon brings it back, and the tray's quit item
// (or SIGINT / SIGTERM) ends the process. Without a display it says so and
// ends; vantorix-bridge-host runs the bridge alone for such machines.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/config.hpp"
#include "app/startup.hpp"
#include "mt5_bridge_core/base/xdg_dirs.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "mt5_bridge_core/base/process_signals.hpp"

using namespace vantorix_desktop;

namespace {

constexpr int kNoDisplayStatus = 1;

// Every window without an icon of its own shows the application's.
void set_default_window_icon() {
  GList* icons = nullptr;
  for (const std::string& png : carried_icon_pngs()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) icons = g_list_append(icons, g_object_ref(pixbuf));
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }
  if (icons) gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

std::filesystem::path cache_dir() {
  return mt5_bridge_core::xdg_app_dir("XDG_CACHE_HOME", ".cache", kAppIdentifier).value_or(std::filesystem::path());
}

}  // namespace

int main(int argc, char** argv) {
  mt5_bridge_core::ignore_file_size_signal();
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      std::printf("usage: vantorix-desktop\n  Opens the Vantorix desktop application (needs a graphical session).\n");
      return 0;
    }
  }
  // Compositing costs the page's process about 100 MB here and buys nothing
  // our pages use; a user can still turn it back on.
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  // The script engine's optimising tiers cost the pages' process about 10 MB
  // a window and spend a fifth of its time compiling while quotes stream; the
  // pages' steady work is no slower without them. Long computations are: a
  // setup scan over 30,000 bars takes about 1.6 times as long. A user can
  // still turn them back on.
  setenv("JSC_useDFGJIT", "0", 0);

  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr,
                 "vantorix-desktop: cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?). The desktop application "
                 "needs a graphical session; vantorix-bridge-host runs the bridge without one.\n");
    return kNoDisplayStatus;
  }
  g_set_application_name(std::string(kProductName).c_str());
  g_set_prgname(std::string(kAppIdentifier).c_str());
  set_default_window_icon();

  gtk::GtkShellOptions options;
  auto data_dir = app_data_dir();
  if (!data_dir) {
    std::fprintf(stderr, "vantorix-desktop: %s\n", data_dir.error().c_str());
    return kStartFailureStatus;
  }
  options.data_dir = *data_dir / "webview";
  options.cache_dir = cache_dir();
  options.app_name = std::string(kProductName);
  gtk::GtkShell shell(options);

  // A stop signal ends the run like the tray's quit item.
  for (int sig : {SIGINT, SIGTERM})
    g_unix_signal_add(sig, +[](gpointer s) -> gboolean {
      static_cast<gtk::GtkShell*>(s)->exit(0);
      return G_SOURCE_CONTINUE;
    }, &shell);

  const int code = run_desktop_app(shell);
  std::fflush(stdout);
  std::fflush(stderr);
  // The engine's helper processes end with their connection to us; tearing
  // the views down one by one first would only delay the exit.
  std::_Exit(code);
}
