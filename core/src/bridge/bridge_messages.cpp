/*
 * Converts between JSON and the typed messages that come from the terminal and the commands that
 * come from the front end. Decoding looks up the type tag in a table, gathers the other members or
 * elements in a Body and calls the decoder at the same index, which fills a struct from its field
 * spec. Inbound lines first try a fast reader for flat ticks. Writing goes the other way: the
 * variant's index gives the tag and std::visit picks the write_fields overload. Tag tables,
 * decoder tables and variants must therefore keep the same order.
 */
#include "mt5_bridge_core/bridge/bridge_messages.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

namespace mt5_bridge_core {

namespace {

using json::defaulted;
using json::optional;
using json::required;

// The tag of a message or command: a string naming one of `tags` exactly.
template <size_t N>
Result<size_t> tag_index(const json::Value& v, const std::array<std::string_view, N>& tags) {
  // The comparison is exact and case-sensitive. The index returned here also selects the entry in
  // the matching decoder table.
  if (!v.is_string()) return err(json::invalid_type(v, "variant identifier"));
  for (size_t i = 0; i < N; ++i)
    if (tags[i] == v.text) return i;
  return err(json::unknown_variant(v.text, tags));
}

// A body after its tag was taken out: the remaining object members in the
// order given, or the remaining array elements.
struct Body {
  // Tells which of the two lists is in use. Both hold pointers into the parsed JSON value, so that
  // value has to outlive the Body.
  bool object = true;
  std::vector<const json::Member*> members;
  std::vector<const json::Value*> items;
};

// Returns an error text, or nothing on success. Members are matched by name but array elements by
// position, so the order of fields in a spec is part of the array format and must not be changed
// freely.
template <class T>
std::optional<std::string> decode_into(const Body& b, const json::StructSpec<T>& spec, T& out) {
  if (b.object) return json::decode_members_into(b.members, spec, out);
  return json::decode_items_into(b.items.data(), b.items.size(), spec, out);
}

// ---- Fired alerts ---------------------------------------------------------------

const json::StructSpec<FiredAlert>& fired_alert_spec() {
  using T = FiredAlert;
  // Built on the first call and shared after that; initialization of a function-local static is
  // thread-safe. The other specs work the same way.
  static const json::StructSpec<T> spec{
      "struct variant Mt5InboundMessage::AlertFired",
      {
          required<&T::event_id, json::as_string>("eventId"),
          required<&T::account_login, json::as_i64>("accountLogin"),
          required<&T::id, json::as_string>("id"),
          required<&T::symbol, json::as_string>("symbol"),
          required<&T::kind, as_alert_kind>("kind"),
          required<&T::condition, as_alert_condition>("condition"),
          required<&T::direction, json::as_string>("direction"),
          required<&T::level, json::as_f64>("level"),
          required<&T::price, json::as_f64>("price"),
          required<&T::value, json::as_f64>("value"),
          required<&T::timeframe, as_timeframe>("timeframe"),
          required<&T::length, json::as_u32>("length"),
          required<&T::message, json::as_string>("message"),
          required<&T::notify_telegram, json::as_bool>("notifyTelegram"),
          required<&T::repeat, as_alert_repeat>("repeat"),
          required<&T::time, json::as_i64>("time"),
      }};
  return spec;
}

// ---- Inbound message bodies ------------------------------------------------------

constexpr std::array<std::string_view, 12> kInboundTags = {
    "HELLO",   "TICK",    "ACCOUNT_HEARTBEAT", "POSITIONS",     "PENDING_ORDERS", "SYMBOL_INFO",
    "RATES",   "HISTORY", "SYMBOLS",           "EXECUTION_ACK", "ALERTS",         "ALERT_FIRED",
};
// Position of "ALERT_FIRED" in kInboundTags, counting from 0. It has to move with the table,
// because parse_inbound_line_general uses it to refuse the array form of this message.
constexpr size_t kAlertFiredIndex = 11;

// Declared without a body, so decode_inbound does not compile for a type that has no spec.
template <class T>
struct InboundSpec;

template <>
struct InboundSpec<inbound::Hello> {
  static const json::StructSpec<inbound::Hello>& get() {
    using T = inbound::Hello;
    static const json::StructSpec<T> spec{
        "struct variant Mt5InboundMessage::Hello",
        {
            required<&T::ea_version, json::as_string>("eaVersion"),
            required<&T::account_login, json::as_i64>("accountLogin"),
            // Optional with a default of none: an array may end before it.
            defaulted<&T::cloud_token, json::as_string>("cloudToken"),
        }};
    return spec;
  }
};

// FlatTickReader knows the same names and number types by heart. A field added or changed here has
// to be changed there too, or the two readers will disagree about a tick.
template <>
struct InboundSpec<inbound::Tick> {
  static const json::StructSpec<inbound::Tick>& get() {
    using T = inbound::Tick;
    static const json::StructSpec<T> spec{"struct variant Mt5InboundMessage::Tick",
                                          {
                                              required<&T::symbol, json::as_string>("symbol"),
                                              required<&T::bid, json::as_f64>("bid"),
                                              required<&T::ask, json::as_f64>("ask"),
                                              required<&T::spread, json::as_i32>("spread"),
                                              required<&T::ts, json::as_i64>("ts"),
                                          }};
    return spec;
  }
};

template <>
struct InboundSpec<inbound::AccountHeartbeat> {
  static const json::StructSpec<inbound::AccountHeartbeat>& get() {
    using T = inbound::AccountHeartbeat;
    static const json::StructSpec<T> spec{"struct variant Mt5InboundMessage::AccountHeartbeat",
                                          {
                                              required<&T::login, json::as_i64>("login"),
                                              required<&T::server_time, json::as_i64>("serverTime"),
                                              required<&T::balance, json::as_f64>("balance"),
                                              required<&T::equity, json::as_f64>("equity"),
                                              required<&T::margin, json::as_f64>("margin"),
                                              required<&T::free_margin, json::as_f64>("freeMargin"),
                                          }};
    return spec;
  }
};

template <>
struct InboundSpec<inbound::Positions> {
  static const json::StructSpec<inbound::Positions>& get() {
    using T = inbound::Positions;
    static const json::StructSpec<T> spec{
        "struct variant Mt5InboundMessage::Positions",
        {required<&T::items, json::as_list<PositionItem, as_position_item>>("items")}};
    return spec;
  }
};

template <>
struct InboundSpec<inbound::PendingOrders> {
  static const json::StructSpec<inbound::PendingOrders>& get() {
    using T = inbound::PendingOrders;
    static const json::StructSpec<T> spec{
        "struct variant Mt5InboundMessage::PendingOrders",
        {required<&T::items, json::as_list<PendingOrderItem, as_pending_order_item>>("items")}};
    return spec;
  }
};

// tradeMode and sessionOpen come last and have defaults, so a sender that leaves them out is still
// understood. A new field that older senders do not know belongs after them and needs a default as
// well.
template <>
struct InboundSpec<inbound::SymbolInfo> {
  static const json::StructSpec<inbound::SymbolInfo>& get() {
    using T = inbound::SymbolInfo;
    static const json::StructSpec<T> spec{"struct variant Mt5InboundMessage::SymbolInfo",
                                          {
                                              required<&T::symbol, json::as_string>("symbol"),
                                              required<&T::digits, json::as_u8>("digits"),
                                              required<&T::point, json::as_f64>("point"),
                                              required<&T::tick_size, json::as_f64>("tickSize"),
                                              required<&T::tick_value, json::as_f64>("tickValue"),
                                              required<&T::contract_size, json::as_f64>("contractSize"),
                                              required<&T::volume_min, json::as_f64>("volumeMin"),
                                              required<&T::volume_max, json::as_f64>("volumeMax"),
                                              required<&T::volume_step, json::as_f64>("volumeStep"),
                                              defaulted<&T::trade_mode, as_trade_mode>("tradeMode"),
                                              defaulted<&T::session_open, json::as_bool>("sessionOpen"),
                                          }};
    return spec;
  }
};

// Since before is the last field and has a default, an array may end after the bars.
template <>
struct InboundSpec<inbound::Rates> {
  static const json::StructSpec<inbound::Rates>& get() {
    using T = inbound::Rates;
    static const json::StructSpec<T> spec{"struct variant Mt5InboundMessage::Rates",
                                          {
                                              required<&T::request_id, json::as_string>("requestId"),
                                              required<&T::symbol, json::as_string>("symbol"),
                                              required<&T::timeframe, as_timeframe>("timeframe"),
                                              required<&T::bars, json::as_list<OhlcvBar, as_ohlcv_bar>>("bars"),
                                              defaulted<&T::before, json::as_i64>("before"),
                                          }};
    return spec;
  }
};

template <>
struct InboundSpec<inbound::History> {
  static const json::StructSpec<inbound::History>& get() {
    using T = inbound::History;
    static const json::StructSpec<T> spec{
        "struct variant Mt5InboundMessage::History",
        {
            required<&T::request_id, json::as_string>("requestId"),
            required<&T::items, json::as_list<ClosedDealItem, as_closed_deal_item>>("items"),
        }};
    return spec;
  }
};

template <>
struct InboundSpec<inbound::Symbols> {
  static const json::StructSpec<inbound::Symbols>& get() {
    using T = inbound::Symbols;
    static const json::StructSpec<T> spec{
        "struct variant Mt5InboundMessage::Symbols",
        {
            required<&T::request_id, json::as_string>("requestId"),
            required<&T::items, json::as_list<SymbolListItem, as_symbol_list_item>>("items"),
            required<&T::done, json::as_bool>("done"),
        }};
    return spec;
  }
};

template <>
struct InboundSpec<inbound::ExecutionAck> {
  static const json::StructSpec<inbound::ExecutionAck>& get() {
    using T = inbound::ExecutionAck;
    // The optional fields have no default: the array form must carry them.
    static const json::StructSpec<T> spec{"struct variant Mt5InboundMessage::ExecutionAck",
                                          {
                                              required<&T::request_id, json::as_string>("requestId"),
                                              required<&T::success, json::as_bool>("success"),
                                              required<&T::retcode, json::as_i32>("retcode"),
                                              optional<&T::order_ticket, json::as_i64>("orderTicket"),
                                              optional<&T::deal_ticket, json::as_i64>("dealTicket"),
                                              optional<&T::error_message, json::as_string>("errorMessage"),
                                          }};
    return spec;
  }
};

// accountLogin has a default but stands before a required field. An object may leave it out, while
// an array must still hold its place, because items is found by position.
template <>
struct InboundSpec<inbound::Alerts> {
  static const json::StructSpec<inbound::Alerts>& get() {
    using T = inbound::Alerts;
    static const json::StructSpec<T> spec{
        "struct variant Mt5InboundMessage::Alerts",
        {
            defaulted<&T::account_login, json::as_i64>("accountLogin"),
            required<&T::items, json::as_list<PriceAlert, as_price_alert>>("items"),
            defaulted<&T::error, json::as_string>("error"),
        }};
    return spec;
  }
};

// T{} gives the fields their initial values before the spec fills them in. in_place_type names the
// alternative outright, so no conversion between similar types can pick another one.
template <class T>
Result<Mt5InboundMessage> decode_inbound(const Body& b) {
  T out{};
  if (auto e = decode_into(b, InboundSpec<T>::get(), out)) return err(std::move(*e));
  return Mt5InboundMessage{std::in_place_type<T>, std::move(out)};
}

// Reads only the member list, because the array form was refused before this is reached. The
// members go straight into the nested alert, whose fields lie beside the tag in the JSON.
Result<Mt5InboundMessage> decode_alert_fired(const Body& b) {
  inbound::AlertFired out;
  if (auto e = json::decode_members_into(b.members, fired_alert_spec(), out.alert)) return err(std::move(*e));
  return Mt5InboundMessage{std::move(out)};
}

using InboundDecoder = Result<Mt5InboundMessage> (*)(const Body&);
// Entry i decodes the tag kInboundTags[i]. The array size is fixed, but nothing checks the order,
// so a new message must be put at the same place in both tables and in the variant.
constexpr std::array<InboundDecoder, 12> kInboundDecoders = {
    decode_inbound<inbound::Hello>,        decode_inbound<inbound::Tick>,
    decode_inbound<inbound::AccountHeartbeat>, decode_inbound<inbound::Positions>,
    decode_inbound<inbound::PendingOrders>, decode_inbound<inbound::SymbolInfo>,
    decode_inbound<inbound::Rates>,         decode_inbound<inbound::History>,
    decode_inbound<inbound::Symbols>,       decode_inbound<inbound::ExecutionAck>,
    decode_inbound<inbound::Alerts>,        decode_alert_fired,
};

}  // namespace

// Writes no braces, so it serves both the standalone object below and the tagged message, where
// the type member is already in the open object.
void write_fields(json::Writer& w, const FiredAlert& v) {
  w.field("eventId", v.event_id).field("accountLogin", v.account_login).field("id", v.id).field("symbol", v.symbol);
  w.key("kind");
  write_json(w, v.kind);
  w.key("condition");
  write_json(w, v.condition);
  w.field("direction", v.direction).field("level", v.level).field("price", v.price).field("value", v.value);
  w.key("timeframe");
  write_json(w, v.timeframe);
  w.field("length", v.length).field("message", v.message).field("notifyTelegram", v.notify_telegram);
  w.key("repeat");
  write_json(w, v.repeat);
  w.field("time", v.time);
}

void write_json(json::Writer& w, const FiredAlert& v) {
  w.begin_object();
  write_fields(w, v);
  w.end_object();
}

// Unlike to_json(), this gives the bare alert without a type member.
std::string serialize_alert_notify_body(const FiredAlert& v) {
  json::Writer w;
  write_json(w, v);
  return w.take();
}

namespace {

// A shortcut for the bulk of the traffic: a TICK written as one flat object
// whose strings need no unescaping. It only ever accepts lines that the
// general reader decodes to the same Tick; anything else (an escape, a
// nested or non-ASCII value, a duplicate, a missing field, a number the
// reader would refuse or read otherwise) returns nothing and the general
// reader takes the line, with its exact error texts.
class FlatTickReader {
 public:
  // Keeps pointers into the line and copies nothing, so the line must stay alive while the reader
  // is in use.
  explicit FlatTickReader(std::string_view s) : p_(s.data()), end_(s.data() + s.size()) {}

