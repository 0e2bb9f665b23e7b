// The desktop shell on a real (virtual) display: windows, pages served from
// app://localhost under their policy, commands from the page, events to it,
// refused navigation, and the main window's close with and without a tray.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "app/assets.hpp"
#include "app/capabilities.hpp"
#include "app/config.hpp"
#include "app/tray.hpp"
#include "mt5_bridge_core/base/log.hpp"
#include "session.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/sni_tray.hpp"

namespace vantorix_desktop {
const EmbeddedAssets& gtk_test_page();
}

namespace vantorix_desktop::gtk {
namespace {

namespace json = mt5_bridge_core::json;
namespace log = mt5_bridge_core::log;

// The chart window the tests open beside the main one.
const WindowConfig kChartWindow{"chart-1", "index.html#chart=EURUSD&tf=H1&id=chart-1", "Vantorix — EURUSD · H1",
                                1200, 760, 640, 360};
using namespace testing;

std::filesystem::path fresh_dir(const char* name) {
  std::filesystem::path dir = std::filesystem::path(g_get_tmp_dir()) / "vantorix-gtk-tests" / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

WindowConfig main_window() {
  WindowConfig w = app_config().main_window;
  return w;
}

// Commands the probe page calls, each showing one way an answer travels.
bool test_commands(Invocation& inv) {
  auto& r = inv.responder;
  if (inv.command == "echo") {
    r->resolve(Reply::json(std::get<json::Value>(inv.body)));
  } else if (inv.command == "window") {
    r->resolve(Reply::json(json::Value::from_string(inv.window)));
  } else if (inv.command == "raw") {
    const auto* raw = std::get_if<mt5_bridge_core::RawPayload>(&inv.body);
    if (!raw) {
      r->reject("Expected image bytes");
      return true;
    }
    uint32_t sum = 0;
    for (unsigned char c : raw->bytes) sum = sum * 31 + c;
    json::Writer w;
    w.begin_object().field("size", raw->bytes.size()).field("sum", sum);
    w.field("name", inv.headers.count("x-file-name") ? inv.headers.at("x-file-name") : std::string("(none)"));
    w.end_object();
    r->resolve(Reply::json_text(w.str()));
  } else if (inv.command == "bytes") {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(char(i));
    r->resolve(Reply::bytes(std::move(bytes)));
  } else if (inv.command == "fail") {
    r->reject("MT5 ZeziziVE is not connected");
  } else if (inv.command == "later") {
    std::thread([r] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      r->resolve(Reply::json_text("\"from a worker\""));
    }).detach();
  } else if (inv.command == "dropped") {
    // Taken over and never answered: the responder goes with the invocation.
  } else {
    return false;
  }
  return true;
}

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto authority = resolve_capability(app_capability(), plugin_manifests());
    ASSERT_TRUE(authority) << authority.error();
    authority_ = *authority;
  }

  void make_shell(const char* name, size_t max_request_body = GtkShellOptions{}.max_request_body) {
    make_shell(name, [&](GtkShellOptions& options) { options.max_request_body = max_request_body; });
  }

  void make_shell(const char* name, const std::function<void(GtkShellOptions&)>& adjust) {
    const auto dir = fresh_dir(name);
    GtkShellOptions options;
    options.data_dir = dir / "data";
    options.cache_dir = dir / "cache";
    adjust(options);
    shell_ = std::make_unique<GtkShell>(options);
  }

  // A shell with short waits before a page whose process stopped loads
  // again, recording each wait per window. Steady comes after minutes: no
  // page here stays up that long, so every stop after the first follows
  // closely.
  void make_shell_recording_waits(const char* name, std::chrono::milliseconds first,
                                  std::chrono::milliseconds longest) {
    make_shell(name, [&](GtkShellOptions& options) {
      options.reload_backoff = {first, longest, 10min};
      options.on_reload_wait = [this](std::string_view label, std::chrono::milliseconds wait) {
        waits_[std::string(label)].push_back(int(wait.count()));
      };
    });
  }

  // The probe page in the main window and in a chart window, both listening.
  bool start_with_chart() {
    ShellHooks hooks = probe_hooks();
    hooks.windows.push_back(kChartWindow);
    const auto started = shell_->start(std::move(hooks));
    EXPECT_TRUE(started) << started.error();
    return started && ready("main") && ready("chart-1");
  }

  // The window's page after it was loaded again: a new document whose probe
  // listens.
  bool loaded_again(std::string_view label) {
    WebKitWebView* view = shell_->web_view(label);
    const char* fresh = "return window.loadedBefore === undefined && window.probe && probe.eventId !== null";
    return view && pump_until([&] {
             auto v = page_eval(view, fresh, 2s);
             return v && *v == "true";
           });
  }

  // The probe page in the main window, with the shell's waits recorded,
  // after its page process was ended once and the page came back at once.
  bool main_page_back_after_a_stop(const char* name, std::chrono::milliseconds first,
                                   std::chrono::milliseconds longest) {
    make_shell_recording_waits(name, first, longest);
    const auto started = shell_->start(probe_hooks());
    EXPECT_TRUE(started) << started.error();
    if (!started || !ready("main")) return false;
    webkit_web_view_terminate_web_process(shell_->web_view("main"));
    return loaded_again("main");
  }

  // Ends the window's page process a second time, soon after its page came
  // back: the page must then be told to wait `ms` before it loads again.
  ::testing::AssertionResult stopped_again_waits(const std::string& label, int ms) {
    webkit_web_view_terminate_web_process(shell_->web_view(label));
    if (!pump_until([&] { return waits_[label].size() == 2; }))
      return ::testing::AssertionFailure() << label << " was not told to wait after its second stop";
    if (waits_[label].back() != ms)
      return ::testing::AssertionFailure() << label << " waits " << waits_[label].back() << " ms, not " << ms;
    return ::testing::AssertionSuccess();
  }

