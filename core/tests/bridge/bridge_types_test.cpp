/*
 * Checks how the JSON decoders for the bridge's enums and records read their input, which error
 * texts they give, and how values are written back. js() turns a literal into a json::Value;
 * roundtrip() and enum_decoder() reduce a decode to one string, so a table row needs little more
 * than an input and an expected text. The tables call through std::function, which lets rows for
 * different types stand side by side. Texts are compared whole, so wording, key order and float
 * form all count. The tests share no state.
 */
#include <gtest/gtest.h>

#include <functional>

#include "mt5_bridge_core/bridge/bridge_types.hpp"

using namespace mt5_bridge_core;

namespace {

// A text that does not parse is reported as a test failure with the parser's message, and a
// default json::Value is returned so that the remaining rows still run.
json::Value js(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text << ": " << (v ? "" : v.error());
  return v ? std::move(*v) : json::Value{};
}

// Decodes `text` with `fn` and re-encodes the result, or returns the error text.
template <class T, class Fn>
std::string roundtrip(Fn fn, std::string_view text) {
  auto r = fn(js(text));
  // The prefix keeps an error apart from encoded JSON, which cannot begin with ERR.
  if (!r) return "ERR " + r.error();
  return to_json(*r);
}

// One row: decoder (as text of the decoded value or the error) and expectation.
struct EnumCase {
  std::function<std::string(const json::Value&)> decode;
  const char* input;
  const char* expected;
};

// E is deduced from the decoder's pointer, so a row only names the decoder. The result is written
// as JSON: as_side on {"SELL":null} gives "SELL" with its quotes. The pointer is captured by
// value, so the std::function may outlive this call.
template <class E>
std::function<std::string(const json::Value&)> enum_decoder(Result<E> (*fn)(const json::Value&)) {
  return [fn](const json::Value& v) {
    auto r = fn(v);
    if (!r) return "ERR " + r.error();
    json::Writer w;
    write_json(w, *r);
    return w.take();
  };
}

}  // namespace

TEST(BridgeEnums, EveryTextReadsBackAndWritesAsItself) {
  // Each list must name the texts in the enum's declaration order, because the position is
  // compared with the numeric value: SHORT_ONLY is third in its list and must be 2. Reordering
  // enumerators breaks this check. A failed ASSERT leaves only the lambda, so the other enums are
  // still checked.
  auto check = [](auto decode, auto to, std::initializer_list<const char*> names) {
    size_t i = 0;
    for (const char* name : names) {
      auto r = decode(json::Value::from_string(name));
      ASSERT_TRUE(r) << name;
      EXPECT_EQ(static_cast<size_t>(*r), i) << name;  // declaration order
      EXPECT_EQ(to(*r), name);
      // A variant may also come as an object whose single key is the name, with null or an empty
      // map as its value.
      EXPECT_EQ(*decode(js(std::string("{\"") + name + "\":null}")), *r);
      EXPECT_EQ(*decode(js(std::string("{\"") + name + "\":{}}")), *r);
      ++i;
    }
  };
  // to_text is overloaded, and an overloaded name cannot be passed to an `auto` parameter, so a
  // lambda picks the overload by its argument type.
  check(as_side, [](Side v) { return to_text(v); }, {"BUY", "SELL"});
  check(as_order_action, [](OrderAction v) { return to_text(v); }, {"MARKET", "LIMIT", "STOP"});
  check(as_timeframe, [](Timeframe v) { return to_text(v); }, {"M1", "M5", "M15", "M30", "H1", "H4", "D1", "W1", "MN1"});
  check(as_trade_mode, [](TradeMode v) { return to_text(v); },
        {"FULL", "LONG_ONLY", "SHORT_ONLY", "CLOSE_ONLY", "DISABLED"});
  check(as_alert_kind, [](AlertKind v) { return to_text(v); }, {"PRICE", "EMA", "RSI"});
  check(as_alert_condition, [](AlertCondition v) { return to_text(v); }, {"CROSS_UP", "CROSS_DOWN", "CROSS"});
  check(as_alert_repeat, [](AlertRepeat v) { return to_text(v); }, {"ONCE", "EVERY"});

  EXPECT_EQ(side_from_text("SELL"), Side::Sell);
  EXPECT_EQ(side_from_text("sell"), std::nullopt);
  EXPECT_EQ(timeframe_from_text("MN1"), Timeframe::MN1);
  EXPECT_EQ(trade_mode_from_text("CLOSE_ONLY"), TradeMode::CloseOnly);
}

