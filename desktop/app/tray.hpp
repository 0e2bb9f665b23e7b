#pragma once
// The tray icon with its two-item menu, and the main window's close: the
// application lives in the notification area, closing the main window only
// hides it, and the tray's quit item is the one way out.
#include <string_view>

#include "app/app.hpp"
#include "shell/shell.hpp"

namespace vantorix_desktop {

inline constexpr std::string_view kTrayId = "main";
inline constexpr std::string_view kTrayTooltip = "Vantorix \u2014 Risk Guard active";
inline constexpr std::string_view kMenuShowId = "show";
inline constexpr std::string_view kMenuShowText = "Show Vantorix";
inline constexpr std::string_view kMenuQuitId = "quit";
inline constexpr std::string_view kMenuQuitText = "Quit (stops Risk Guard)";

// Builds and registers the tray; the shell's error when it cannot.
Status setup_tray(App& app);

void on_tray_menu_event(Shell& shell, std::string_view item_id);
void on_tray_icon_event(Shell& shell, const TrayEvent& event);

// Un-minimizes, shows and focuses the window; a failing step is skipped.
void show_window(Shell& shell, std::string_view label);

// A close of "main" hides it (minimizes it where the desktop has no tray to
// bring it back from); other windows close.
void on_main_window_event(Shell& shell, WindowEvent& event);

}  // namespace vantorix_desktop
