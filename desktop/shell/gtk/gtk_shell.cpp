#include "shell/gtk/gtk_shell.hpp"

#include <fmt/format.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_set>

#include "mt5_bridge_core/base/json.hpp"
#include "mt5_bridge_core/base/log.hpp"
#include "shell/gtk/desktop_services.hpp"
#include "shell/gtk/page_script.hpp"
#include "shell/gtk/sni_tray.hpp"

namespace vantorix_desktop::gtk {

namespace json = mt5_bridge_core::json;
namespace log = mt5_bridge_core::log;
using mt5_bridge_core::err;
using mt5_bridge_core::ok_status;

// Events per script call: a stalled page catches up in pieces of this size.
constexpr size_t kMaxEventsPerScript = 2000;
constexpr int64_t kMaxDeliveryIntervalUs = 8000;

struct GtkShell::Window {
  GtkShell* shell = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string address;  // the page it was opened on
  // Stops of its page's web process, and the timer that loads the page again
  // once the wait after one is over (0 when none is set). The timer goes
  // with the window, so a window closed or a shell gone meanwhile is never
  // called back.
  ReloadBackoff reload_backoff;
  unsigned reload_source = 0;

  ~Window() {
    if (reload_source) g_source_remove(reload_source);
  }
};

namespace {

Status no_window(std::string_view label) { return err(fmt::format("no window labelled {}", label)); }

// True for app://localhost itself and anything under it.
bool is_app_uri(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  if (uri.size() == kAppOrigin.size()) return true;
  const char next = uri[kAppOrigin.size()];
  return next == '/' || next == '?' || next == '#';
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

// Hands one answer to the engine; the body's bytes are moved, not copied.
void finish(WebKitURISchemeRequest* request, SchemeResponse r) {
  auto* held = new std::string(std::move(r.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      held->data(), held->size(), +[](gpointer p) { delete static_cast<std::string*>(p); }, held);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, guint(r.status), soup_status_get_phrase(guint(r.status)));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : r.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    // With a header map the engine takes the type from the map alone, but
    // set it on the response as well for the engine's own sniffing checks.
    if (lower(name) == "content-type") webkit_uri_scheme_response_set_content_type(response, value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

SchemeResponse ipc_answer(int status, std::string_view content_type, std::string body) {
  SchemeResponse r;
  r.status = status;
  r.headers = {{"Content-Type", std::string(content_type)},
               {"Access-Control-Allow-Origin", std::string(kAppOrigin)},
               {"Cache-Control", "no-store"}};
  r.body = std::move(body);
  return r;
}

SchemeResponse ipc_failure(int status, std::string_view message) {
  std::string text;
  json::append_escaped_string(text, message);
  return ipc_answer(status, "application/json", std::move(text));
}

// Answers one page request; from any thread, always finished on the main one.
class IpcResponder final : public Responder {
 public:
  IpcResponder(GtkShell* shell, WebKitURISchemeRequest* request)
      : shell_(shell), request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
  ~IpcResponder() override {
    // A command that went away without answering must not leave the page
    // waiting for ever.
    if (!answered()) reject("the command ended without an answer");
    if (request_) g_object_unref(request_);
  }

 protected:
  void deliver_ok(Reply reply) override {
    const bool bytes = reply.kind == Reply::Kind::Bytes;
    send(ipc_answer(200, bytes ? "application/octet-stream" : "application/json", std::move(reply.data)));
  }
  void deliver_err(std::string json_text) override { send(ipc_answer(400, "application/json", std::move(json_text))); }

 public:
  // Answers the request at once, on the main thread, without the shell: for
  // a shell that is going away. What the responder is told afterwards is
  // dropped.
  void finish_now(std::string message) {
    if (WebKitURISchemeRequest* request = std::exchange(request_, nullptr)) {
      std::string text;
      json::append_escaped_string(text, message);
      finish(request, ipc_answer(400, "application/json", std::move(text)));
      g_object_unref(request);
    }
    // Marks it answered; with no request left, nothing more is sent.
    reject(std::move(message));
  }

 private:
  void send(SchemeResponse r) {
    WebKitURISchemeRequest* request = std::exchange(request_, nullptr);
    if (!request) return;
    shell_->post_main([request, r = std::move(r)]() mutable {
      finish(request, std::move(r));
      g_object_unref(request);
    });
  }

  GtkShell* shell_;
  WebKitURISchemeRequest* request_;
};

// Reads a request body to its end without blocking the main loop.
struct BodyRead {
  GtkShell* shell;
  Invocation inv;
  WebKitURISchemeRequest* request;
  GInputStream* stream;
  bool json_body;
  size_t max_body;
  std::string data;
  std::function<void(BodyRead*)> done;
  GCancellable* cancel = g_cancellable_new();
  // Set when the shell went away with this read still out: the read's
  // callback, which comes later, then only lets go of what it holds.
  bool orphan = false;
};

// The reads still out, on the main thread only: a shell that goes away
// answers and orphans its own, so no callback reaches a shell that is gone.
std::unordered_set<BodyRead*>& reads_out() {
  static std::unordered_set<BodyRead*> reads;
  return reads;
}

void release_read(BodyRead* r) {
  reads_out().erase(r);
  g_object_unref(r->request);
  if (r->stream) g_object_unref(r->stream);
  g_object_unref(r->cancel);
  delete r;
}

void read_more(BodyRead* r);

// Ends a read that failed. The answer goes through the invocation's
// responder, which is what answers the request exactly once: finishing the
// request here as well would finish it twice when the responder goes.
void abandon_read(BodyRead* r, std::string message) {
  r->inv.responder->reject(std::move(message));
  release_read(r);
}

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* r = static_cast<BodyRead*>(data);
  GError* error = nullptr;
  GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (r->orphan) {
    if (chunk) g_bytes_unref(chunk);
    g_clear_error(&error);
    release_read(r);
    return;
  }
  if (!chunk) {
    std::string why = error ? error->message : "unreadable";
    g_clear_error(&error);
    abandon_read(r, "cannot read the request: " + why);
    return;
  }
  const size_t n = g_bytes_get_size(chunk);
  if (n == 0) {
    g_bytes_unref(chunk);
    r->done(r);
    return;
  }
  if (r->data.size() + n > r->max_body) {
    g_bytes_unref(chunk);
    abandon_read(r, "The request is too large");
    return;
  }
  r->data.append(static_cast<const char*>(g_bytes_get_data(chunk, nullptr)), n);
  g_bytes_unref(chunk);
  read_more(r);
}

void read_more(BodyRead* r) {
  g_input_stream_read_bytes_async(r->stream, 64 * 1024, G_PRIORITY_DEFAULT, r->cancel, &on_read, r);
}

}  // namespace

// ---- Construction ------------------------------------------------------------------

GtkShell::GtkShell(GtkShellOptions options) : options_(std::move(options)) {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", options_.data_dir.empty() ? nullptr : options_.data_dir.c_str(), "base-cache-directory",
      options_.cache_dir.empty() ? nullptr : options_.cache_dir.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Our pages are all local: no page cache or disk cache worth its memory.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_set_spell_checking_enabled(context_, FALSE);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  for (const char* scheme : {"app", "ipc"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(context_, "app", &GtkShell::app_scheme_cb, this, nullptr);
  webkit_web_context_register_uri_scheme(context_, "ipc", &GtkShell::ipc_scheme_cb, this, nullptr);
}

GtkShell::~GtkShell() {
  // A request whose body is still being read is answered now; its read's
  // callback comes after the shell is gone and must find nothing of it.
  std::vector<BodyRead*> mine;
  for (BodyRead* r : reads_out())
    if (r->shell == this) mine.push_back(r);
  for (BodyRead* r : mine) {
    reads_out().erase(r);
    r->orphan = true;
    static_cast<IpcResponder*>(r->inv.responder.get())->finish_now("the application is closing");
    r->inv = Invocation{};
    g_cancellable_cancel(r->cancel);
  }
  // Nothing queued may run on a shell that is gone.
  {
    std::lock_guard lk(main_mu_);
    if (main_source_) g_source_remove(main_source_);
    main_source_ = 0;
    main_queue_.clear();
  }
  {
    std::lock_guard lk(events_mu_);
    if (events_source_) g_source_remove(events_source_);
    events_source_ = 0;
    events_.clear();
  }
  tray_.reset();
  std::vector<GtkWidget*> left;
  {
    std::lock_guard lk(windows_mu_);
    for (auto& w : windows_) left.push_back(w->window);
  }
  for (GtkWidget* w : left) gtk_widget_destroy(w);
  if (context_) g_object_unref(context_);
  if (loop_) g_main_loop_unref(loop_);
}

// ---- The main thread ---------------------------------------------------------------

void GtkShell::post_main(std::function<void()> work) {
  std::lock_guard lk(main_mu_);
  main_queue_.push_back(std::move(work));
  if (main_source_) return;
  // An idle source of the default context, never g_main_context_invoke: that
  // runs the work on the calling thread while the loop is not running yet.
  main_source_ = g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer self) -> gboolean {
        static_cast<GtkShell*>(self)->drain_main_queue();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void GtkShell::drain_main_queue() {
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lk(main_mu_);
      if (main_queue_.empty()) {
        main_source_ = 0;
        return;
      }
      work = std::move(main_queue_.front());
      main_queue_.pop_front();
    }
    work();
  }
}

void GtkShell::exit(int code) {
  {
    std::lock_guard lk(exit_mu_);
    if (!exit_code_) exit_code_ = code;
  }
  post_main([this] {
    if (loop_) g_main_loop_quit(loop_);
  });
}

std::optional<int> GtkShell::exit_code() const {
  std::lock_guard lk(exit_mu_);
  return exit_code_;
}

Status GtkShell::start(ShellHooks hooks) {
  hooks_ = std::move(hooks);
  for (const WindowConfig& w : hooks_.windows) MT5_TRY(create_window(w));
  if (hooks_.setup) MT5_TRY(hooks_.setup());
  return ok_status();
}

Result<int> GtkShell::run(ShellHooks hooks) {
  MT5_TRY(start(std::move(hooks)));
  if (auto code = exit_code()) return *code;
  loop_ = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop_);
  return exit_code().value_or(0);
}

// ---- Events ------------------------------------------------------------------------

Status GtkShell::emit(std::string_view event, std::string payload_json) {
  return queue_event(QueuedEvent{std::string(event), std::move(payload_json), std::nullopt});
}

Status GtkShell::emit_to(int64_t listener, std::string_view event, std::string payload_json) {
  return queue_event(QueuedEvent{std::string(event), std::move(payload_json), listener});
}

Status GtkShell::queue_event(QueuedEvent e) {
  std::lock_guard lk(events_mu_);
  events_.push_back(std::move(e));
  if (events_source_) return ok_status();
  // An event after a quiet spell goes out at once; events that follow a
  // delivery closely wait for the rest of the interval and go out together,
  // one script per window, so that many windows at a high tick rate cost a
  // bounded number of script calls.
  size_t windows = 0;
  {
    std::lock_guard wl(windows_mu_);
    windows = windows_.size();
  }
  const int64_t interval = std::min(kMaxDeliveryIntervalUs, int64_t(windows) * options_.delivery_interval_per_window_us);
  const int64_t wait_us = last_delivery_us_ + interval - g_get_monotonic_time();
  auto drain = +[](gpointer self) -> gboolean {
    static_cast<GtkShell*>(self)->drain_events();
    return G_SOURCE_REMOVE;
  };
  if (wait_us <= 0) events_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, drain, this, nullptr);
  else events_source_ = g_timeout_add_full(G_PRIORITY_DEFAULT, guint((wait_us + 999) / 1000), drain, this, nullptr);
  return ok_status();
}

void GtkShell::drain_events() {
  std::vector<QueuedEvent> batch;
  {
    std::lock_guard lk(events_mu_);
    batch.swap(events_);
    events_source_ = 0;
    last_delivery_us_ = g_get_monotonic_time();
  }
  // Who listens, per event name, looked up once per batch.
  std::map<std::string, std::vector<EventListeners::Target>, std::less<>> targets;
  for (const auto& e : batch)
    if (!targets.contains(e.event)) targets.emplace(e.event, listeners_.targets(e.event));

  std::map<std::string, std::pair<std::string, size_t>> scripts;  // label -> script, events in it
  auto flush = [this](const std::string& label, std::string& script) {
    Window* w = find(label);
    if (w) {
      script += "})();";
      webkit_web_view_evaluate_javascript(w->view, script.data(), gssize(script.size()), nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
    }
    script.clear();
  };
  for (const auto& [event, payload, listener] : batch) {
    for (const auto& t : targets.find(event)->second) {
      if (listener && t.id != *listener) continue;
      auto& [script, count] = scripts[t.window];
      if (script.empty()) script = "(()=>{const i=window.__VANTORIX_IPC__;if(!i)return;const d=i.deliver;";
      append_delivery(script, t.handler, event, t.id, payload);
      if (++count % kMaxEventsPerScript == 0) flush(t.window, script);
    }
  }
  for (auto& [label, entry] : scripts)
    if (!entry.first.empty()) flush(label, entry.first);
}

// ---- Windows -----------------------------------------------------------------------

GtkShell::Window* GtkShell::find(std::string_view label) const {
  std::lock_guard lk(windows_mu_);
  for (const auto& w : windows_)
    if (w->label == label) return w.get();
  return nullptr;
}

GtkShell::Window* GtkShell::find(WebKitWebView* view) const {
  std::lock_guard lk(windows_mu_);
  for (const auto& w : windows_)
    if (w->view == view) return w.get();
  return nullptr;
}

bool GtkShell::has_window(std::string_view label) const { return find(label) != nullptr; }

std::vector<std::string> GtkShell::window_labels() const {
  std::lock_guard lk(windows_mu_);
  std::vector<std::string> out;
  for (const auto& w : windows_) out.push_back(w->label);
  return out;
}

GtkWindow* GtkShell::gtk_window(std::string_view label) const {
  Window* w = find(label);
  return w ? GTK_WINDOW(w->window) : nullptr;
}

WebKitWebView* GtkShell::web_view(std::string_view label) const {
  Window* w = find(label);
  return w ? w->view : nullptr;
}

bool GtkShell::own_page(WebKitWebView* view) const {
  const char* uri = webkit_web_view_get_uri(view);
  return uri && is_app_uri(uri);
}

namespace {

// An address for the desktop's browser: https, with a host.
bool is_web_address(const char* uri) {
  GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
  if (!parsed) return false;
  const char* host = g_uri_get_host(parsed);
  const bool web = g_ascii_strcasecmp(g_uri_get_scheme(parsed), "https") == 0 && host && *host;
  g_uri_unref(parsed);
  return web;
}

// The address a navigation goes to. Taken as a copy: the engine makes the
// text anew on each read and frees the one it gave before.
std::string target_of(WebKitNavigationAction* action) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  return uri ? uri : "";
}

// A page never gets a window of its own making. A web page the user's own
// click opens in a new window (a link to a provider's key page, say) goes to
// the desktop's browser instead; page script alone opens nothing. True when
// the page went to the browser.
bool open_in_browser(Shell* shell, WebKitNavigationAction* action, const std::string& uri) {
  if (!webkit_navigation_action_is_user_gesture(action) || !is_web_address(uri.c_str())) return false;
  if (auto opened = shell->open_with_desktop(uri))
    log::info(log::kDesktop, "opened {} with the desktop's opener", uri);
  else
    log::warn(log::kDesktop, "cannot open {} with the desktop's opener: {}", uri, opened.error());
  return true;
}

void log_refused(std::string_view what, const std::string& uri) {
  log::info(log::kDesktop, "refused {} to {}", what, uri.empty() ? "(no address)" : uri);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer shell) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = target_of(action);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) return FALSE;
  // A link with a target of its own (a new window) comes here; the view
  // itself never leaves the application's pages.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) log_refused("a navigation", uri);
  else if (!open_in_browser(static_cast<Shell*>(shell), action, uri)) log_refused("a new window", uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The page's window.open comes here, whether a click started it or not.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer shell) {
  const std::string uri = target_of(action);
  if (!open_in_browser(static_cast<Shell*>(shell), action, uri)) log_refused("a new window", uri);
  return nullptr;
}

// Nor does a page get a permission.
gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// Loads `address` into the view from the main loop's next idle turn, unless
// the view is gone by then.
void load_when_idle(WebKitWebView* view, std::string address) {
  struct Pending {
    GWeakRef view;
    std::string address;
  };
  auto* pending = new Pending{};
  g_weak_ref_init(&pending->view, view);
  pending->address = std::move(address);
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      +[](gpointer data) -> gboolean {
        auto* p = static_cast<Pending*>(data);
        if (auto* v = static_cast<WebKitWebView*>(g_weak_ref_get(&p->view))) {
          webkit_web_view_load_uri(v, p->address.c_str());
          g_object_unref(v);
        }
        return G_SOURCE_REMOVE;
      },
      pending,
      +[](gpointer data) {
        auto* p = static_cast<Pending*>(data);
        g_weak_ref_clear(&p->view);
        delete p;
      });
}

}  // namespace