TEST(BridgeEnums, RefusalTexts) {
  // The wording depends on the number of variants: two are joined by "or", three or more are
  // listed after "one of". Numbers are refused, so an enum's index is not a valid spelling of it.
  // In the object form the value must be null or {}; an empty sequence or a map with content
  // fails. Keys are counted by occurrence, so BUY given twice fails just like BUY and SELL
  // together.
  const EnumCase cases[] = {
      {enum_decoder(as_side), R"({"SELL":null})", R"("SELL")"},
      {enum_decoder(as_side), R"("buy")", "ERR unknown variant `buy`, expected `BUY` or `SELL`"},
      {enum_decoder(as_alert_repeat), R"("once")", "ERR unknown variant `once`, expected `ONCE` or `EVERY`"},
      {enum_decoder(as_trade_mode), R"("full")",
       "ERR unknown variant `full`, expected one of `FULL`, `LONG_ONLY`, `SHORT_ONLY`, `CLOSE_ONLY`, `DISABLED`"},
      {enum_decoder(as_order_action), R"("")", "ERR unknown variant ``, expected one of `MARKET`, `LIMIT`, `STOP`"},
      {enum_decoder(as_timeframe), R"("m1")",
       "ERR unknown variant `m1`, expected one of `M1`, `M5`, `M15`, `M30`, `H1`, `H4`, `D1`, `W1`, `MN1`"},
      {enum_decoder(as_alert_kind), R"("Price")", "ERR unknown variant `Price`, expected one of `PRICE`, `EMA`, `RSI`"},
      {enum_decoder(as_alert_condition), R"("CROSS_up")",
       "ERR unknown variant `CROSS_up`, expected one of `CROSS_UP`, `CROSS_DOWN`, `CROSS`"},
      {enum_decoder(as_side), "0", "ERR invalid type: integer `0`, expected string or map"},
      {enum_decoder(as_side), "1", "ERR invalid type: integer `1`, expected string or map"},
      {enum_decoder(as_side), "1.5", "ERR invalid type: floating point `1.5`, expected string or map"},
      {enum_decoder(as_side), "null", "ERR invalid type: null, expected string or map"},
      {enum_decoder(as_side), "true", "ERR invalid type: boolean `true`, expected string or map"},
      {enum_decoder(as_side), R"(["BUY"])", "ERR invalid type: sequence, expected string or map"},
      {enum_decoder(as_side), R"({"SELL":1})", "ERR invalid type: integer `1`, expected unit"},
      {enum_decoder(as_side), R"({"SELL":[]})", "ERR invalid type: sequence, expected unit"},
      {enum_decoder(as_side), R"({"SELL":{"a":1}})", "ERR invalid type: map, expected unit"},
      {enum_decoder(as_side), "{}", "ERR invalid value: map, expected map with a single key"},
      {enum_decoder(as_side), R"({"BUY":null,"SELL":null})", "ERR invalid value: map, expected map with a single key"},
      {enum_decoder(as_side), R"({"BUY":null,"BUY":null})", "ERR invalid value: map, expected map with a single key"},
      // The key is judged before its value.
      {enum_decoder(as_side), R"({"buy":1})", "ERR unknown variant `buy`, expected `BUY` or `SELL`"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.decode(js(c.input)), c.expected) << c.input;
}

TEST(BridgeRecords, DefaultsFillOnlyAbsentKeysAndEveryFieldIsWritten) {
  struct Case {
    std::function<std::string(std::string_view)> run;
    std::string input;
    const char* expected;
  };
  auto alert = [](std::string_view t) { return roundtrip<PriceAlert>(as_price_alert, t); };
  auto symbol = [](std::string_view t) { return roundtrip<SymbolListItem>(as_symbol_list_item, t); };
  auto bar = [](std::string_view t) { return roundtrip<OhlcvBar>(as_ohlcv_bar, t); };
  auto deal = [](std::string_view t) { return roundtrip<ClosedDealItem>(as_closed_deal_item, t); };
  // The body of a deal without braces and without `commission`, `initialSl` and `balanceAfter`.
  // Adding the commission makes it valid, since the other two default to 0.0. Leaving it out must
  // fail, and so must an explicit null for `initialSl`, because a default stands in for an absent
  // key and not for null.
  const char* deal_base =
      R"("dealTicket":7,"positionId":0,"symbol":"EURUSD","side":"SELL","volume":1,"openPrice":1.1,)"
      R"("closePrice":1.2,"sl":0,"tp":0,"swap":-0.5,"netProfit":-10.5,"openTime":100,"closeTime":200)";
  const std::string deal_ok = std::string("{") + deal_base + ",\"commission\":-1}";
  const std::string deal_no_commission = std::string("{") + deal_base + "}";
  const std::string deal_null_initial = std::string("{") + deal_base + ",\"commission\":-1,\"initialSl\":null}";

  // Integer fields take no float, not even 14.0, while f64 fields take integers and write 2 as
  // 2.0. For `length`, 4294967295 is the top u32 value and passes; one more fails. Unknown keys
  // such as a bar's `spread` are skipped. In the array form fields go by position, and a short
  // array reports how many fields were passed before the first required one that is absent: eight
  // deal elements report 9, because `initialSl` in ninth place is defaulted and `tp` after it is
  // not.
  const Case cases[] = {
      {alert, R"({"id":"a1","symbol":"EURUSD","kind":"PRICE","condition":"CROSS_UP"})",
       R"({"id":"a1","symbol":"EURUSD","kind":"PRICE","condition":"CROSS_UP","level":0.0,"timeframe":"M15",)"
       R"("length":14,"source":"close","repeat":"ONCE","onBarClose":false,"message":"","active":true,)"
       R"("notifyTelegram":false,"createdAt":0,"firedAt":0,"fireCount":0})"},
      {alert, R"({"id":"a1","symbol":"X","kind":"RSI"})", "ERR missing field `condition`"},
      {alert, R"({"id":"a1","symbol":"X"})", "ERR missing field `kind`"},
      {alert, R"({"id":"a","symbol":"X","kind":"EMA","condition":"CROSS","level":null})",
       "ERR invalid type: null, expected f64"},
      {alert, R"({"id":"a","symbol":"X","kind":"EMA","condition":"CROSS","active":null})",
       "ERR invalid type: null, expected a boolean"},
      {alert, R"({"id":"a","symbol":"X","kind":"EMA","condition":"CROSS","source":null})",
       "ERR invalid type: null, expected a string"},
      {alert, R"({"id":"a","symbol":"X","kind":"EMA","condition":"CROSS","length":14.0})",
       "ERR invalid type: floating point `14.0`, expected u32"},
      {alert, R"({"id":"a","symbol":"X","kind":"EMA","condition":"CROSS","length":-1})",
       "ERR invalid value: integer `-1`, expected u32"},
      {alert, R"({"id":"a","symbol":"X","kind":"EMA","condition":"CROSS","length":4294967296})",
       "ERR invalid value: integer `4294967296`, expected u32"},
      {alert,
       R"({"id":"a","symbol":"X","kind":"EMA","condition":"CROSS","length":4294967295,"level":2,"fireCount":3,)"
       R"("timeframe":{"H4":null},"repeat":"EVERY","message":"t\"x\n"})",
       R"({"id":"a","symbol":"X","kind":"EMA","condition":"CROSS","level":2.0,"timeframe":"H4",)"
       R"("length":4294967295,"source":"close","repeat":"EVERY","onBarClose":false,"message":"t\"x\n",)"
       R"("active":true,"notifyTelegram":false,"createdAt":0,"firedAt":0,"fireCount":3})"},
      // Array form: four to sixteen elements.
      {alert, R"(["a","X","PRICE","CROSS_DOWN"])",
       R"({"id":"a","symbol":"X","kind":"PRICE","condition":"CROSS_DOWN","level":0.0,"timeframe":"M15",)"
       R"("length":14,"source":"close","repeat":"ONCE","onBarClose":false,"message":"","active":true,)"
       R"("notifyTelegram":false,"createdAt":0,"firedAt":0,"fireCount":0})"},
      {alert, R"(["a","X","PRICE"])", "ERR invalid length 3, expected struct PriceAlert with 16 elements"},
      {alert, R"(["a","X","PRICE","CROSS",1,"M1",2,"open","ONCE",true,"m",false,true,1,2,3,4])",
       "ERR invalid length 17, expected 16 elements in sequence"},
      {alert, R"("a")", "ERR invalid type: string \"a\", expected struct PriceAlert"},

      {symbol, R"({"name":"XAUUSD"})",
       R"({"name":"XAUUSD","description":"","path":"","visible":false,"tradeMode":"FULL","sessionOpen":true})"},
      {symbol, R"(["XAUUSD"])",
       R"({"name":"XAUUSD","description":"","path":"","visible":false,"tradeMode":"FULL","sessionOpen":true})"},
      {symbol, R"(["X","d","p",true,"CLOSE_ONLY",false])",
       R"({"name":"X","description":"d","path":"p","visible":true,"tradeMode":"CLOSE_ONLY","sessionOpen":false})"},
      {symbol, "[]", "ERR invalid length 0, expected struct SymbolListItem with 6 elements"},
      {symbol, R"({"name":"X","tradeMode":"full"})",
       "ERR unknown variant `full`, expected one of `FULL`, `LONG_ONLY`, `SHORT_ONLY`, `CLOSE_ONLY`, `DISABLED`"},
      {symbol, R"({"name":"X","visible":1})", "ERR invalid type: integer `1`, expected a boolean"},

      {bar, R"({"time":1,"open":1,"high":2,"low":0,"close":1,"volume":12,"spread":3})",
       R"({"time":1,"open":1.0,"high":2.0,"low":0.0,"close":1.0,"volume":12})"},
      {bar, R"({"time":1,"open":1,"high":2,"low":0,"close":1})", "ERR missing field `volume`"},
      {bar, R"({"time":1,"open":1,"high":2,"low":0,"close":1,"volume":12.5})",
       "ERR invalid type: floating point `12.5`, expected i64"},
      {bar, R"([1,1.5,2,0.5,1.25,9])", R"({"time":1,"open":1.5,"high":2.0,"low":0.5,"close":1.25,"volume":9})"},
      {bar, R"([1,1.5,2,0.5,1.25])", "ERR invalid length 5, expected struct OhlcvBar with 6 elements"},
      {bar, R"([1,1.5,2,0.5,1.25,9,0])", "ERR invalid length 7, expected 6 elements in sequence"},
      {bar, "null", "ERR invalid type: null, expected struct OhlcvBar"},

      {deal, deal_ok,
       R"({"dealTicket":7,"positionId":0,"symbol":"EURUSD","side":"SELL","volume":1.0,"openPrice":1.1,)"
       R"("closePrice":1.2,"sl":0.0,"initialSl":0.0,"tp":0.0,"commission":-1.0,"swap":-0.5,"netProfit":-10.5,)"
       R"("balanceAfter":0.0,"openTime":100,"closeTime":200})"},
      {deal, deal_no_commission, "ERR missing field `commission`"},
      {deal, deal_null_initial, "ERR invalid type: null, expected f64"},
      {deal, R"([1,2,"X","BUY",1,1,1,0,0,0,0,0,0,0,10])",
       "ERR invalid length 15, expected struct ClosedDealItem with 16 elements"},
      // The defaulted initialSl does not save a short array: a required field follows it.
      {deal, R"([1,2,"X","BUY",1,1,1,0])", "ERR invalid length 9, expected struct ClosedDealItem with 16 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(c.input), c.expected) << c.input;
}

