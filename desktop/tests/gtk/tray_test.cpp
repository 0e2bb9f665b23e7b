// The tray as the desktop sees it: our StatusNotifierItem registered with a
// watcher on the test bus, its properties and its exported menu over D-Bus,
// a left click (Activate) bringing the main window back, the right click's
// menu, the menu's two items, and what happens with no tray host at all.
#include <gtest/gtest.h>

#include <filesystem>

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

namespace log = mt5_bridge_core::log;
using namespace testing;

constexpr const char* kItemIface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuIface = "com.canonical.dbusmenu";

class TrayTest : public ::testing::Test {
 protected:
  // Brings up a whole shell with the application's own window, page and tray, then opens the
  // test's own view of the bus. Whether a WatcherStub is made before or after this call decides if
  // the tray finds a watcher at startup, so each test picks its order on purpose.
  void start_app() {
    const auto dir = std::filesystem::path(g_get_tmp_dir()) / "vantorix-gtk-tests" /
                     ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The folder is named after the running test and emptied first, so no state saved by an
    // earlier run or another test can change how the window starts.
    std::filesystem::remove_all(dir);
    GtkShellOptions options;
    options.data_dir = dir / "data";
    options.cache_dir = dir / "cache";
    shell_ = std::make_unique<GtkShell>(options);

    auto authority = resolve_capability(app_capability(), plugin_manifests());
    ASSERT_TRUE(authority);
    ShellHooks hooks;
    hooks.windows.push_back(app_config().main_window);
    hooks.authority = *authority;
    // The serve hook takes its own copy of the configuration, because the shell goes on calling it
    // after this function has returned.
    const AppConfig config = app_config();
    hooks.serve = [config](std::string_view path) {
      return serve_embedded(gtk_test_page(), config.production_csp, config.preserved_directives, path);
    };
    // The hooks capture the fixture and look up shell_ when they are called, so shell_ has to be
    // assigned before start() runs them.
    hooks.on_window_event = [this](WindowEvent& e) { on_main_window_event(*shell_, e); };
    // The application's own tray: its items, texts and handlers.
    hooks.setup = [this] {
      TrayConfig tray;
      tray.id = std::string(kTrayId);
      tray.tooltip = std::string(kTrayTooltip);
      // The order matters: the first test reads the exported menu back and takes entry 0 as show
      // and entry 1 as quit.
      tray.menu = {{std::string(kMenuShowId), std::string(kMenuShowText), true, std::nullopt},
                   {std::string(kMenuQuitId), std::string(kMenuQuitText), true, std::nullopt}};
      tray.menu_on_left_click = false;
      // Two pixels in one row, four bytes each: opaque red, then blue with alpha 128. The channels
      // differ so that a wrong byte order shows up when the test reads the icon back.
      tray.icon = Icon{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}};
      tray.on_menu = [this](const std::string& id) { on_tray_menu_event(*shell_, id); };
      tray.on_icon = [this](const TrayEvent& e) { on_tray_icon_event(*shell_, e); };
      return shell_->register_tray(std::move(tray));
    };
    ASSERT_TRUE(shell_->start(std::move(hooks)));
    // GIO hands out one shared connection per process for the session bus. The reference taken
    // here is given back in TearDown.
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus_, nullptr);
  }

  void TearDown() override {
    // The shell goes first, while the fixture still holds its bus reference. bus_ is still null if
    // start_app stopped at an earlier assertion, hence the check.
    shell_.reset();
    if (bus_) g_object_unref(bus_);
  }

  // Asks the item through the standard Properties interface, as a panel would. The reply is a
  // tuple holding a variant, and the unpacked value carries its own reference, so it outlives the
  // reply and the caller must unref it. A failed call is recorded as a test failure and gives
  // null.
  GVariant* item_property(const char* name) {
    auto r = bus_call(bus_, shell_->tray()->bus_name().c_str(), kItemObjectPath, "org.freedesktop.DBus.Properties",
                      "Get", g_variant_new("(ss)", kItemIface, name));
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error());
    if (!r) return nullptr;
    GVariant* inner = nullptr;
    g_variant_get(*r, "(v)", &inner);
    g_variant_unref(*r);
    return inner;
  }

  // Sends one of the item's methods that take a screen position. A good reply shows only that the
  // call was answered, so callers wait for the visible effect with pump_until.
  void call_item(const char* method, int x, int y) {
    auto r = bus_call(bus_, shell_->tray()->bus_name().c_str(), kItemObjectPath, kItemIface, method,
                      g_variant_new("(ii)", x, y));
    ASSERT_TRUE(r) << method << ": " << r.error();
    g_variant_unref(*r);
  }

  // Needs the main window to exist, hidden or not.
  bool main_visible() { return gtk_widget_get_visible(GTK_WIDGET(shell_->gtk_window("main"))); }

  std::unique_ptr<GtkShell> shell_;
  GDBusConnection* bus_ = nullptr;
};