Status GtkShell::create_window(const WindowConfig& config) {
  if (find(config.label)) return err(fmt::format("a window labelled {} already exists", config.label));

  auto w = std::make_unique<Window>();
  w->shell = this;
  w->reload_backoff = ReloadBackoff(options_.reload_backoff);
  w->label = config.label;
  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(w->window);
  gtk_window_set_title(win, config.title.c_str());
  gtk_window_set_default_size(win, int(std::lround(config.width)), int(std::lround(config.height)));
  if (config.min_width || config.min_height) {
    GdkGeometry geometry{};
    geometry.min_width = int(std::lround(config.min_width.value_or(1)));
    geometry.min_height = int(std::lround(config.min_height.value_or(1)));
    gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(page_script(config.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // The clipboard is the user's: page script reaches it only inside a click
  // or key press of theirs (the engine's own rule), never on its own.
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
      WebKitFeature* f = webkit_feature_list_get(features, i);
      if (std::string_view(webkit_feature_get_identifier(f)) == "RequestIdleCallback")
        webkit_settings_set_feature_enabled(settings, f, TRUE);
    }
    webkit_feature_list_unref(features);
  }

  // Every window's page runs in one web process: a process of its own per
  // window would cost each window the engine's whole footprint again. Each
  // page keeps its own document and scripts; a crash of the process takes
  // them all down, and each loads again (below). A view made related to the
  // first window's shares its process and takes its context from it.
  WebKitWebView* related = nullptr;
  {
    std::lock_guard lk(windows_mu_);
    if (!windows_.empty()) related = windows_.front()->view;
  }
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, related ? "related-view" : "web-context",
                                         related ? static_cast<gpointer>(related) : static_cast<gpointer>(context_),
                                         "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), static_cast<Shell*>(this));
  g_signal_connect(w->view, "create", G_CALLBACK(on_create), static_cast<Shell*>(this));
  g_signal_connect(w->view, "permission-request", G_CALLBACK(on_permission), nullptr);
  g_signal_connect(w->view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
                     auto* win = static_cast<Window*>(data);
                     win->shell->page_stopped(win, reason);
                   }),
                   w.get());
  // A new document in the view (a reload, say) drops the page that made the
  // window's listeners; the new page numbers its handlers from 1 again, so
  // those listeners would deliver every event to its handlers a second time.
  g_signal_connect(w->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     auto* win = static_cast<Window*>(data);
                     win->shell->listeners_.forget_window(win->label);
                   }),
                   w.get());

  g_signal_connect(w->window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* win = static_cast<Window*>(data);
                     return win->shell->on_delete(win);
                   }),
                   w.get());
  g_signal_connect(w->window, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* win = static_cast<Window*>(data);
                     win->shell->on_focus(win, true);
                     return FALSE;
                   }),
                   w.get());
  g_signal_connect(w->window, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* win = static_cast<Window*>(data);
                     win->shell->on_focus(win, false);
                     return FALSE;
                   }),
                   w.get());
  g_signal_connect(w->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* win = static_cast<Window*>(data);
                     win->shell->window_closed(win);
                   }),
                   w.get());

  std::string url = config.url;
  while (!url.empty() && url.front() == '/') url.erase(url.begin());
  const std::string uri = fmt::format("{}/{}", kAppOrigin, url);
  w->address = uri;

  Window* made = w.get();
  {
    std::lock_guard lk(windows_mu_);
    windows_.push_back(std::move(w));
  }
  gtk_widget_show(GTK_WIDGET(made->view));
  // The view goes into its window only once its load has started: a view
  // that loads while already inside a toplevel reaches its page's first
  // frame several milliseconds later (measured at start, where the main
  // window's first load launches the pages' process).
  webkit_web_view_load_uri(made->view, uri.c_str());
  gtk_container_add(GTK_CONTAINER(made->window), GTK_WIDGET(made->view));
  if (config.visible) {
    gtk_window_set_focus_on_map(win, config.focus);
    gtk_widget_show(made->window);
    if (config.focus) gtk_window_present(win);
  }
  return ok_status();
}