TEST(BridgeRecords, TradeRecordsKeysOrderAndFirstFailureWins) {
  struct Case {
    std::function<std::string(std::string_view)> run;
    const char* input;
    const char* expected;
  };
  auto pos = [](std::string_view t) { return roundtrip<PositionItem>(as_position_item, t); };
  auto ord = [](std::string_view t) { return roundtrip<PendingOrderItem>(as_pending_order_item, t); };
  // Keys are judged as they are read and missing fields only afterwards: {"symbol":5} reports the
  // wrong type although `ticket` is absent too. Of several missing fields the first in the
  // record's order is named, so the position lacking `side` and `openTime` reports `side`. Input
  // order does not affect the output: `openTime` leads the first row and is written last.
  // 9223372036854775808 is one above the largest i64, and 1e3 counts as a float despite its whole
  // value.
  const Case cases[] = {
      {pos,
       R"({"openTime":5,"ticket":42,"symbol":"EURUSD","side":{"BUY":{}},"volume":1,"openPrice":1.08,)"
       R"("sl":1.07,"tp":0,"profit":-3.25,"swap":0,"comment":"skipped"})",
       R"({"ticket":42,"symbol":"EURUSD","side":"BUY","volume":1.0,"openPrice":1.08,"sl":1.07,"tp":0.0,)"
       R"("profit":-3.25,"swap":0.0,"openTime":5})"},
      {pos, R"({"ticket":42,"symbol":"EURUSD","volume":1,"openPrice":1,"sl":0,"tp":0,"profit":0,"swap":0})",
       "ERR missing field `side`"},
      {pos, R"({"ticket":1,"ticket":2})", "ERR duplicate field `ticket`"},
      {pos, R"({"symbol":5})", "ERR invalid type: integer `5`, expected a string"},
      {pos, R"({"ticket":1.0})", "ERR invalid type: floating point `1.0`, expected i64"},
      {pos, R"({"ticket":1e3})", "ERR invalid type: floating point `1000.0`, expected i64"},
      {pos, R"({"ticket":9223372036854775808})", "ERR invalid value: integer `9223372036854775808`, expected i64"},
      {pos, R"({"side":"buy"})", "ERR unknown variant `buy`, expected `BUY` or `SELL`"},
      {pos, R"([1,"X","SELL",1,1,0,0,0,0,9])",
       R"({"ticket":1,"symbol":"X","side":"SELL","volume":1.0,"openPrice":1.0,"sl":0.0,"tp":0.0,)"
       R"("profit":0.0,"swap":0.0,"openTime":9})"},
      {pos, R"([1,"X","SELL",1,1,0,0,0,0])", "ERR invalid length 9, expected struct PositionItem with 10 elements"},
      {pos, "true", "ERR invalid type: boolean `true`, expected struct PositionItem"},
      {ord,
       R"({"ticket":3,"symbol":"GBPUSD","action":"LIMIT","side":"SELL","volume":0.1,"price":1.3,"sl":0,"tp":1.2,)"
       R"("setupTime":1700000000})",
       R"({"ticket":3,"symbol":"GBPUSD","action":"LIMIT","side":"SELL","volume":0.1,"price":1.3,"sl":0.0,)"
       R"("tp":1.2,"setupTime":1700000000})"},
      {ord, R"({"ticket":3,"symbol":"GBPUSD","action":"limit"})",
       "ERR unknown variant `limit`, expected one of `MARKET`, `LIMIT`, `STOP`"},
      {ord, R"([3,"GBPUSD","STOP","BUY",1,1,0,0])",
       "ERR invalid length 8, expected struct PendingOrderItem with 9 elements"},
      {ord, "[]", "ERR invalid length 0, expected struct PendingOrderItem with 9 elements"},
      {ord, R"("x")", "ERR invalid type: string \"x\", expected struct PendingOrderItem"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(c.input), c.expected) << c.input;
}

TEST(BridgeRecords, ListsFailWholeOnTheFirstBadElement) {
  const auto decode = json::as_list<OhlcvBar, as_ohlcv_bar>;
  // One bar comes as an array and the other as an object: the form is judged for each element by
  // itself.
  auto two = decode(js(R"([[1,1,1,1,1,1],{"time":2,"open":2,"high":2,"low":2,"close":2,"volume":2}])"));
  ASSERT_TRUE(two) << two.error();
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[1].time, 2);
  EXPECT_TRUE(decode(js("[]"))->empty());
  EXPECT_EQ(decode(js("null")).error(), "invalid type: null, expected a sequence");
  // The first bar is good and the second has a volume of 1.5. The result is that element's own
  // error, without its index and without a partial list.
  EXPECT_EQ(decode(js(R"([[1,1,1,1,1,1],[1,1,1,1,1,1.5]])")).error(),
            "invalid type: floating point `1.5`, expected i64");

  json::Writer w;
  w.begin_object();
  // write_list_field() writes a key together with its array, so an object must be open. An empty
  // vector still gets its key, with [] as the value.
  write_list_field(w, "bars", *two);
  write_list_field(w, "items", std::vector<SymbolListItem>{});
  w.end_object();
  EXPECT_EQ(w.str(),
            R"({"bars":[{"time":1,"open":1.0,"high":1.0,"low":1.0,"close":1.0,"volume":1},)"
            R"({"time":2,"open":2.0,"high":2.0,"low":2.0,"close":2.0,"volume":2}],"items":[]})");
}

