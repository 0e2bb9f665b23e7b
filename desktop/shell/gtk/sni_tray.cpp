/*
 * Puts a tray icon on the session bus and keeps track of whether a panel draws it. `create` runs
 * `start`, which builds the GTK popup, exports the same items through libdbusmenu, registers the
 * item object and only then watches for the watcher's name. After that, callbacks drive
 * everything: a watcher that appears is asked to take the item, its consent leads to a query for a
 * host, and the answer ends in `set_host`. Clicks arrive as D-Bus method calls and leave through
 * the config's `on_icon` and `on_menu`. The bus callbacks hold a raw `this`, so the destructor
 * detaches them before it gives up the connection.
 */
#include "shell/gtk/sni_tray.hpp"

#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include "mt5_bridge_core/base/log.hpp"

namespace vantorix_desktop::gtk {

namespace log = mt5_bridge_core::log;
using mt5_bridge_core::err;
using mt5_bridge_core::ok_status;

namespace {

constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";

// GDBus checks incoming calls against this description before it hands them on, so `method` can
// unpack its arguments without testing their types. The names must stay in step with the strings
// compared in `property` and `method`.
constexpr const char* kItemXml = R"XML(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)XML";

// Object-data key under which the GTK entries and the libdbusmenu entries both carry a copy of
// their config item's id, so that the activation handlers can find it again.
constexpr const char* kItemIdKey = "vantorix-item-id";

// The icon as the protocol carries it: 32-bit ARGB in network byte order.
GVariant* pixmaps(const std::optional<Icon>& icon) {
  // Opened with the full type, so that a missing icon still ends as a valid empty array; without
  // elements there would be nothing to infer the type from.
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  // Keeps the loop below within the buffer: a 2 by 2 icon must bring exactly 2 * 2 * 4 = 16 bytes,
  // or no pixmap is sent. The cast comes first so that the product is not computed in a narrower
  // type.
  if (icon && icon->width > 0 && icon->height > 0 && icon->rgba.size() == size_t(icon->width) * icon->height * 4) {
    std::string argb(icon->rgba.size(), '\0');
    // Moves alpha to the front of each pixel: the bytes 10 20 30 FF become FF 10 20 30. Working
    // byte by byte gives the same order on any host.
    for (size_t i = 0; i < icon->rgba.size(); i += 4) {
      argb[i] = char(icon->rgba[i + 3]);
      argb[i + 1] = char(icon->rgba[i]);
      argb[i + 2] = char(icon->rgba[i + 1]);
      argb[i + 3] = char(icon->rgba[i + 2]);
    }
    // The array copies the bytes, so `argb` may go out of scope; the "@ay" below takes over the
    // new variant's floating reference.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", gint32(icon->width), gint32(icon->height), bytes);
  }
  return g_variant_builder_end(&list);
}

// Asked first in the reply callbacks, before they touch `self`: after a cancel the tray may
// already be gone. A null error, meaning success, gives false.
bool cancelled(GError* error) { return error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

}  // namespace

SniTray::SniTray(TrayConfig config, std::string title) : config_(std::move(config)), title_(std::move(title)) {}

Result<std::unique_ptr<SniTray>> SniTray::create(TrayConfig config, std::string title, GDBusConnection* bus) {
  // Plain `new`, because the constructor is private and out of reach for `std::make_unique`.
  std::unique_ptr<SniTray> tray(new SniTray(std::move(config), std::move(title)));
  // On an error the half-started tray is destroyed here, which is why the destructor tests each
  // member before releasing it.
  MT5_TRY(tray->start(bus));
  return tray;
}

// A missing session bus is a success here; only a bad item description or a refused object
// registration is an error. The popup comes before the bus, so it exists either way.
Status SniTray::start(GDBusConnection* bus) {
  cancel_ = g_cancellable_new();

  // The menu that ContextMenu pops up, built from the same items.
  popup_ = gtk_menu_new();
  // A new widget's reference is floating; sinking it makes it ours, to be dropped in the
  // destructor.
  g_object_ref_sink(popup_);
  for (const TrayMenuItem& item : config_.menu) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(entry, item.enabled);
    // The entry owns this copy of the id and frees it when it dies, so the handler does not depend
    // on where the config keeps its strings.
    g_object_set_data_full(G_OBJECT(entry), kItemIdKey, g_strdup(item.id.c_str()), g_free);
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* w, gpointer self) {
                       auto* tray = static_cast<SniTray*>(self);
                       const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(w), kItemIdKey));
                       if (tray->config_.on_menu && id) tray->config_.on_menu(id);
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(popup_), entry);
  }
  // GtkMenu shows only its children here, not itself: the entries become visible and nothing pops
  // up yet.
  gtk_widget_show_all(popup_);

  GError* error = nullptr;
  // Both branches leave us with one reference of our own, so the destructor can unref `bus_`
  // without knowing where it came from.
  if (bus) {
    bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
  } else {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus_) {
      log::warn(log::kDesktop,
                "no session bus, so the tray icon cannot be shown ({}); closing the main window minimizes it",
                error ? error->message : "unknown error");
      g_clear_error(&error);
      // Nothing is watched on this path, so the ids stay 0 and the destructor skips them.
      warned_ = true;
      return ok_status();
    }
  }
  // The unique name is null on a connection that is not to a message bus, and a std::string must
  // not be built from null.
  bus_name_ = g_dbus_connection_get_unique_name(bus_) ? g_dbus_connection_get_unique_name(bus_) : "";

  // The menu, exported with libdbusmenu; the host draws it from "Menu".
  menu_server_ = dbusmenu_server_new(kMenuObjectPath);
  // The root is not drawn as an entry; its children are the menu.
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  for (const TrayMenuItem& item : config_.menu) {
    DbusmenuMenuitem* entry = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_LABEL, item.text.c_str());
    dbusmenu_menuitem_property_set_bool(entry, DBUSMENU_MENUITEM_PROP_ENABLED, item.enabled);
    dbusmenu_menuitem_property_set_bool(entry, DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
    g_object_set_data_full(G_OBJECT(entry), kItemIdKey, g_strdup(item.id.c_str()), g_free);
    // Does the same as the popup's handler, so `on_menu` gets the same id whichever of the two
    // menus was used.
    g_signal_connect(entry, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                     G_CALLBACK(+[](DbusmenuMenuitem* mi, guint, gpointer self) {
                       auto* tray = static_cast<SniTray*>(self);
                       const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), kItemIdKey));
                       if (tray->config_.on_menu && id) tray->config_.on_menu(id);
                     }),
                     this);
    dbusmenu_menuitem_child_append(root, entry);
    // The root holds its own reference to the child, so ours can go.
    g_object_unref(entry);
  }
  dbusmenu_server_set_root(menu_server_, root);
  g_object_unref(root);

  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, &error);
  if (!node) {
    std::string why = error->message;
    g_clear_error(&error);
    return err("cannot describe the tray item: " + why);
  }
  // The empty third slot is the property setter; the description declares read access only.
  static const GDBusInterfaceVTable vtable = {&SniTray::on_method_call, &SniTray::on_get_property, nullptr, {}};
  // The object goes up before the name is watched, because a watcher or host may read the item's
  // properties as soon as it hears of it.
  object_id_ = g_dbus_connection_register_object(bus_, kItemObjectPath, node->interfaces[0], &vtable, this, nullptr,
                                                 &error);
  // The registration keeps its own reference to the interface description, so this one is dropped
  // on success and on failure alike.
  g_dbus_node_info_unref(node);
  if (object_id_ == 0) {
    std::string why = error->message;
    g_clear_error(&error);
    return err("cannot put the tray icon on the session bus: " + why);
  }

  // The watcher's arrival and departure; its host signals tell whether a
  // panel actually draws items.
  watch_id_ = g_bus_watch_name_on_connection(
      bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const char*, const char*, gpointer self) { static_cast<SniTray*>(self)->watcher_appeared(); },
      +[](GDBusConnection*, const char*, gpointer self) { static_cast<SniTray*>(self)->watcher_vanished(); }, this,
      nullptr);
  // One handler serves both signals, since the signal is only a prompt to read the watcher's
  // property again. With two hosts, the departure of one therefore does not by itself mark the
  // icon as hidden.
  auto host_changed = +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                          gpointer self) { static_cast<SniTray*>(self)->refresh_host(); };
  host_signal_id_ = g_dbus_connection_signal_subscribe(bus_, kWatcherName, kWatcherInterface,
                                                       "StatusNotifierHostRegistered", kWatcherPath, nullptr,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, host_changed, this, nullptr);
  host_gone_signal_id_ = g_dbus_connection_signal_subscribe(bus_, kWatcherName, kWatcherInterface,
                                                            "StatusNotifierHostUnregistered", kWatcherPath, nullptr,
                                                            G_DBUS_SIGNAL_FLAGS_NONE, host_changed, this, nullptr);
  return ok_status();
}

