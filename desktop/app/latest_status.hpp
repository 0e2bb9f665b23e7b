#pragma once
// The bridge status last forwarded to the pages, handed again to each page
// that starts listening afterwards. The bridge publishes its status only when
// it changes, so a page loaded after the Expert Advisor connected (a chart or
// panel window opened later, a page loaded again after its process ended)
// would otherwise show the terminal as not connected until the next change.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace vantorix_desktop {

class LatestBridgeStatus {
 public:
  // Forwards the status to every page and keeps it, as one step with respect
  // to `hand_to`: a page that starts listening meanwhile gets either this
  // status twice or the previous one first, never an older one last.
  Status forward(Shell& shell, std::string_view event, std::string payload_json) {
    std::lock_guard lk(mu_);
    payload_ = payload_json;
    return shell.emit(event, std::move(payload_json));
  }

  // Gives one listener that just started the kept status, if there is one.
  Status hand_to(Shell& shell, std::string_view event, int64_t listener) const {
    std::lock_guard lk(mu_);
    if (!payload_) return mt5_bridge_core::ok_status();
    return shell.emit_to(listener, event, *payload_);
  }

 private:
  mutable std::mutex mu_;
  std::optional<std::string> payload_;
};

}  // namespace vantorix_desktop
