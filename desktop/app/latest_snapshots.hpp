#pragma once
// The bridge's state as last forwarded to the pages: its status, the
// account, the open positions and the pending orders.
//
// The Expert Advisor sends the account, positions and pending orders several
// times a second whether or not anything in them changed. A snapshot equal to
// the one last forwarded would change nothing a page shows, yet it would cost
// a script in every window, so it is not forwarded again. In its place, each
// page that starts listening later (a chart or panel window opened later, a
// page loaded again after its process ended) is handed the kept state at
// once, as it would otherwise wait for the next change: the bridge publishes
// its status only when it changes.
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "mt5_bridge_core/bridge/bridge_events.hpp"
#include "shell/shell.hpp"

namespace vantorix_desktop {

class LatestSnapshots {
 public:
  // Forwards one event of the bridge to every page, unless it is a snapshot
  // equal to the one last forwarded. Each status starts the terminal's
  // snapshots over: the next ones go out whatever they hold, and a page that
  // starts listening while no Expert Advisor is connected is told only that.
  // An event that could not be sent is still handed to pages starting later,
  // and its next copy goes out again.
  // Keeping and forwarding are one step with respect to `hand_to`: a page
  // that starts listening meanwhile gets either this state twice or the
  // previous one first, never an older one last.
  Status forward(Shell& shell, std::string_view event, const mt5_bridge_core::BridgeUiEvent& ui,
                 std::string payload_json);

  // Gives one listener that just started the kept state: the status first,
  // then the account, the positions and the pending orders.
  Status hand_to(Shell& shell, std::string_view event, int64_t listener) const;

 private:
  enum Kind : size_t { kStatus, kAccount, kPositions, kOrders, kKinds };
  static std::optional<Kind> kind_of(const mt5_bridge_core::BridgeUiEvent& ui);

  struct Kept {
    std::optional<std::string> payload;
    bool went_out = false;  // the pages got it
  };

  mutable std::mutex mu_;
  std::array<Kept, kKinds> kept_;
};

}  // namespace vantorix_desktop
