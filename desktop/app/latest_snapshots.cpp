#include "app/latest_snapshots.hpp"

namespace vantorix_desktop {

namespace core = mt5_bridge_core;

std::optional<LatestSnapshots::Kind> LatestSnapshots::kind_of(const core::BridgeUiEvent& ui) {
  if (std::holds_alternative<core::ui::BridgeStatus>(ui)) return kStatus;
  if (std::holds_alternative<core::ui::AccountState>(ui)) return kAccount;
  if (std::holds_alternative<core::ui::Positions>(ui)) return kPositions;
  if (std::holds_alternative<core::ui::PendingOrders>(ui)) return kOrders;
  return std::nullopt;
}

Status LatestSnapshots::forward(Shell& shell, std::string_view event, const core::BridgeUiEvent& ui,
                                std::string payload_json) {
  const auto kind = kind_of(ui);
  if (!kind) return shell.emit(event, std::move(payload_json));
  std::lock_guard lk(mu_);
  if (*kind == kStatus) {
    // A status is forwarded every time: the bridge sends one only when the
    // link changes, and what the terminal said before may no longer hold.
    kept_ = {};
  } else if (kept_[*kind].went_out && kept_[*kind].payload == payload_json) {
    return core::ok_status();
  }
  // Kept whether or not it goes out: it is still the bridge's state, which a
  // page starting later must be told (a status above all, as the next one
  // may be hours away). Only a copy of what went out is held back.
  auto& kept = kept_[*kind];
  kept = {payload_json, false};
  auto emitted = shell.emit(event, std::move(payload_json));
  kept.went_out = bool(emitted);
  return emitted;
}

Status LatestSnapshots::hand_to(Shell& shell, std::string_view event, int64_t listener) const {
  std::lock_guard lk(mu_);
  for (const auto& kept : kept_) {
    if (!kept.payload) continue;
    if (auto handed = shell.emit_to(listener, event, *kept.payload); !handed) return handed;
  }
  return core::ok_status();
}

}  // namespace vantorix_desktop
