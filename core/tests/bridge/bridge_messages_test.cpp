/*
 * Checks the two JSON directions of the bridge with gtest: inbound text lines are turned into
 * message structs, and frontend commands are decoded and written out as lines. Most tests run a
 * table through a small helper that flattens the outcome to one string, either the value written
 * back as JSON or an error with a prefix, so a row states the accepted form or the exact error
 * wording. The two directions differ on purpose in the tables: inbound lines refuse a repeated
 * key, while commands are decoded from an already parsed value and keep the last one. Further
 * tests write values and read them back, and compare the quick path for TICK lines with the
 * general reader on fixed and generated input. The expected strings also fix key order, number
 * format and the treatment of absent values, so a change in the writer shows up here as well as
 * one in the readers.
 */
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "mt5_bridge_core/bridge/bridge_messages.hpp"

using namespace mt5_bridge_core;

namespace {

// The decoded line written back in wire form, or the error text.
std::string decode_line(std::string_view line) {
  // Reading and writing are checked in one pass, so a row's expected text is in the writer's form,
  // not the input's: an input of "bid":1 comes back as "bid":1.0, unknown keys are gone, and array
  // input comes back as an object.
  auto r = parse_inbound_line(line);
  if (!r) return "ERR " + r.error();
  return to_json(*r);
}

// The decoded command as the line the Expert Advisor would receive, or the error.
std::string command(std::string_view text) {
  auto v = json::parse(text);
  // Broken JSON gets a prefix of its own, apart from the decoder's ERR. No row expects PARSE, so a
  // typing slip in a row's input fails visibly instead of passing as a decoder error.
  if (!v) return "PARSE " + v.error();
  auto r = decode_frontend_command(*v);
  if (!r) return "ERR " + r.error();
  // Serializing the decoded command shows what survived decoding: keys the command does not have
  // are dropped and defaults are filled in.
  return serialize_frontend_to_bridge_command(*r);
}

// One table row: the text given to decode_line or command, and the exact string that helper must
// return. An expected value starting with "ERR " means the input must be refused with that
// wording.
struct Case {
  std::string input;
  std::string expected;
};

// The sixteen members of a fired alert without the enclosing braces, so that a test can put a type
// tag in front, an extra key behind, or plain braces around them. The level is the whole number 2
// on purpose, to show how a double is written back. The key order matters too, since the expected
// output repeats it.
const char* kFired =
    R"("eventId":"e1","accountLogin":5,"id":"a1","symbol":"EURUSD","kind":"PRICE","condition":"CROSS_UP",)"
    R"("direction":"up","level":2,"price":1.1,"value":1.1,"timeframe":"M15","length":14,"message":"m",)"
    R"("notifyTelegram":true,"repeat":"ONCE","time":1700000000)";

// The same written back: the whole level keeps one decimal.
const std::string kFiredWritten = [] {
  std::string s = kFired;
  // The 10 is the length of "level":2, with its quotes and comma, so exactly that member is
  // swapped. If kFired's level changes, find returns npos and replace throws std::out_of_range
  // while the program is still initializing, before any test runs; change both together.
  s.replace(s.find("\"level\":2,"), 10, "\"level\":2.0,");
  return s;
}();

// Gives depth opening brackets and as many closing ones, so nested(2) is [[]]. An object around it
// adds one more level, which matters for the depth limit rows.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

// Covers what is settled before a message's own fields count: finding the type tag, malformed
// JSON, trailing text and nesting depth. The errors here carry a line and column, unlike those of
// BodyRules. Both are part of the expected text, so changing an input by one character usually
// means changing its column too.
TEST(InboundMessages, MessageTypeRules) {
  // Used both as input and as expected output, so it has to be exactly what the writer produces,
  // in key order and number format. Its first 14 characters are {"type":"TICK", which is why
  // substr(14) below yields the rest from the comma on and lets a row slip another member in
  // between.
  const std::string tick = R"({"type":"TICK","symbol":"EURUSD","bid":1.1,"ask":1.2,"spread":3,"ts":1700000000000})";
  // Columns count from 1 and mostly point at the last character read, not at the culprit:
  // {"type":5} is 10 characters long and reports column 10, although the 5 stands at column 9.
  // Empty input reports column 0. In the depth rows the outer object is level one, so nested(126)
  // reaches 127 and passes. With nested(127) the 19 characters before the brackets plus 127
  // opening ones give column 146, the bracket that goes too deep.
  const Case cases[] = {
      {tick, tick},
      {R"({"symbol":"EURUSD","bid":1.1,"ask":1.2,"spread":3,"ts":1700000000000,"type":"TICK"})", tick},
      {R"(["TICK","EURUSD",1.1,1.2,3,1700000000000])", tick},
      {"  " + tick + " \t\r\n", tick},
      {R"({"type":"tick"})",
       "ERR unknown variant `tick`, expected one of `HELLO`, `TICK`, `ACCOUNT_HEARTBEAT`, `POSITIONS`, "
       "`PENDING_ORDERS`, `SYMBOL_INFO`, `RATES`, `HISTORY`, `SYMBOLS`, `EXECUTION_ACK`, `ALERTS`, `ALERT_FIRED` "
       "at line 1 column 15"},
      {R"({"type":5})", "ERR invalid type: integer `5`, expected variant identifier at line 1 column 10"},
      {R"({"a":1})", "ERR missing field `type` at line 1 column 7"},
      {"{\n\"type\":\"TICK\",\n\"type\":\"TICK\"}", "ERR duplicate field `type` at line 3 column 14"},
      // The first tag is judged when it comes, before a second one.
      {R"({"type":"x","type":"TICK"})",
       "ERR unknown variant `x`, expected one of `HELLO`, `TICK`, `ACCOUNT_HEARTBEAT`, `POSITIONS`, "
       "`PENDING_ORDERS`, `SYMBOL_INFO`, `RATES`, `HISTORY`, `SYMBOLS`, `EXECUTION_ACK`, `ALERTS`, `ALERT_FIRED` "
       "at line 1 column 26"},
      {"[]", "ERR missing field `type` at line 1 column 2"},
      {"[null]", "ERR invalid type: null, expected variant identifier at line 1 column 6"},
      {"5", "ERR invalid type: integer `5`, expected internally tagged enum Mt5InboundMessage at line 1 column 1"},
      {R"("HELLO")",
       "ERR invalid type: string \"HELLO\", expected internally tagged enum Mt5InboundMessage at line 1 column 7"},
      {"null ", "ERR invalid type: null, expected internally tagged enum Mt5InboundMessage at line 1 column 4"},
      {tick + " x", "ERR trailing characters at line 1 column " + std::to_string(tick.size() + 2)},
      {R"({"type":)", "ERR EOF while parsing a value at line 1 column 8"},
      {"", "ERR EOF while parsing a value at line 1 column 0"},
      // 127 levels pass, the 128th is refused.
      {R"({"type":"TICK","x":)" + nested(126) + tick.substr(14), tick},
      {R"({"type":"TICK","x":)" + nested(127) + tick.substr(14), "ERR recursion limit exceeded at line 1 column 146"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed input
  // tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(decode_line(c.input), c.expected) << c.input;
}

// Goes through the fields of each message type once the tag is known. Errors here have no
// position. A value of the wrong kind or a repeated key wins over a missing field, and among
// missing fields the first in the struct's order is named: a TICK with only ts reports symbol.
TEST(InboundMessages, BodyRules) {
  // Three sorts of leniency must be kept apart. An optional such as cloudToken may be absent or
  // null. A defaulted field such as sessionOpen or the accountLogin of ALERTS may be absent but
  // not null. In array form some trailing fields may be left off, yet EXECUTION_ACK needs all six
  // even though its last three may be null. Lengths in array errors leave out the tag, so
  // ["HELLO","0.8.0"] has length 1. Too few and too many elements are worded differently. Numbers
  // are held to their type: 1e3 is no i64, even though its value is whole.
  const Case cases[] = {
      // HELLO
      {R"({"accountLogin":123,"eaVersion":"0.8.0","type":"HELLO"})",
       R"({"type":"HELLO","eaVersion":"0.8.0","accountLogin":123})"},
      {R"({"type":"HELLO","eaVersion":"0.8.0"})", "ERR missing field `accountLogin`"},
      {R"({"type":"HELLO","eaVersion":"0.8.0","accountLogin":1,"cloudToken":null,"extra":{"a":[1,{"b":2}]}})",
       R"({"type":"HELLO","eaVersion":"0.8.0","accountLogin":1})"},
      {R"({"type":"HELLO","eaVersion":"0.8.0","accountLogin":1,"cloudToken":"t"})",
       R"({"type":"HELLO","eaVersion":"0.8.0","accountLogin":1,"cloudToken":"t"})"},
      {R"(["HELLO","0.8.0",7])", R"({"type":"HELLO","eaVersion":"0.8.0","accountLogin":7})"},
      {R"(["HELLO","0.8.0"])", "ERR invalid length 1, expected struct variant Mt5InboundMessage::Hello with 3 elements"},
      {R"(["HELLO","0.8.0",7,null,1])", "ERR invalid length 4, expected 3 elements in sequence"},
      // TICK
      {R"({"type":"TICK","Symbol":"EURUSD","bid":1,"ask":1,"spread":0,"ts":0})", "ERR missing field `symbol`"},
      {R"({"type":"TICK","symbol":"X","bid":1,"ask":2,"spread":0,"ts":1.0})",
       "ERR invalid type: floating point `1.0`, expected i64"},
      {R"({"type":"TICK","symbol":"X","bid":1,"ask":2,"spread":0,"ts":1e3})",
       "ERR invalid type: floating point `1000.0`, expected i64"},
      {R"({"type":"TICK","symbol":"X","bid":1,"ask":2,"spread":2147483648,"ts":1})",
       "ERR invalid value: integer `2147483648`, expected i32"},
      {R"({"type":"TICK","symbol":"X","bid":1,"ask":2,"spread":-2,"ts":1})",
       R"({"type":"TICK","symbol":"X","bid":1.0,"ask":2.0,"spread":-2,"ts":1})"},
      {R"(["TICK","EURUSD",1.1,1.2,3])", "ERR invalid length 4, expected struct variant Mt5InboundMessage::Tick with 5 elements"},
      // A wrong kind or a repeated key is reported before any missing field.
      {R"({"type":"TICK","bid":"x"})", "ERR invalid type: string \"x\", expected f64"},
      {R"({"type":"TICK","symbol":"a","symbol":"b"})", "ERR duplicate field `symbol`"},
      {R"({"type":"TICK","ts":1})", "ERR missing field `symbol`"},
      // ACCOUNT_HEARTBEAT
      {R"({"type":"ACCOUNT_HEARTBEAT","login":1,"serverTime":2,"balance":10000,"equity":9950.5,"margin":0,"freeMargin":9950.5})",
       R"({"type":"ACCOUNT_HEARTBEAT","login":1,"serverTime":2,"balance":10000.0,"equity":9950.5,"margin":0.0,"freeMargin":9950.5})"},
      {R"({"type":"ACCOUNT_HEARTBEAT","login":1,"serverTime":2,"balance":1,"equity":1,"margin":0})",
       "ERR missing field `freeMargin`"},
      // POSITIONS and PENDING_ORDERS
      {R"({"type":"POSITIONS","items":[]})", R"({"type":"POSITIONS","items":[]})"},
      {R"({"type":"POSITIONS","items":null})", "ERR invalid type: null, expected a sequence"},
      {R"({"type":"POSITIONS"})", "ERR missing field `items`"},
      {R"({"type":"POSITIONS","items":[[1,"X","BUY",1,1,0,0,0,0,1],{"ticket":2,"symbol":"X"}]})",
       "ERR missing field `side`"},
      {R"({"type":"POSITIONS","items":[{"ticket":2,"symbol":"X","side":"buy"}]})",
       "ERR unknown variant `buy`, expected `BUY` or `SELL`"},
      {R"({"type":"POSITIONS","items":[5]})", "ERR invalid type: integer `5`, expected struct PositionItem"},
      {R"(["POSITIONS"])", "ERR invalid length 0, expected struct variant Mt5InboundMessage::Positions with 1 element"},
      {R"(["PENDING_ORDERS",[],1])", "ERR invalid length 2, expected 1 element in sequence"},
      {R"(["PENDING_ORDERS",[[1,"X","LIMIT","SELL",1,2,0,0,5]]])",
       R"({"type":"PENDING_ORDERS","items":[{"ticket":1,"symbol":"X","action":"LIMIT","side":"SELL","volume":1.0,)"
       R"("price":2.0,"sl":0.0,"tp":0.0,"setupTime":5}]})"},
      // SYMBOL_INFO
      {R"({"type":"SYMBOL_INFO","symbol":"X","digits":5,"point":0.00001,"tickSize":0.00001,"tickValue":1,)"
       R"("contractSize":100000,"volumeMin":0.01,"volumeMax":100,"volumeStep":0.01})",
       R"({"type":"SYMBOL_INFO","symbol":"X","digits":5,"point":0.00001,"tickSize":0.00001,"tickValue":1.0,)"
       R"("contractSize":100000.0,"volumeMin":0.01,"volumeMax":100.0,"volumeStep":0.01,"tradeMode":"FULL","sessionOpen":true})"},
      {R"({"type":"SYMBOL_INFO","symbol":"X","digits":256})", "ERR invalid value: integer `256`, expected u8"},
      {R"({"type":"SYMBOL_INFO","symbol":"X","digits":2,"sessionOpen":null})",
       "ERR invalid type: null, expected a boolean"},
      {R"({"type":"SYMBOL_INFO","symbol":"X","digits":2,"tradeMode":"full"})",
       "ERR unknown variant `full`, expected one of `FULL`, `LONG_ONLY`, `SHORT_ONLY`, `CLOSE_ONLY`, `DISABLED`"},
      {R"(["SYMBOL_INFO","X",2,0.01,0.01,1,1,0.1,10,0.1])",
       R"({"type":"SYMBOL_INFO","symbol":"X","digits":2,"point":0.01,"tickSize":0.01,"tickValue":1.0,)"
       R"("contractSize":1.0,"volumeMin":0.1,"volumeMax":10.0,"volumeStep":0.1,"tradeMode":"FULL","sessionOpen":true})"},
      {R"(["SYMBOL_INFO","X",2,0.01,0.01,1,1,0.1,10,0.1,"DISABLED",false])",
       R"({"type":"SYMBOL_INFO","symbol":"X","digits":2,"point":0.01,"tickSize":0.01,"tickValue":1.0,)"
       R"("contractSize":1.0,"volumeMin":0.1,"volumeMax":10.0,"volumeStep":0.1,"tradeMode":"DISABLED","sessionOpen":false})"},
      // RATES
      {R"({"type":"RATES","requestId":"r1","symbol":"X","timeframe":"H1","bars":[[1,1,2,0,1,10]]})",
       R"({"type":"RATES","requestId":"r1","symbol":"X","timeframe":"H1","bars":[{"time":1,"open":1.0,"high":2.0,)"
       R"("low":0.0,"close":1.0,"volume":10}]})"},
      {R"({"type":"RATES","requestId":"r1","symbol":"X","timeframe":"H1","bars":[],"before":null})",
       R"({"type":"RATES","requestId":"r1","symbol":"X","timeframe":"H1","bars":[]})"},
      {R"({"type":"RATES","requestId":"r1","symbol":"X","timeframe":"H1","bars":[],"before":99})",
       R"({"type":"RATES","requestId":"r1","symbol":"X","timeframe":"H1","bars":[],"before":99})"},
      {R"({"type":"RATES","requestId":"r1","symbol":"X","timeframe":"H1"})", "ERR missing field `bars`"},
      {R"({"type":"RATES","requestId":"r","symbol":"X","timeframe":"H1","bars":[{"time":1,"open":1,"high":1,"low":1,"close":1}]})",
       "ERR missing field `volume`"},
      {R"(["RATES","r","X","M5",[]])", R"({"type":"RATES","requestId":"r","symbol":"X","timeframe":"M5","bars":[]})"},
      // HISTORY
      {R"({"type":"HISTORY","requestId":"h","items":[[1,0,"X","BUY",1,1,2,0,0,0,0,0,5,0,10,20]]})",
       R"({"type":"HISTORY","requestId":"h","items":[{"dealTicket":1,"positionId":0,"symbol":"X","side":"BUY",)"
       R"("volume":1.0,"openPrice":1.0,"closePrice":2.0,"sl":0.0,"initialSl":0.0,"tp":0.0,"commission":0.0,)"
       R"("swap":0.0,"netProfit":5.0,"balanceAfter":0.0,"openTime":10,"closeTime":20}]})"},
      {R"({"type":"HISTORY","items":[]})", "ERR missing field `requestId`"},
      // SYMBOLS
      {R"({"type":"SYMBOLS","requestId":"s","items":[{"name":"A"}],"done":true})",
       R"({"type":"SYMBOLS","requestId":"s","items":[{"name":"A","description":"","path":"","visible":false,)"
       R"("tradeMode":"FULL","sessionOpen":true}],"done":true})"},
      {R"({"type":"SYMBOLS","requestId":"s","items":[]})", "ERR missing field `done`"},
      // EXECUTION_ACK
      {R"({"type":"EXECUTION_ACK","requestId":"o1","success":true,"retcode":10009,"orderTicket":null})",
       R"({"type":"EXECUTION_ACK","requestId":"o1","success":true,"retcode":10009,"orderTicket":null,)"
       R"("dealTicket":null,"errorMessage":null})"},
      {R"({"type":"EXECUTION_ACK","requestId":"o1","success":false,"retcode":10027,"orderTicket":0,"dealTicket":7,)"
       R"("errorMessage":"Risk Guard: trading is locked after a loss limit was reached"})",
       R"({"type":"EXECUTION_ACK","requestId":"o1","success":false,"retcode":10027,"orderTicket":0,"dealTicket":7,)"
       R"("errorMessage":"Risk Guard: trading is locked after a loss limit was reached"})"},
      {R"(["EXECUTION_ACK","o1",true,1,null,null])",
       "ERR invalid length 5, expected struct variant Mt5InboundMessage::ExecutionAck with 6 elements"},
      {R"(["EXECUTION_ACK","o1",true,1,null,2,null])",
       R"({"type":"EXECUTION_ACK","requestId":"o1","success":true,"retcode":1,"orderTicket":null,"dealTicket":2,)"
       R"("errorMessage":null})"},
      // ALERTS
      {R"({"type":"ALERTS","items":[],"error":null})", R"({"type":"ALERTS","accountLogin":0,"items":[]})"},
      {R"({"type":"ALERTS","accountLogin":null,"items":[]})", "ERR invalid type: null, expected i64"},
      {R"({"type":"ALERTS","accountLogin":3,"items":[{"id":"a","symbol":"X","kind":"PRICE"}]})",
       "ERR missing field `condition`"},
      {R"({"type":"ALERTS","accountLogin":3,"items":[],"error":"refused"})",
       R"({"type":"ALERTS","accountLogin":3,"items":[],"error":"refused"})"},
      {R"(["ALERTS",3])", "ERR invalid length 1, expected struct variant Mt5InboundMessage::Alerts with 3 elements"},
      {R"(["ALERTS",3,[]])", R"({"type":"ALERTS","accountLogin":3,"items":[]})"},
      // ALERT_FIRED: the record's keys straight in the message, no array form.
      {std::string(R"({"type":"ALERT_FIRED",)") + kFired + R"(,"extra":1})",
       std::string(R"({"type":"ALERT_FIRED",)") + kFiredWritten + "}"},
      {R"(["ALERT_FIRED"])", "ERR invalid type: sequence, expected struct variant Mt5InboundMessage::AlertFired"},
      {R"({"type":"ALERT_FIRED","eventId":"e"})", "ERR missing field `accountLogin`"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_line(c.input), c.expected) << c.input;
}

// Shows that a fired alert has no defaulted or optional key, then checks the body made for
// notification, which holds the same members as the inbound message but no type tag.
TEST(InboundMessages, FiredAlertLacksNoKeyAndNotifyBodyHasNoType) {
  // Dropping any one of the sixteen keys fails the line.
  auto full = json::parse(std::string("{") + kFired + "}");
  // The loop below dereferences the parsed value, so a failed parse has to end the test here.
  ASSERT_TRUE(full);
  // Members are taken by index in the order written, so drop 0 leaves out eventId and drop 15
  // leaves out time. Each round builds a new line with a fresh writer and the other fifteen
  // members unchanged.
  for (size_t drop = 0; drop < full->members.size(); ++drop) {
    json::Writer w;
    w.begin_object().field("type", "ALERT_FIRED");
    for (size_t i = 0; i < full->members.size(); ++i)
      if (i != drop) w.key(full->members[i].first).value(full->members[i].second);
    w.end_object();
    // The error must name the very key left out. A key that gained a default would decode instead
    // of failing and be caught here, as would a renamed one.
    EXPECT_EQ(decode_line(w.str()), "ERR missing field `" + full->members[drop].first + "`");
  }

  auto m = parse_inbound_line(std::string(R"({"type":"ALERT_FIRED",)") + kFired + "}");
  ASSERT_TRUE(m) << m.error();
  // This is a reference into the message held by m, so it is good only while m lives. std::get
  // throws std::bad_variant_access if the line was decoded as another message type.
  const auto& fired = std::get<inbound::AlertFired>(*m).alert;
  EXPECT_EQ(serialize_alert_notify_body(fired),
            R"({"eventId":"e1","accountLogin":5,"id":"a1","symbol":"EURUSD","kind":"PRICE","condition":"CROSS_UP",)"
            R"("direction":"up","level":2.0,"price":1.1,"value":1.1,"timeframe":"M15","length":14,"message":"m",)"
            R"("notifyTelegram":true,"repeat":"ONCE","time":1700000000})");
  // A copy is changed because fired is const and refers to the decoded message. The values set
  // next could not all arrive as plain JSON: NaN in particular has no JSON number.
  FiredAlert odd = fired;
  odd.message = "line\nbreak \"q\" \x1f";
  // A NaN must be written as null. Writing it as nan would make the entire body invalid JSON, not
  // just this one member.
  odd.value = std::numeric_limits<double>::quiet_NaN();
  const std::string body = serialize_alert_notify_body(odd);
  EXPECT_NE(body.find(R"("value":null)"), std::string::npos);
  EXPECT_NE(body.find(R"("message":"line\nbreak \"q\" \u001f")"), std::string::npos);
}

// Guards the agreement between writer and reader: decode a line, write it, decode that again, and
// the two structs must be equal. The inputs need not be in written form themselves, since only the
// second line comes from the writer.
TEST(InboundMessages, WrittenMessagesReadBackEqual) {
  // The values sit at edges where a narrower type or a rounded number would show: the smallest
  // 32-bit spread, the largest 64-bit ts, prices in exponent form, a negative login and a negative
  // before. The alert is given as an array of all sixteen fields with no default in play where
  // another value is possible, so swapped neighbours of different kinds would be refused.
  const char* lines[] = {
      R"({"type":"HELLO","eaVersion":"0.8.0","accountLogin":-1,"cloudToken":"tok"})",
      R"({"type":"TICK","symbol":"X","bid":1e-7,"ask":1e16,"spread":-2147483648,"ts":9223372036854775807})",
      R"({"type":"ALERTS","accountLogin":1,"items":[["a","X","RSI","CROSS",30.5,"D1",9,"open","EVERY",true,"m",false,true,1,2,3]]})",
      R"({"type":"RATES","requestId":"","symbol":"X","timeframe":"MN1","bars":[[1,1.25,2,0,1,10]],"before":-5})",
  };
  for (const char* line : lines) {
    auto first = parse_inbound_line(line);
    ASSERT_TRUE(first) << line << ": " << first.error();
    // The line is written from the decoded struct, not taken from the table, so a failure here
    // means the writer made something that the reader refuses.
    auto again = parse_inbound_line(to_json(*first));
    ASSERT_TRUE(again) << to_json(*first) << ": " << again.error();
    EXPECT_EQ(*again, *first) << line;
    // Comparing the text as well shows that writing is stable: a second trip must not change
    // digits, key order or the choice of which optional keys appear.
    EXPECT_EQ(to_json(*again), to_json(*first));
  }
  // The tag comes from the variant alternative alone, so default-constructed messages are enough
  // here.
  EXPECT_EQ(inbound_type_tag(inbound::AlertFired{}), "ALERT_FIRED");
  EXPECT_EQ(inbound_type_tag(inbound::AccountHeartbeat{}), "ACCOUNT_HEARTBEAT");
}

// Plain TICK lines take a shortcut past the general reader; near misses of
// its shape must come out exactly as the general reader has them.
TEST(InboundMessages, TickShortcutAgreesWithGeneralReader) {
  // Holds the TICK members without tag or braces, so the rows can place the tag first, last or
  // twice and add members behind.
  const std::string body = R"("symbol":"EURUSD","bid":1.10012,"ask":1.10034,"spread":22,"ts":1700000000123)";
  // No outcome is written down because the general reader supplies it; a row only has to come near
  // the plain TICK shape. The rows vary one thing at a time: whitespace, tag position, repeated
  // and extra keys, malformed or overflowing numbers, nested values, missing or surplus braces,
  // escapes within keys and values, a raw tab, non-ASCII text, and integers just past their range.
  // When the shortcut learns to accept a new shape, add its near misses here.
  const std::string lines[] = {
      "{\"type\":\"TICK\"," + body + "}",
      " {\t\"type\" : \"TICK\" ,\r\n" + body + " } \n",
      "{" + body + ",\"type\":\"TICK\"}",
      "{\"type\":\"TICK\"," + body + ",\"extra\":\"x\",\"n\":-0.5e+3,\"m\":12}",
      "{\"type\":\"TICK\",\"type\":\"TICK\"," + body + "}",
      "{\"type\":\"TICK\"," + body + ",\"ts\":1}",
      "{\"type\":\"TICK\"," + body + ",\"extra\":1e999}",
      "{\"type\":\"TICK\"," + body + ",\"extra\":1e-999}",
      "{\"type\":\"TICK\"," + body + ",\"extra\":123456789012345678901234567890}",
      "{\"type\":\"TICK\"," + body + ",\"extra\":01}",
      "{\"type\":\"TICK\"," + body + ",\"extra\":-}",
      "{\"type\":\"TICK\"," + body + ",\"extra\":1.}",
      "{\"type\":\"TICK\"," + body + ",\"extra\":[1]}",
      "{\"type\":\"TICK\"," + body + ",}",
      "{\"type\":\"TICK\"," + body + "} x",
      "{\"type\":\"TICK\"," + body,
      R"({"type":"TICK","symbol":"EUR\u0055SD","bid":1,"ask":2,"spread":0,"ts":0})",
      R"({"type":"TICK","symbol":"EURÜSD","bid":1,"ask":2,"spread":0,"ts":0})",
      R"({"type":"TICK","symbol":"A	B","bid":1,"ask":2,"spread":0,"ts":0})",
      R"({"type":"T\u0049CK","symbol":"X","bid":1,"ask":2,"spread":0,"ts":0})",
      R"({"ty\u0070e":"TICK","symbol":"X","bid":1,"ask":2,"spread":0,"ts":0})",
      R"({"type":"TICK","symbol":"X","bid":1e400,"ask":2,"spread":0,"ts":0})",
      R"({"type":"TICK","symbol":"X","bid":1e-400,"ask":-0.0,"spread":-0,"ts":-0})",
      R"({"type":"TICK","symbol":"X","bid":100000000000000000000000,"ask":2,"spread":0,"ts":0})",
      R"({"type":"TICK","symbol":"X","bid":1,"ask":2,"spread":2147483648,"ts":0})",
      R"({"type":"TICK","symbol":"X","bid":1,"ask":2,"spread":1.0,"ts":9223372036854775808})",
      R"({"type":"TICK","symbol":"X","bid":1,"ask":2,"spread":0,"ts":-9223372036854775808})",
      R"({"type":"TICK","symbol":"X","bid":"1","ask":2,"spread":0,"ts":0})",
      R"({"type":"TICK","symbol":null,"bid":1,"ask":2,"spread":0,"ts":0})",
      R"({"type":"TICK","bid":1,"ask":2,"spread":0,"ts":0})",
      R"({"type":"TICKS","symbol":"X","bid":1,"ask":2,"spread":0,"ts":0})",
      R"({"type":"TICK","symbol":"X","bid":1,"ask":2,"spread":0,"ts":0}})",
      R"({"type":"TICK","symbol":"X","bid":1,"ask":2,"spread":0,"ts":0,"ts":0})",
  };
  // Runs one line through both readers and demands the same success, then the same message or the
  // same error text, position included. The ASSERT comes first because the branches below read
  // both results as being of the same sort. It returns from this lambda only, so a mismatch does
  // not stop the lines that follow.
  auto agree = [](const std::string& line) {
    auto fast = parse_inbound_line(line);
    auto general = detail::parse_inbound_line_general(line);
    ASSERT_EQ(fast.ok(), general.ok()) << line;
    if (fast) EXPECT_EQ(*fast, *general) << line;
    else EXPECT_EQ(fast.error(), general.error()) << line;
  };
  for (const auto& line : lines) agree(line);
  // Prices of every length and scale, integers near the limits of their type.
  std::mt19937_64 rng(7);
  // The fixed seed and the plain remainder arithmetic repeat the same 20000 lines on each run, so
  // a failure can be reproduced. The library's distributions would not promise that, as their
  // results may differ between implementations.
  for (int i = 0; i < 20000; ++i) {
    const int digits = 1 + static_cast<int>(rng() % 19);
    // The number is below 10^19, which still fits an unsigned 64-bit integer and has at most 19
    // digits. Cutting to its leading digits gives every length from 1 up without a leading zero,
    // which JSON forbids and which matters because the mantissa is also used bare as the ask.
    std::string mantissa = std::to_string(rng() % 10'000'000'000'000'000'000ULL).substr(0, static_cast<std::size_t>(digits));
    const std::size_t point = rng() % (mantissa.size() + 1);
    // The point may fall anywhere: 12345 with point 2 becomes 12.345, and point 0 leaves the whole
    // number 12345. With point 5 the result is 12345., which is not valid JSON until the zero is
    // added further down.
    std::string price = point == 0 ? mantissa : mantissa.substr(0, point) + "." + mantissa.substr(point);
    if (price.front() == '.') price.insert(0, "0");
    if (price.size() > 1 && price[0] == '0' && price[1] != '.') price.insert(1, ".");
    // JSON needs a digit after the decimal point, so 12345. becomes 12345.0. Without it these
    // lines would exercise only the error path.
    if (price.back() == '.') price += "0";
    // The sign goes on last because the steps above look at the first characters of the price.
    // About one bid in four is negative; the ask stays unsigned.
    if (rng() % 4 == 0) price.insert(0, "-");
    // Shifting a random 64-bit value right by 0 to 63 bits spreads the results over all
    // magnitudes; unshifted values alone would nearly all have 18 or 19 digits. The shift keeps
    // the sign, so a shift of 60 gives -8 to 7 and one of 63 gives 0 or -1.
    const std::string ts = std::to_string(static_cast<int64_t>(rng()) >> (rng() % 64));
    // The same with 32 bits, so each spread fits its i32 field; values beyond that range are left
    // to the fixed rows above.
    const std::string spread = std::to_string(static_cast<int32_t>(rng()) >> (rng() % 32));
    // The bid usually has a fraction while the ask is the bare mantissa, so both ways of writing a
    // price are compared in each line. A 19-digit ask can exceed the largest signed 64-bit
    // integer, yet it has to be read as a double just as the general reader does it.
    agree(R"({"type":"TICK","symbol":"S","bid":)" + price + R"(,"ask":)" + mantissa + R"(,"spread":)" + spread +
          R"(,"ts":)" + ts + "}");
  }
}

// Fixes the exact line for each of the thirteen command types, then decodes that line and expects
// the same command back, which ties encoder and decoder together.
TEST(FrontendCommands, EveryCommandsEncodedLine) {
  // Only five fields are set, so the expected SET_ALERT line also records the defaults of the
  // struct: timeframe M15, length 14, source close, repeat ONCE, active true and the rest.
  PriceAlert alert;
  alert.id = "a1";
  alert.symbol = "XAUUSD";
  alert.kind = AlertKind::Ema;
  alert.condition = AlertCondition::CrossDown;
  alert.level = 2000;
  // Absent optionals are not treated alike: before and reason vanish from the line, while the
  // comment of ORDER_SEND is written as null. An infinite sl also becomes null, and -0.0 keeps its
  // sign. In strings, quotes, backslashes and control characters are escaped, but the slash and
  // the two UTF-8 bytes of é pass unchanged. The encoder does not judge values: count 0, ticket -1
  // and a negative before go out as given.
  const std::pair<FrontendToBridgeCommand, std::string> cases[] = {
      {commands::SubscribeSymbol{"EURUSD"}, R"({"type":"SUBSCRIBE_SYMBOL","symbol":"EURUSD"})"},
      {commands::GetRates{"r1", "EURUSD", Timeframe::H4, 500, std::nullopt},
       R"({"type":"GET_RATES","requestId":"r1","symbol":"EURUSD","timeframe":"H4","count":500})"},
      {commands::GetRates{"r1", "EURUSD", Timeframe::M1, 0, -7},
       R"({"type":"GET_RATES","requestId":"r1","symbol":"EURUSD","timeframe":"M1","count":0,"before":-7})"},
      {commands::OrderSend{"o1", "EURUSD", OrderAction::Limit, Side::Sell, 1, 1.25, 1.3, 0, std::nullopt},
       R"({"type":"ORDER_SEND","requestId":"o1","symbol":"EURUSD","action":"LIMIT","side":"SELL","volume":1.0,)"
       R"("price":1.25,"sl":1.3,"tp":0.0,"comment":null})"},
      {commands::OrderSend{"o2", "a\"b\\c\x01/\xc3\xa9", OrderAction::Market, Side::Buy, 0.01, 0,
                           std::numeric_limits<double>::infinity(), 1e-6, "hi\t"},
       "{\"type\":\"ORDER_SEND\",\"requestId\":\"o2\",\"symbol\":\"a\\\"b\\\\c\\u0001/\xc3\xa9\",\"action\":\"MARKET\","
       "\"side\":\"BUY\",\"volume\":0.01,\"price\":0.0,\"sl\":null,\"tp\":1e-6,\"comment\":\"hi\\t\"}"},
      {commands::ModifyPosition{"m1", 42, 1.1, -0.0},
       R"({"type":"MODIFY_POSITION","requestId":"m1","ticket":42,"sl":1.1,"tp":-0.0})"},
      {commands::ClosePosition{"c1", 42, 0.5, std::nullopt},
       R"({"type":"CLOSE_POSITION","requestId":"c1","ticket":42,"volume":0.5})"},
      {commands::ClosePosition{"c1", -1, 0.5, "took profit"},
       R"({"type":"CLOSE_POSITION","requestId":"c1","ticket":-1,"volume":0.5,"reason":"took profit"})"},
      {commands::CloseAll{"risk-1", "Risk Guard auto-flatten"},
       R"({"type":"CLOSE_ALL","requestId":"risk-1","reason":"Risk Guard auto-flatten"})"},
      {commands::CloseAll{"x", std::nullopt}, R"({"type":"CLOSE_ALL","requestId":"x"})"},
      {commands::ModifyOrder{"mo", 7, 1.5, 1.4, 1.6},
       R"({"type":"MODIFY_ORDER","requestId":"mo","ticket":7,"price":1.5,"sl":1.4,"tp":1.6})"},
      {commands::CancelOrder{"co", 7}, R"({"type":"CANCEL_ORDER","requestId":"co","ticket":7})"},
      {commands::GetHistory{"h", 1700000000, 0},
       R"({"type":"GET_HISTORY","requestId":"h","fromTimestamp":1700000000,"toTimestamp":0})"},
      {commands::GetSymbols{"s"}, R"({"type":"GET_SYMBOLS","requestId":"s"})"},
      {commands::SetAlert{alert},
       R"({"type":"SET_ALERT","id":"a1","symbol":"XAUUSD","kind":"EMA","condition":"CROSS_DOWN","level":2000.0,)"
       R"("timeframe":"M15","length":14,"source":"close","repeat":"ONCE","onBarClose":false,"message":"",)"
       R"("active":true,"notifyTelegram":false,"createdAt":0,"firedAt":0,"fireCount":0})"},
      {commands::DeleteAlert{"a1"}, R"({"type":"DELETE_ALERT","id":"a1"})"},
      {commands::GetAlerts{}, R"({"type":"GET_ALERTS"})"},
  };
  for (const auto& [c, line] : cases) {
    EXPECT_EQ(serialize_frontend_to_bridge_command(c), line);
    // Every encoded command reads back as itself (the non-finite sl aside).
    if (line.find("null,\"tp\"") != std::string::npos) continue;
    // The line left out above cannot make this trip: its infinity was written as null, and a
    // number field does not take null back. The parsed value is a temporary that lives until the
    // end of this statement, long enough for the decoder to read it.
    auto back = decode_frontend_command(*json::parse(line));
    ASSERT_TRUE(back) << line << ": " << back.error();
    EXPECT_EQ(*back, c) << line;
  }
}

// Commands are decoded from a parsed value rather than from text, which explains the differences
// from the inbound rules: errors have no line or column, the tag is found wherever it stands, and
// repeated keys have already been reduced to the last one.
TEST(FrontendCommands, DecodingRules) {
  // Shared by the rows with an unknown tag. The list follows the decoder's own order of tags, so a
  // new command type has to be added here at the right place.
  const std::string every_tag =
      "one of `SUBSCRIBE_SYMBOL`, `GET_RATES`, `ORDER_SEND`, `MODIFY_POSITION`, `CLOSE_POSITION`, `CLOSE_ALL`, "
      "`MODIFY_ORDER`, `CANCEL_ORDER`, `GET_HISTORY`, `GET_SYMBOLS`, `SET_ALERT`, `DELETE_ALERT`, `GET_ALERTS`";
  // Only form is checked, not sense: an empty symbol, a volume of 0 and a history range running
  // from 10 to 5 all decode. Because fields are visited in byte order of their keys, requestId is
  // judged before volume and action before symbol, whatever was written first. An enum value may
  // also come as an object with one key, so {"SELL":{}} reads as SELL. In array form the count
  // excludes the tag, and a trailing comment, reason or before may be left off; the expected count
  // in the error still includes it, hence "9 elements" for ORDER_SEND.
  const Case cases[] = {
      {R"({"type":"ORDER_SEND","requestId":"o","symbol":"","action":"MARKET","side":"BUY","volume":0,"price":0,"sl":0,"tp":0})",
       R"({"type":"ORDER_SEND","requestId":"o","symbol":"","action":"MARKET","side":"BUY","volume":0.0,"price":0.0,)"
       R"("sl":0.0,"tp":0.0,"comment":null})"},
      {R"({"tp":0,"sl":0,"price":0,"volume":1,"side":{"SELL":{}},"action":"STOP","symbol":"X","requestId":"o","type":"ORDER_SEND","comment":null,"magic":5})",
       R"({"type":"ORDER_SEND","requestId":"o","symbol":"X","action":"STOP","side":"SELL","volume":1.0,"price":0.0,)"
       R"("sl":0.0,"tp":0.0,"comment":null})"},
      {R"({"type":"CLOSE_POSITION","requestId":"c","ticket":1,"volume":1,"reason":null})",
       R"({"type":"CLOSE_POSITION","requestId":"c","ticket":1,"volume":1.0})"},
      {R"({"type":"GET_RATES","requestId":"r","symbol":"X","timeframe":"M1","count":10,"before":null})",
       R"({"type":"GET_RATES","requestId":"r","symbol":"X","timeframe":"M1","count":10})"},
      {R"({"type":"MODIFY_POSITION","requestId":"m","ticket":5.0,"sl":0,"tp":0})",
       "ERR invalid type: floating point `5.0`, expected i64"},
      {R"({"type":"GET_RATES","requestId":"r","symbol":"X","timeframe":"M1","count":-1})",
       "ERR invalid value: integer `-1`, expected u32"},
      {R"({"type":"GET_RATES","requestId":"r","symbol":"X","timeframe":"M1","count":4294967296})",
       "ERR invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"GET_RATES","requestId":"r","symbol":"X","timeframe":"m1","count":1})",
       "ERR unknown variant `m1`, expected one of `M1`, `M5`, `M15`, `M30`, `H1`, `H4`, `D1`, `W1`, `MN1`"},
      {R"({"type":"order_send"})", "ERR unknown variant `order_send`, expected " + every_tag},
      {R"({"type":5})", "ERR invalid type: integer `5`, expected variant identifier"},
      {R"({"requestId":"x"})", "ERR missing field `type`"},
      {R"({"type":"ORDER_SEND"})", "ERR missing field `requestId`"},
      // The tag is judged before any field, whatever the key order.
      {R"({"requestId":5,"type":"NOPE"})", "ERR unknown variant `NOPE`, expected " + every_tag},
      // Values are taken in byte order of their keys, not in the order written.
      {R"({"type":"ORDER_SEND","volume":"x","requestId":5})", "ERR invalid type: integer `5`, expected a string"},
      {R"({"type":"ORDER_SEND","symbol":1,"action":"market"})",
       "ERR unknown variant `market`, expected one of `MARKET`, `LIMIT`, `STOP`"},
      // A key differing in case only is not the field.
      {R"({"type":"GET_SYMBOLS","requestid":"x"})", "ERR missing field `requestId`"},
      // Of repeated keys the last one counts.
      {R"({"type":"SUBSCRIBE_SYMBOL","symbol":"A","symbol":"B"})", R"({"type":"SUBSCRIBE_SYMBOL","symbol":"B"})"},
      {R"({"type":"SUBSCRIBE_SYMBOL","requestId":"r","symbol":"A"})", R"({"type":"SUBSCRIBE_SYMBOL","symbol":"A"})"},
      {R"({"type":"GET_ALERTS","requestId":"r","x":[1]})", R"({"type":"GET_ALERTS"})"},
      {R"({"type":"DELETE_ALERT","id":"a","requestId":"r"})", R"({"type":"DELETE_ALERT","id":"a"})"},
      {R"({"type":"SET_ALERT","requestId":"r","id":"a","symbol":"X","kind":"PRICE","condition":"CROSS"})",
       R"({"type":"SET_ALERT","id":"a","symbol":"X","kind":"PRICE","condition":"CROSS","level":0.0,"timeframe":"M15",)"
       R"("length":14,"source":"close","repeat":"ONCE","onBarClose":false,"message":"","active":true,)"
       R"("notifyTelegram":false,"createdAt":0,"firedAt":0,"fireCount":0})"},
      {R"({"type":"SET_ALERT","id":"a","symbol":"X","kind":"PRICE","condition":"CROSS","level":null})",
       "ERR invalid type: null, expected f64"},
      {R"({"type":"SET_ALERT","id":"a","symbol":"X"})", "ERR missing field `kind`"},
      {R"({"type":"GET_HISTORY","requestId":"h","fromTimestamp":10,"toTimestamp":5})",
       R"({"type":"GET_HISTORY","requestId":"h","fromTimestamp":10,"toTimestamp":5})"},
      // Shapes.
      {"null", "ERR invalid type: null, expected internally tagged enum FrontendToBridgeCommand"},
      {R"("GET_ALERTS")", "ERR invalid type: string \"GET_ALERTS\", expected internally tagged enum FrontendToBridgeCommand"},
      {"1.5", "ERR invalid type: floating point `1.5`, expected internally tagged enum FrontendToBridgeCommand"},
      {"true", "ERR invalid type: boolean `true`, expected internally tagged enum FrontendToBridgeCommand"},
      // Array form.
      {"[]", "ERR missing field `type`"},
      {"[1]", "ERR invalid type: integer `1`, expected variant identifier"},
      {R"(["SUBSCRIBE_SYMBOL","EURUSD"])", R"({"type":"SUBSCRIBE_SYMBOL","symbol":"EURUSD"})"},
      {R"(["SUBSCRIBE_SYMBOL"])",
       "ERR invalid length 0, expected struct variant FrontendToBridgeCommand::SubscribeSymbol with 1 element"},
      {R"(["ORDER_SEND","o","X","MARKET","BUY",1,0,0,0])",
       R"({"type":"ORDER_SEND","requestId":"o","symbol":"X","action":"MARKET","side":"BUY","volume":1.0,"price":0.0,)"
       R"("sl":0.0,"tp":0.0,"comment":null})"},
      {R"(["ORDER_SEND","o","X","MARKET","BUY",1,0,0,0,"c"])",
       R"({"type":"ORDER_SEND","requestId":"o","symbol":"X","action":"MARKET","side":"BUY","volume":1.0,"price":0.0,)"
       R"("sl":0.0,"tp":0.0,"comment":"c"})"},
      {R"(["ORDER_SEND","o","X","MARKET","BUY",1,0])",
       "ERR invalid length 6, expected struct variant FrontendToBridgeCommand::OrderSend with 9 elements"},
      {R"(["GET_RATES","r","X","D1",3,null])", R"({"type":"GET_RATES","requestId":"r","symbol":"X","timeframe":"D1","count":3})"},
      {R"(["GET_RATES","r","X"])",
       "ERR invalid length 2, expected struct variant FrontendToBridgeCommand::GetRates with 5 elements"},
      {R"(["CLOSE_ALL","r"])", R"({"type":"CLOSE_ALL","requestId":"r"})"},
      {R"(["CLOSE_ALL"])", "ERR invalid length 0, expected struct variant FrontendToBridgeCommand::CloseAll with 2 elements"},
      {R"(["CLOSE_POSITION","r",1,0.5,"why"])",
       R"({"type":"CLOSE_POSITION","requestId":"r","ticket":1,"volume":0.5,"reason":"why"})"},
      {R"(["MODIFY_POSITION","r",1,0])",
       "ERR invalid length 3, expected struct variant FrontendToBridgeCommand::ModifyPosition with 4 elements"},
      {R"(["MODIFY_ORDER","r",1,0,0])",
       "ERR invalid length 4, expected struct variant FrontendToBridgeCommand::ModifyOrder with 5 elements"},
      {R"(["CANCEL_ORDER","r",1,2])", "ERR invalid length 3, expected 2 elements in sequence"},
      {R"(["GET_HISTORY","r",1])",
       "ERR invalid length 2, expected struct variant FrontendToBridgeCommand::GetHistory with 3 elements"},
      {R"(["GET_SYMBOLS","r",1])", "ERR invalid length 2, expected 1 element in sequence"},
      {R"(["DELETE_ALERT"])",
       "ERR invalid length 0, expected struct variant FrontendToBridgeCommand::DeleteAlert with 1 element"},
      {R"(["GET_ALERTS"])", R"({"type":"GET_ALERTS"})"},
      {R"(["GET_ALERTS",1])", "ERR invalid length 1, expected 0 elements in sequence"},
      {R"(["SET_ALERT","a","X","PRICE","CROSS"])",
       "ERR invalid type: sequence, expected struct variant FrontendToBridgeCommand::SetAlert"},
  };
  for (const auto& c : cases) EXPECT_EQ(command(c.input), c.expected) << c.input;
}

// Checks the layer above the decoder, which picks one named argument out of a call and puts the
// command and argument names in front of any error.
TEST(FrontendCommands, CallArgumentsAreWrapped) {
  // Returns the error as text with the ERR prefix, like the helpers at the top, instead of
  // asserting: gtest's ASSERT macros work only in functions returning void.
  auto call = [](std::string_view args) -> std::string {
    auto r = command_from_json_value("send_bridge_command", "command", CommandCall{*json::parse(args)});
    if (!r) return "ERR " + r.error();
    return serialize_frontend_to_bridge_command(*r);
  };
  EXPECT_EQ(call(R"({"command":{"type":"GET_SYMBOLS","requestId":"s"}})"), R"({"type":"GET_SYMBOLS","requestId":"s"})");
  EXPECT_EQ(call("{}"),
            "ERR invalid args `command` for command `send_bridge_command`: command send_bridge_command missing "
            "required key command");
  // The argument name is matched by exact case, so Command counts as missing and gives the same
  // error as an empty object.
  EXPECT_EQ(call(R"({"Command":{"type":"GET_ALERTS"}})"),
            "ERR invalid args `command` for command `send_bridge_command`: command send_bridge_command missing "
            "required key command");
  // A null argument is present, not missing. It reaches the decoder, and the decoder's own
  // complaint about the type appears behind the prefix.
  EXPECT_EQ(call(R"({"command":null})"),
            "ERR invalid args `command` for command `send_bridge_command`: invalid type: null, expected internally "
            "tagged enum FrontendToBridgeCommand");
  EXPECT_EQ(call(R"({"command":{"type":"SUBSCRIBE_SYMBOL"}})"),
            "ERR invalid args `command` for command `send_bridge_command`: missing field `symbol`");
  // A call can carry raw bytes instead of a JSON value. There is no key to look up then, so the
  // call is refused with a message of its own whatever the bytes are. This goes past the lambda
  // above, which only builds JSON calls, so the expected text has no ERR prefix.
  auto raw = command_from_json_value("send_bridge_command", "command", CommandCall{RawPayload{"\x01\x02"}});
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error(),
            "invalid args `command` for command `send_bridge_command`: command send_bridge_command expected a value "
            "for key command but the IPC call used a bytes payload");
}

// Tells which commands carry an id that a reply can be matched to. SUBSCRIBE_SYMBOL and the three
// alert commands have none, and the id of an alert in DELETE_ALERT must not be taken for one.
TEST(FrontendCommands, RequestIdOfEachCommand) {
  using O = std::optional<std::string>;
  // An empty id is still an id: GetSymbols with "" must give an empty string, not nullopt. The
  // numbered ids differ from row to row, so a mix-up between commands would show.
  const std::pair<FrontendToBridgeCommand, O> cases[] = {
      {commands::SubscribeSymbol{"X"}, std::nullopt},
      {commands::GetRates{"1", "X", Timeframe::M1, 1, std::nullopt}, "1"},
      {commands::OrderSend{"2", "X", OrderAction::Market, Side::Buy, 1, 0, 0, 0, std::nullopt}, "2"},
      {commands::ModifyPosition{"3", 1, 0, 0}, "3"},
      {commands::ClosePosition{"4", 1, 1, std::nullopt}, "4"},
      {commands::CloseAll{"5", std::nullopt}, "5"},
      {commands::ModifyOrder{"6", 1, 0, 0, 0}, "6"},
      {commands::CancelOrder{"7", 1}, "7"},
      {commands::GetHistory{"8", 0, 0}, "8"},
      {commands::GetSymbols{""}, ""},
      {commands::SetAlert{}, std::nullopt},
      {commands::DeleteAlert{"a"}, std::nullopt},
      {commands::GetAlerts{}, std::nullopt},
  };
  for (const auto& [c, id] : cases) EXPECT_EQ(command_request_id(c), id) << command_type_tag(c);
  // A requestId sent along with a command that has no such field is ignored in decoding, so it
  // cannot be asked for afterwards. Code that needs to match replies must not count on it for
  // these commands.
  auto given = decode_frontend_command(*json::parse(R"({"type":"SUBSCRIBE_SYMBOL","requestId":"r","symbol":"A"})"));
  ASSERT_TRUE(given);
  EXPECT_EQ(command_request_id(*given), std::nullopt);
}
