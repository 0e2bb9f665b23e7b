// The on-screen benchmark's eyes and hands inside the application, loaded
// only by the benchmark as a GTK module (GTK_MODULES=<this file>): the
// program itself carries nothing for it. Every web view gets one more user
// script, which reports to the benchmark when the page has drawn its first
// frame with the interface on it (the main window's top bar, a chart
// window's chart) and when its chart shows bars; the main page then opens
// the chart windows the benchmark asked for through the page's own command.
//
// Environment: BENCH_HOOK_FD, the descriptor that takes the report lines
// ("<what> <window> <monotonic microseconds>"); BENCH_HOOK_CHARTS, the chart
// windows to open, "SYMBOL:TF,SYMBOL:TF,..." (none when unset).
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

int g_fd = -1;
std::string g_charts;  // a JS array literal

constexpr const char* kScript = R"JS((() => {
  if (location.protocol !== "app:") return;
  const chartWindow = location.hash.includes("chart=");
  const label = chartWindow ? new URLSearchParams(location.hash.slice(1)).get("id") : "main";
  const report = (what) => window.webkit.messageHandlers.benchHook.postMessage(what + " " + label);
  // After the frame that holds it has been drawn: a task queued from the
  // frame's animation callback runs once the frame is painted.
  const afterPaint = (what, then) => requestAnimationFrame(() => setTimeout(() => { report(what); if (then) then(); }, 0));
  const until = (test, what, then) => {
    if (test()) { afterPaint(what, then); return; }
    const watch = new MutationObserver(() => {
      if (!test()) return;
      watch.disconnect();
      afterPaint(what, then);
    });
    watch.observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ["data-bars"] });
  };
  const openCharts = async () => {
    for (const [symbol, timeframe] of __CHARTS__) {
      try {
        await window.__VANTORIX_IPC__.invoke("open_chart_window", { symbol, timeframe });
      } catch (e) {
        report("failed:" + encodeURIComponent(String(e)));
      }
    }
  };
  until(() => document.querySelector(chartWindow ? "[data-testid=chart]" : ".vx-topbar"), "drawn", chartWindow ? null : openCharts);
  until(() => { const c = document.querySelector("[data-testid=chart]"); return c && c.dataset.bars !== "0"; }, "charted");
})();)JS";

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_to_string(value);
  char line[512];
  const int n = std::snprintf(line, sizeof line, "%s %lld\n", text, (long long)g_get_monotonic_time());
  g_free(text);
  if (g_fd >= 0 && n > 0) (void)!write(g_fd, line, size_t(std::min(n, int(sizeof line) - 1)));
}

// A view gets its script when it is put into its window, which the shell does
// just after its first load has started and before that load has a document.
gboolean on_parent_set(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
  GObject* widget = static_cast<GObject*>(g_value_get_object(&params[0]));
  if (!WEBKIT_IS_WEB_VIEW(widget) || g_object_get_data(widget, "bench-hook")) return TRUE;
  g_object_set_data(widget, "bench-hook", GINT_TO_POINTER(1));
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(widget));
  const std::string_view text = kScript;
  const auto at = text.find("__CHARTS__");
  const std::string source = std::string(text.substr(0, at)) + g_charts + std::string(text.substr(at + 10));
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-received::benchHook", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "benchHook");
  g_signal_connect(widget, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED || g_fd < 0) return;
                     char line[128];
                     const int n = std::snprintf(line, sizeof line, "loaded %p %lld\n", static_cast<void*>(view),
                                                 (long long)g_get_monotonic_time());
                     if (n > 0) (void)!write(g_fd, line, size_t(n));
                   }),
                   nullptr);
  return TRUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) {
  // The engine's helper processes start later with our environment: they
  // must not load this module too.
  g_unsetenv("GTK_MODULES");
  if (const char* fd = g_getenv("BENCH_HOOK_FD")) g_fd = std::atoi(fd);
  std::string charts(1, '[');
  if (const char* list = g_getenv("BENCH_HOOK_CHARTS")) {
    gchar** items = g_strsplit(list, ",", -1);
    for (gchar** it = items; *it; ++it) {
      gchar** parts = g_strsplit(*it, ":", 2);
      if (parts[0] && parts[1]) {
        if (charts.size() > 1) charts += ",";
        charts += std::string("[\"") + parts[0] + "\",\"" + parts[1] + "\"]";
      }
      g_strfreev(parts);
    }
    g_strfreev(items);
  }
  charts += "]";
  g_charts = std::move(charts);
  // The class must exist before its signal can be looked up; it lives as long as the program.
  g_type_class_ref(GTK_TYPE_WIDGET);
  g_signal_add_emission_hook(g_signal_lookup("parent-set", GTK_TYPE_WIDGET), 0, &on_parent_set, nullptr, nullptr);
}
