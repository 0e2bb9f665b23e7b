/*
 * Converts the bridge's enumerations and records to and from JSON. Each enumeration rests on one
 * name table: decoding turns a text into its position in the table and casts that to the
 * enumerator, and encoding makes the same trip backwards. Each record has a spec that ties a JSON
 * key to a struct member and a decoder, and the as_ functions hand that spec to
 * json::decode_record. The write_json overloads spell the same keys out again by hand, so a key
 * has to be changed in both places to keep what is written readable. The to_json functions run
 * those overloads on a fresh writer and return the text.
 */
#include "mt5_bridge_core/bridge/bridge_types.hpp"

#include <array>

namespace mt5_bridge_core {

namespace {

// In all these tables a name's position is the numeric value of its enumerator, so the order must
// follow the enum declarations. Swapping two names would compile and silently change the meaning
// in both directions. The array sizes are written out: a size larger than the number of names
// compiles too and leaves empty entries at the end.
constexpr std::array<std::string_view, 2> kSide = {"BUY", "SELL"};
constexpr std::array<std::string_view, 3> kOrderAction = {"MARKET", "LIMIT", "STOP"};
// "H1" stands at position 4, so reading it yields static_cast<Timeframe>(4), and writing that
// value looks up position 4 and gives "H1" again.
constexpr std::array<std::string_view, 9> kTimeframe = {"M1", "M5", "M15", "M30", "H1", "H4", "D1", "W1", "MN1"};
constexpr std::array<std::string_view, 5> kTradeMode = {"FULL", "LONG_ONLY", "SHORT_ONLY", "CLOSE_ONLY", "DISABLED"};
constexpr std::array<std::string_view, 3> kAlertKind = {"PRICE", "EMA", "RSI"};
constexpr std::array<std::string_view, 3> kAlertCondition = {"CROSS_UP", "CROSS_DOWN", "CROSS"};
constexpr std::array<std::string_view, 2> kAlertRepeat = {"ONCE", "EVERY"};

// A linear scan with exact, case-sensitive comparison, so "buy" or "BUY " finds nothing in kSide.
// An unknown name is reported as nullopt, which leaves it to the caller to decide whether that is
// an error.
template <size_t N>
std::optional<size_t> index_of(const std::array<std::string_view, N>& names, std::string_view s) {
  for (size_t i = 0; i < N; ++i)
    if (names[i] == s) return i;
  return std::nullopt;
}

// The enumeration forms the Expert Advisor and the front end may use: the
// plain text, or a one-key object {"TEXT": null} / {"TEXT": {}}. The key is
// judged before its value, so a bad key wins over a bad value.
template <class E, size_t N>
Result<E> decode_enum(const json::Value& v, const std::array<std::string_view, N>& names) {
  // The plain form: "SELL" against kSide gives index 1 and thus Side value 1. An unknown text is
  // returned as an error built from the text and the list of accepted names.
  if (v.is_string()) {
    if (auto i = index_of(names, v.text)) return static_cast<E>(*i);
    return err(json::unknown_variant(v.text, names));
  }
  if (v.is_object()) {
    // The size test has to come before front(), which needs at least one member. It also turns
    // away objects with two or more keys, even when one of them is a valid name.
    if (v.members.size() != 1) return err("invalid value: map, expected map with a single key");
    const auto& [key, inner] = v.members.front();
    auto i = index_of(names, key);
    if (!i) return err(json::unknown_variant(key, names));
    // The value may carry no data: {"BUY": null} and {"BUY": {}} both pass, while {"BUY": 0} and
    // {"BUY": {"x": 1}} fail with a type error for a unit value.
    const bool unit = inner.is_null() || (inner.is_object() && inner.members.empty());
    if (!unit) return err(json::invalid_type(inner, "unit"));
    return static_cast<E>(*i);
  }
  // Numbers, booleans, arrays and null end here. An enumerator can therefore not be sent by its
  // numeric value: 0 is refused where "BUY" is accepted.
  return err(json::invalid_type(v, "string or map"));
}

// The lookup for text that is already at hand outside a JSON value. Unlike decode_enum it gives no
// message on failure, only nullopt.
template <class E, size_t N>
std::optional<E> from_text(const std::array<std::string_view, N>& names, std::string_view s) {
  if (auto i = index_of(names, s)) return static_cast<E>(*i);
  return std::nullopt;
}

// The bounds test covers enum values that were cast from a number outside the table. A negative
// value becomes a huge size_t in the callers' cast and fails the same test, so the result is an
// empty view rather than a read past the array.
template <size_t N>
std::string_view text_at(const std::array<std::string_view, N>& names, size_t i) {
  return i < N ? names[i] : std::string_view{};
}

}  // namespace

// The returned views point at string literals, so callers may keep them for the life of the
// program without copying.
std::string_view to_text(Side v) { return text_at(kSide, static_cast<size_t>(v)); }
std::string_view to_text(OrderAction v) { return text_at(kOrderAction, static_cast<size_t>(v)); }
std::string_view to_text(Timeframe v) { return text_at(kTimeframe, static_cast<size_t>(v)); }
std::string_view to_text(TradeMode v) { return text_at(kTradeMode, static_cast<size_t>(v)); }
std::string_view to_text(AlertKind v) { return text_at(kAlertKind, static_cast<size_t>(v)); }
std::string_view to_text(AlertCondition v) { return text_at(kAlertCondition, static_cast<size_t>(v)); }
std::string_view to_text(AlertRepeat v) { return text_at(kAlertRepeat, static_cast<size_t>(v)); }

std::optional<Side> side_from_text(std::string_view s) { return from_text<Side>(kSide, s); }
std::optional<OrderAction> order_action_from_text(std::string_view s) {
  return from_text<OrderAction>(kOrderAction, s);
}
std::optional<Timeframe> timeframe_from_text(std::string_view s) { return from_text<Timeframe>(kTimeframe, s); }
std::optional<TradeMode> trade_mode_from_text(std::string_view s) { return from_text<TradeMode>(kTradeMode, s); }
std::optional<AlertKind> alert_kind_from_text(std::string_view s) { return from_text<AlertKind>(kAlertKind, s); }
std::optional<AlertCondition> alert_condition_from_text(std::string_view s) {
  return from_text<AlertCondition>(kAlertCondition, s);
}
std::optional<AlertRepeat> alert_repeat_from_text(std::string_view s) {
  return from_text<AlertRepeat>(kAlertRepeat, s);
}

// These share the signature of json::as_f64 and its siblings, a const json::Value& in and a Result
// out, which lets the record specs below take them as template arguments.
Result<Side> as_side(const json::Value& v) { return decode_enum<Side>(v, kSide); }
Result<OrderAction> as_order_action(const json::Value& v) { return decode_enum<OrderAction>(v, kOrderAction); }
Result<Timeframe> as_timeframe(const json::Value& v) { return decode_enum<Timeframe>(v, kTimeframe); }
Result<TradeMode> as_trade_mode(const json::Value& v) { return decode_enum<TradeMode>(v, kTradeMode); }
Result<AlertKind> as_alert_kind(const json::Value& v) { return decode_enum<AlertKind>(v, kAlertKind); }
Result<AlertCondition> as_alert_condition(const json::Value& v) {
  return decode_enum<AlertCondition>(v, kAlertCondition);
}
Result<AlertRepeat> as_alert_repeat(const json::Value& v) { return decode_enum<AlertRepeat>(v, kAlertRepeat); }

// These write a bare value without a key. Inside an object the caller must call w.key first, as
// the record writers do.
void write_json(json::Writer& w, Side v) { w.value(to_text(v)); }
void write_json(json::Writer& w, OrderAction v) { w.value(to_text(v)); }
void write_json(json::Writer& w, Timeframe v) { w.value(to_text(v)); }
void write_json(json::Writer& w, TradeMode v) { w.value(to_text(v)); }
void write_json(json::Writer& w, AlertKind v) { w.value(to_text(v)); }
void write_json(json::Writer& w, AlertCondition v) { w.value(to_text(v)); }
void write_json(json::Writer& w, AlertRepeat v) { w.value(to_text(v)); }

// ---- Record decoders ---------------------------------------------------------------

namespace {

using json::defaulted;
using json::required;

// The spec is a function-local static: it is built once, on the first call, with initialisation
// that is safe across threads, and the returned reference stays valid until the program's statics
// are destroyed. Member and decoder are template arguments, so the decoder's result type has to
// suit the member, while the JSON key is ordinary text that the compiler can't check against
// anything.
const json::StructSpec<PositionItem>& position_item_spec() {
  using T = PositionItem;
  static const json::StructSpec<T> spec{
      "struct PositionItem",
      {
          required<&T::ticket, json::as_i64>("ticket"),
          required<&T::symbol, json::as_string>("symbol"),
          required<&T::side, as_side>("side"),
          required<&T::volume, json::as_f64>("volume"),
          required<&T::open_price, json::as_f64>("openPrice"),
          required<&T::sl, json::as_f64>("sl"),
          required<&T::tp, json::as_f64>("tp"),
          required<&T::profit, json::as_f64>("profit"),
          required<&T::swap, json::as_f64>("swap"),
          required<&T::open_time, json::as_i64>("openTime"),
      }};
  return spec;
}

const json::StructSpec<PendingOrderItem>& pending_order_item_spec() {
  using T = PendingOrderItem;
  static const json::StructSpec<T> spec{
      "struct PendingOrderItem",
      {
          required<&T::ticket, json::as_i64>("ticket"),
          required<&T::symbol, json::as_string>("symbol"),
          required<&T::action, as_order_action>("action"),
          required<&T::side, as_side>("side"),
          required<&T::volume, json::as_f64>("volume"),
          required<&T::price, json::as_f64>("price"),
          required<&T::sl, json::as_f64>("sl"),
          required<&T::tp, json::as_f64>("tp"),
          required<&T::setup_time, json::as_i64>("setupTime"),
      }};
  return spec;
}

// Of these entries only initialSl and balanceAfter are marked defaulted; the rest are required.
const json::StructSpec<ClosedDealItem>& closed_deal_item_spec() {
  using T = ClosedDealItem;
  static const json::StructSpec<T> spec{
      "struct ClosedDealItem",
      {
          required<&T::deal_ticket, json::as_i64>("dealTicket"),
          required<&T::position_id, json::as_i64>("positionId"),
          required<&T::symbol, json::as_string>("symbol"),
          required<&T::side, as_side>("side"),
          required<&T::volume, json::as_f64>("volume"),
          required<&T::open_price, json::as_f64>("openPrice"),
          required<&T::close_price, json::as_f64>("closePrice"),
          required<&T::sl, json::as_f64>("sl"),
          defaulted<&T::initial_sl, json::as_f64>("initialSl"),
          required<&T::tp, json::as_f64>("tp"),
          required<&T::commission, json::as_f64>("commission"),
          required<&T::swap, json::as_f64>("swap"),
          required<&T::net_profit, json::as_f64>("netProfit"),
          defaulted<&T::balance_after, json::as_f64>("balanceAfter"),
          required<&T::open_time, json::as_i64>("openTime"),
          required<&T::close_time, json::as_i64>("closeTime"),
      }};
  return spec;
}

// Here volume is read as an integer, whereas the volume of positions, orders and deals is read as
// a floating-point number.
const json::StructSpec<OhlcvBar>& ohlcv_bar_spec() {
  using T = OhlcvBar;
  static const json::StructSpec<T> spec{
      "struct OhlcvBar",
      {
          required<&T::time, json::as_i64>("time"),
          required<&T::open, json::as_f64>("open"),
          required<&T::high, json::as_f64>("high"),
          required<&T::low, json::as_f64>("low"),
          required<&T::close, json::as_f64>("close"),
          required<&T::volume, json::as_i64>("volume"),
      }};
  return spec;
}

// Only name is required, so an entry that carries nothing else can still be described by this
// spec.
const json::StructSpec<SymbolListItem>& symbol_list_item_spec() {
  using T = SymbolListItem;
  static const json::StructSpec<T> spec{
      "struct SymbolListItem",
      {
          required<&T::name, json::as_string>("name"),
          defaulted<&T::description, json::as_string>("description"),
          defaulted<&T::path, json::as_string>("path"),
          defaulted<&T::visible, json::as_bool>("visible"),
          defaulted<&T::trade_mode, as_trade_mode>("tradeMode"),
          defaulted<&T::session_open, json::as_bool>("sessionOpen"),
      }};
  return spec;
}

}  // namespace

// Placed outside the unnamed namespace, unlike the other specs, so code elsewhere can decode with
// it. It is the reading counterpart of write_fields. An alert must bring id, symbol, kind and
// condition; the other entries are defaulted.
const json::StructSpec<PriceAlert>& price_alert_spec() {
  using T = PriceAlert;
  static const json::StructSpec<T> spec{
      "struct PriceAlert",
      {
          required<&T::id, json::as_string>("id"),
          required<&T::symbol, json::as_string>("symbol"),
          required<&T::kind, as_alert_kind>("kind"),
          required<&T::condition, as_alert_condition>("condition"),
          defaulted<&T::level, json::as_f64>("level"),
          defaulted<&T::timeframe, as_timeframe>("timeframe"),
          defaulted<&T::length, json::as_u32>("length"),
          defaulted<&T::source, json::as_string>("source"),
          defaulted<&T::repeat, as_alert_repeat>("repeat"),
          defaulted<&T::on_bar_close, json::as_bool>("onBarClose"),
          defaulted<&T::message, json::as_string>("message"),
          defaulted<&T::active, json::as_bool>("active"),
          defaulted<&T::notify_telegram, json::as_bool>("notifyTelegram"),
          defaulted<&T::created_at, json::as_i64>("createdAt"),
          defaulted<&T::fired_at, json::as_i64>("firedAt"),
          defaulted<&T::fire_count, json::as_u32>("fireCount"),
      }};
  return spec;
}

// An error found by a nested decoder such as as_side has the same Result form as the record
// decoders' own errors, so callers handle one kind of failure.
Result<PositionItem> as_position_item(const json::Value& v) { return json::decode_record(v, position_item_spec()); }
Result<PendingOrderItem> as_pending_order_item(const json::Value& v) {
  return json::decode_record(v, pending_order_item_spec());
}
Result<ClosedDealItem> as_closed_deal_item(const json::Value& v) {
  return json::decode_record(v, closed_deal_item_spec());
}
Result<OhlcvBar> as_ohlcv_bar(const json::Value& v) { return json::decode_record(v, ohlcv_bar_spec()); }
Result<SymbolListItem> as_symbol_list_item(const json::Value& v) {
  return json::decode_record(v, symbol_list_item_spec());
}
Result<PriceAlert> as_price_alert(const json::Value& v) { return json::decode_record(v, price_alert_spec()); }

// ---- Record writers ------------------------------------------------------------------

void write_json(json::Writer& w, const PositionItem& v) {
  // The keys must match those in position_item_spec letter for letter, "openPrice" for open_price
  // for example, since nothing ties the two lists together at compile time.
  w.begin_object();
  w.field("ticket", v.ticket).field("symbol", v.symbol);
  // Enum members leave the field() chain: key() writes the name and the enum overload of
  // write_json then supplies the text, for example "side" followed by "BUY". The two calls must
  // stay adjacent, because the value belongs to the key written just before it.
  w.key("side");
  write_json(w, v.side);
  w.field("volume", v.volume)
      .field("openPrice", v.open_price)
      .field("sl", v.sl)
      .field("tp", v.tp)
      .field("profit", v.profit)
      .field("swap", v.swap)
      .field("openTime", v.open_time);
  w.end_object();
}

void write_json(json::Writer& w, const PendingOrderItem& v) {
  w.begin_object();
  w.field("ticket", v.ticket).field("symbol", v.symbol);
  w.key("action");
  write_json(w, v.action);
  w.key("side");
  write_json(w, v.side);
  w.field("volume", v.volume)
      .field("price", v.price)
      .field("sl", v.sl)
      .field("tp", v.tp)
      .field("setupTime", v.setup_time);
  w.end_object();
}

// initialSl and balanceAfter are written unconditionally, although the spec treats them as
// defaulted when reading.
void write_json(json::Writer& w, const ClosedDealItem& v) {
  w.begin_object();
  w.field("dealTicket", v.deal_ticket).field("positionId", v.position_id).field("symbol", v.symbol);
  w.key("side");
  write_json(w, v.side);
  w.field("volume", v.volume)
      .field("openPrice", v.open_price)
      .field("closePrice", v.close_price)
      .field("sl", v.sl)
      .field("initialSl", v.initial_sl)
      .field("tp", v.tp)
      .field("commission", v.commission)
      .field("swap", v.swap)
      .field("netProfit", v.net_profit)
      .field("balanceAfter", v.balance_after)
      .field("openTime", v.open_time)
      .field("closeTime", v.close_time);
  w.end_object();
}

void write_json(json::Writer& w, const OhlcvBar& v) {
  w.begin_object();
  w.field("time", v.time)
      .field("open", v.open)
      .field("high", v.high)
      .field("low", v.low)
      .field("close", v.close)
      .field("volume", v.volume);
  w.end_object();
}

void write_json(json::Writer& w, const SymbolListItem& v) {
  w.begin_object();
  w.field("name", v.name).field("description", v.description).field("path", v.path).field("visible", v.visible);
  w.key("tradeMode");
  write_json(w, v.trade_mode);
  w.field("sessionOpen", v.session_open);
  w.end_object();
}

// Writes the members without the surrounding braces, so a caller can put further keys into the
// same object. The caller must have begun the object and must end it afterwards. The kind of alert
// does not steer the output: level, timeframe, length and source go out for a "PRICE" alert just
// as for an "RSI" one.
void write_fields(json::Writer& w, const PriceAlert& v) {
  w.field("id", v.id).field("symbol", v.symbol);
  w.key("kind");
  write_json(w, v.kind);
  w.key("condition");
  write_json(w, v.condition);
  w.field("level", v.level);
  w.key("timeframe");
  write_json(w, v.timeframe);
  w.field("length", v.length).field("source", v.source);
  w.key("repeat");
  write_json(w, v.repeat);
  w.field("onBarClose", v.on_bar_close)
      .field("message", v.message)
      .field("active", v.active)
      .field("notifyTelegram", v.notify_telegram)
      .field("createdAt", v.created_at)
      .field("firedAt", v.fired_at)
      .field("fireCount", v.fire_count);
}

// The stand-alone form, which only adds the braces around write_fields. A new alert member
// therefore goes into write_fields and price_alert_spec, not here.
void write_json(json::Writer& w, const PriceAlert& v) {
  w.begin_object();
  write_fields(w, v);
  w.end_object();
}

namespace {
// Overload resolution picks the write_json that fits T, so a new record type needs its own
// overload before it can be encoded. Each call uses its own writer, so no state passes between
// calls, and take() comes last because it hands over the finished text.
template <class T>
std::string encode(const T& v) {
  json::Writer w;
  write_json(w, v);
  return w.take();
}
}  // namespace

// The template above is local to this source, so these plain overloads are what other code can
// call; a further record type needs its own line here.
std::string to_json(const PositionItem& v) { return encode(v); }
std::string to_json(const PendingOrderItem& v) { return encode(v); }
std::string to_json(const ClosedDealItem& v) { return encode(v); }
std::string to_json(const OhlcvBar& v) { return encode(v); }
std::string to_json(const SymbolListItem& v) { return encode(v); }
std::string to_json(const PriceAlert& v) { return encode(v); }

}  // namespace mt5_bridge_core