  // Gives up at the first thing it is not sure of. That is no error: parse_inbound_line then lets
  // the general reader judge the whole line from its start, so the position reached here does not
  // matter.
  std::optional<inbound::Tick> read() {
    skip_ws();
    if (!take('{')) return std::nullopt;
    skip_ws();
    inbound::Tick t;
    // One bit for each known key. All six together give 1 + 2 + 4 + 8 + 16 + 32 = 63, which is
    // tested at the end.
    unsigned seen = 0;
    bool first = true;
    for (;;) {
      // From the second member on, a comma or the closing brace must come first. An empty object
      // and a trailing comma both fail, since a quoted key is required next.
      if (!first) {
        skip_ws();
        if (take('}')) break;
        if (!take(',')) return std::nullopt;
        skip_ws();
      }
      first = false;
      std::string_view key;
      if (!plain_string(key)) return std::nullopt;
      skip_ws();
      if (!take(':')) return std::nullopt;
      skip_ws();
      unsigned bit = 0;
      bool ok = true;
      if (is(key, "type")) {
        bit = 1;
        std::string_view tag;
        // Other kinds of message end here, which is after a few bytes when type is their first
        // member.
        ok = plain_string(tag) && tag == "TICK";
      } else if (is(key, "symbol")) {
        bit = 2;
        std::string_view sym;
        ok = plain_string(sym);
        // The view points into the line, so the symbol is copied into the message.
        if (ok) t.symbol.assign(sym);
      } else if (is(key, "bid")) {
        bit = 4;
        ok = f64(t.bid);
      } else if (is(key, "ask")) {
        bit = 8;
        ok = f64(t.ask);
      } else if (is(key, "spread")) {
        bit = 16;
        ok = integer(t.spread);
      } else if (is(key, "ts")) {
        bit = 32;
        ok = integer(t.ts);
      } else {
        // Another key is skipped with its value, if that value is simple.
        std::string_view skipped;
        double ignored;
        // For such a key bit stays 0, so a repeat of it is not refused below. The values true,
        // false and null, arrays and objects fail in f64() and send the line to the general
        // reader.
        ok = (p_ < end_ && *p_ == '"') ? plain_string(skipped) : f64(ignored);
      }
      // A bit already set means a repeated key, which has to get the general reader's verdict.
      if (!ok || (seen & bit)) return std::nullopt;
      seen |= bit;
    }
    skip_ws();
    // Nothing but white space may follow the object, and all six fields must have been there.
    if (p_ != end_ || seen != 63) return std::nullopt;
    return t;
  }