  // The probe page in the main window, the application's own close handler
  // and the test commands.
  ShellHooks probe_hooks(const EmbeddedAssets& page = gtk_test_page()) {
    ShellHooks hooks;
    hooks.windows.push_back(main_window());
    hooks.on_window_event = [this](WindowEvent& e) { on_main_window_event(*shell_, e); };
    hooks.invoke = &test_commands;
    hooks.authority = authority_;
    const AppConfig config = app_config();
    hooks.serve = [&page, config](std::string_view path) {
      return serve_embedded(page, config.production_csp, config.preserved_directives, path);
    };
    return hooks;
  }

  // A view whose probe has registered its listener.
  WebKitWebView* ready(std::string_view label) {
    WebKitWebView* view = shell_->web_view(label);
    EXPECT_NE(view, nullptr);
    if (!view) return nullptr;
    const bool listening = pump_until([&] {
      auto v = page_eval(view, "return window.probe ? window.probe.eventId !== null : false", 2s);
      return v && *v == "true";
    });
    EXPECT_TRUE(listening) << "the probe page never listened";
    return view;
  }

  // The probe page that tries, unasked, what only the user's action may do:
  // once as it loads and once more from its first event, which this hands it.
  WebKitWebView* start_unasked(const char* name) {
    make_shell(name);
    ShellHooks hooks = probe_hooks();
    hooks.windows[0].url = "index.html#unasked";
    const auto started = shell_->start(std::move(hooks));
    EXPECT_TRUE(started) << started.error();
    WebKitWebView* view = started ? ready("main") : nullptr;
    if (!view) return nullptr;
    // The page's second listener is the one that tries again.
    const bool both = pump_until([&] { return shell_->listeners().targets("mt5:event").size() == 2; });
    EXPECT_TRUE(both) << "the probe page's second listener never registered";
    if (!both) return nullptr;
    (void)shell_->emit("mt5:event", R"({"type":"TICK","symbol":"EURUSD","bid":1})");
    return view;
  }

  std::shared_ptr<const CommandAuthority> authority_;
  std::map<std::string, std::vector<int>> waits_;  // per window, in ms
  std::unique_ptr<GtkShell> shell_;
};

TEST_F(ShellTest, MainWindowOpensWithItsTitleSizeAndLimitsAndLoadsTheAppOriginUnderItsPolicy) {
  make_shell("main-window");
  ASSERT_TRUE(shell_->start(probe_hooks()));
  GtkWindow* win = shell_->gtk_window("main");
  ASSERT_NE(win, nullptr);
  EXPECT_STREQ(gtk_window_get_title(win), "Vantorix MT5 Terminal");
  int w = 0, h = 0;
  gtk_window_get_default_size(win, &w, &h);
  EXPECT_EQ(w, 1440);
  EXPECT_EQ(h, 900);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(win)));

  WebKitWebView* view = ready("main");
  ASSERT_NE(view, nullptr);
  EXPECT_STREQ(webkit_web_view_get_uri(view), "app://localhost/index.html");
  // The view starts its load before it goes into its window: it is still the
  // window's whole content, and its page sees the window's size.
  EXPECT_EQ(gtk_bin_get_child(GTK_BIN(win)), GTK_WIDGET(view));
  EXPECT_TRUE(pump_until([&] {
    auto size = page_eval(view, "return innerWidth + 'x' + innerHeight", 2s);
    return size && *size == "\"1440x900\"";
  })) << "the page never saw the window's size";
  auto probe = page_value(view, "return {label: probe.label, evalBlocked: probe.evalBlocked, "
                                "origin: location.origin, secure: window.isSecureContext}");
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_EQ(probe->find("label")->text, "main");
  EXPECT_TRUE(probe->find("evalBlocked")->boolean) << "the policy header was not applied";
  EXPECT_EQ(probe->find("origin")->text, "app://localhost");
  EXPECT_TRUE(probe->find("secure")->boolean);

  // The user cannot make it smaller than its minimum size.
  gtk_window_resize(win, 400, 300);
  pump_for(300ms);
  gtk_window_get_size(win, &w, &h);
  EXPECT_GE(w, 1080);
  EXPECT_GE(h, 720);
}

TEST_F(ShellTest, TheRealFrontEndLoadsAndListensForBridgeEvents) {
  make_shell("front-end");
  ASSERT_TRUE(shell_->start(probe_hooks(embedded_frontend())));
  WebKitWebView* view = shell_->web_view("main");
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(pump_until([&] { return shell_->listeners().windows_listening("mt5:event").contains("main"); }))
      << "the front end never registered its mt5:event listener";
  auto title = page_eval(view, "return document.title");
  ASSERT_TRUE(title) << title.error();
  EXPECT_EQ(*title, "\"Vantorix MT5 Terminal\"");
}