TEST(BridgeRecords, WrittenRecordsReadBackEqual) {
  PriceAlert a;
  // A control character and a two-byte UTF-8 letter must survive the escaping. The slash ends the
  // \x01 escape, which would otherwise take in any hex digits that follow.
  a.id = "id-\x01/\xc3\xa9";
  a.symbol = "US30";
  a.kind = AlertKind::Rsi;
  a.condition = AlertCondition::Cross;
  // From here on each value differs from the decoder's default, such as level 0, M15, length 14 or
  // active true. A field lost in writing or reading would come back as its default and break the
  // comparison.
  a.level = 1.5e-7;
  a.timeframe = Timeframe::MN1;
  a.length = 4294967295u;
  a.source = "hl2";
  a.repeat = AlertRepeat::Every;
  a.on_bar_close = true;
  a.message = "tab\there";
  a.active = false;
  a.notify_telegram = true;
  a.created_at = -1;
  // The largest int64_t has no exact double, so the number must stay an integer all the way
  // through.
  a.fired_at = INT64_MAX;
  a.fire_count = 7;
  auto back = as_price_alert(js(to_json(a)));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, a);

  // The values are given by position, so reordering the struct's members would shift them. The
  // stop loss 2001 and the initial one 2002 differ, so mixing up the two keys on one side would
  // show.
  ClosedDealItem d{9, 8, "XAUUSD", Side::Sell, 0.01, 2000.5, 1999.25, 2001, 2002, 1990, -0.07, 0, 1.18, 10001.18, 1, 2};
  EXPECT_EQ(*as_closed_deal_item(js(to_json(d))), d);
  // 0.1 has no exact binary form, so enough digits must be written to get the same double back.
  // -0.0 compares equal to 0.0, so its sign is not checked here.
  PositionItem p{INT64_MIN, "X", Side::Buy, 1e16, 0.1, 0, 0, -0.0, 3, 4};
  EXPECT_EQ(*as_position_item(js(to_json(p))), p);
  PendingOrderItem o{1, "X", OrderAction::Stop, Side::Sell, 2, 3, 4, 5, 6};
  EXPECT_EQ(*as_pending_order_item(js(to_json(o))), o);
  SymbolListItem s{"N", "D", "P\\Q", true, TradeMode::ShortOnly, false};
  EXPECT_EQ(*as_symbol_list_item(js(to_json(s))), s);
}

TEST(BridgeRecords, NonFiniteFloatsAreWrittenAsNull) {
  // JSON has no NaN or infinity. Writing null goes one way only: the alert and deal cases above
  // refuse null for an f64, so such a value does not read back there.
  OhlcvBar b{1, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 0, 1, 2};
  EXPECT_EQ(to_json(b), R"({"time":1,"open":null,"high":null,"low":0.0,"close":1.0,"volume":2})");
}