 private:
  const char* p_;
  const char* end_;

  template <std::size_t N>
  static bool is(std::string_view key, const char (&name)[N]) {
    // N counts the literal's closing zero byte, so the name has N - 1 characters. The size is
    // compared first, which keeps memcmp inside the key.
    return key.size() == N - 1 && std::memcmp(key.data(), name, N - 1) == 0;
  }

  void skip_ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r')) ++p_;
  }
  // Moves on only when the character matches, so callers can try one character after another.
  bool take(char c) {
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }
  // A string of printable ASCII without escapes; its bytes are its value.
  bool plain_string(std::string_view& out) {
    if (!take('"')) return false;
    // A local cursor: bytes read through a char pointer could alias p_.
    const char* const start = p_;
    const char* p = start;
    const char* const end = end_;
    // Collects the findings without a branch for each and tests them once after the loop.
    unsigned bad = 0;
    while (p < end && *p != '"') {
      const auto c = static_cast<unsigned char>(*p++);
      // An escaped quote ends the loop too early, but its backslash has been seen by then: for
      // a\"b the loop stops at the quote with bad set, and the string is refused.
      bad |= static_cast<unsigned>(c < 0x20) | static_cast<unsigned>(c >= 0x7f) | static_cast<unsigned>(c == '\\');
    }
    if (p == end || bad) return false;
    out = std::string_view(start, static_cast<std::size_t>(p - start));
    p_ = p + 1;
    return true;
  }
  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // What number() learns in one pass, so that f64() and integer() can choose between plain
  // arithmetic and std::from_chars. For -1.0845 it holds negative, mantissa 10845, digits 5 and
  // fraction_digits 4.
  struct Number {
    std::string_view text;
    bool negative = false;
    // Cleared by a decimal point or an exponent, even when the value is whole, as in 1.0 or 1e3.
    bool integer_literal = true;
    bool exponent = false;
    int digits = 0;          // significant digits read into `mantissa`, leading zeros included
    int fraction_digits = 0;
    uint64_t mantissa = 0;   // exact while digits <= 19
  };