TEST_F(ShellTest, CommandsFromThePageRoundTripWithTheirRepliesAndFailures) {
  make_shell("invoke", /*max_request_body=*/4 * 1024 * 1024);
  ASSERT_TRUE(shell_->start(probe_hooks()));
  WebKitWebView* view = ready("main");
  ASSERT_NE(view, nullptr);

  struct Case {
    const char* what;
    const char* script;
    const char* expected;  // JSON text of the value the page ends with
  };
  const Case cases[] = {
      {"JSON arguments arrive as sent",
       R"(const r = await __VANTORIX_IPC__.invoke("echo", {b: [1, 2.5, null], a: "Vantorix — ✓ \"q\"", c: {z: true}});
          return [r.a, r.b, r.c, Object.keys(r).length];)",
       R"(["Vantorix — ✓ \"q\"",[1,2.5,null],{"z":true},3])"},
      {"the window is known from the view", R"(return await __VANTORIX_IPC__.invoke("window", {}))", R"("main")"},
      {"a failure rejects with the message",
       R"(try { await __VANTORIX_IPC__.invoke("fail", {}); return "resolved"; } catch (e) { return e; })",
       R"("MT5 ZeziziVE is not connected")"},
      {"an unknown command",
       R"(try { await __VANTORIX_IPC__.invoke("nope", {}); return "resolved"; } catch (e) { return e; })",
       R"("Command nope not found")"},
      {"a plugin command the table refuses",
       R"(try { await __VANTORIX_IPC__.invoke("plugin:window|close", {}); return "resolved"; } catch (e) { return e; })",
       R"("Command plugin:window|close not allowed by ACL")"},
      {"an answer from another thread", R"(return await __VANTORIX_IPC__.invoke("later", {}))",
       R"("from a worker")"},
      {"a command that never answers still ends the call",
       R"(try { await __VANTORIX_IPC__.invoke("dropped", {}); return "resolved"; } catch (e) { return e; })",
       R"("the command ended without an answer")"},
      {"a byte reply is an ArrayBuffer",
       R"(const b = await __VANTORIX_IPC__.invoke("bytes", {});
          const u = new Uint8Array(b); return [b instanceof ArrayBuffer, u.length, u[0], u[255]];)",
       R"([true,256,0,255])"},
      {"the window title follows set_title",
       R"(await __VANTORIX_IPC__.invoke("plugin:window|set_title", {label: "main", value: "Vantorix — EURUSD · H1"});
          return "ok";)",
       R"("ok")"},
      {"only the calling window's own title",
       R"(try { await __VANTORIX_IPC__.invoke("plugin:window|set_title", {label: "chart-1", value: "x"}); return "set"; }
          catch (e) { return e; })",
       R"("window main may set only its own title, not that of chart-1")"},
  };
  for (const Case& c : cases) {
    auto got = page_eval(view, c.script);
    ASSERT_TRUE(got) << c.what << ": " << got.error();
    EXPECT_EQ(*got, c.expected) << c.what;
  }
  EXPECT_STREQ(gtk_window_get_title(shell_->gtk_window("main")), "Vantorix — EURUSD · H1");

  // Raw bodies: several MB as an ArrayBuffer, a typed array and a Blob all
  // arrive byte-exact, with their headers.
  for (const char* make : {"buf.buffer", "buf", "new Blob([buf])"}) {
    const std::string script = std::string(R"(
      const buf = new Uint8Array(3 * 1024 * 1024 + 7);
      for (let i = 0; i < buf.length; i++) buf[i] = (i * 7 + 3) & 255;
      let sum = 0;
      for (const c of buf) sum = (Math.imul(sum, 31) + c) >>> 0;
      const r = await __VANTORIX_IPC__.invoke("raw", )") + make + R"(, {"X-File-Name": "Vantorix_EURUSD_H1.png"});
      return [r.size === buf.length, r.sum === sum, r.name];)";
    auto got = page_eval(view, script);
    ASSERT_TRUE(got) << make << ": " << got.error();
    EXPECT_EQ(*got, R"([true,true,"Vantorix_EURUSD_H1.png"])") << make;
  }

  // A body over the limit is refused with one answer, and the page's next
  // call is served as usual.
  auto big = page_eval(view, R"(
      try { await __VANTORIX_IPC__.invoke("raw", new Uint8Array(4 * 1024 * 1024 + 1), {}); return "resolved"; }
      catch (e) { return [e, await __VANTORIX_IPC__.invoke("window", {})]; })");
  ASSERT_TRUE(big) << big.error();
  EXPECT_EQ(*big, R"(["The request is too large","main"])");
}

TEST_F(ShellTest, EventsReachEveryListeningWindowInOrderHiddenOnesIncluded) {
  make_shell("events");
  ShellHooks hooks = probe_hooks();
  hooks.windows.push_back(kChartWindow);
  ASSERT_TRUE(shell_->start(std::move(hooks)));
  WebKitWebView* main = ready("main");
  WebKitWebView* chart_view = ready("chart-1");
  ASSERT_TRUE(main && chart_view);
  auto label = page_eval(chart_view, "return probe.label");
  ASSERT_TRUE(label);
  EXPECT_EQ(*label, "\"chart-1\"");

  ASSERT_TRUE(shell_->hide_window("main"));
  constexpr int kEvents = 3000;
  std::thread producer([&] {
    for (int i = 0; i < kEvents; ++i)
      (void)shell_->emit("mt5:event", fmt::format(R"({{"type":"TICK","symbol":"EURUSD","bid":{}}})", i));
  });
  producer.join();
  for (WebKitWebView* view : {main, chart_view}) {
    EXPECT_TRUE(pump_until([&] {
      auto n = page_eval(view, "return probe.events.length", 2s);
      return n && *n == std::to_string(kEvents);
    })) << "not every event arrived";
    auto order = page_value(view, R"(
      const e = probe.events;
      return {inOrder: e.every((m, i) => m.payload.bid === i), name: e[0].event,
              idMatches: e.every((m) => m.id === probe.eventId)};)");
    ASSERT_TRUE(order) << order.error();
    EXPECT_TRUE(order->find("inOrder")->boolean);
    EXPECT_EQ(order->find("name")->text, "mt5:event");
    EXPECT_TRUE(order->find("idMatches")->boolean);
  }
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(shell_->gtk_window("main"))));

  // After unlisten nothing more reaches that window.
  auto off = page_eval(main, R"(
      __VANTORIX_IPC__.unregisterHandler(probe.handler);
      await __VANTORIX_IPC__.invoke("plugin:event|unlisten", {event: "mt5:event", eventId: probe.eventId});
      return "off";)");
  ASSERT_TRUE(off) << off.error();
  (void)shell_->emit("mt5:event", R"({"type":"TICK","symbol":"EURUSD","bid":-1})");
  EXPECT_TRUE(pump_until([&] {
    auto n = page_eval(chart_view, "return probe.events.length", 2s);
    return n && *n == std::to_string(kEvents + 1);
  }));
  auto n = page_eval(main, "return probe.events.length");
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, std::to_string(kEvents));
}