TEST_F(TrayTest, TheWatcherSeesTheItemItsMenuAndAClickBringsTheMainWindowBack) {
  // The watcher is on the bus before the application, so the tray can register during startup.
  WatcherStub watcher(/*host=*/true);
  start_app();
  // Registration goes over the bus and completes only while the main loop is pumped.
  ASSERT_TRUE(pump_until([&] { return shell_->has_tray_host(); }));
  EXPECT_EQ(watcher.items(), std::vector<std::string>{shell_->tray()->bus_name()});

  // What a panel reads to draw the item.
  GVariant* tooltip = item_property("ToolTip");
  ASSERT_NE(tooltip, nullptr);
  const char* title = nullptr;
  // The title is the third member of the tooltip structure, after icon name and pixmaps. "&s"
  // borrows the text from the variant, so it is compared before the unref.
  g_variant_get_child(tooltip, 2, "&s", &title);
  EXPECT_STREQ(title, "Vantorix \u2014 Risk Guard active");
  g_variant_unref(tooltip);
  GVariant* is_menu = item_property("ItemIsMenu");
  EXPECT_FALSE(g_variant_get_boolean(is_menu)) << "a left click must reach us, not open the menu";
  g_variant_unref(is_menu);
  GVariant* id = item_property("Id");
  EXPECT_STREQ(g_variant_get_string(id, nullptr), "main");
  g_variant_unref(id);
  GVariant* pixmap = item_property("IconPixmap");
  ASSERT_EQ(g_variant_n_children(pixmap), 1u);
  gint32 w = 0, h = 0;
  GVariant* argb = nullptr;
  // "@ay" returns the byte array as a new reference, which is released separately from the pixmap
  // list.
  g_variant_get_child(pixmap, 0, "(ii@ay)", &w, &h, &argb);
  gsize n = 0;
  const auto* px = static_cast<const guint8*>(g_variant_get_fixed_array(argb, &n, 1));
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 1);
  // The item protocol wants ARGB, so alpha moves to the front: red 255,0,0,255 becomes 255,255,0,0
  // and blue 0,0,255,128 becomes 128,0,0,255.
  EXPECT_EQ(std::vector<guint8>(px, px + n), (std::vector<guint8>{255, 255, 0, 0, 128, 0, 0, 255}));
  g_variant_unref(argb);
  g_variant_unref(pixmap);

  // The exported menu: exactly the two items, in order.
  GVariant* menu_path = item_property("Menu");
  EXPECT_STREQ(g_variant_get_string(menu_path, nullptr), kMenuObjectPath);
  g_variant_unref(menu_path);
  // Parent 0 is the menu's root, depth -1 asks for the whole tree, and an empty name list asks for
  // all properties. The reply holds a revision and then the root, whose third member is the list
  // of children.
  auto layout = bus_call(bus_, shell_->tray()->bus_name().c_str(), kMenuObjectPath, kMenuIface, "GetLayout",
                         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_TRUE(layout) << layout.error();
  GVariant* root = g_variant_get_child_value(*layout, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  std::vector<std::pair<int, std::string>> items;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    // Children travel boxed in variants, so each is unwrapped before its id and properties can be
    // read.
    GVariant* child = g_variant_get_variant(boxed);
    gint32 item_id = 0;
    GVariant* props = nullptr;
    g_variant_get_child(child, 0, "i", &item_id);
    props = g_variant_get_child_value(child, 1);
    const char* label = nullptr;
    g_variant_lookup(props, "label", "&s", &label);
    // The label is borrowed from props and has to be copied before props is released.
    items.emplace_back(item_id, label ? label : "");
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(*layout);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].second, "Show Vantorix");
  EXPECT_EQ(items[1].second, "Quit (stops Risk Guard)");

  // The close hides the main window; a left click brings it back.
  gtk_window_close(shell_->gtk_window("main"));
  // The window must be seen hidden first, or the check after Activate would pass without the click
  // doing anything.
  ASSERT_TRUE(pump_until([&] { return !main_visible(); }));
  call_item("Activate", 20, 20);
  EXPECT_TRUE(pump_until([&] { return main_visible(); }));

  // A right click opens the menu and leaves the window alone.
  gtk_window_close(shell_->gtk_window("main"));
  ASSERT_TRUE(pump_until([&] { return !main_visible(); }));
  call_item("ContextMenu", 20, 20);
  EXPECT_TRUE(pump_until([&] { return gtk_widget_get_visible(shell_->tray()->popup_menu()); }));
  // Gives a wrongly shown window time to appear before its absence is checked.
  pump_for(100ms);
  EXPECT_FALSE(main_visible());
  gtk_menu_popdown(GTK_MENU(shell_->tray()->popup_menu()));

  // The menu's items as a host sends them: show, then quit.
  auto click = [&](int item) {
    // The arguments are item id, event name, event data and timestamp. The ids come from the
    // layout read above, as a real host would take them.
    auto r = bus_call(bus_, shell_->tray()->bus_name().c_str(), kMenuObjectPath, kMenuIface, "Event",
                      g_variant_new("(isvu)", item, "clicked", g_variant_new_int32(0), 0u));
    ASSERT_TRUE(r) << r.error();
    g_variant_unref(*r);
  };
  click(items[0].first);
  EXPECT_TRUE(pump_until([&] { return main_visible(); }));
  // No exit code yet, so the one found below comes from the quit item.
  EXPECT_FALSE(shell_->exit_code());
  click(items[1].first);
  EXPECT_TRUE(pump_until([&] { return shell_->exit_code().has_value(); }));
  EXPECT_EQ(shell_->exit_code(), 0);
}

