#pragma once
// The events the bridge broadcasts to the rest of the system and, as the
// payload of "mt5:event", to the web front end. Most variants carry an
// Expert Advisor message unchanged; ACCOUNT_STATE adds the Risk Guard's
// verdict, and BRIDGE_STATUS, CALENDAR_UPDATED and CLOUD_LIVE report the
// connection and cloud sync. Events are plain values: each receiver gets its
// own copy.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "mt5_bridge_core/bridge/bridge_messages.hpp"
#include "mt5_bridge_core/bridge/bridge_types.hpp"
#include "mt5_bridge_core/base/json.hpp"
#include "mt5_bridge_core/risk/risk_records.hpp"

namespace mt5_bridge_core {

namespace ui {

// Mirrors of the Expert Advisor's messages, values unchanged.
using Tick = inbound::Tick;
using Positions = inbound::Positions;
using PendingOrders = inbound::PendingOrders;
using SymbolInfo = inbound::SymbolInfo;
using Rates = inbound::Rates;
using History = inbound::History;
using Symbols = inbound::Symbols;
using ExecutionAck = inbound::ExecutionAck;
using Alerts = inbound::Alerts;
using AlertFired = inbound::AlertFired;

// A heartbeat's six fields with the Risk Guard's status after that update.
struct AccountState {
  int64_t login = 0;
  int64_t server_time = 0;  // "serverTime"
  double balance = 0.0;
  double equity = 0.0;
  double margin = 0.0;
  double free_margin = 0.0;  // "freeMargin"
  RiskStatus risk;
  bool operator==(const AccountState&) const = default;
};

struct BridgeStatus {
  bool mt5_connected = false;               // "mt5Connected"
  std::optional<std::string> ea_version;    // "eaVersion", null when unknown
  std::optional<int64_t> account_login;     // "accountLogin", null when unknown
  bool operator==(const BridgeStatus&) const = default;
};

struct CalendarUpdated {
  bool operator==(const CalendarUpdated&) const = default;
};

// event: "up", "down", "following" or "mentor" (then with mentorId).
struct CloudLive {
  std::string event;
  std::optional<std::string> mentor_id;  // "mentorId", left out when none
  bool operator==(const CloudLive&) const = default;
};

}  // namespace ui

// In tag order: TICK, ACCOUNT_STATE, POSITIONS, PENDING_ORDERS, SYMBOL_INFO,
// RATES, HISTORY, SYMBOLS, EXECUTION_ACK, BRIDGE_STATUS, CALENDAR_UPDATED,
// CLOUD_LIVE, ALERTS, ALERT_FIRED.
using BridgeUiEvent =
    std::variant<ui::Tick, ui::AccountState, ui::Positions, ui::PendingOrders, ui::SymbolInfo, ui::Rates, ui::History,
                 ui::Symbols, ui::ExecutionAck, ui::BridgeStatus, ui::CalendarUpdated, ui::CloudLive, ui::Alerts,
                 ui::AlertFired>;

std::string_view bridge_ui_event_tag(const BridgeUiEvent& event);

// One compact object: "type" first, then the variant's fields in order.
// RATES.before, CLOUD_LIVE.mentorId and ALERTS.error are left out when
// none; the optional fields of EXECUTION_ACK and BRIDGE_STATUS are null.
void write_json(json::Writer& w, const BridgeUiEvent& event);
// The payload of "mt5:event". Cannot fail.
std::string serialize_bridge_ui_event(const BridgeUiEvent& event);

// The ACCOUNT_STATE of one heartbeat.
ui::AccountState account_state_event(const inbound::AccountHeartbeat& heartbeat, RiskStatus risk);

// What a refused command with a requestId reports in place of the Expert
// Advisor's answer: success false, retcode -1, no tickets, the refusal text.
ui::ExecutionAck execution_refusal(std::string request_id, std::string refusal);

}  // namespace mt5_bridge_core
