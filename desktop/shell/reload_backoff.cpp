#include "shell/reload_backoff.hpp"

#include <algorithm>

namespace vantorix_desktop {

std::chrono::milliseconds ReloadBackoff::stopped(Clock::time_point now) {
  using std::chrono::milliseconds;
  if (stops_ == 0 || now - loaded_at_ >= limits_.steady_after) {
    stops_ = 1;
    last_wait_ = milliseconds{0};
  } else {
    ++stops_;
    // Doubled from the wait before, never past the longest (and never
    // zero, which would be the tight loop again).
    const milliseconds longest = std::max(limits_.longest_wait, milliseconds{1});
    if (last_wait_.count() == 0) last_wait_ = std::clamp(limits_.first_wait, milliseconds{1}, longest);
    else last_wait_ = last_wait_ >= longest / 2 ? longest : last_wait_ * 2;
  }
  loaded_at_ = now + last_wait_;
  return last_wait_;
}

}  // namespace vantorix_desktop