SniTray::~SniTray() {
  // Cancelled calls still run their callbacks, on a later turn of the main loop; they find the
  // cancelled error and return without using `self`.
  if (cancel_) {
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
  }
  // An id of 0 marks a step `start` never reached. The connection itself is released last, as
  // these calls still need it.
  if (bus_) {
    if (host_signal_id_) g_dbus_connection_signal_unsubscribe(bus_, host_signal_id_);
    if (host_gone_signal_id_) g_dbus_connection_signal_unsubscribe(bus_, host_gone_signal_id_);
    if (watch_id_) g_bus_unwatch_name(watch_id_);
    if (object_id_) g_dbus_connection_unregister_object(bus_, object_id_);
  }
  if (menu_server_) g_object_unref(menu_server_);
  if (popup_) {
    gtk_widget_destroy(popup_);
    g_object_unref(popup_);
  }
  if (bus_) g_object_unref(bus_);
}

void SniTray::warn_no_host_once() {
  if (warned_) return;
  warned_ = true;
  log::warn(log::kDesktop,
            "no status-notifier host on the session bus: the tray icon is not shown until one appears; "
            "meanwhile closing the main window minimizes it");
}

// `registered` speaks of the host, while `has_host()` also needs `registered_`, so callers update
// that flag first. Clearing `warned_` once the icon shows gives each later loss one new warning,
// however many refreshes report it.
void SniTray::set_host(bool registered) {
  const bool before = has_host();
  host_registered_ = registered;
  if (has_host()) {
    if (!before) log::info(log::kDesktop, "tray icon shown by the status-notifier host");
    warned_ = false;
  } else {
    warn_no_host_once();
  }
}