TEST_F(ShellTest, ThePageCannotLeaveTheAppOriginNorOpenWindows) {
  make_shell("navigation");
  ASSERT_TRUE(shell_->start(probe_hooks()));
  WebKitWebView* view = ready("main");
  ASSERT_NE(view, nullptr);
  (void)page_eval(view, R"(location.href = "https://example.com/"; return 1)");
  (void)page_eval(view, R"(location.href = "ipc://localhost/echo"; return 1)");
  webkit_web_view_load_uri(view, "file:///etc/passwd");
  pump_for(500ms);
  EXPECT_STREQ(webkit_web_view_get_uri(view), "app://localhost/index.html");
  EXPECT_EQ(shell_->window_labels(), std::vector<std::string>{"main"});
  // Still our page, still answering.
  auto label = page_eval(view, "return probe.label");
  ASSERT_TRUE(label) << label.error();
  EXPECT_EQ(*label, "\"main\"");
}

// Puts the element `html` describes alone in the page, over the part of the
// view where a click at (100, 100) lands, with the id "it".
::testing::AssertionResult place(WebKitWebView* view, std::string_view html) {
  std::string quoted;
  json::append_escaped_string(quoted, html);
  auto placed = page_eval(view, "document.body.innerHTML = " + quoted + R"(;
      const e = document.body.firstElementChild;
      e.id = "it";
      e.textContent = e.textContent || "here";
      Object.assign(e.style, {position: "fixed", left: "0", top: "0", width: "400px", height: "300px",
                              display: "block"});
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return 1;)");
  if (!placed) return ::testing::AssertionFailure() << placed.error();
  return ::testing::AssertionSuccess();
}

TEST_F(ShellTest, AWebPageTheUsersClickOpensInANewWindowGoesToTheDesktopsOpenerAndNothingElseLeaves) {
  OpenerStub opener;
  log::LogCapture logs;
  // The page also tries, on its own as it loads and on its first event, a
  // pop-up and a new-window link.
  WebKitWebView* view = start_unasked("links");
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(pump_until([&] {
    auto v = page_eval(view, "return probe.unasked.onEvent !== undefined", 2s);
    return v && *v == "true";
  }));
  auto unasked = page_eval(view, "return [probe.unasked.opened, probe.unasked.onEvent.opened]");
  ASSERT_TRUE(unasked) << unasked.error();
  EXPECT_EQ(*unasked, "[false,false]");

  struct Case {
    const char* what;
    const char* html;
    const char* on_click;  // script the element runs when clicked, if any
    const char* decision;  // the shell's line for it
  };
  const Case cases[] = {
      {"a plain http page in a new window", R"(<a href="http://example.com/plain" target="_blank"></a>)", nullptr,
       "refused a new window to http://example.com/plain"},
      {"our own page in a new window", R"(<a href="app://localhost/index.html#panel=ALERTS" target="_blank"></a>)",
       nullptr, "refused a new window to app://localhost/index.html#panel=ALERTS"},
      {"a web page in the same window", R"(<a href="https://example.com/same"></a>)", nullptr,
       "refused a navigation to https://example.com/same"},
      {"a web page in a new window", R"(<a href="https://example.com/key?a=1&b=x%20y" target="_blank" rel="noreferrer"></a>)",
       nullptr, "opened https://example.com/key?a=1&b=x%20y with the desktop's opener"},
      {"a web page the click's own script opens", "<button></button>",
       R"(window.open("https://example.com/popup"))", "opened https://example.com/popup with the desktop's opener"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(place(view, c.html)) << c.what;
    if (c.on_click) {
      ASSERT_TRUE(page_eval(view, std::string("it.addEventListener('click', () => ") + c.on_click + "); return 1;"));
    }
    click(view, 100, 100);
    EXPECT_TRUE(pump_until([&] { return logs.contains(log::kDesktop, log::Level::Info, c.decision); }))
        << c.what << ": no line \"" << c.decision << "\"";
  }
  // Every opener started has ended and said what it was given: only the two
  // web pages the user's clicks opened, none of those the page tried alone
  // before them.
  EXPECT_TRUE(pump_until([&] { return opener.calls().size() >= 2 && opener_children() == 0; }));
  auto calls = opener.calls();
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{{"https://example.com/key?a=1&b=x%20y"},
                                                          {"https://example.com/popup"}}));
  EXPECT_STREQ(webkit_web_view_get_uri(view), "app://localhost/index.html#unasked");
  EXPECT_EQ(shell_->window_labels(), std::vector<std::string>{"main"});
}

std::string clipboard_text() {
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  std::string out = text ? text : "(no text)";
  g_free(text);
  return out;
}

bool clipboard_has_image() { return gtk_clipboard_wait_is_image_available(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)); }

void put_on_clipboard(const char* text) {
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text, -1);
  // Our own selection, seen as the display sees it before the page runs.
  ASSERT_TRUE(pump_until([&] { return clipboard_text() == text; }));
}

