/*
 * Gives the shell's tests a desktop to act on: main-loop pumping, page scripts, made-up mouse and
 * key events, a recording `xdg-open` and small D-Bus services. The test's thread runs the default
 * main context, so the waiting helpers keep turning that loop instead of blocking it. The service
 * stubs answer from a `BusThread` with its own context and connection, and so can reply even while
 * the test's thread sits in a synchronous call. What they record is shared between the two threads
 * under each stub's mutex, and tests read copies of it.
 */
#include "session.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

namespace vantorix_desktop::gtk::testing {

namespace json = mt5_bridge_core::json;
using mt5_bridge_core::err;
using mt5_bridge_core::Result;

// Tests the condition before the clock, so one that already holds succeeds without a turn of the
// loop. The limit is only looked at between turns, so a slow callback can overrun it.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // Does not block in the loop: the condition may depend on another thread or on a file, neither
    // of which would wake it. The 1 ms sleep keeps an idle wait from spinning.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

void pump_for(std::chrono::milliseconds span) {
  // A condition that never holds makes the wait last the whole span; the false result is expected.
  pump_until([] { return false; }, span);
}

// Runs `body` as the body of an async function, so it needs a `return` to give a value and may use
// `await`. The result is JSON text: `return 1 + 1` gives 2, while `return "a"` gives "a" with its
// quotes.
Result<std::string> page_eval(WebKitWebView* view, const std::string& body, std::chrono::milliseconds limit) {
  struct Out {
    bool done = false;
    std::optional<std::string> value;
    std::string error;
  } out;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), gssize(body.size()), nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer data) {
        auto* o = static_cast<Out*>(data);
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (!v) {
          o->error = error ? error->message : "no value";
          g_clear_error(&error);
        } else {
          // `undefined` has no JSON form, so it is reported as null and the text can still be
          // parsed.
          char* text = jsc_value_is_undefined(v) ? nullptr : jsc_value_to_json(v, 0);
          o->value = text ? text : "null";
          g_free(text);
          g_object_unref(v);
        }
        o->done = true;
      },
      &out);
  if (!pump_until([&] { return out.done; }, limit)) return err("the page did not answer in time");
  if (!out.value) return err(out.error);
  return *out.value;
}

// Passes an error from the page on as it is; otherwise the JSON text is parsed into a value.
Result<json::Value> page_value(WebKitWebView* view, const std::string& body) {
  auto text = page_eval(view, body);
  if (!text) return std::move(text).take_error();
  return json::parse(*text);
}

// Calls asynchronously and pumps meanwhile, so that an object exported on this same thread, such
// as the tray, can answer; a synchronous call would block the loop it needs. The caller owns the
// returned variant and must unref it.
Result<GVariant*> bus_call(GDBusConnection* bus, const char* dest, const char* path, const char* iface,
                           const char* method, GVariant* params) {
  struct Out {
    bool done = false;
    GVariant* reply = nullptr;
    std::string error;
  } out;
  g_dbus_connection_call(
      bus, dest, path, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer data) {
        auto* o = static_cast<Out*>(data);
        GError* error = nullptr;
        o->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
        if (!o->reply) {
          o->error = error->message;
          g_error_free(error);
        }
        o->done = true;
      },
      &out);
  if (!pump_until([&] { return out.done; })) return err("no answer on the bus");
  if (!out.reply) return err(out.error);
  return out.reply;
}

// ---- The user's hand ---------------------------------------------------------------

namespace {

guint32 event_time() {
  // Strictly increasing, as the display's own times are.
  static guint32 last = 0;
  // Microseconds become milliseconds, and two calls within one millisecond still differ: at 5000
  // they give 5000 and then 5001.
  return last = std::max(last + 1, guint32(g_get_monotonic_time() / 1000));
}

// Takes over the event and frees it, together with the window reference it carries. It goes
// straight into GTK, so the real pointer and keyboard are not involved.
void deliver(GdkEvent* event, GdkDevice* device) {
  gdk_event_set_device(event, device);
  gtk_main_do_event(event);
  gdk_event_free(event);
}

}  // namespace

