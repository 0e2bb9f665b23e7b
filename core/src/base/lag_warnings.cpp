#include "mt5_bridge_core/base/lag_warnings.hpp"

#include <utility>

namespace mt5_bridge_core {

LagWarnings::LagWarnings(Report report, Now now, std::chrono::steady_clock::duration spacing)
    : report_(std::move(report)), now_(std::move(now)), spacing_(spacing) {}

void LagWarnings::noted(uint64_t lost) {
  // The common case, an event with nothing held, reads no clock.
  if (lost == 0 && unreported_ == 0) return;
  unreported_ += lost;
  const auto now = now_();
  if (last_line_ && now - *last_line_ < spacing_) return;
  last_line_ = now;
  const uint64_t count = std::exchange(unreported_, 0);
  report_(count);
}

}  // namespace mt5_bridge_core