TEST_F(ShellTest, PageScriptReachesTheClipboardOnlyWhileItHandlesTheUsersClick) {
  OpenerStub opener;  // the page also tries to open windows; nothing may reach a real browser
  put_on_clipboard("the trader's own text");
  WebKitWebView* view = start_unasked("clipboard");
  ASSERT_NE(view, nullptr);
  const char* settled = R"(const u = probe.unasked;
      return u.clipboard !== "pending" && u.onEvent !== undefined && u.onEvent.clipboard !== "pending";)";
  ASSERT_TRUE(pump_until([&] {
    auto v = page_eval(view, settled, 2s);
    return v && *v == "true";
  }));
  auto unasked = page_eval(view, "return [probe.unasked.clipboard, probe.unasked.copyCommand, "
                                 "probe.unasked.onEvent.clipboard]");
  ASSERT_TRUE(unasked) << unasked.error();
  EXPECT_EQ(*unasked, R"(["NotAllowedError",false,"NotAllowedError"])");
  EXPECT_EQ(clipboard_text(), "the trader's own text");

  // The same writes from the user's click are taken, an image among them
  // when the write starts within the click.
  struct Case {
    const char* what;
    const char* on_click;
    std::function<bool()> landed;
  };
  const Case cases[] = {
      {"text", R"(navigator.clipboard.writeText("1.08512"))", [] { return clipboard_text() == "1.08512"; }},
      {"an image still being drawn", R"({
         const c = document.createElement("canvas");
         c.width = 40;
         c.height = 30;
         c.getContext("2d").fillRect(0, 0, 20, 20);
         navigator.clipboard.write([new ClipboardItem({"image/png": new Promise((r) => c.toBlob(r, "image/png"))})]);
       })",
       [] { return clipboard_has_image(); }},
  };
  for (const Case& c : cases) {
    put_on_clipboard("the trader's own text");
    ASSERT_TRUE(place(view, "<button></button>")) << c.what;
    ASSERT_TRUE(page_eval(view, std::string("it.addEventListener('click', () => ") + c.on_click + "); return 1;"));
    click(view, 100, 100);
    EXPECT_TRUE(pump_until(c.landed)) << c.what << " did not reach the clipboard";
  }

  // The user's copy and paste keys still give the page the clipboard's
  // events with nothing selected: a chart drawing is copied and pasted so.
  ASSERT_TRUE(place(view, "<button></button>"));
  ASSERT_TRUE(page_eval(view, R"(
      window.pasted = [];
      document.addEventListener("copy", (e) => {
        e.clipboardData.setData("text/plain", '{"format":"vantorix/drawing"}');
        e.preventDefault();
      });
      document.addEventListener("paste", (e) => {
        pasted.push(e.clipboardData.getData("text/plain"));
        e.preventDefault();
      });
      return 1;)"));
  put_on_clipboard("the trader's own text");
  click(view, 100, 100);
  press_key(view, GDK_KEY_c, GDK_CONTROL_MASK);
  EXPECT_TRUE(pump_until([] { return clipboard_text() == R"({"format":"vantorix/drawing"})"; }))
      << "the copy key did not copy the page's drawing";
  put_on_clipboard("pasted by the trader");
  press_key(view, GDK_KEY_v, GDK_CONTROL_MASK);
  EXPECT_TRUE(pump_until([&] {
    auto v = page_eval(view, "return pasted", 2s);
    return v && *v == R"(["pasted by the trader"])";
  })) << "the paste key did not hand the page the clipboard's text";
}

// The centre of the element `find` (a script expression) gives, once the
// page shows it.
std::optional<std::pair<double, double>> centre_of(WebKitWebView* view, const std::string& find) {
  const std::string script = "const e = " + find + R"(;
      if (!e) return null;
      const r = e.getBoundingClientRect();
      return [r.x + r.width / 2, r.y + r.height / 2];)";
  std::optional<std::pair<double, double>> at;
  pump_until([&] {
    auto v = page_value(view, script);
    if (v && v->is_array() && v->items.size() == 2)
      at = std::pair{json::number_value(v->items[0]), json::number_value(v->items[1])};
    return at.has_value();
  });
  return at;
}

TEST_F(ShellTest, TheFrontEndCopiesTheChartImageFromTheUsersClickOrShortcut) {
  make_shell("copy-chart");
  ASSERT_TRUE(shell_->start(probe_hooks(embedded_frontend())));
  WebKitWebView* view = shell_->web_view("main");
  ASSERT_NE(view, nullptr);
  const std::string said = R"(return [...document.querySelectorAll(".vx-cloud-anchor")].map((e) => e.innerText)
                                  .find((t) => t.includes("Chart image copied")) !== undefined)";
  struct Case {
    const char* what;
    std::function<void()> act;
  };
  const Case cases[] = {
      {"the menu's Copy image",
       [&] {
         auto button = centre_of(
             view, R"JS(document.querySelector('[aria-label="Chart screenshot (Ctrl+Shift+S copies)"]'))JS");
         ASSERT_TRUE(button) << "no screenshot button";
         click(view, button->first, button->second);
         auto item = centre_of(view, R"([...document.querySelectorAll('[role=menuitem]')]
                                           .find((e) => e.textContent.startsWith("Copy image")))");
         ASSERT_TRUE(item) << "no Copy image item";
         click(view, item->first, item->second);
       }},
      {"Ctrl+Shift+S", [&] { press_key(view, GDK_KEY_S, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK)); }},
  };
  for (const Case& c : cases) {
    put_on_clipboard("the trader's own text");
    // The message of the copy before has gone, so the one to come is this copy's.
    ASSERT_TRUE(pump_until([&] {
      auto v = page_eval(view, said, 2s);
      return v && *v == "false";
    }));
    c.act();
    EXPECT_TRUE(pump_until([&] {
      auto v = page_eval(view, said, 2s);
      return v && *v == "true";
    })) << c.what << ": the page did not say it copied the image";
    EXPECT_TRUE(clipboard_has_image()) << c.what;
  }
}

