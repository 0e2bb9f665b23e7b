// The tray's handlers and the main window's close on a recording shell:
// which window calls they make, in which order, and what they leave alone.
#include <gtest/gtest.h>

#include "app/fake_shell.hpp"
#include "app/tray.hpp"

namespace {

using namespace vantorix_desktop;
using fake_shell::FakeShell;
using Calls = std::vector<std::string>;

TEST(TrayHandlers, OnlyALeftReleaseShowsTheMainWindow) {
  struct Case {
    TrayEvent event;
    Calls calls;
  };
  // Unminimize comes before show and focus comes last, once the window is there to take it.
  const Calls shown = {"unminimize main", "show main", "focus main"};
  using K = TrayEvent::Kind;
  using B = TrayEvent::Button;
  using S = TrayEvent::ButtonState;
  // Each case after the first changes one thing in a left click's release: the state, the button
  // or the kind. A double click therefore does nothing of its own.
  for (const Case& c : {Case{{K::Click, B::Left, S::Up}, shown}, Case{{K::Click, B::Left, S::Down}, {}},
                        Case{{K::Click, B::Right, S::Up}, {}}, Case{{K::Click, B::Middle, S::Up}, {}},
                        Case{{K::DoubleClick, B::Left, S::Up}, {}}, Case{{K::Enter, B::Left, S::Up}, {}},
                        Case{{K::Move, B::Left, S::Up}, {}}, Case{{K::Leave, B::Left, S::Up}, {}}}) {
    // A new shell for each case, so calls holds nothing from the one before.
    FakeShell shell;
    on_tray_icon_event(shell, c.event);
    EXPECT_EQ(shell.calls, c.calls) << int(c.event.kind) << " " << int(c.event.button) << " " << int(c.event.state);
  }
  FakeShell without_main;
  // With no main window the handlers do not even try: no call is recorded, for the click or for
  // the menu's "show".
  without_main.windows.clear();
  on_tray_icon_event(without_main, {K::Click, B::Left, S::Up});
  on_tray_menu_event(without_main, "show");
  EXPECT_TRUE(without_main.calls.empty());
}

TEST(TrayHandlers, MenuItemsShowOrQuitAndNothingElse) {
  FakeShell shell;
  // Ids are matched exactly: a capital letter or a trailing space makes them unknown, and unknown
  // ids are ignored.
  on_tray_menu_event(shell, "Show");
  on_tray_menu_event(shell, "quit ");
  EXPECT_TRUE(shell.calls.empty());
  EXPECT_FALSE(shell.exit_code);
  on_tray_menu_event(shell, "show");
  EXPECT_EQ(shell.calls, (Calls{"unminimize main", "show main", "focus main"}));
  on_tray_menu_event(shell, "quit");
  // exit_code was empty before, and an empty optional does not equal 0, so this proves that an
  // exit was asked for.
  EXPECT_EQ(shell.exit_code, 0);
}

TEST(TrayHandlers, ShowWindowGoesOnPastAFailingStep) {
  FakeShell shell;
  // The shell records a call even when it fails it, so the list shows the attempts and not the
  // successes.
  shell.failing = {"unminimize main", "show main"};
  show_window(shell, "main");
  EXPECT_EQ(shell.calls, (Calls{"unminimize main", "show main", "focus main"}));
}

TEST(MainWindowClose, HidesTheMainWindowOrMinimizesItWithoutATrayAndLetsOthersClose) {
  struct Case {
    const char* label;
    bool tray_host;
    bool prevented;
    Calls calls;
  };
  // "Main" differs from "main" only in case and is treated like any other window. The panel shows
  // that a missing tray matters for the main window alone.
  for (const Case& c : {Case{"main", true, true, {"hide main"}}, Case{"main", false, true, {"minimize main"}},
                        Case{"chart-1", true, false, {}}, Case{"panel-alerts", false, false, {}},
                        Case{"Main", true, false, {}}}) {
    FakeShell shell;
    shell.tray_host = c.tray_host;
    WindowEvent e(WindowEvent::Kind::CloseRequested, c.label);
    on_main_window_event(shell, e);
    EXPECT_EQ(e.close_prevented(), c.prevented) << c.label;
    EXPECT_EQ(shell.calls, c.calls) << c.label;
  }
  // A failing hide is ignored; the close stays prevented.
  FakeShell shell;
  // A failed hide is not followed by a minimize: the list at the end of the test still holds only
  // "hide main".
  shell.failing = {"hide main"};
  WindowEvent e(WindowEvent::Kind::CloseRequested, "main");
  on_main_window_event(shell, e);
  EXPECT_TRUE(e.close_prevented());
  // Other events of the main window are not its business.
  WindowEvent focus(WindowEvent::Kind::Focused, "main");
  on_main_window_event(shell, focus);
  // The same shell is used again, so an extra call made for the focus event would show up here.
  EXPECT_EQ(shell.calls, (Calls{"hide main"}));
}

}  // namespace