  // The strict number grammar; the number must be followed by white space,
  // a comma or a closing brace.
  bool number(Number& n) {
    const char* const start = p_;
    const char* p = start;
    const char* const end = end_;
    auto digit_at = [&] { return p < end && *p >= '0' && *p <= '9'; };
    uint64_t mantissa = 0;
    int digits = 0;
    n.negative = p < end && *p == '-';
    if (n.negative) ++p;
    if (!digit_at()) return false;
    // JSON allows no digits after a leading zero. In 012 the scan stops at the 1, which is not a
    // permitted follower, and the number is refused. The zero itself is not counted in digits.
    if (*p == '0') {
      ++p;
    } else {
      while (digit_at()) {
        // May wrap around on very long numbers, which is defined for unsigned values. The callers
        // look at digits before they use the mantissa.
        mantissa = mantissa * 10 + static_cast<uint64_t>(*p++ - '0');
        ++digits;
      }
    }
    if (p < end && *p == '.') {
      ++p;
      n.integer_literal = false;
      if (!digit_at()) return false;
      const char* first = p;
      while (digit_at()) mantissa = mantissa * 10 + static_cast<uint64_t>(*p++ - '0');
      n.fraction_digits = static_cast<int>(p - first);
      // Fraction digits extend the same mantissa, so they count towards its length: 0.00012 has
      // digits 5 and mantissa 12.
      digits += n.fraction_digits;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
      ++p;
      n.integer_literal = false;
      // The exponent is only checked for form and its value is not kept; f64() hands such numbers
      // to std::from_chars.
      n.exponent = true;
      if (p < end && (*p == '+' || *p == '-')) ++p;
      if (!digit_at()) return false;
      while (digit_at()) ++p;
    }
    if (p >= end) return false;  // an object never ends at a number
    const char next = *p;
    // The follower is tested but not consumed, because read() still needs it. This also refuses
    // remains such as the x in 12x.
    if (next != ',' && next != '}' && next != ' ' && next != '\n' && next != '\t' && next != '\r') return false;
    // The cursor moves only once the whole number has been accepted.
    p_ = p;
    n.mantissa = mantissa;
    n.digits = digits;
    // The text includes the sign. The limit of 20 below is the length of -9223372036854775808, the
    // longest signed 64-bit integer.
    n.text = std::string_view(start, static_cast<std::size_t>(p - start));
    // Integers beyond 64 bits are the general reader's business.
    return n.text.size() <= 20 || !n.integer_literal;
  }