// Also called soon after `start` when the name already has an owner. Each new owner is asked
// again, since a restarted watcher knows nothing of our item.
void SniTray::watcher_appeared() {
  watcher_present_ = true;
  g_dbus_connection_call(
      bus_, kWatcherName, kWatcherPath, kWatcherInterface, "RegisterStatusNotifierItem",
      g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, cancel_,
      +[](GObject* source, GAsyncResult* res, gpointer self) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
        if (cancelled(error)) {
          g_error_free(error);
          return;
        }
        auto* tray = static_cast<SniTray*>(self);
        // A timeout after 5000 ms lands here as well as a refusal.
        if (!reply) {
          log::warn(log::kDesktop, "the status-notifier watcher refused the tray icon: {}", error->message);
          g_error_free(error);
          tray->registered_ = false;
          tray->set_host(false);
          return;
        }
        g_variant_unref(reply);
        tray->registered_ = true;
        // Acceptance does not mean that a panel is drawing, so the host is asked about separately.
        tray->refresh_host();
      },
      this);
}

// GDBus also calls this once after `start` when nobody owns the name; that is how a session
// without a watcher gets its warning.
void SniTray::watcher_vanished() {
  watcher_present_ = false;
  registered_ = false;
  set_host(false);
}

void SniTray::refresh_host() {
  // A host signal may come before the watcher has accepted the item. Skipping it loses nothing,
  // because the acceptance callback calls this again.
  if (!watcher_present_ || !registered_) return;
  g_dbus_connection_call(
      bus_, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, cancel_,
      +[](GObject* source, GAsyncResult* res, gpointer self) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
        if (cancelled(error)) {
          g_error_free(error);
          return;
        }
        auto* tray = static_cast<SniTray*>(self);
        bool host = false;
        if (reply) {
          GVariant* inner = nullptr;
          g_variant_get(reply, "(v)", &inner);
          // An answer of another type counts as no host.
          if (g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN)) host = g_variant_get_boolean(inner);
          g_variant_unref(inner);
          g_variant_unref(reply);
        } else {
          // A watcher that does not say is taken at its word that it shows items.
          host = true;
          g_error_free(error);
        }
        tray->set_host(host);
      },
      this);
}