namespace {

std::string describe_wait(std::chrono::milliseconds wait) {
  return wait.count() % 1000 == 0 ? fmt::format("{} s", wait.count() / 1000) : fmt::format("{} ms", wait.count());
}

WebKitBackForwardListItem* current_item(WebKitWebView* view) {
  return webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view));
}

// False for a view still on its first load: it has no page to reload and
// loads its address instead.
bool has_page(WebKitWebView* view) { return current_item(view) != nullptr; }

// The page a view was on (its address while still on its first load).
std::string page_of(WebKitWebView* view, const std::string& address) {
  WebKitBackForwardListItem* item = current_item(view);
  const char* uri = item ? webkit_back_forward_list_item_get_uri(item) : nullptr;
  return uri && *uri ? uri : address;
}

}  // namespace

// Every window's page runs in the one process: each of them gets this
// signal and loads again, in a process of its own from then on (windows
// opened later share the main one's). A page that stops again soon after it
// was loaded (one that cannot start, say) waits before each further load,
// longer each time, and the log says so once instead of a line per attempt.
void GtkShell::page_stopped(Window* w, WebKitWebProcessTerminationReason reason) {
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                   ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory"
                                                                         : "ended";
  listeners_.forget_window(w->label);
  if (w->reload_source) {
    // Already waiting to load again: that load is the one to make.
    log::debug(log::kDesktop, "the page of window {} stopped ({}) while waiting to load again", w->label, why);
    return;
  }
  const std::chrono::milliseconds wait = w->reload_backoff.stopped(ReloadBackoff::Clock::now());
  if (options_.on_reload_wait) options_.on_reload_wait(w->label, wait);
  const int in_a_row = w->reload_backoff.stops_in_a_row();
  if (wait.count() == 0) {
    log::error(log::kDesktop, "the page of window {} stopped ({}); loading it again", w->label, why);
    // A window still on its first load (opened just as the shared process
    // went down) loads its address once every page of the process has been
    // told (loading it sooner leaves the pages told after it blank).
    if (has_page(w->view)) webkit_web_view_reload(w->view);
    else load_when_idle(w->view, w->address);
    return;
  }
  if (in_a_row == 2)
    log::error(log::kDesktop,
               "the page of window {} stopped again ({}) soon after it was loaded; loading it again in {}, and "
               "waiting twice as long after each further stop that soon, up to {}",
               w->label, why, describe_wait(wait), describe_wait(w->reload_backoff.limits().longest_wait));
  else
    log::debug(log::kDesktop, "the page of window {} stopped again ({}), {} times in a row; loading it again in {}",
               w->label, why, in_a_row, describe_wait(wait));
  w->reload_source = g_timeout_add_full(
      G_PRIORITY_DEFAULT, guint(wait.count()),
      +[](gpointer data) -> gboolean {
        auto* win = static_cast<Window*>(data);
        win->reload_source = 0;
        // Loaded by its address, not reloaded: a window opened during the
        // wait takes this view's process, which the engine starts again for
        // it on a blank page, and a reload there would leave that page blank.
        webkit_web_view_load_uri(win->view, page_of(win->view, win->address).c_str());
        return G_SOURCE_REMOVE;
      },
      w, nullptr);
}