  // The value the general reader gives the number. Up to 15 digits and 22
  // decimals, the quotient of two exactly held doubles is the correctly
  // rounded value, as std::from_chars has it; otherwise from_chars itself.
  // A number out of range, or underflowing, is left to the general reader.
  bool f64(double& out) {
    // Indexed by the number of decimals, and every entry is exact as a double. The table ends at
    // 1e22 because higher powers of ten no longer are.
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    Number n;
    if (!number(n)) return false;
    // For 1.08453 the mantissa is 108453 and there are 5 decimals, so the value is 108453 / 1e5.
    // The single division rounds once; multiplying by 0.1 step by step would round each time and
    // could end on a neighbouring double.
    if (!n.exponent && n.digits <= 15 && n.fraction_digits <= 22) {
      double d = static_cast<double>(n.mantissa);
      if (n.fraction_digits) d /= kPow10[n.fraction_digits];
      // The sign is applied last, so that -0.0 stays a negative zero.
      out = n.negative ? -d : d;
      return true;
    }
    // Takes numbers with an exponent or more than 15 digits. It must use up the whole text, and an
    // out-of-range result makes f64() fail.
    auto [ptr, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), out);
    return ec == std::errc() && ptr == n.text.data() + n.text.size();
  }
  template <class I>
  bool integer(I& out) {
    Number n;
    // A literal such as 2.0 is refused even though its value is whole.
    if (!number(n) || !n.integer_literal) return false;
    // Eighteen digits stay below 10^18, well inside int64_t, so neither the cast nor the negation
    // can overflow.
    if (n.digits <= 18) {
      const auto v = n.negative ? -static_cast<int64_t>(n.mantissa) : static_cast<int64_t>(n.mantissa);
      // The target may be narrower than 64 bits. A spread of 3000000000 fits v but not int32_t, so
      // the line goes to the general reader.
      if (v < std::numeric_limits<I>::min() || v > std::numeric_limits<I>::max()) return false;
      out = static_cast<I>(v);
      return true;
    }
    // With 19 digits or more the value may not fit, so std::from_chars does the range check for
    // the target type.
    auto [ptr, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), out);
    return ec == std::errc() && ptr == n.text.data() + n.text.size();
  }
};

}  // namespace

// A refusal by the tick reader is not reported. Error texts come only from the general reader, so
// they do not depend on which path was tried first.
Result<Mt5InboundMessage> parse_inbound_line(std::string_view line) {
  if (auto tick = FlatTickReader(line).read()) return Mt5InboundMessage{std::in_place_type<inbound::Tick>, std::move(*tick)};
  return detail::parse_inbound_line_general(line);
}

// Accepts an object with a type member anywhere in it, or an array whose first element is the tag.
// The parsed value stays alive until the decoder returns, which the pointers in the Body rely on.
Result<Mt5InboundMessage> detail::parse_inbound_line_general(std::string_view line) {
  auto parsed = json::parse(line);
  if (!parsed) return std::move(parsed).take_error();
  const json::Value& v = *parsed;
  // Errors of the message type carry the reader's position after the value.
  auto positioned = [&](std::string_view message) { return err(json::with_position_after_value(message, line)); };

  Body body;
  const json::Value* tag = nullptr;
  size_t index = 0;
  if (v.is_object()) {
    body.members.reserve(v.members.size());
    for (const auto& m : v.members) {
      // Members other than the tag keep the order of the line, which the Body promises to its
      // decoders.
      if (m.first != "type") {
        body.members.push_back(&m);
        continue;
      }
      if (tag) return positioned("duplicate field `type`");
      tag = &m.second;
      // The tag is resolved where it is met. An unknown tag is therefore reported at once, even if
      // a second type member follows.
      auto i = tag_index(*tag, kInboundTags);
      if (!i) return positioned(i.error());
      index = *i;
    }
    if (!tag) return positioned("missing field `type`");
  } else if (v.is_array()) {
    if (v.items.empty()) return positioned("missing field `type`");
    // In ["TICK", "EURUSD", 1.1, 1.2, 2, 0] the first element picks the decoder and the other five
    // fill symbol, bid, ask, spread and ts in the order of the spec.
    auto i = tag_index(v.items.front(), kInboundTags);
    if (!i) return positioned(i.error());
    index = *i;
    if (index == kAlertFiredIndex) return err(json::invalid_type(v, "struct variant Mt5InboundMessage::AlertFired"));
    body.object = false;
    body.items.reserve(v.items.size() - 1);
    // Starts at 1 to leave out the tag, so that element 1 becomes the first field.
    for (size_t k = 1; k < v.items.size(); ++k) body.items.push_back(&v.items[k]);
  } else {
    return positioned(json::invalid_type(v, "internally tagged enum Mt5InboundMessage"));
  }
  // index came from a search of kInboundTags, which has as many entries as this table, so it is in
  // range.
  return kInboundDecoders[index](body);
}

// Relies on the variant listing its alternatives in the order of kInboundTags. If they drift
// apart, messages go out under the wrong tag without any error.
std::string_view inbound_type_tag(const Mt5InboundMessage& m) { return kInboundTags[m.index()]; }

// ---- Writing messages ---------------------------------------------------------------

void write_fields(json::Writer& w, const inbound::Hello& v) {
  w.field("eaVersion", v.ea_version).field("accountLogin", v.account_login).field_if("cloudToken", v.cloud_token);
}

void write_fields(json::Writer& w, const inbound::Tick& v) {
  w.field("symbol", v.symbol).field("bid", v.bid).field("ask", v.ask).field("spread", v.spread).field("ts", v.ts);
}

void write_fields(json::Writer& w, const inbound::AccountHeartbeat& v) {
  w.field("login", v.login)
      .field("serverTime", v.server_time)
      .field("balance", v.balance)
      .field("equity", v.equity)
      .field("margin", v.margin)
      .field("freeMargin", v.free_margin);
}