TEST_F(ShellTest, AViewThatIsNoWindowOfOursCannotCallEvenAtTheAppOrigin) {
  make_shell("foreign-view");
  ASSERT_TRUE(shell_->start(probe_hooks()));
  WebKitWebView* ours = ready("main");
  ASSERT_NE(ours, nullptr);
  // Same context, same origin, same page, but not one of the shell's windows.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* foreign = webkit_web_view_new_with_context(webkit_web_view_get_context(ours));
  gtk_container_add(GTK_CONTAINER(window), foreign);
  gtk_widget_show_all(window);
  WebKitWebView* view = WEBKIT_WEB_VIEW(foreign);
  webkit_web_view_load_uri(view, "app://localhost/index.html");
  ASSERT_TRUE(pump_until([&] {
    auto v = page_eval(view, "return window.probe !== undefined && location.origin === 'app://localhost'", 2s);
    return v && *v == "true";
  }));
  const std::string call = R"(
      const r = await fetch("ipc://localhost/echo", {method: "POST", headers: {"Content-Type": "application/json"},
                                                      body: "{}"});
      return {status: r.status, text: await r.text()};)";
  auto refused = page_value(view, call);
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(json::number_value(*refused->find("status")), 403);
  EXPECT_EQ(refused->find("text")->text, R"("Calls are taken only from the application's own pages")");
  auto taken = page_value(ours, call);
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(json::number_value(*taken->find("status")), 200);
  gtk_widget_destroy(window);
}

TEST_F(ShellTest, AnEventForOneListenerReachesOnlyItsPageInOrderWithTheEventsForAll) {
  make_shell("one-listener");
  ShellHooks hooks = probe_hooks();
  hooks.windows.push_back(kChartWindow);
  // Each page, as it starts listening, is greeted by name through its new listener.
  hooks.on_listen = [this](const std::string& event, int64_t listener) {
    auto t = shell_->listeners().target(listener, event);
    ASSERT_TRUE(t);
    (void)shell_->emit_to(listener, event, fmt::format(R"({{"type":"BRIDGE_STATUS","to":"{}"}})", t->window));
  };
  ASSERT_TRUE(shell_->start(std::move(hooks)));
  WebKitWebView* main = ready("main");
  WebKitWebView* chart = ready("chart-1");
  ASSERT_TRUE(main && chart);
  auto chart_listener = page_eval(chart, "return probe.eventId");
  ASSERT_TRUE(chart_listener);

  (void)shell_->emit("mt5:event", R"({"type":"TICK","bid":1})");
  (void)shell_->emit_to(std::stoll(*chart_listener), "mt5:event", R"({"type":"TICK","bid":2})");
  (void)shell_->emit_to(std::stoll(*chart_listener) + 100, "mt5:event", R"({"type":"TICK","bid":-1})");
  (void)shell_->emit("mt5:event", R"({"type":"TICK","bid":3})");
  const char* seen = "return probe.events.map((m) => m.payload.to ?? m.payload.bid)";
  EXPECT_TRUE(pump_until([&] {
    auto v = page_eval(chart, seen, 2s);
    return v && *v == R"(["chart-1",1,2,3])";
  })) << *page_eval(chart, seen);
  EXPECT_TRUE(pump_until([&] {
    auto v = page_eval(main, seen, 2s);
    return v && *v == R"(["main",1,3])";
  })) << *page_eval(main, seen);
}

TEST_F(ShellTest, APageLoadedAgainGetsEachEventOnceThroughItsNewListener) {
  make_shell("reload");
  ASSERT_TRUE(shell_->start(probe_hooks()));
  WebKitWebView* view = ready("main");
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(page_eval(view, "window.loadedBefore = true; return 1"));
  webkit_web_view_reload(view);
  ASSERT_TRUE(pump_until([&] {
    auto v = page_eval(view, "return window.loadedBefore === undefined && window.probe && probe.eventId !== null", 2s);
    return v && *v == "true";
  })) << "the page did not listen again after loading";
  EXPECT_EQ(shell_->listeners().targets("mt5:event").size(), 1u);

  (void)shell_->emit("mt5:event", R"({"type":"TICK","symbol":"EURUSD","bid":1})");
  (void)shell_->emit("mt5:event", R"({"type":"TICK","symbol":"EURUSD","bid":2})");
  ASSERT_TRUE(pump_until([&] {
    auto n = page_eval(view, "return probe.events.length", 2s);
    return n && *n != "0" && *n != "1";
  }));
  pump_for(300ms);
  auto bids = page_eval(view, "return probe.events.map((m) => m.payload.bid)");
  ASSERT_TRUE(bids) << bids.error();
  EXPECT_EQ(*bids, "[1,2]");
}