bool GtkShell::on_delete(Window* w) {
  WindowEvent event(WindowEvent::Kind::CloseRequested, w->label);
  if (hooks_.on_window_event) hooks_.on_window_event(event);
  return event.close_prevented();  // TRUE keeps the window
}

void GtkShell::on_focus(Window* w, bool in) {
  WindowEvent event(in ? WindowEvent::Kind::Focused : WindowEvent::Kind::Unfocused, w->label);
  if (hooks_.on_window_event) hooks_.on_window_event(event);
}

void GtkShell::window_closed(Window* w) {
  const std::string label = w->label;
  listeners_.forget_window(label);
  std::unique_ptr<Window> gone;
  {
    std::lock_guard lk(windows_mu_);
    auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& p) { return p.get() == w; });
    if (it == windows_.end()) return;
    gone = std::move(*it);
    windows_.erase(it);
  }
}

Status GtkShell::show_window(std::string_view label) {
  Window* w = find(label);
  if (!w) return no_window(label);
  gtk_widget_show(w->window);
  return ok_status();
}

Status GtkShell::hide_window(std::string_view label) {
  Window* w = find(label);
  if (!w) return no_window(label);
  gtk_widget_hide(w->window);
  return ok_status();
}

Status GtkShell::unminimize_window(std::string_view label) {
  Window* w = find(label);
  if (!w) return no_window(label);
  gtk_window_deiconify(GTK_WINDOW(w->window));
  return ok_status();
}