void write_fields(json::Writer& w, const inbound::Positions& v) { write_list_field(w, "items", v.items); }
void write_fields(json::Writer& w, const inbound::PendingOrders& v) { write_list_field(w, "items", v.items); }

void write_fields(json::Writer& w, const inbound::SymbolInfo& v) {
  w.field("symbol", v.symbol)
      .field("digits", v.digits)
      .field("point", v.point)
      .field("tickSize", v.tick_size)
      .field("tickValue", v.tick_value)
      .field("contractSize", v.contract_size)
      .field("volumeMin", v.volume_min)
      .field("volumeMax", v.volume_max)
      .field("volumeStep", v.volume_step);
  // Values with a writer of their own need the key first and then their write_json; the same pair
  // appears for timeframe, kind and the like.
  w.key("tradeMode");
  write_json(w, v.trade_mode);
  w.field("sessionOpen", v.session_open);
}

void write_fields(json::Writer& w, const inbound::Rates& v) {
  w.field("requestId", v.request_id).field("symbol", v.symbol);
  w.key("timeframe");
  write_json(w, v.timeframe);
  write_list_field(w, "bars", v.bars);
  w.field_if("before", v.before);
}

void write_fields(json::Writer& w, const inbound::History& v) {
  w.field("requestId", v.request_id);
  write_list_field(w, "items", v.items);
}

void write_fields(json::Writer& w, const inbound::Symbols& v) {
  w.field("requestId", v.request_id);
  write_list_field(w, "items", v.items);
  w.field("done", v.done);
}

// The last three go through field even when they are empty, so the members stay present and a
// reader sees null rather than a gap.
void write_fields(json::Writer& w, const inbound::ExecutionAck& v) {
  w.field("requestId", v.request_id)
      .field("success", v.success)
      .field("retcode", v.retcode)
      .field("orderTicket", v.order_ticket)
      .field("dealTicket", v.deal_ticket)
      .field("errorMessage", v.error_message);
}

void write_fields(json::Writer& w, const inbound::Alerts& v) {
  w.field("accountLogin", v.account_login);
  write_list_field(w, "items", v.items);
  w.field_if("error", v.error);
}

// The alert's members are placed beside the type member rather than nested, which is the form
// decode_alert_fired reads.
void write_fields(json::Writer& w, const inbound::AlertFired& v) { write_fields(w, v.alert); }

// The tag is written first, then the fields into the same object. Each write_fields overload must
// therefore leave the object open and must not write a member called type.
void write_json(json::Writer& w, const Mt5InboundMessage& m) {
  w.begin_object();
  w.field("type", inbound_type_tag(m));
  std::visit([&](const auto& body) { write_fields(w, body); }, m);
  w.end_object();
}

std::string to_json(const Mt5InboundMessage& m) {
  json::Writer w;
  write_json(w, m);
  return w.take();
}

// ---- Commands ------------------------------------------------------------------------

