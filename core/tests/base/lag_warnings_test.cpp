/*
 * Checks how LagWarnings gathers lost-event counts and when it hands a total to its callback. The
 * first test drives it through noted with a clock moved by hand; the second feeds it real receive
 * results through after.
 */
#include "mt5_bridge_core/base/lag_warnings.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using mt5_bridge_core::LagWarnings;
using namespace std::chrono_literals;

TEST(LagWarnings, AtMostOneLinePerSecondWithEveryLossSinceTheLastLine) {
  // Each step: time passes, then a receive that lost `lost` events (0: an
  // event came); `line` is the count that step writes, 0 for none.
  struct Step {
    std::chrono::milliseconds after;
    uint64_t lost;
    uint64_t line;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // In the second case 5 is written at 0 ms. The 7 at 10 ms and the 9 at 310 ms are held, and the
  // 2 at 1010 ms lets all three out as 18.
  const std::vector<Case> cases = {
      {"the first lag is told at once", {{0ms, 88, 88}}},
      {"lags within the second wait for the next line",
       {{0ms, 5, 5}, {10ms, 7, 0}, {300ms, 9, 0}, {700ms, 2, 18}}},
      {"an event after the second tells what is held",
       {{0ms, 5, 5}, {100ms, 7, 0}, {100ms, 0, 0}, {900ms, 0, 7}, {10ms, 0, 0}}},
      {"events alone never write", {{0ms, 0, 0}, {5000ms, 0, 0}}},
      {"a quiet second lets the next lag out at once", {{0ms, 1, 1}, {1000ms, 3, 3}, {2500ms, 4, 4}}},
  };
  for (const auto& c : cases) {
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    std::vector<uint64_t> lines;
    // The clock callback captures `now` by reference, so moving the variable moves time for `lag`
    // without sleeping.
    LagWarnings lag([&](uint64_t lost) { lines.push_back(lost); }, [&] { return now; });
    std::vector<uint64_t> expected;
    for (const auto& step : c.steps) {
      now += step.after;
      lag.noted(step.lost);
      if (step.line != 0) expected.push_back(step.line);
    }
    EXPECT_EQ(lines, expected) << c.name;
  }
}

// The receive status decides what is counted.
TEST(LagWarnings, CountsWhatABroadcastReceiveReportsLost) {
  auto [tx, rx] = mt5_bridge_core::Broadcast<int>::channel(2);
  for (int i = 0; i < 5; ++i) tx.publish(i);
  std::vector<uint64_t> lines;
  LagWarnings lag([&](uint64_t lost) { lines.push_back(lost); });
  // The channel holds two values, so publishing five loses 0, 1 and 2. The first receive reports
  // those 3 as lost; the other two add nothing.
  for (int i = 0; i < 3; ++i) lag.after(rx.try_recv());
  EXPECT_EQ(lines, std::vector<uint64_t>{3});
}

}  // namespace
