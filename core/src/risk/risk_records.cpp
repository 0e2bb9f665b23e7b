/*
 * Turns a RiskStatus into one JSON object with camelCase keys; risk_status_to_json wraps the
 * Writer form, which a caller can also use to embed the object in a larger document. pausedUntil
 * alone goes through field_if.
 */
#include "mt5_bridge_core/risk/risk_records.hpp"

namespace mt5_bridge_core {

void write_risk_status(json::Writer& w, const RiskStatus& s) {
  w.begin_object()
      .field("dailyLossUsed", s.daily_loss_used)
      .field("dailyLossLimit", s.daily_loss_limit)
      .field("maxLossUsed", s.max_loss_used)
      .field("maxLossLimit", s.max_loss_limit)
      .field("isLocked", s.is_locked)
      .field("permanentLock", s.permanent_lock)
      .field("lockReason", s.lock_reason)
      .field_if("pausedUntil", s.paused_until)
      .field("lossStreak", s.loss_streak)
      .end_object();
}

std::string risk_status_to_json(const RiskStatus& status) {
  json::Writer w;
  write_risk_status(w, status);
  return w.take();
}

}  // namespace mt5_bridge_core