// The view must be realized, because the events name its GdkWindow; `x` and `y` are relative to
// that window.
void click(WebKitWebView* view, double x, double y, guint button) {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
  // The pointer moves there first, so that the page sees it over the target before the button goes
  // down.
  GdkEvent* move = gdk_event_new(GDK_MOTION_NOTIFY);
  move->motion.window = GDK_WINDOW(g_object_ref(window));
  move->motion.send_event = TRUE;
  move->motion.time = event_time();
  move->motion.x = x;
  move->motion.y = y;
  deliver(move, pointer);
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* e = gdk_event_new(type);
    e->button.window = GDK_WINDOW(g_object_ref(window));
    e->button.send_event = TRUE;
    e->button.time = event_time();
    e->button.x = x;
    e->button.y = y;
    e->button.button = button;
    // An event's state describes the moment before it: a release still shows its button held, a
    // press shows none.
    if (type == GDK_BUTTON_RELEASE) e->button.state = button == 3 ? GDK_BUTTON3_MASK : GDK_BUTTON1_MASK;
    deliver(e, pointer);
  }
}

void press_key(WebKitWebView* view, guint keyval, GdkModifierType modifiers) {
  // The key events are sent to the toplevel's window, and GTK passes them on to the focused
  // widget, so the view needs the focus first.
  gtk_widget_grab_focus(GTK_WIDGET(view));
  GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(GTK_WIDGET(view)));
  GdkDisplay* display = gdk_window_get_display(window);
  GdkKeymapKey* keys = nullptr;
  gint found = 0;
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &found);
  // Uses the first key that produces `keyval`, or 0 when the layout has none; `keys` then stays
  // null, which `g_free` accepts.
  const guint16 code = found ? guint16(keys[0].keycode) : 0;
  g_free(keys);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* e = gdk_event_new(type);
    e->key.window = GDK_WINDOW(g_object_ref(window));
    e->key.send_event = TRUE;
    e->key.time = event_time();
    // Both events carry the modifiers as state only; no press of Ctrl or Shift itself is sent.
    e->key.state = modifiers;
    e->key.keyval = keyval;
    e->key.hardware_keycode = code;
    deliver(e, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
  }
}

// ---- The opener ------------------------------------------------------------------

OpenerStub::OpenerStub() {
  // The counter with the process id gives each stub its own folder, so neither a second stub nor a
  // parallel run mixes in its calls.
  static int made = 0;
  dir_ = std::filesystem::path(g_get_tmp_dir()) / fmt::format("vantorix-opener-{}-{}", getpid(), ++made);
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_ / "bin");
  std::filesystem::create_directories(dir_ / "calls");
  const std::string out = (dir_ / "calls").string() + "/$$";
  // Written whole, then renamed: a start is seen complete or not at all.
  std::ofstream(dir_ / "bin" / "xdg-open") << "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \""
                                           << out << ".tmp\"\nmv \"" << out << ".tmp\" \"" << out << "\"\n";
  // The temporary stream above has closed the script by now, so it is complete before it becomes
  // executable.
  std::filesystem::permissions(dir_ / "bin" / "xdg-open", std::filesystem::perms::owner_all);
  path_ = g_getenv("PATH") ? g_getenv("PATH") : "";
  // Put in front so that this `xdg-open` is found first; the rest of PATH stays because the script
  // needs `mv`.
  g_setenv("PATH", ((dir_ / "bin").string() + ":" + path_).c_str(), TRUE);
}

OpenerStub::~OpenerStub() {
  g_setenv("PATH", path_.c_str(), TRUE);
  // The overload with an error code does not throw, as a destructor must not.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

// One entry for each finished start, in whatever order the folder lists them, which need not be
// the order of the starts.
std::vector<std::vector<std::string>> OpenerStub::calls() const {
  std::vector<std::vector<std::string>> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "calls")) {
    if (entry.path().extension() == ".tmp") continue;
    std::ifstream in(entry.path());
    size_t count = 0;
    in >> count;
    // Skips the newline after the count; without this the first `getline` would return an empty
    // argument and the last one would be lost. Each argument is read as a single line.
    in.ignore(1);
    std::vector<std::string> args(count);
    for (auto& a : args) std::getline(in, a);
    out.push_back(std::move(args));
  }
  return out;
}

// Counts this process's direct children named `xdg-open`, in whatever state. An ended child stays
// in /proc until it is waited for, so 0 means that each one was reaped.
int opener_children() {
  int children = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    // Only the all-digit names in /proc are processes.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name stands in parentheses and may itself contain spaces or a parenthesis, hence the
    // first '(' and the last ')'. From `4242 (xdg-open) Z 4100` the scan below reads state Z and
    // parent 4100. A process that ends meanwhile leaves an empty text and is skipped.
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    char state = 0;
    long ppid = 0;
    if (stat.substr(open + 1, close - open - 1) == "xdg-open" &&
        std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == getpid())
      ++children;
  }
  return children;
}

