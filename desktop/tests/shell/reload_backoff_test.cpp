// The wait before a page whose web process stopped is loaded again: at once
// after a page that stayed up, longer each time for stops that follow
// closely, never past the longest, afresh once the page stays up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/reload_backoff.hpp"

namespace {

using vantorix_desktop::ReloadBackoff;
using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;

TEST(ReloadBackoff, WaitsLongerForEachStopThatFollowsCloselyAndStartsAfreshOnceThePageStayedUp) {
  struct Stop {
    ms at;         // since the first stop
    ms wait;       // expected
    int in_a_row;  // expected
  };
  struct Case {
    std::string name;
    ReloadBackoff::Limits limits;
    std::vector<Stop> stops;
  };
  const ReloadBackoff::Limits standard{};  // 1 s doubling to 30 s, steady after 60 s
  const std::vector<Case> cases = {
      {"a first stop loads again at once", standard, {{0ms, 0ms, 1}}},
      // A page that cannot start stops about 50 ms after each load.
      {"a page that keeps stopping as it starts",
       standard,
       {{0ms, 0ms, 1},
        {50ms, 1000ms, 2},
        {1100ms, 2000ms, 3},
        {3150ms, 4000ms, 4},
        {7200ms, 8000ms, 5},
        {15250ms, 16000ms, 6},
        {31300ms, 30000ms, 7},
        {61350ms, 30000ms, 8}}},
      // Steady is counted from the load after the wait, not from the stop.
      {"a page that stayed up starts afresh",
       standard,
       {{0ms, 0ms, 1}, {50ms, 1000ms, 2}, {61050ms, 0ms, 1}, {61100ms, 1000ms, 2}}},
      {"a page just short of steady still waits",
       standard,
       {{0ms, 0ms, 1}, {59999ms, 1000ms, 2}, {60999ms + 59999ms, 2000ms, 3}}},
      {"stops long apart each load again at once", standard, {{0ms, 0ms, 1}, {60000ms, 0ms, 1}, {10min, 0ms, 1}}},
      {"a first wait past the longest waits the longest",
       {5s, 2s, 60s},
       {{0ms, 0ms, 1}, {10ms, 2000ms, 2}, {2020ms, 2000ms, 3}}},
      {"a longest wait that is not a power of two of the first is still reached",
       {10ms, 45ms, 60s},
       {{0ms, 0ms, 1}, {1ms, 10ms, 2}, {12ms, 20ms, 3}, {33ms, 40ms, 4}, {74ms, 45ms, 5}, {120ms, 45ms, 6}}},
      {"a zero first wait still waits", {0ms, 30s, 60s}, {{0ms, 0ms, 1}, {1ms, 1ms, 2}, {3ms, 2ms, 3}}},
  };
  const auto start = ReloadBackoff::Clock::time_point{} + 1h;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReloadBackoff backoff(c.limits);
    EXPECT_EQ(backoff.stops_in_a_row(), 0);
    for (const auto& stop : c.stops) {
      SCOPED_TRACE(testing::Message() << "stop at " << stop.at.count() << " ms");
      EXPECT_EQ(backoff.stopped(start + stop.at), stop.wait);
      EXPECT_EQ(backoff.stops_in_a_row(), stop.in_a_row);
    }
  }
}

// A page that never starts, tried for weeks: the wait stays at the longest.
TEST(ReloadBackoff, TheWaitNeverPassesTheLongestHoweverManyStops) {
  ReloadBackoff backoff;
  auto now = ReloadBackoff::Clock::time_point{} + 1h;
  ms wait{0};
  for (int i = 0; i < 100000; ++i) {
    wait = backoff.stopped(now);
    now += wait + 50ms;
  }
  EXPECT_EQ(wait, 30000ms);
  EXPECT_EQ(backoff.stops_in_a_row(), 100000);
}

}  // namespace
