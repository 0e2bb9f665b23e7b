/*
 * Turns each alternative of BridgeUiEvent into one flat JSON object for the front end, with the
 * "type" tag first and the payload's own fields beside it. serialize_bridge_ui_event supplies a
 * fresh writer, and write_json opens the object, looks up the tag by variant index and lets
 * std::visit choose the fields overload for the payload. Those overloads write into an object that
 * is already open and must neither open nor close it. Two builders at the end make events for
 * other code: an account state from a heartbeat, and a failed acknowledgement from a refusal text.
 */
#include "mt5_bridge_core/bridge_events.hpp"

namespace mt5_bridge_core {

namespace {

// The front end's event payloads are written here field by field rather than
// through the Expert Advisor's own writers: this text is a contract with the
// front end and must not move when the wire form does.

void fields(json::Writer& w, const ui::Tick& v) {
  w.field("symbol", v.symbol).field("bid", v.bid).field("ask", v.ask).field("spread", v.spread).field("ts", v.ts);
}

void fields(json::Writer& w, const ui::AccountState& v) {
  w.field("login", v.login)
      .field("serverTime", v.server_time)
      .field("balance", v.balance)
      .field("equity", v.equity)
      .field("margin", v.margin)
      .field("freeMargin", v.free_margin)
      .key("risk");
  // The chain above ended on key("risk"), so the next thing written must be its value. The same
  // pairing holds wherever a chain below stops at key(...) and a write_json call follows.
  write_risk_status(w, v.risk);
}

void fields(json::Writer& w, const ui::Positions& v) { write_list_field(w, "items", v.items); }

void fields(json::Writer& w, const ui::PendingOrders& v) { write_list_field(w, "items", v.items); }

void fields(json::Writer& w, const ui::SymbolInfo& v) {
  w.field("symbol", v.symbol)
      .field("digits", v.digits)
      .field("point", v.point)
      .field("tickSize", v.tick_size)
      .field("tickValue", v.tick_value)
      .field("contractSize", v.contract_size)
      .field("volumeMin", v.volume_min)
      .field("volumeMax", v.volume_max)
      .field("volumeStep", v.volume_step)
      .key("tradeMode");
  write_json(w, v.trade_mode);
  w.field("sessionOpen", v.session_open);
}

void fields(json::Writer& w, const ui::Rates& v) {
  w.field("requestId", v.request_id).field("symbol", v.symbol).key("timeframe");
  write_json(w, v.timeframe);
  write_list_field(w, "bars", v.bars);
  w.field_if("before", v.before);
}

void fields(json::Writer& w, const ui::History& v) {
  w.field("requestId", v.request_id);
  write_list_field(w, "items", v.items);
}

void fields(json::Writer& w, const ui::Symbols& v) {
  w.field("requestId", v.request_id);
  write_list_field(w, "items", v.items);
  w.field("done", v.done);
}

void fields(json::Writer& w, const ui::ExecutionAck& v) {
  w.field("requestId", v.request_id)
      .field("success", v.success)
      .field("retcode", v.retcode)
      .field("orderTicket", v.order_ticket)
      .field("dealTicket", v.deal_ticket)
      .field("errorMessage", v.error_message);
}

void fields(json::Writer& w, const ui::BridgeStatus& v) {
  w.field("mt5Connected", v.mt5_connected).field("eaVersion", v.ea_version).field("accountLogin", v.account_login);
}

// Needed although it writes nothing, because std::visit must find an overload for each
// alternative. The event goes out as its tag alone: {"type":"CALENDAR_UPDATED"}.
void fields(json::Writer&, const ui::CalendarUpdated&) {}

void fields(json::Writer& w, const ui::CloudLive& v) {
  w.field("event", v.event).field_if("mentorId", v.mentor_id);
}

void fields(json::Writer& w, const ui::Alerts& v) {
  w.field("accountLogin", v.account_login);
  write_list_field(w, "items", v.items);
  w.field_if("error", v.error);
}

void fields(json::Writer& w, const ui::AlertFired& v) {
  const FiredAlert& a = v.alert;
  w.field("eventId", a.event_id)
      .field("accountLogin", a.account_login)
      .field("id", a.id)
      .field("symbol", a.symbol)
      .key("kind");
  write_json(w, a.kind);
  w.key("condition");
  write_json(w, a.condition);
  w.field("direction", a.direction).field("level", a.level).field("price", a.price).field("value", a.value).key(
      "timeframe");
  write_json(w, a.timeframe);
  w.field("length", a.length).field("message", a.message).field("notifyTelegram", a.notify_telegram).key("repeat");
  write_json(w, a.repeat);
  w.field("time", a.time);
}

// Indexed by the variant's index(), so the order here must be the order of the alternatives in
// BridgeUiEvent. The assertion below compares only the counts: two swapped tags would still
// compile and label payloads wrongly.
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

// The aggregate is filled by position, so this list must follow the member order of
// ui::AccountState. The risk status is not taken from the heartbeat; the caller passes it in, and
// it is moved into the event.
ui::AccountState account_state_event(const inbound::AccountHeartbeat& h, RiskStatus risk) {
  return ui::AccountState{h.login, h.server_time, h.balance, h.equity, h.margin, h.free_margin, std::move(risk)};
}

// Keeps the caller's request id, so the refusal can be matched to its request. The ticket fields
// are not set here and stay as ExecutionAck initialises them.
ui::ExecutionAck execution_refusal(std::string request_id, std::string refusal) {
  ui::ExecutionAck ack;
  ack.request_id = std::move(request_id);
  ack.success = false;
  ack.retcode = -1;
  ack.error_message = std::move(refusal);
  return ack;
}

}  // namespace mt5_bridge_core