Status GtkShell::minimize_window(std::string_view label) {
  Window* w = find(label);
  if (!w) return no_window(label);
  gtk_window_iconify(GTK_WINDOW(w->window));
  return ok_status();
}

Status GtkShell::focus_window(std::string_view label) {
  Window* w = find(label);
  if (!w) return no_window(label);
  if (!gtk_widget_get_visible(w->window)) return err(fmt::format("window {} is not on screen", label));
  gtk_window_present(GTK_WINDOW(w->window));
  return ok_status();
}

Status GtkShell::set_window_title(std::string_view label, std::string_view title) {
  Window* w = find(label);
  if (!w) return no_window(label);
  gtk_window_set_title(GTK_WINDOW(w->window), std::string(title).c_str());
  return ok_status();
}

// ---- Tray, notifications, opener -------------------------------------------------

Status GtkShell::register_tray(TrayConfig config) {
  if (tray_) return err(fmt::format("a tray with id {} already exists", config.id));
  MT5_TRY_ASSIGN(tray_, SniTray::create(std::move(config), options_.app_name, options_.bus));
  return ok_status();
}

bool GtkShell::has_tray_host() const { return tray_ && tray_->has_host(); }

Status GtkShell::notify(std::string_view title, std::string_view body) {
  return show_notification(options_.app_name, title, body);
}