// The windows' pages share one web process, so one crash takes them all down;
// every one of them must come back with its listeners, each event once.
TEST_F(ShellTest, WindowsShareOneWebProcessAndEveryPageItTookDownLoadsAgain) {
  make_shell("shared-process");
  ShellHooks hooks = probe_hooks();
  hooks.windows.push_back(kChartWindow);
  ASSERT_TRUE(shell_->start(std::move(hooks)));
  WebKitWebView* main = ready("main");
  WebKitWebView* chart = ready("chart-1");
  ASSERT_TRUE(main && chart);
  for (WebKitWebView* view : {main, chart}) ASSERT_TRUE(page_eval(view, "window.loadedBefore = true; return 1"));
  int chart_ended = 0;
  const gulong watch = g_signal_connect(chart, "web-process-terminated",
                                        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer n) {
                                          ++*static_cast<int*>(n);
                                        }),
                                        &chart_ended);

  webkit_web_view_terminate_web_process(main);
  EXPECT_TRUE(pump_until([&] { return chart_ended == 1; })) << "the chart's page did not share the main page's process";
  for (WebKitWebView* view : {main, chart}) {
    EXPECT_TRUE(pump_until([&] {
      auto v = page_eval(view, "return window.loadedBefore === undefined && window.probe && probe.eventId !== null", 2s);
      return v && *v == "true";
    })) << "a page did not load and listen again after its process ended";
  }
  g_signal_handler_disconnect(chart, watch);
  EXPECT_EQ(shell_->listeners().targets("mt5:event").size(), 2u);

  (void)shell_->emit("mt5:event", R"({"type":"TICK","symbol":"EURUSD","bid":1})");
  for (WebKitWebView* view : {main, chart}) {
    EXPECT_TRUE(pump_until([&] {
      auto n = page_eval(view, "return probe.events.length", 2s);
      return n && *n == "1";
    }));
  }
  pump_for(300ms);
  for (WebKitWebView* view : {main, chart}) {
    auto bids = page_eval(view, "return probe.events.map((m) => m.payload.bid)");
    ASSERT_TRUE(bids) << bids.error();
    EXPECT_EQ(*bids, "[1]");
  }
}

// A window opened while the shared process goes down has no page of its own
// yet to load again: it must still come to its page, and so must a window
// opened after the crash, beside the main window's new process.
TEST_F(ShellTest, AWindowStillOnItsFirstLoadWhenTheSharedProcessEndsLoadsItsPage) {
  make_shell("shared-process-first-load");
  ASSERT_TRUE(shell_->start(probe_hooks()));
  WebKitWebView* main = ready("main");
  ASSERT_TRUE(main);
  ASSERT_TRUE(shell_->create_window(kChartWindow));
  webkit_web_view_terminate_web_process(main);
  WebKitWebView* chart = ready("chart-1");
  ASSERT_TRUE(chart);
  EXPECT_STREQ(webkit_web_view_get_uri(chart), "app://localhost/index.html#chart=EURUSD&tf=H1&id=chart-1");
  ASSERT_TRUE(ready("main"));

  ASSERT_TRUE(shell_->create_window(WindowConfig{"chart-2", "index.html#chart=GBPUSD&tf=M5&id=chart-2",
                                                 "Vantorix — GBPUSD · M5", 1200, 760, 640, 360}));
  ASSERT_TRUE(ready("chart-2"));
  EXPECT_EQ(shell_->listeners().targets("mt5:event").size(), 3u);
  (void)shell_->emit("mt5:event", R"({"type":"TICK","symbol":"EURUSD","bid":1})");
  for (const char* label : {"main", "chart-1", "chart-2"}) {
    EXPECT_TRUE(pump_until([&] {
      auto n = page_eval(shell_->web_view(label), "return probe.events.length", 2s);
      return n && *n == "1";
    })) << label << " did not get the event";
  }
}

// A page whose process keeps stopping soon after each load waits longer
// before each further load, and the log says so once; the window whose
// process did not stop again loads at once the next time.
TEST_F(ShellTest, APageWhoseProcessKeepsStoppingWaitsLongerBeforeEachLoadAndTheLogSaysSoOnce) {
  log::LogCapture capture;
  make_shell_recording_waits("keeps-stopping", 10ms, 40ms);
  ASSERT_TRUE(start_with_chart());
  ASSERT_TRUE(page_eval(shell_->web_view("chart-1"), "window.loadedBefore = true; return 1"));
  for (int stop = 0; stop < 5; ++stop) {
    ASSERT_TRUE(page_eval(shell_->web_view("main"), "window.loadedBefore = true; return 1"));
    webkit_web_view_terminate_web_process(shell_->web_view("main"));
    ASSERT_TRUE(loaded_again("main")) << "the main window's page did not come back after stop " << stop + 1;
  }
  // The first stop took the shared process and both pages down; from then
  // on each page has a process of its own, and only the main one stopped.
  ASSERT_TRUE(loaded_again("chart-1"));
  EXPECT_EQ(waits_["main"], (std::vector<int>{0, 10, 20, 40, 40}));
  EXPECT_EQ(waits_["chart-1"], (std::vector<int>{0}));

  std::vector<std::string> said;
  for (const auto& line : capture.lines_for(log::kDesktop))
    if (line.message.starts_with("the page of window main stopped")) said.push_back(line.message);
  EXPECT_EQ(said, (std::vector<std::string>{
                      "the page of window main stopped (ended); loading it again",
                      "the page of window main stopped again (ended) soon after it was loaded; loading it again in "
                      "10 ms, and waiting twice as long after each further stop that soon, up to 40 ms"}));

  EXPECT_EQ(shell_->listeners().targets("mt5:event").size(), 2u);
  (void)shell_->emit("mt5:event", R"({"type":"TICK","symbol":"EURUSD","bid":1})");
  for (const char* label : {"main", "chart-1"}) {
    EXPECT_TRUE(pump_until([&] {
      auto n = page_eval(shell_->web_view(label), "return probe.events.length", 2s);
      return n && *n == "1";
    })) << label << " did not get the event";
  }
}

// Sets an environment variable for the web processes started while it
// lives.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) { g_setenv(name, value, TRUE); }
  ~ScopedEnv() { g_unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
};

