// bench-floor: the least a WebKitGTK 4.1 program can be that shows N windows:
// plain views, each loading a tiny page from memory, nothing else. The
// on-screen benchmark measures the application beside it. Prints
// "loaded <window> <monotonic microseconds>" when each page has loaded, then
// runs until it is told to stop.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>floor</title></head>"
    "<body><p>A tiny local page.</p></body></html>";

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int windows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  // The application runs its pages without compositing; so does the floor.
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "bench-floor: no display\n");
    return 1;
  }
  for (int i = 0; i < windows; ++i) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // The application's sizes: its main window, then chart windows.
    if (i == 0) gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
    else gtk_window_set_default_size(GTK_WINDOW(window), 1200, 760);
    GtkWidget* view = webkit_web_view_new();
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer n) {
                       if (event == WEBKIT_LOAD_FINISHED)
                         std::printf("loaded %d %lld\n", GPOINTER_TO_INT(n), (long long)g_get_monotonic_time());
                     }),
                     GINT_TO_POINTER(i));
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "file:///floor/");
    gtk_widget_show_all(window);
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  for (int sig : {SIGINT, SIGTERM})
    g_unix_signal_add(sig, +[](gpointer l) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(l));
      return G_SOURCE_REMOVE;
    }, loop);
  g_main_loop_run(loop);
  std::fflush(stdout);
  std::_Exit(0);
}