Status GtkShell::open_with_desktop(std::string_view argument) { return open_with_desktop_opener(argument); }

// ---- The two schemes ---------------------------------------------------------------

void GtkShell::app_scheme_cb(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkShell*>(self)->serve_app(request);
}

void GtkShell::ipc_scheme_cb(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkShell*>(self)->serve_ipc(request);
}

void GtkShell::serve_app(WebKitURISchemeRequest* request) {
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!is_app_uri(uri)) {
    finish(request, SchemeResponse{404, {{"Content-Type", "text/plain"}}, "not found"});
    return;
  }
  if (method && std::string_view(method) != "GET" && std::string_view(method) != "HEAD") {
    finish(request, SchemeResponse{405, {{"Content-Type", "text/plain"}}, "method not allowed"});
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  SchemeResponse r = hooks_.serve ? hooks_.serve(path ? path : "")
                                  : SchemeResponse{404, {{"Content-Type", "text/plain"}}, "not found"};
  finish(request, std::move(r));
}

void GtkShell::serve_ipc(WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  Window* w = view ? find(view) : nullptr;
  // Calls are taken from our own windows showing our own pages, nothing else.
  if (!w || !own_page(view)) {
    finish(request, ipc_failure(403, "Calls are taken only from the application's own pages"));
    return;
  }
  SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = in ? soup_message_headers_get_one(in, "Origin") : nullptr;
  if (!origin || std::string_view(origin) != kAppOrigin) {
    finish(request, ipc_failure(403, "Calls are taken only from the application's own pages"));
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!method || std::string_view(method) != "POST") {
    finish(request, ipc_failure(405, "Commands are sent with POST"));
    return;
  }
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri.starts_with(kIpcOrigin) || uri.size() <= kIpcOrigin.size() + 1 || uri[kIpcOrigin.size()] != '/') {
    finish(request, ipc_failure(404, "No command named"));
    return;
  }
  std::string encoded(uri.substr(kIpcOrigin.size() + 1));
  if (auto cut = encoded.find_first_of("?#"); cut != std::string::npos) encoded.resize(cut);
  gchar* decoded = g_uri_unescape_string(encoded.c_str(), nullptr);
  if (!decoded) {
    finish(request, ipc_failure(400, "The command name is not valid percent-encoded text"));
    return;
  }
  Invocation inv;
  inv.command = decoded;
  g_free(decoded);
  inv.window = w->label;

  bool json_body = true;
  if (in) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, in);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&it, &name, &value)) inv.headers[lower(name)] = value;
    auto type = inv.headers.find("content-type");
    json_body = type == inv.headers.end() || type->second.starts_with("application/json");
  }
  inv.responder = std::make_shared<IpcResponder>(this, request);

  auto* read = new BodyRead{this, std::move(inv), WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), nullptr,
                            json_body, options_.max_request_body, {}, {}};
  read->done = [](BodyRead* r) {
    Invocation inv = std::move(r->inv);
    std::string data = std::move(r->data);
    const bool json_body = r->json_body;
    GtkShell* shell = r->shell;
    release_read(r);
    if (json_body) {
      auto args = data.empty() ? Result<json::Value>(json::Value::object()) : json::parse(data);
      if (!args) {
        inv.responder->reject(fmt::format("invalid JSON for command {}: {}", inv.command, args.error()));
        return;
      }
      inv.body = json::sorted_map_form(*args);
    } else {
      inv.body = mt5_bridge_core::RawPayload{std::move(data)};
    }
    shell->dispatch(std::move(inv));
  };
  read->stream = webkit_uri_scheme_request_get_http_body(request);
  if (!read->stream) read->stream = g_memory_input_stream_new();
  reads_out().insert(read);
  read_more(read);
}

void GtkShell::dispatch(Invocation inv) {
  if (handle_plugin_invocation(*this, hooks_, listeners_, inv)) return;
  if (hooks_.invoke && hooks_.invoke(inv)) return;
  inv.responder->reject(command_not_found(inv.command));
}

}  // namespace vantorix_desktop::gtk