namespace {

// The order must match kCommandDecoders and the alternatives of FrontendToBridgeCommand, since
// decoding indexes the one and command_type_tag() uses the other.
constexpr std::array<std::string_view, 13> kCommandTags = {
    "SUBSCRIBE_SYMBOL", "GET_RATES",    "ORDER_SEND",  "MODIFY_POSITION", "CLOSE_POSITION",
    "CLOSE_ALL",        "MODIFY_ORDER", "CANCEL_ORDER", "GET_HISTORY",    "GET_SYMBOLS",
    "SET_ALERT",        "DELETE_ALERT", "GET_ALERTS",
};
// Position of "SET_ALERT" in kCommandTags, counting from 0. It must follow the table when commands
// are inserted before it.
constexpr size_t kSetAlertIndex = 10;

// Without a body, as for inbound messages: a command type that has no spec fails to compile in
// decode_command.
template <class T>
struct CommandSpec;

// Makes one CommandSpec specialization from a type and its fields. The alias T is declared inside
// get(), where the arguments are expanded, so each field can be written as &T::name. The list is
// variadic because it contains commas, and #Type puts the type's name into the spec's description.
#define MT5_COMMAND_SPEC(Type, ...)                                   \
  template <>                                                         \
  struct CommandSpec<commands::Type> {                                \
    static const json::StructSpec<commands::Type>& get() {            \
      using T = commands::Type;                                       \
      static const json::StructSpec<T> spec{                          \
          "struct variant FrontendToBridgeCommand::" #Type, {__VA_ARGS__}}; \
      return spec;                                                    \
    }                                                                 \
  };

// The trailing optional fields (`before`, `comment`, `reason`) are
// "defaulted to none": absent, null, or left off the end of an array.
MT5_COMMAND_SPEC(SubscribeSymbol, required<&T::symbol, json::as_string>("symbol"))
MT5_COMMAND_SPEC(GetRates, required<&T::request_id, json::as_string>("requestId"),
                 required<&T::symbol, json::as_string>("symbol"),
                 required<&T::timeframe, as_timeframe>("timeframe"), required<&T::count, json::as_u32>("count"),
                 defaulted<&T::before, json::as_i64>("before"))
MT5_COMMAND_SPEC(OrderSend, required<&T::request_id, json::as_string>("requestId"),
                 required<&T::symbol, json::as_string>("symbol"), required<&T::action, as_order_action>("action"),
                 required<&T::side, as_side>("side"), required<&T::volume, json::as_f64>("volume"),
                 required<&T::price, json::as_f64>("price"), required<&T::sl, json::as_f64>("sl"),
                 required<&T::tp, json::as_f64>("tp"), defaulted<&T::comment, json::as_string>("comment"))
MT5_COMMAND_SPEC(ModifyPosition, required<&T::request_id, json::as_string>("requestId"),
                 required<&T::ticket, json::as_i64>("ticket"), required<&T::sl, json::as_f64>("sl"),
                 required<&T::tp, json::as_f64>("tp"))
MT5_COMMAND_SPEC(ClosePosition, required<&T::request_id, json::as_string>("requestId"),
                 required<&T::ticket, json::as_i64>("ticket"), required<&T::volume, json::as_f64>("volume"),
                 defaulted<&T::reason, json::as_string>("reason"))
MT5_COMMAND_SPEC(CloseAll, required<&T::request_id, json::as_string>("requestId"),
                 defaulted<&T::reason, json::as_string>("reason"))
MT5_COMMAND_SPEC(ModifyOrder, required<&T::request_id, json::as_string>("requestId"),
                 required<&T::ticket, json::as_i64>("ticket"), required<&T::price, json::as_f64>("price"),
                 required<&T::sl, json::as_f64>("sl"), required<&T::tp, json::as_f64>("tp"))
MT5_COMMAND_SPEC(CancelOrder, required<&T::request_id, json::as_string>("requestId"),
                 required<&T::ticket, json::as_i64>("ticket"))
MT5_COMMAND_SPEC(GetHistory, required<&T::request_id, json::as_string>("requestId"),
                 required<&T::from_timestamp, json::as_i64>("fromTimestamp"),
                 required<&T::to_timestamp, json::as_i64>("toTimestamp"))
MT5_COMMAND_SPEC(GetSymbols, required<&T::request_id, json::as_string>("requestId"))
MT5_COMMAND_SPEC(DeleteAlert, required<&T::id, json::as_string>("id"))

#undef MT5_COMMAND_SPEC

template <>
struct CommandSpec<commands::GetAlerts> {
  // Has no fields, so the spec is empty and serves only to name the command. It lets GetAlerts
  // pass through decode_command like the others.
  static const json::StructSpec<commands::GetAlerts>& get() {
    static const json::StructSpec<commands::GetAlerts> spec{"struct variant FrontendToBridgeCommand::GetAlerts", {}};
    return spec;
  }
};

template <class T>
Result<FrontendToBridgeCommand> decode_command(const Body& b) {
  T out{};
  if (auto e = decode_into(b, CommandSpec<T>::get(), out)) return err(std::move(*e));
  return FrontendToBridgeCommand{std::in_place_type<T>, std::move(out)};
}

// Takes only the member list; the array form is refused in decode_frontend_command. The alert's
// fields are read directly from the command object and not from a nested one.
Result<FrontendToBridgeCommand> decode_set_alert(const Body& b) {
  commands::SetAlert out;
  if (auto e = json::decode_members_into(b.members, price_alert_spec(), out.alert)) return err(std::move(*e));
  return FrontendToBridgeCommand{std::move(out)};
}

using CommandDecoder = Result<FrontendToBridgeCommand> (*)(const Body&);
// Entry i decodes the tag kCommandTags[i]. A command put into one table at another place than in
// the other would be decoded as a different command.
constexpr std::array<CommandDecoder, 13> kCommandDecoders = {
    decode_command<commands::SubscribeSymbol>, decode_command<commands::GetRates>,
    decode_command<commands::OrderSend>,       decode_command<commands::ModifyPosition>,
    decode_command<commands::ClosePosition>,   decode_command<commands::CloseAll>,
    decode_command<commands::ModifyOrder>,     decode_command<commands::CancelOrder>,
    decode_command<commands::GetHistory>,      decode_command<commands::GetSymbols>,
    decode_set_alert,                          decode_command<commands::DeleteAlert>,
    decode_command<commands::GetAlerts>,
};

void write_fields(json::Writer& w, const commands::SubscribeSymbol& c) { w.field("symbol", c.symbol); }

void write_fields(json::Writer& w, const commands::GetRates& c) {
  w.field("requestId", c.request_id).field("symbol", c.symbol);
  w.key("timeframe");
  write_json(w, c.timeframe);
  w.field("count", c.count).field_if("before", c.before);
}

// This order of members matches the OrderSend spec above, as in the other writers.
void write_fields(json::Writer& w, const commands::OrderSend& c) {
  w.field("requestId", c.request_id).field("symbol", c.symbol);
  w.key("action");
  write_json(w, c.action);
  w.key("side");
  write_json(w, c.side);
  w.field("volume", c.volume)
      .field("price", c.price)
      .field("sl", c.sl)
      .field("tp", c.tp)
      .field("comment", c.comment);  // null when none
}

void write_fields(json::Writer& w, const commands::ModifyPosition& c) {
  w.field("requestId", c.request_id).field("ticket", c.ticket).field("sl", c.sl).field("tp", c.tp);
}

void write_fields(json::Writer& w, const commands::ClosePosition& c) {
  w.field("requestId", c.request_id).field("ticket", c.ticket).field("volume", c.volume).field_if("reason", c.reason);
}

void write_fields(json::Writer& w, const commands::CloseAll& c) {
  w.field("requestId", c.request_id).field_if("reason", c.reason);
}

void write_fields(json::Writer& w, const commands::ModifyOrder& c) {
  w.field("requestId", c.request_id)
      .field("ticket", c.ticket)
      .field("price", c.price)
      .field("sl", c.sl)
      .field("tp", c.tp);
}

void write_fields(json::Writer& w, const commands::CancelOrder& c) {
  w.field("requestId", c.request_id).field("ticket", c.ticket);
}

void write_fields(json::Writer& w, const commands::GetHistory& c) {
  w.field("requestId", c.request_id).field("fromTimestamp", c.from_timestamp).field("toTimestamp", c.to_timestamp);
}

void write_fields(json::Writer& w, const commands::GetSymbols& c) { w.field("requestId", c.request_id); }
// Qualified because the overloads in this unnamed namespace hide those of mt5_bridge_core from
// ordinary lookup. It writes the alert's fields beside the tag.
void write_fields(json::Writer& w, const commands::SetAlert& c) { mt5_bridge_core::write_fields(w, c.alert); }
void write_fields(json::Writer& w, const commands::DeleteAlert& c) { w.field("id", c.id); }
// The command is its type tag alone, so there is nothing to add.
void write_fields(json::Writer&, const commands::GetAlerts&) {}

}  // namespace

Result<FrontendToBridgeCommand> decode_frontend_command(const json::Value& given) {
  if (!given.is_object() && !given.is_array())
    return err(json::invalid_type(given, "internally tagged enum FrontendToBridgeCommand"));
  // Field values are taken in the order the shell's argument map holds them.
  const json::Value v = json::sorted_map_form(given);
  // Will point into v, the sorted copy made above and not the argument, so v must live until the
  // decoder at the end has returned. Because of the sorting, it is not the caller's order of
  // members that decides which of several bad fields is met first.
  Body body;
  size_t index = 0;
  if (v.is_object()) {
    const json::Value* tag = v.find("type");  // unique after sorting
    if (!tag) return err("missing field `type`");
    // Leaves the function with the lookup's error when the tag is not a string or is unknown.
    MT5_TRY_ASSIGN(index, tag_index(*tag, kCommandTags));
    body.members.reserve(v.members.size());
    for (const auto& m : v.members)
      if (m.first != "type") body.members.push_back(&m);
  } else {
    if (v.items.empty()) return err("missing field `type`");
    // The array form works as for inbound lines: the tag comes first and the fields follow by
    // position.
    MT5_TRY_ASSIGN(index, tag_index(v.items.front(), kCommandTags));
    if (index == kSetAlertIndex) return err(json::invalid_type(v, "struct variant FrontendToBridgeCommand::SetAlert"));
    body.object = false;
    for (size_t k = 1; k < v.items.size(); ++k) body.items.push_back(&v.items[k]);
  }
  return kCommandDecoders[index](body);
}

// Looks up the command under key among the call's arguments and decodes it. Every failure is
// wrapped with the key and the command name, so the caller sees which argument was at fault.
Result<FrontendToBridgeCommand> command_from_json_value(std::string_view command_name, std::string_view key,
                                                        const json::Value& args) {
  // A body without a tag under the key "command" gives "invalid args `command` for command `...`:
  // missing field `type`".
  auto wrap = [&](std::string_view reason) {
    return err(fmt::format("invalid args `{}` for command `{}`: {}", key, command_name, reason));
  };
  // Of repeated argument keys the last counts, as in the shell's map.
  const json::Value* arg = nullptr;
  // Arguments that are not an object leave arg null and end in the same error as a missing key.
  // The loop runs on after a match so that the last of several wins.
  if (args.is_object())
    for (const auto& m : args.members)
      if (m.first == key) arg = &m.second;
  if (!arg) return wrap(fmt::format("command {} missing required key {}", command_name, key));
  auto decoded = decode_frontend_command(*arg);
  if (!decoded) return wrap(decoded.error());
  return decoded;
}

Result<FrontendToBridgeCommand> command_from_json_value(std::string_view command_name, std::string_view key,
                                                        const CommandCall& call) {
  // A bytes payload has no keys to search, so it gets its own error; otherwise the call's JSON
  // value goes to the overload above.
  if (std::holds_alternative<RawPayload>(call)) {
    return err(fmt::format(
        "invalid args `{}` for command `{}`: command {} expected a value for key {} but the IPC call used a bytes payload",
        key, command_name, command_name, key));
  }
  return command_from_json_value(command_name, key, std::get<json::Value>(call));
}

// Mirrors the writer for inbound messages: one flat object with the tag first. The field writers
// it reaches are those of the unnamed namespace above.
void write_json(json::Writer& w, const FrontendToBridgeCommand& c) {
  w.begin_object();
  w.field("type", command_type_tag(c));
  std::visit([&](const auto& body) { write_fields(w, body); }, c);
  w.end_object();
}

std::string serialize_frontend_to_bridge_command(const FrontendToBridgeCommand& c) {
  json::Writer w;
  write_json(w, c);
  return w.take();
}

// The requires test is made at compile time for each alternative, so a command type that gains a
// request_id member is picked up without a change here. A command without one, such as
// SubscribeSymbol, gives nothing, and send_decoded_bridge_command then publishes no refusal event
// for it.
std::optional<std::string> command_request_id(const FrontendToBridgeCommand& c) {
  return std::visit(
      [](const auto& body) -> std::optional<std::string> {
        if constexpr (requires { body.request_id; }) return body.request_id;
        else return std::nullopt;
      },
      c);
}

// The index is that of the variant's alternative, so kCommandTags has to list the tags in the same
// order.
std::string_view command_type_tag(const FrontendToBridgeCommand& c) { return kCommandTags[c.index()]; }

}  // namespace mt5_bridge_core
