#pragma once
// The two directions of the bridge wire protocol: `Mt5InboundMessage`, one
// line of the Expert Advisor, and `FrontendToBridgeCommand`, one command for
// it. Both are closed sets modelled as std::variant whose alternatives come in
// wire order (the order of the tag lists in "unknown variant" texts).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mt5_bridge_core/bridge/bridge_types.hpp"
#include "mt5_bridge_core/base/json.hpp"
#include "mt5_bridge_core/base/result.hpp"

namespace mt5_bridge_core {

// ---- Fired alerts ----------------------------------------------------------------

// One firing of a price alert. Carried by ALERT_FIRED (its keys straight in
// the message object) and posted to the cloud service as the notify body.
struct FiredAlert {
  std::string event_id;       // "eventId"
  int64_t account_login = 0;  // "accountLogin"
  std::string id;
  std::string symbol;
  AlertKind kind = AlertKind::Price;
  AlertCondition condition = AlertCondition::CrossUp;
  std::string direction;
  double level = 0.0;
  double price = 0.0;
  double value = 0.0;
  Timeframe timeframe = Timeframe::M15;
  uint32_t length = 0;
  std::string message;
  bool notify_telegram = false;  // "notifyTelegram"
  AlertRepeat repeat = AlertRepeat::Once;
  int64_t time = 0;
  bool operator==(const FiredAlert&) const = default;
};

// The sixteen keys in record order, without braces.
void write_fields(json::Writer& w, const FiredAlert& v);
void write_json(json::Writer& w, const FiredAlert& v);
// The body of the POST to "/api/v1/alerts/notify": the sixteen keys, no "type".
std::string serialize_alert_notify_body(const FiredAlert& v);

// ---- Messages from the Expert Advisor ---------------------------------------------

namespace inbound {

struct Hello {
  std::string ea_version;                 // "eaVersion"
  int64_t account_login = 0;              // "accountLogin"
  std::optional<std::string> cloud_token;  // "cloudToken"; only on the cloud link, unused here
  bool operator==(const Hello&) const = default;
};

struct Tick {
  std::string symbol;
  double bid = 0.0;
  double ask = 0.0;
  int32_t spread = 0;
  int64_t ts = 0;  // milliseconds, broker clock
  bool operator==(const Tick&) const = default;
};

struct AccountHeartbeat {
  int64_t login = 0;
  int64_t server_time = 0;  // "serverTime": broker wall clock read as UTC seconds
  double balance = 0.0;
  double equity = 0.0;
  double margin = 0.0;
  double free_margin = 0.0;  // "freeMargin"
  bool operator==(const AccountHeartbeat&) const = default;
};

struct Positions {
  std::vector<PositionItem> items;  // the whole list, not a change
  bool operator==(const Positions&) const = default;
};

struct PendingOrders {
  std::vector<PendingOrderItem> items;
  bool operator==(const PendingOrders&) const = default;
};

struct SymbolInfo {
  std::string symbol;
  uint8_t digits = 0;
  double point = 0.0;
  double tick_size = 0.0;      // "tickSize"
  double tick_value = 0.0;     // "tickValue"
  double contract_size = 0.0;  // "contractSize"
  double volume_min = 0.0;     // "volumeMin"
  double volume_max = 0.0;     // "volumeMax"
  double volume_step = 0.0;    // "volumeStep"
  TradeMode trade_mode = TradeMode::Full;  // "tradeMode", FULL when absent
  bool session_open = true;                // "sessionOpen", true when absent
  bool operator==(const SymbolInfo&) const = default;
};

struct Rates {
  std::string request_id;  // "requestId"
  std::string symbol;
  Timeframe timeframe = Timeframe::M1;
  std::vector<OhlcvBar> bars;
  std::optional<int64_t> before;
  bool operator==(const Rates&) const = default;
};

struct History {
  std::string request_id;  // "requestId"
  std::vector<ClosedDealItem> items;
  bool operator==(const History&) const = default;
};

struct Symbols {
  std::string request_id;  // "requestId"
  std::vector<SymbolListItem> items;
  bool done = false;  // true on the last chunk
  bool operator==(const Symbols&) const = default;
};

struct ExecutionAck {
  std::string request_id;  // "requestId"
  bool success = false;
  int32_t retcode = 0;
  std::optional<int64_t> order_ticket;        // "orderTicket"
  std::optional<int64_t> deal_ticket;         // "dealTicket"
  std::optional<std::string> error_message;  // "errorMessage"
  bool operator==(const ExecutionAck&) const = default;
};

struct Alerts {
  int64_t account_login = 0;  // "accountLogin", 0 when absent
  std::vector<PriceAlert> items;
  std::optional<std::string> error;  // only in the answer to a refused SET_ALERT
  bool operator==(const Alerts&) const = default;
};

struct AlertFired {
  FiredAlert alert;
  bool operator==(const AlertFired&) const = default;
};

}  // namespace inbound

using Mt5InboundMessage =
    std::variant<inbound::Hello, inbound::Tick, inbound::AccountHeartbeat, inbound::Positions,
                 inbound::PendingOrders, inbound::SymbolInfo, inbound::Rates, inbound::History, inbound::Symbols,
                 inbound::ExecutionAck, inbound::Alerts, inbound::AlertFired>;

// Decodes one line. Errors of the JSON text and of the message type end in
// " at line {} column {}"; errors inside the body carry no position. Pure.
Result<Mt5InboundMessage> parse_inbound_line(std::string_view line);

namespace detail {
// The same through the general JSON reader alone, without the shortcut for
// plain TICK lines; the two must agree on every input.
Result<Mt5InboundMessage> parse_inbound_line_general(std::string_view line);
}  // namespace detail

// "HELLO", "TICK", ...
std::string_view inbound_type_tag(const Mt5InboundMessage& m);

// A message's fields in wire order, without braces and without "type".
// Optional values: `cloudToken`, `before` and `error` are left out when
// none; the optional fields of EXECUTION_ACK are written as null.
void write_fields(json::Writer& w, const inbound::Hello& v);
void write_fields(json::Writer& w, const inbound::Tick& v);
void write_fields(json::Writer& w, const inbound::AccountHeartbeat& v);
void write_fields(json::Writer& w, const inbound::Positions& v);
void write_fields(json::Writer& w, const inbound::PendingOrders& v);
void write_fields(json::Writer& w, const inbound::SymbolInfo& v);
void write_fields(json::Writer& w, const inbound::Rates& v);
void write_fields(json::Writer& w, const inbound::History& v);
void write_fields(json::Writer& w, const inbound::Symbols& v);
void write_fields(json::Writer& w, const inbound::ExecutionAck& v);
void write_fields(json::Writer& w, const inbound::Alerts& v);
void write_fields(json::Writer& w, const inbound::AlertFired& v);
// The message as the Expert Advisor writes it: "type" first, then its fields.
void write_json(json::Writer& w, const Mt5InboundMessage& m);
std::string to_json(const Mt5InboundMessage& m);

// ---- Commands to the Expert Advisor -----------------------------------------------

namespace commands {

struct SubscribeSymbol {
  std::string symbol;
  bool operator==(const SubscribeSymbol&) const = default;
};

struct GetRates {
  std::string request_id;  // "requestId"
  std::string symbol;
  Timeframe timeframe = Timeframe::M1;
  uint32_t count = 0;
  std::optional<int64_t> before;  // asks for the page of bars before this time
  bool operator==(const GetRates&) const = default;
};

struct OrderSend {
  std::string request_id;  // "requestId"
  std::string symbol;
  OrderAction action = OrderAction::Market;
  Side side = Side::Buy;
  double volume = 0.0;
  double price = 0.0;
  double sl = 0.0;
  double tp = 0.0;
  std::optional<std::string> comment;  // written as null when none
  bool operator==(const OrderSend&) const = default;
};

struct ModifyPosition {
  std::string request_id;  // "requestId"
  int64_t ticket = 0;
  double sl = 0.0;
  double tp = 0.0;
  bool operator==(const ModifyPosition&) const = default;
};

struct ClosePosition {
  std::string request_id;  // "requestId"
  int64_t ticket = 0;
  double volume = 0.0;
  std::optional<std::string> reason;
  bool operator==(const ClosePosition&) const = default;
};

struct CloseAll {
  std::string request_id;  // "requestId"
  std::optional<std::string> reason;
  bool operator==(const CloseAll&) const = default;
};

struct ModifyOrder {
  std::string request_id;  // "requestId"
  int64_t ticket = 0;
  double price = 0.0;
  double sl = 0.0;
  double tp = 0.0;
  bool operator==(const ModifyOrder&) const = default;
};

struct CancelOrder {
  std::string request_id;  // "requestId"
  int64_t ticket = 0;
  bool operator==(const CancelOrder&) const = default;
};

struct GetHistory {
  std::string request_id;      // "requestId"
  int64_t from_timestamp = 0;  // "fromTimestamp", broker seconds
  int64_t to_timestamp = 0;    // "toTimestamp"
  bool operator==(const GetHistory&) const = default;
};

struct GetSymbols {
  std::string request_id;  // "requestId"
  bool operator==(const GetSymbols&) const = default;
};

// The alert's sixteen keys stand beside "type"; there is no requestId.
struct SetAlert {
  PriceAlert alert;
  bool operator==(const SetAlert&) const = default;
};

struct DeleteAlert {
  std::string id;
  bool operator==(const DeleteAlert&) const = default;
};

struct GetAlerts {
  bool operator==(const GetAlerts&) const = default;
};

}  // namespace commands

using FrontendToBridgeCommand =
    std::variant<commands::SubscribeSymbol, commands::GetRates, commands::OrderSend, commands::ModifyPosition,
                 commands::ClosePosition, commands::CloseAll, commands::ModifyOrder, commands::CancelOrder,
                 commands::GetHistory, commands::GetSymbols, commands::SetAlert, commands::DeleteAlert,
                 commands::GetAlerts>;

// A command call as the webview shell delivers it: named arguments as one
// JSON value, or a raw byte payload.
struct RawPayload {
  std::string bytes;
};
using CommandCall = std::variant<json::Value, RawPayload>;

// Decodes the argument `key` of the front-end command `command_name` (e.g.
// "send_bridge_command", "command"). Every failure reads
// "invalid args `{key}` for command `{command_name}`: {reason}".
Result<FrontendToBridgeCommand> command_from_json_value(std::string_view command_name, std::string_view key,
                                                        const CommandCall& call);
Result<FrontendToBridgeCommand> command_from_json_value(std::string_view command_name, std::string_view key,
                                                        const json::Value& args);

// Decodes one command value (object or array form) without the wrapping.
// Object keys are read as the shell's argument maps hold them: sorted byte by
// byte, the last of duplicate keys kept.
Result<FrontendToBridgeCommand> decode_frontend_command(const json::Value& v);

// The compact JSON object of the command, "type" first; no line end.
std::string serialize_frontend_to_bridge_command(const FrontendToBridgeCommand& c);
void write_json(json::Writer& w, const FrontendToBridgeCommand& c);

// The requestId of the nine commands that carry one; none for the others.
std::optional<std::string> command_request_id(const FrontendToBridgeCommand& c);

// "SUBSCRIBE_SYMBOL", "GET_RATES", ...
std::string_view command_type_tag(const FrontendToBridgeCommand& c);

}  // namespace mt5_bridge_core
