/*
 * Turns one fixed grant of permissions into the table of plugin commands a window may call. Grant
 * and permission sets are plain data, built anew at each call. Resolving compiles the label
 * patterns first, then expands each permission into command keys that all get a copy of the same
 * entry, so windows and context are settled once for the whole grant. The first pattern or
 * permission that cannot be resolved ends the work with an error and no partial table.
 */
#include "app/capabilities.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

namespace vantorix_desktop {

using mt5_bridge_core::err;

// `webviews` stays empty, so the resolved entries carry window patterns only. Each permission
// named here needs its plugin in plugin_manifests(), else resolving fails and the context is not
// built.
Capability app_capability() {
  Capability c;
  c.windows = {"main", "chart-*", "panel-*"};
  c.local = true;
  // Setting the title is named apart because the default set of "core:window" has "title" but no
  // "set_title".
  c.permissions = {"core:path:default",      "core:event:default", "core:window:default",
                   "core:webview:default",   "core:app:default",   "core:image:default",
                   "core:resources:default", "core:menu:default",  "core:tray:default",
                   "core:window:allow-set-title"};
  return c;
}

// Plugin names are matched as whole strings against the part of a permission before ":default" or
// ":allow-". The items of "core" are expanded again as permissions; other items go into the keys
// unchanged.
std::vector<PermissionManifest> plugin_manifests() {
  return {
      {"core",
       {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
        "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
        "core:tray:default"}},
      {"core:app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version",
        "supports_multiple_windows", "version"}},
      {"core:event", {"emit", "emit_to", "listen", "unlisten"}},
      {"core:image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"core:menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
        "set_text", "text"}},
      {"core:path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory",
        "resolve_external_bin"}},
      {"core:resources", {"close"}},
      {"core:tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_templated",
        "set_icon_with_as_template", "set_menu", "set_native_icon", "set_show_menu_on_left_click",
        "set_show_menu_on_right_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible",
        "show_menu"}},
      {"core:webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"core:window",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
        "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
        "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
      // Nothing of it is granted: notifications go through the application's
      // own command.
      {"notification", {"is_permission_granted", "request_permission", "notify"}},
  };
}

namespace {

// The pointer leads into `manifests` and holds only while that vector lives unchanged; null means
// no plugin has exactly this name.
const PermissionManifest* manifest_of(const std::vector<PermissionManifest>& manifests, std::string_view plugin) {
  for (const auto& m : manifests)
    if (m.plugin == plugin) return &m;
  return nullptr;
}

// "core:window" -> "window"; other plugins keep their name.
std::string key_plugin(std::string_view plugin) {
  if (plugin.starts_with("core:")) plugin.remove_prefix(5);
  return std::string(plugin);
}

}  // namespace

mt5_bridge_core::Result<std::shared_ptr<const CommandAuthority>> resolve_capability(
    const Capability& capability, const std::vector<PermissionManifest>& manifests) {
  ResolvedCommand entry;
  entry.context = capability.local ? ExecutionContext::Local : ExecutionContext::Remote;
  for (const auto& w : capability.windows) {
    auto p = LabelPattern::compile(w);
    // One label that does not compile fails the whole capability rather than being dropped.
    if (!p) return std::move(p).take_error();
    entry.windows.push_back(std::move(*p));
  }
  // Patterns in byte order, as the table keeps them.
  std::sort(entry.windows.begin(), entry.windows.end(),
            [](const LabelPattern& a, const LabelPattern& b) { return a.text() < b.text(); });
  for (const auto& w : capability.webviews) {
    auto p = LabelPattern::compile(w);
    if (!p) return std::move(p).take_error();
    entry.webviews.push_back(std::move(*p));
  }

  CommandAuthority::Table allowed;
  auto allow = [&](std::string_view plugin, std::string_view command) {
    // Assignment replaces what the key held, so a command granted twice, by a set and by name,
    // still has one entry.
    allowed[fmt::format("plugin:{}|{}", key_plugin(plugin), command)] = {entry};
  };
  // A default set names commands; the "core" manifest's default set names
  // other sets instead.
  std::function<mt5_bridge_core::Status(const std::string&, int)> grant = [&](const std::string& permission,
                                                                            int depth) -> mt5_bridge_core::Status {
    // The capability's own permissions start at depth 0, the members of "core:default" at 1. The
    // limit also stops a "core" set that names itself, which would otherwise recurse without end.
    if (depth > 2) return err(fmt::format("permission sets nest too deep at {}", permission));
    if (permission.ends_with(":default")) {
      // Eight is the length of ":default": "core:window:default" gives the plugin "core:window".
      const std::string plugin = permission.substr(0, permission.size() - 8);
      const PermissionManifest* m = manifest_of(manifests, plugin);
      if (!m) return err(fmt::format("unknown permission {}", permission));
      for (const auto& item : m->default_set) {
        if (plugin == "core") MT5_TRY(grant(item, depth + 1));
        else allow(plugin, item);
      }
      return mt5_bridge_core::ok_status();
    }
    // "<plugin>:allow-<command-with-hyphens>"
    const auto at = permission.rfind(":allow-");
    if (at == std::string::npos) return err(fmt::format("unknown permission {}", permission));
    // "core:window:allow-set-title" splits into "core:window" and "set-title"; with hyphens turned
    // to underscores the key is "plugin:window|set_title".
    const std::string plugin = permission.substr(0, at);
    // Only the plugin is looked up: a command granted this way may lie outside the default set, as
    // set_title does.
    if (!manifest_of(manifests, plugin)) return err(fmt::format("unknown permission {}", permission));
    std::string command = permission.substr(at + 7);
    std::replace(command.begin(), command.end(), '-', '_');
    allow(plugin, command);
    return mt5_bridge_core::ok_status();
  };
  for (const auto& permission : capability.permissions) MT5_TRY(grant(permission, 0));
  return std::shared_ptr<const CommandAuthority>(
      std::make_shared<CommandAuthority>(std::move(allowed), CommandAuthority::Table{}));
}

}  // namespace vantorix_desktop
