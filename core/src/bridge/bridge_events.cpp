/*
 * Writes the events meant for the front end as JSON objects: a type tag, then the event's own
 * fields. The tag comes from a table indexed by the variant's alternative, and std::visit picks
 * the fields overload, where the template forwards to write_fields for types without one of their
 * own. Two helpers build an account event and a refused execution.
 */
#include "mt5_bridge_core/bridge/bridge_events.hpp"

namespace mt5_bridge_core {

namespace {

// Events that pass an Expert Advisor message on unchanged write its body with
// the message's own writer; the front end's own events are written here.
template <class Message>
void fields(json::Writer& w, const Message& v) {
  write_fields(w, v);
}

void fields(json::Writer& w, const ui::AccountState& v) {
  w.field("login", v.login)
      .field("serverTime", v.server_time)
      .field("balance", v.balance)
      .field("equity", v.equity)
      .field("margin", v.margin)
      .field("freeMargin", v.free_margin)
      .key("risk");
  write_risk_status(w, v.risk);
}

void fields(json::Writer& w, const ui::BridgeStatus& v) {
  w.field("mt5Connected", v.mt5_connected).field("eaVersion", v.ea_version).field("accountLogin", v.account_login);
}

// The type tag is the whole event, so nothing is added.
void fields(json::Writer&, const ui::CalendarUpdated&) {}

void fields(json::Writer& w, const ui::CloudLive& v) {
  w.field("event", v.event).field_if("mentorId", v.mentor_id);
}

// Must follow the order of BridgeUiEvent's alternatives. The assertion below checks only the
// count, so two swapped tags would compile and mislabel events.
constexpr std::string_view kTags[] = {"TICK",          "ACCOUNT_STATE",    "POSITIONS",  "PENDING_ORDERS", "SYMBOL_INFO",
                                      "RATES",         "HISTORY",          "SYMBOLS",    "EXECUTION_ACK",  "BRIDGE_STATUS",
                                      "CALENDAR_UPDATED", "CLOUD_LIVE",    "ALERTS",     "ALERT_FIRED"};
static_assert(std::size(kTags) == std::variant_size_v<BridgeUiEvent>);

}  // namespace

std::string_view bridge_ui_event_tag(const BridgeUiEvent& event) { return kTags[event.index()]; }

void write_json(json::Writer& w, const BridgeUiEvent& event) {
  w.begin_object().field("type", bridge_ui_event_tag(event));
  std::visit([&](const auto& v) { fields(w, v); }, event);
  w.end_object();
}

std::string serialize_bridge_ui_event(const BridgeUiEvent& event) {
  json::Writer w;
  write_json(w, event);
  return w.take();
}

ui::AccountState account_state_event(const inbound::AccountHeartbeat& h, RiskStatus risk) {
  return ui::AccountState{h.login, h.server_time, h.balance, h.equity, h.margin, h.free_margin, std::move(risk)};
}

// Has the shape of an ordinary acknowledgement, so a refusal can be matched to its command by
// request id. The retcode of -1 is set here and does not come from a terminal.
ui::ExecutionAck execution_refusal(std::string request_id, std::string refusal) {
  ui::ExecutionAck ack;
  ack.request_id = std::move(request_id);
  ack.success = false;
  ack.retcode = -1;
  ack.error_message = std::move(refusal);
  return ack;
}

}  // namespace mt5_bridge_core
