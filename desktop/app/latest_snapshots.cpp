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
  } else if (kept_[*kind] == payload_json) {
    return core::ok_status();
  }
  auto emitted = shell.emit(event, payload_json);
  // What did not go out is not kept, or its next copy would be held back.
  if (emitted) kept_[*kind] = std::move(payload_json);
  else kept_[*kind].reset();
  return emitted;
}

Status LatestSnapshots::hand_to(Shell& shell, std::string_view event, int64_t listener) const {
  std::lock_guard lk(mu_);
  for (const auto& kept : kept_) {
    if (!kept) continue;
    if (auto handed = shell.emit_to(listener, event, *kept); !handed) return handed;
  }
  return core::ok_status();
}

}  // namespace vantorix_desktop