// ---- BusThread ---------------------------------------------------------------------

BusThread::BusThread() {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  std::mutex mu;
  std::condition_variable cv;
  bool ready = false;
  thread_ = std::thread([&] {
    // Objects registered from this thread later get their calls on its default context, so it is
    // set before anything else.
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address) {
      // A private connection, not the shared one `g_bus_get_sync` returns: the stubs are then
      // separate clients of the bus, and closing this one leaves the process's own connection
      // alone.
      bus_ = g_dbus_connection_new_for_address_sync(
          address,
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
    }
    // Without a connection `bus_` stays null, but the loop still runs, so the destructor has a
    // thread to stop and join.
    if (error) {
      std::fprintf(stderr, "test bus connection: %s\n", error->message);
      g_error_free(error);
    }
    {
      // Told under the lock: the waiter, once it sees `ready`, returns and
      // takes `mu` and `cv` (on its stack) with it.
      std::lock_guard lk(mu);
      ready = true;
      cv.notify_all();
    }
    g_main_loop_run(loop_);
    if (bus_) {
      // Closing makes the bus release the names this connection owned; the stubs do not give them
      // up themselves.
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
      bus_ = nullptr;
    }
    g_main_context_pop_thread_default(context_);
  });
  std::unique_lock lk(mu);
  cv.wait(lk, [&] { return ready; });
}

BusThread::~BusThread() {
  g_main_loop_quit(loop_);
  // The thread uses the loop and the context until it ends, so they are released only after the
  // join.
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

// Returns only once `work` has finished, so `work` may capture the caller's locals by reference.
// It must not be called from the bus thread, which would then wait for itself.
void BusThread::run(const std::function<void()>& work) {
  struct Job {
    const std::function<void()>* work;
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  } job{&work, {}, {}, false};
  // A source on the thread's own context: g_main_context_invoke would run
  // the work right here whenever it can take the context.
  GSource* source = g_idle_source_new();
  g_source_set_callback(
      source,
      +[](gpointer data) -> gboolean {
        auto* j = static_cast<Job*>(data);
        (*j->work)();
        // Notified under the lock, because `job` lies on the waiting caller's stack and goes away
        // as soon as the caller sees `done`.
        std::lock_guard lk(j->mu);
        j->done = true;
        j->cv.notify_all();
        return G_SOURCE_REMOVE;
      },
      &job, nullptr);
  g_source_attach(source, context_);
  // The context keeps its own reference until the source has run once and removed itself.
  g_source_unref(source);
  std::unique_lock lk(job.mu);
  job.cv.wait(lk, [&] { return job.done; });
}

namespace {

void request_name(GDBusConnection* bus, const char* name) {
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                            nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (r) g_variant_unref(r);
  if (error) {
    // Recorded as a failure of the running test, but execution goes on, since this runs in a job
    // on the bus thread.
    ADD_FAILURE() << "cannot own " << name << ": " << error->message;
    g_error_free(error);
  }
}

// Method calls are delivered on the context that is the thread's default at this moment, so the
// stubs call it from inside `BusThread::run`.
unsigned register_object(GDBusConnection* bus, const char* xml, const char* path, const GDBusInterfaceVTable* vtable,
                         gpointer self) {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
  const unsigned id = g_dbus_connection_register_object(bus, path, node->interfaces[0], vtable, self, nullptr, nullptr);
  g_dbus_node_info_unref(node);
  return id;
}

constexpr const char* kWatcherXml = R"(<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
  <signal name="StatusNotifierHostUnregistered"/>
 </interface>
</node>)";

constexpr const char* kNotificationsXml = R"(<node>
 <interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="Notify">
   <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
   <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
   <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetServerInformation">
   <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
  </method>
 </interface>
</node>)";

}  // namespace

