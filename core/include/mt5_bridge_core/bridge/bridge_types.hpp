#pragma once
// The bridge's shared trading vocabulary: the seven enumerations and the
// records that travel inside the Expert Advisor's messages (positions,
// pending orders, closed deals, bars, the symbol catalogue, price alerts).
//
// Every record has a decoder (`as_<record>`, object or array form, strict
// about kinds, tolerant of extra keys) and a writer (`write_json`, every
// field in declaration order; `to_json` for a standalone text). Decoders have
// the shape `Result<T>(const json::Value&)` so they plug straight into
// `json::required<...>` and `json::as_list<...>`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mt5_bridge_core/base/json.hpp"
#include "mt5_bridge_core/base/result.hpp"

namespace mt5_bridge_core {

// ---- Enumerations --------------------------------------------------------------
// Always written and read as their upper-case text, never as numbers.

enum class Side : uint8_t { Buy, Sell };
enum class OrderAction : uint8_t { Market, Limit, Stop };
enum class Timeframe : uint8_t { M1, M5, M15, M30, H1, H4, D1, W1, MN1 };
enum class TradeMode : uint8_t { Full, LongOnly, ShortOnly, CloseOnly, Disabled };
enum class AlertKind : uint8_t { Price, Ema, Rsi };
enum class AlertCondition : uint8_t { CrossUp, CrossDown, Cross };
enum class AlertRepeat : uint8_t { Once, Every };

// "BUY", "LONG_ONLY", "MN1", ...
std::string_view to_text(Side v);
std::string_view to_text(OrderAction v);
std::string_view to_text(Timeframe v);
std::string_view to_text(TradeMode v);
std::string_view to_text(AlertKind v);
std::string_view to_text(AlertCondition v);
std::string_view to_text(AlertRepeat v);

// Exact text (case counts) to value; nothing for anything else.
std::optional<Side> side_from_text(std::string_view s);
std::optional<OrderAction> order_action_from_text(std::string_view s);
std::optional<Timeframe> timeframe_from_text(std::string_view s);
std::optional<TradeMode> trade_mode_from_text(std::string_view s);
std::optional<AlertKind> alert_kind_from_text(std::string_view s);
std::optional<AlertCondition> alert_condition_from_text(std::string_view s);
std::optional<AlertRepeat> alert_repeat_from_text(std::string_view s);

// Decoders: a string equal to a text, or an object whose single key is a
// text and whose value is null or {}. Failures: "unknown variant `x`,
// expected `BUY` or `SELL`" / "... expected one of `M1`, ...", "invalid
// value: map, expected map with a single key", "invalid type: {}, expected
// unit", "invalid type: {}, expected string or map".
Result<Side> as_side(const json::Value& v);
Result<OrderAction> as_order_action(const json::Value& v);
Result<Timeframe> as_timeframe(const json::Value& v);
Result<TradeMode> as_trade_mode(const json::Value& v);
Result<AlertKind> as_alert_kind(const json::Value& v);
Result<AlertCondition> as_alert_condition(const json::Value& v);
Result<AlertRepeat> as_alert_repeat(const json::Value& v);

void write_json(json::Writer& w, Side v);
void write_json(json::Writer& w, OrderAction v);
void write_json(json::Writer& w, Timeframe v);
void write_json(json::Writer& w, TradeMode v);
void write_json(json::Writer& w, AlertKind v);
void write_json(json::Writer& w, AlertCondition v);
void write_json(json::Writer& w, AlertRepeat v);

// ---- Trade records -------------------------------------------------------------
// Times are broker-server seconds; a stop-loss or take-profit of 0 or less
// means none.

struct PositionItem {
  int64_t ticket = 0;
  std::string symbol;
  Side side = Side::Buy;
  double volume = 0.0;
  double open_price = 0.0;  // "openPrice"
  double sl = 0.0;
  double tp = 0.0;
  double profit = 0.0;  // floating result, swap not included
  double swap = 0.0;
  int64_t open_time = 0;  // "openTime"
  bool operator==(const PositionItem&) const = default;
};

struct PendingOrderItem {
  int64_t ticket = 0;
  std::string symbol;
  OrderAction action = OrderAction::Market;
  Side side = Side::Buy;
  double volume = 0.0;
  double price = 0.0;
  double sl = 0.0;
  double tp = 0.0;
  int64_t setup_time = 0;  // "setupTime"
  bool operator==(const PendingOrderItem&) const = default;
};

struct ClosedDealItem {
  int64_t deal_ticket = 0;  // "dealTicket"
  int64_t position_id = 0;  // "positionId"; 0 when the deal has no position
  std::string symbol;
  Side side = Side::Buy;
  double volume = 0.0;
  double open_price = 0.0;   // "openPrice"
  double close_price = 0.0;  // "closePrice"
  double sl = 0.0;
  double initial_sl = 0.0;  // "initialSl", 0.0 when absent
  double tp = 0.0;
  double commission = 0.0;
  double swap = 0.0;
  double net_profit = 0.0;     // "netProfit", commission and swap included
  double balance_after = 0.0;  // "balanceAfter", 0.0 when absent
  int64_t open_time = 0;       // "openTime"
  int64_t close_time = 0;      // "closeTime"
  bool operator==(const ClosedDealItem&) const = default;
};

// ---- Bars, symbol catalogue, price alerts --------------------------------------

struct OhlcvBar {
  int64_t time = 0;
  double open = 0.0;
  double high = 0.0;
  double low = 0.0;
  double close = 0.0;
  int64_t volume = 0;
  bool operator==(const OhlcvBar&) const = default;
};

struct SymbolListItem {
  std::string name;
  std::string description;
  std::string path;
  bool visible = false;
  TradeMode trade_mode = TradeMode::Full;  // "tradeMode"
  bool session_open = true;                // "sessionOpen"
  bool operator==(const SymbolListItem&) const = default;
};

// The member initialisers are the defaults of absent keys.
struct PriceAlert {
  std::string id;
  std::string symbol;
  AlertKind kind = AlertKind::Price;
  AlertCondition condition = AlertCondition::CrossUp;
  double level = 0.0;
  Timeframe timeframe = Timeframe::M15;
  uint32_t length = 14;
  std::string source = "close";
  AlertRepeat repeat = AlertRepeat::Once;
  bool on_bar_close = false;  // "onBarClose"
  std::string message;
  bool active = true;
  bool notify_telegram = false;  // "notifyTelegram"
  int64_t created_at = 0;        // "createdAt"
  int64_t fired_at = 0;          // "firedAt"
  uint32_t fire_count = 0;       // "fireCount"
  bool operator==(const PriceAlert&) const = default;
};

// Decoders (object or array form). Errors carry no position.
Result<PositionItem> as_position_item(const json::Value& v);
Result<PendingOrderItem> as_pending_order_item(const json::Value& v);
Result<ClosedDealItem> as_closed_deal_item(const json::Value& v);
Result<OhlcvBar> as_ohlcv_bar(const json::Value& v);
Result<SymbolListItem> as_symbol_list_item(const json::Value& v);
Result<PriceAlert> as_price_alert(const json::Value& v);

// The field table of a price alert, shared with the SET_ALERT command whose
// body is an alert's sixteen keys beside "type".
const json::StructSpec<PriceAlert>& price_alert_spec();

// One JSON object with every field in declaration order.
void write_json(json::Writer& w, const PositionItem& v);
void write_json(json::Writer& w, const PendingOrderItem& v);
void write_json(json::Writer& w, const ClosedDealItem& v);
void write_json(json::Writer& w, const OhlcvBar& v);
void write_json(json::Writer& w, const SymbolListItem& v);
void write_json(json::Writer& w, const PriceAlert& v);
// The sixteen alert fields without the enclosing braces.
void write_fields(json::Writer& w, const PriceAlert& v);

std::string to_json(const PositionItem& v);
std::string to_json(const PendingOrderItem& v);
std::string to_json(const ClosedDealItem& v);
std::string to_json(const OhlcvBar& v);
std::string to_json(const SymbolListItem& v);
std::string to_json(const PriceAlert& v);

// A list field: the key, then an array of the records in list order ("[]"
// when empty).
template <class T>
void write_list_field(json::Writer& w, std::string_view key, const std::vector<T>& items) {
  w.key(key).begin_array();
  for (const auto& item : items) write_json(w, item);
  w.end_array();
}

}  // namespace mt5_bridge_core