TEST_F(TrayTest, WithoutATrayHostTheCloseMinimizesUntilAHostAppears) {
  // Has to exist before start_app so that it catches what is logged during startup.
  log::LogCapture capture;
  start_app();
  // An absence cannot be waited for, so the test pumps for a fixed time.
  pump_for(300ms);
  EXPECT_FALSE(shell_->has_tray_host());
  bool warned = false;
  for (const auto& line : capture.lines_for(log::kDesktop))
    if (line.level == log::Level::Warn && line.message.find("no status-notifier host") != std::string::npos)
      warned = true;
  EXPECT_TRUE(warned);

  // Hiding now would leave no way back: the window stays on the desktop.
  gtk_window_close(shell_->gtk_window("main"));
  pump_for(200ms);
  ASSERT_TRUE(shell_->has_window("main"));
  EXPECT_TRUE(main_visible());

  // The watcher arrives after the application, so this also covers late registration. The item
  // registers, yet has_tray_host() stays false until the host flag is set, and only then does a
  // close hide the window.
  WatcherStub watcher(/*host=*/false);
  EXPECT_TRUE(pump_until([&] { return watcher.items().size() == 1; })) << "the item was not registered";
  pump_for(100ms);
  EXPECT_FALSE(shell_->has_tray_host()) << "a watcher without a host shows nothing";
  watcher.set_host(true);
  EXPECT_TRUE(pump_until([&] { return shell_->has_tray_host(); }));
  gtk_window_close(shell_->gtk_window("main"));
  EXPECT_TRUE(pump_until([&] { return !main_visible(); }));
}

}  // namespace
}  // namespace vantorix_desktop::gtk