// A web process that cannot start (here: it finds no graphics driver and
// crashes as it starts) is started again and again, but each time after a
// longer wait instead of in a tight loop; once it can start, the page is
// back.
TEST_F(ShellTest, APageWhoseProcessCrashesAsItStartsIsTriedAgainLaterEachTimeUntilItStarts) {
  make_shell_recording_waits("crashes-at-start", 10ms, 40ms);
  ASSERT_TRUE(shell_->start(probe_hooks()));
  ASSERT_TRUE(ready("main"));
  ASSERT_TRUE(page_eval(shell_->web_view("main"), "window.loadedBefore = true; return 1"));
  {
    ScopedEnv no_driver("__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent.json");
    webkit_web_view_terminate_web_process(shell_->web_view("main"));
    bool back = false;
    ASSERT_TRUE(pump_until([&] {
      if (waits_["main"].size() == 1 && !back) {
        auto v = page_eval(shell_->web_view("main"), "return window.probe !== undefined", 500ms);
        back = v && *v == "true";
      }
      return back || waits_["main"].size() >= 6;
    })) << "the web process neither started nor kept crashing (" << waits_["main"].size() << " stops)";
    // An engine built to start without a graphics driver shows nothing here.
    if (back) GTEST_SKIP() << "the web process starts without a graphics driver on this machine";
  }
  ASSERT_TRUE(loaded_again("main")) << "the page did not come back once its process could start";
  const std::vector<int> waits = waits_["main"];
  ASSERT_GE(waits.size(), 6u);
  EXPECT_EQ(std::vector<int>(waits.begin(), waits.begin() + 6), (std::vector<int>{0, 10, 20, 40, 40, 40}));
  for (size_t i = 6; i < waits.size(); ++i) EXPECT_EQ(waits[i], 40) << "stop " << i + 1;
}

// The wait is kept: a page waiting to load again does not start loading
// before its wait is over (here: long after the test).
TEST_F(ShellTest, APageWaitingToLoadAgainDoesNotLoadBeforeItsWaitIsOver) {
  ASSERT_TRUE(main_page_back_after_a_stop("waits-its-wait", 10min, 10min));
  int loads = 0;
  g_signal_connect(shell_->web_view("main"), "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer n) {
                     if (event == WEBKIT_LOAD_STARTED) ++*static_cast<int*>(n);
                   }),
                   &loads);
  ASSERT_TRUE(stopped_again_waits("main", 600000));
  pump_for(300ms);
  EXPECT_EQ(loads, 0) << "the page loaded again before its wait was over";
  shell_.reset();
}

// A window closed while it waits to load its page again, and a shell that
// goes away meanwhile, are not called back when the wait is over.
TEST_F(ShellTest, AWindowClosedOrAShellGoneWhileWaitingToLoadAgainIsNotCalledBack) {
  make_shell_recording_waits("closed-while-waiting", 50ms, 50ms);
  ASSERT_TRUE(start_with_chart());
  webkit_web_view_terminate_web_process(shell_->web_view("main"));
  ASSERT_TRUE(loaded_again("main") && loaded_again("chart-1"));

  ASSERT_TRUE(stopped_again_waits("chart-1", 50));
  gtk_window_close(shell_->gtk_window("chart-1"));
  ASSERT_TRUE(pump_until([&] { return !shell_->has_window("chart-1"); }));

  ASSERT_TRUE(stopped_again_waits("main", 50));
  shell_.reset();
  // Past both waits: nothing is called back on the window or the shell.
  pump_for(300ms);
}

// A window opened while the main window waits to load its page again takes
// the main page's process, which the engine starts again for it on a blank
// page: when the wait is over the main window must still come to its page,
// and the new window to its own.
TEST_F(ShellTest, AWindowOpenedWhileTheMainOneWaitsToLoadAgainLeavesBothWindowsOnTheirPages) {
  ASSERT_TRUE(main_page_back_after_a_stop("opened-while-waiting", 50ms, 50ms));
  ASSERT_TRUE(page_eval(shell_->web_view("main"), "window.loadedBefore = true; return 1"));
  ASSERT_TRUE(stopped_again_waits("main", 50));
  // No turn of the loop in between: the wait is still on.
  ASSERT_TRUE(shell_->create_window(kChartWindow));
  ASSERT_TRUE(ready("chart-1"));
  EXPECT_TRUE(loaded_again("main")) << "the main window stayed blank after its wait";
  EXPECT_STREQ(webkit_web_view_get_uri(shell_->web_view("main")), "app://localhost/index.html");
  EXPECT_EQ(shell_->listeners().targets("mt5:event").size(), 2u);
}

TEST_F(ShellTest, OtherWindowsCloseForGoodWhileTheMainOneOnlyHides) {
  WatcherStub watcher(/*host=*/true);
  make_shell("close");
  ShellHooks hooks = probe_hooks();
  hooks.windows.push_back(
      WindowConfig{"panel-alerts", "index.html#panel=ALERTS", "Vantorix — Alerts", 900, 700, std::nullopt, std::nullopt});
  hooks.setup = [this] {
    TrayConfig tray{std::string(kTrayId), std::string(kTrayTooltip), std::nullopt, {}, false, nullptr, nullptr};
    return shell_->register_tray(std::move(tray));
  };
  ASSERT_TRUE(shell_->start(std::move(hooks)));
  ASSERT_TRUE(pump_until([&] { return shell_->has_tray_host(); }));
  ASSERT_NE(ready("main"), nullptr);
  ASSERT_NE(ready("panel-alerts"), nullptr);

  gtk_window_close(shell_->gtk_window("panel-alerts"));
  EXPECT_TRUE(pump_until([&] { return !shell_->has_window("panel-alerts"); }));
  EXPECT_FALSE(shell_->listeners().windows_listening("mt5:event").contains("panel-alerts"));

  gtk_window_close(shell_->gtk_window("main"));
  pump_for(200ms);
  ASSERT_TRUE(shell_->has_window("main"));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(shell_->gtk_window("main"))));
  // Hidden, not unloaded: its page still listens.
  EXPECT_TRUE(shell_->listeners().windows_listening("mt5:event").contains("main"));
}

}  // namespace
}  // namespace vantorix_desktop::gtk