void SniTray::show_popup(int x, int y) {
  // The request comes over the bus, not from an input event of ours, so the
  // menu gets a made-up button release on the desktop's pointer to grab with.
  GdkWindow* root = gdk_get_default_root_window();
  GdkRectangle at{x, y, 1, 1};
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_RELEASE);
  // The event drops a reference to its window when freed, so it is given one of its own.
  trigger->button.window = GDK_WINDOW(g_object_ref(root));
  trigger->button.time = GDK_CURRENT_TIME;
  trigger->button.button = GDK_BUTTON_SECONDARY;
  if (GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(root)))
    gdk_event_set_device(trigger, gdk_seat_get_pointer(seat));
  gtk_menu_popup_at_rect(GTK_MENU(popup_), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
}

// Returns a floating variant that the caller takes over, or null for an unknown name, which
// `on_get_property` turns into a D-Bus error.
GVariant* SniTray::property(const char* name) const {
  const std::string_view n = name;
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string(config_.id.c_str());
  if (n == "Title") return g_variant_new_string(title_.c_str());
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "IconPixmap") return pixmaps(config_.icon);
  if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return pixmaps(std::nullopt);
  if (n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName" || n == "AttentionMovieName")
    return g_variant_new_string("");
  // The fields are icon name, pixmaps, title and text; the configured tooltip goes into the title.
  if (n == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", "", pixmaps(std::nullopt), config_.tooltip.c_str(), "");
  if (n == "ItemIsMenu") return g_variant_new_boolean(config_.menu_on_left_click);
  if (n == "Menu") return g_variant_new_object_path(kMenuObjectPath);
  return nullptr;
}

void SniTray::method(const char* name, GVariant* params, GDBusMethodInvocation* invocation) {
  const std::string_view n = name;
  gint32 x = 0, y = 0;
  // Scroll carries an integer and a string, so "(ii)" may be unpacked for these three calls only.
  if (n == "Activate" || n == "SecondaryActivate" || n == "ContextMenu") g_variant_get(params, "(ii)", &x, &y);
  // Answers before acting, so the host does not wait for the popup or for `on_icon`. This uses up
  // the invocation, so no branch below may reply again.
  g_dbus_method_invocation_return_value(invocation, nullptr);

  // The host reports a finished click: the button is already up.
  TrayEvent event{TrayEvent::Kind::Click, TrayEvent::Button::Left, TrayEvent::ButtonState::Up};
  if (n == "Activate") {
    // `on_icon` still gets the left click afterwards, even when the menu opens.
    if (config_.menu_on_left_click) show_popup(x, y);
  } else if (n == "SecondaryActivate") {
    event.button = TrayEvent::Button::Middle;
  } else if (n == "ContextMenu") {
    event.button = TrayEvent::Button::Right;
    show_popup(x, y);
  } else {
    return;  // Scroll: nothing to do
  }
  if (config_.on_icon) config_.on_icon(event);
}

void SniTray::on_method_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                             GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
  static_cast<SniTray*>(self)->method(method, params, invocation);
}

GVariant* SniTray::on_get_property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                                   GError** error, gpointer self) {
  GVariant* v = static_cast<SniTray*>(self)->property(name);
  // GDBus expects an error to be set whenever a getter returns null.
  if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return v;
}

}  // namespace vantorix_desktop::gtk
