/*
 * Builds the tray icon with its menu and turns tray events and the main window's close into shell
 * calls. Menu items are told apart by id; the show item and a left click both end in show_window,
 * which undoes what a close did.
 */
#include "app/tray.hpp"

#include "app/config.hpp"

namespace vantorix_desktop {

Status setup_tray(App& app) {
  TrayConfig tray;
  tray.menu.push_back(TrayMenuItem{std::string(kMenuShowId), std::string(kMenuShowText), true, std::nullopt});
  tray.menu.push_back(TrayMenuItem{std::string(kMenuQuitId), std::string(kMenuQuitText), true, std::nullopt});
  tray.id = std::string(kTrayId);
  tray.tooltip = std::string(kTrayTooltip);
  tray.menu_on_left_click = false;
  // The callbacks keep this pointer after the call returns, so the shell must outlive the
  // registered tray.
  Shell* shell = &app.shell;
  tray.on_menu = [shell](const std::string& id) { on_tray_menu_event(*shell, id); };
  tray.on_icon = [shell](const TrayEvent& e) { on_tray_icon_event(*shell, e); };
  if (app.context && app.context->default_window_icon) tray.icon = app.context->default_window_icon;
  return app.shell.register_tray(std::move(tray));
}

void on_tray_menu_event(Shell& shell, std::string_view item_id) {
  if (item_id == kMenuShowId) {
    if (shell.has_window(kMainWindowLabel)) show_window(shell, kMainWindowLabel);
  } else if (item_id == kMenuQuitId) {
    shell.exit(0);
  }
}

void on_tray_icon_event(Shell& shell, const TrayEvent& event) {
  // Only the left button's release counts, so one click does not act on both press and release.
  if (event.kind != TrayEvent::Kind::Click || event.button != TrayEvent::Button::Left ||
      event.state != TrayEvent::ButtonState::Up)
    return;
  if (shell.has_window(kMainWindowLabel)) show_window(shell, kMainWindowLabel);
}

void show_window(Shell& shell, std::string_view label) {
  (void)shell.unminimize_window(label);
  (void)shell.show_window(label);
  (void)shell.focus_window(label);
}

void on_main_window_event(Shell& shell, WindowEvent& event) {
  if (event.kind() != WindowEvent::Kind::CloseRequested || event.label() != kMainWindowLabel) return;
  // Cancelled before hiding, or the window would still close and show_window would have nothing to
  // bring back.
  event.prevent_close();
  if (shell.has_tray_host()) (void)shell.hide_window(event.label());
  else (void)shell.minimize_window(event.label());
}

}  // namespace vantorix_desktop
