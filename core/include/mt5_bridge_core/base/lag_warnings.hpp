#pragma once
// Spacing for the warnings of a broadcast receiver that falls behind.
//
// A reader that stalls under a stream of ticks falls behind again on almost
// every receive; a line per lag would bury the log. So at most one line goes
// out per spacing (a second), and it carries every event lost since the line
// before. A lag inside the spacing is counted and reported with the first
// receive, lag or event, after the spacing has passed.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "mt5_bridge_core/base/broadcast.hpp"

namespace mt5_bridge_core {

class LagWarnings {
 public:
  using Now = std::function<std::chrono::steady_clock::time_point()>;
  using Report = std::function<void(uint64_t lost)>;

  static constexpr std::chrono::seconds kSpacing{1};

  // `report` writes the line; `now` is the time source (tests move it by
  // hand).
  explicit LagWarnings(Report report, Now now = &std::chrono::steady_clock::now,
                       std::chrono::steady_clock::duration spacing = kSpacing);

  // After every receive.
  template <class T>
  void after(const BroadcastRecv<T>& r) {
    noted(r.status == RecvStatus::Lagged ? r.missed : 0);
  }
  // `lost` events were dropped before this receive (0 for an event).
  void noted(uint64_t lost);

 private:
  Report report_;
  Now now_;
  std::chrono::steady_clock::duration spacing_;
  std::optional<std::chrono::steady_clock::time_point> last_line_;
  uint64_t unreported_ = 0;
};

}  // namespace mt5_bridge_core
