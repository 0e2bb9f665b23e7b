// The bridge's state kept for pages that start listening later, when the
// pages could not be sent an event: the event is still the bridge's state.
#include <gtest/gtest.h>

#include "app/fake_shell.hpp"
#include "app/latest_snapshots.hpp"

namespace {

using namespace vantorix_desktop;
namespace core = mt5_bridge_core;

struct Sent {
  core::BridgeUiEvent ui;
  std::string json = core::serialize_bridge_ui_event(ui);
};

// A status or snapshot whose emit failed is handed to a page that starts
// listening afterwards (the next status may be hours away), and its next
// copy goes out again rather than being held back as already sent.
TEST(LatestSnapshots, AnEventThatCouldNotBeSentIsStillHandedToALaterPageAndSentAgain) {
  const Sent status{core::ui::BridgeStatus{true, "0.8.0", 5150}};
  const Sent positions{core::ui::Positions{}};
  fake_shell::FakeShell shell;
  LatestSnapshots latest;

  shell.fail_next_emits(2);
  EXPECT_FALSE(latest.forward(shell, "mt5:event", status.ui, status.json));
  EXPECT_FALSE(latest.forward(shell, "mt5:event", positions.ui, positions.json));
  ASSERT_TRUE(latest.hand_to(shell, "mt5:event", 7));
  EXPECT_EQ(shell.handed(), (std::vector<std::pair<int64_t, std::string>>{{7, status.json}, {7, positions.json}}));

  EXPECT_TRUE(latest.forward(shell, "mt5:event", positions.ui, positions.json));
  EXPECT_EQ(shell.emits(), 3);
  // Once it went out, the same copy is held back.
  EXPECT_TRUE(latest.forward(shell, "mt5:event", positions.ui, positions.json));
  EXPECT_EQ(shell.emits(), 3);
}

}  // namespace
