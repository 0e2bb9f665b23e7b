#pragma once
// How long a window waits before it loads its page again after the page's
// web process stopped. The first stop loads the page again at once; stops
// that follow closely (the page had not stayed up for `steady_after` since
// it was last loaded) wait longer each time, from `first_wait` doubling to
// at most `longest_wait`, so a page that cannot start (the process crashing
// as it starts, say) is tried now and then instead of in a tight loop. A
// page that stays up for `steady_after` starts afresh: its next stop loads
// it again at once.
//
// Times in, waits out: the caller says when each stop happened and does the
// waiting itself.
#include <chrono>

namespace vantorix_desktop {

class ReloadBackoff {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    std::chrono::milliseconds first_wait{1000};
    std::chrono::milliseconds longest_wait{30000};
    std::chrono::milliseconds steady_after{60000};
  };

  ReloadBackoff() = default;
  explicit ReloadBackoff(Limits limits) : limits_(limits) {}

  // The page's process stopped at `now`: how long to wait before loading the
  // page again (zero: at once). The page counts as loaded again when that
  // wait is over.
  std::chrono::milliseconds stopped(Clock::time_point now);

  // The stops in a row so far, the last one included: 1 after a stop that
  // loads again at once, 0 before any stop.
  int stops_in_a_row() const { return stops_; }

  const Limits& limits() const { return limits_; }

 private:
  Limits limits_;
  int stops_ = 0;
  std::chrono::milliseconds last_wait_{0};
  Clock::time_point loaded_at_{};
};

}  // namespace vantorix_desktop