// The handlers run on the bus thread while the test reads from its own, hence the lock around
// `items_` and `host_`.
struct WatcherCalls {
  static void method(GDBusConnection*, const char* sender, const char*, const char*, const char* name, GVariant* p,
                     GDBusMethodInvocation* inv, gpointer self) {
    auto* w = static_cast<WatcherStub*>(self);
    if (std::strcmp(name, "RegisterStatusNotifierItem") == 0) {
      const char* service = nullptr;
      g_variant_get(p, "(&s)", &service);
      std::lock_guard lk(w->mu_);
      // A service given as an object path is stored as its sender's bus name: both ":1.42" and
      // "/some/path" sent by ":1.42" are kept as ":1.42".
      w->items_.push_back(std::string(service[0] == '/' ? sender : service));
    }
    // Sent after the item is stored, so a client that has its reply can count on `items()` listing
    // it.
    g_dbus_method_invocation_return_value(inv, nullptr);
  }
  static GVariant* property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                            gpointer self) {
    auto* w = static_cast<WatcherStub*>(self);
    std::lock_guard lk(w->mu_);
    if (std::strcmp(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(w->host_);
    if (std::strcmp(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    // The list of items is the one declared property left at this point, so its name is not
    // compared.
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (const auto& i : w->items_) g_variant_builder_add(&b, "s", i.c_str());
    return g_variant_builder_end(&b);
  }
};

WatcherStub::WatcherStub(bool host) : host_(host) {
  thread_.run([this] {
    static const GDBusInterfaceVTable vtable = {&WatcherCalls::method, &WatcherCalls::property, nullptr, {}};
    // The object comes before the name: clients that watch for the name call as soon as it has an
    // owner.
    object_ = register_object(thread_.bus(), kWatcherXml, "/StatusNotifierWatcher", &vtable, this);
    request_name(thread_.bus(), "org.kde.StatusNotifierWatcher");
  });
}

WatcherStub::~WatcherStub() {
  // Runs on the handlers' own thread, so none of them is in the middle of using this stub when the
  // object goes.
  thread_.run([this] { g_dbus_connection_unregister_object(thread_.bus(), object_); });
}

std::vector<std::string> WatcherStub::items() const {
  std::lock_guard lk(mu_);
  return items_;
}

void WatcherStub::set_host(bool host) {
  {
    // The new value is set before the signal goes out, because the tray answers the signal by
    // reading the property and would otherwise get the old one. The lock ends before `run`: a
    // handler waiting for it on the bus thread would keep the job from ever starting.
    std::lock_guard lk(mu_);
    host_ = host;
  }
  thread_.run([this, host] {
    g_dbus_connection_emit_signal(thread_.bus(), nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  host ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr,
                                  nullptr);
  });
}

struct NotificationCalls {
  static void method(GDBusConnection*, const char*, const char*, const char*, const char* name, GVariant* p,
                     GDBusMethodInvocation* inv, gpointer self) {
    auto* n = static_cast<NotificationStub*>(self);
    if (std::strcmp(name, "GetCapabilities") == 0) {
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
      g_variant_builder_add(&b, "s", "body");
      // This capability decides what the client should send: with it the test expects `<b>` to
      // arrive escaped, without it as typed.
      if (n->markup_) g_variant_builder_add(&b, "s", "body-markup");
      g_dbus_method_invocation_return_value(inv, g_variant_new("(as)", &b));
    } else if (std::strcmp(name, "Notify") == 0) {
      const char *summary = nullptr, *body = nullptr;
      // Arguments 3 and 4, counted from 0, are the summary and the body; "&s" only borrows the
      // text from `p`.
      g_variant_get_child(p, 3, "&s", &summary);
      g_variant_get_child(p, 4, "&s", &body);
      std::lock_guard lk(n->mu_);
      n->shown_.push_back({summary, body});
      // The count serves as the notification's id, so the first one gets 1, the next 2.
      g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", guint32(n->shown_.size())));
    } else if (std::strcmp(name, "GetServerInformation") == 0) {
      g_dbus_method_invocation_return_value(inv, g_variant_new("(ssss)", "stub", "tests", "1", "1.2"));
    } else {
      g_dbus_method_invocation_return_value(inv, nullptr);
    }
  }
};

NotificationStub::NotificationStub(bool reads_markup) : markup_(reads_markup) {
  thread_.run([this] {
    // No property getter, as the interface declares no properties.
    static const GDBusInterfaceVTable vtable = {&NotificationCalls::method, nullptr, nullptr, {}};
    object_ = register_object(thread_.bus(), kNotificationsXml, "/org/freedesktop/Notifications", &vtable, this);
    request_name(thread_.bus(), "org.freedesktop.Notifications");
  });
}

NotificationStub::~NotificationStub() {
  thread_.run([this] { g_dbus_connection_unregister_object(thread_.bus(), object_); });
}

std::vector<NotificationStub::Shown> NotificationStub::shown() const {
  std::lock_guard lk(mu_);
  return shown_;
}

}  // namespace vantorix_desktop::gtk::testing
