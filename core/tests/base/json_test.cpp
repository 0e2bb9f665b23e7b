/*
 * Pins down the JSON reader, the writer and the typed accessors by their exact output, error texts
 * included. The reader keeps a number as its source text, and the as_* functions decide later
 * whether that text fits the wanted type. The writer's float format also appears in the accessors'
 * messages, so a change to it shows up in both groups of tests. Most cases sit in tables of input
 * and expected text.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "mt5_bridge_core/base/json.hpp"

using namespace mt5_bridge_core;
using namespace mt5_bridge_core::json;

namespace {

// Success is folded into the text "<ok>", so accepted and rejected inputs fit in the same table.
std::string parse_error(std::string_view text) {
  auto r = parse(text);
  if (r) return "<ok>";
  return r.error();
}

}  // namespace

TEST(JsonReader, KeepsKeysInOrderWithDuplicatesAndRawNumbers) {
  // All four members stay, both "b" entries included. A fraction or an exponent makes a literal
  // non-integer, so 1e3 is not one although its value is whole, while -0 is.
  auto v = parse(R"({"b":1,"a":2.50,"b":-0,"c":1e3})");
  ASSERT_TRUE(v) << v.error();
  ASSERT_EQ(v->members.size(), 4u);
  EXPECT_EQ(v->members[0].first, "b");
  EXPECT_EQ(v->members[2].first, "b");
  EXPECT_EQ(v->members[1].second.text, "2.50");
  EXPECT_FALSE(v->members[1].second.integer_literal);
  EXPECT_TRUE(v->members[2].second.integer_literal);
  EXPECT_FALSE(v->members[3].second.integer_literal);
}

TEST(JsonReader, SyntaxErrorsCarryPositions) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"a\":1} x", "trailing characters at line 1 column 9"},
      {"{\"a\":1}\r\n \t", "<ok>"},
      {"x", "expected value at line 1 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"\"ab", "EOF while parsing a string at line 1 column 3"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[" + std::string(400, '9') + "]", "number out of range at line 1 column 401"},
      {"[" + std::string(300, '9') + "]", "<ok>"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"[\n1,\n]", "trailing comma at line 3 column 1"},
      // A comma promises another member: the text ending there lacks a value.
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"{\"a\":1, ", "EOF while parsing a value at line 1 column 8"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      // The byte that breaks a surrogate pair counts as read.
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\x\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\ud800", "EOF while parsing a string at line 1 column 7"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

TEST(JsonReader, NestingLimitIs127Levels) {
  std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse(ok));
  // The 128th opening bracket already fails, so the reported column is 128 and the closing
  // brackets are not reached.
  std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(parse_error(deep), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonReader, ConformanceSuite) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(VANTORIX_TESTDATA_DIR) / "JSONTestSuite";
  // The suite is optional data: without the directory the test is skipped, not failed.
  if (!fs::exists(dir)) GTEST_SKIP() << "no conformance suite at " << dir;
  int seen = 0;
  for (auto& entry : fs::recursive_directory_iterator(dir)) {
    auto name = entry.path().filename().string();
    if (entry.path().extension() != ".json") continue;
    // Binary mode hands the parser the file's exact bytes, including line endings and invalid
    // UTF-8.
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    auto r = parse(ss.str());
    // Names starting with n_ must be rejected and those with y_ accepted. Any other file is still
    // parsed, but its result is not judged or counted.
    if (name.rfind("n_", 0) == 0) {
      EXPECT_FALSE(r) << name;
      ++seen;
    } else if (name.rfind("y_", 0) == 0) {
      EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error());
      ++seen;
    }
  }
  // Without this count an empty or half-copied directory would pass.
  EXPECT_GT(seen, 200);
}

TEST(JsonWriter, FloatsAndEscapes) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},         {-0.0, "-0.0"},        {0.1, "0.1"},      {1.5e-7, "1.5e-7"},
      {1e-5, "0.00001"},    {1e-6, "1e-6"},        {1e16, "1e16"},    {1234567890123456.0, "1234567890123456.0"},
      {1.2345e20, "1.2345e20"}, {123.456, "123.456"}, {-2.5, "-2.5"}, {100.0, "100.0"},
  };
  // Whole values keep ".0". Plain digits give way to an exponent between 1e-5 and 1e-6 at the
  // small end, and at 1e16 at the large end, where 1234567890123456.0 is still written out.
  for (const auto& c : cases) EXPECT_EQ(format_f64(c.v), c.text);
  // JSON has no spelling for NaN or infinity, so both become null.
  EXPECT_EQ(format_f64(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(format_f64(std::numeric_limits<double>::infinity()), "null");

  Writer w;
  // The quote, the backslash and control bytes below 0x20 are escaped. 0x7f and the two UTF-8
  // bytes of the accented letter pass through unchanged.
  w.begin_object().field("s", "a\"b\\c\n\x01\x7f\xc3\xa9").field("i", -5).field("u", uint64_t{7});
  w.key("arr").begin_array().value(true).null().value(2.0).end_array();
  // An empty optional keeps its key and writes null.
  w.field("o", std::optional<int>{}).end_object();
  EXPECT_EQ(w.str(), "{\"s\":\"a\\\"b\\\\c\\n\\u0001\x7f\xc3\xa9\",\"i\":-5,\"u\":7,\"arr\":[true,null,2.0],\"o\":null}");
}

TEST(JsonDecode, ValueDescriptionsAndIntegerRules) {
  // The parse result is dereferenced unchecked, so each text given here must be valid JSON.
  auto num = [](const char* t) { return *parse(t); };
  // The way a number is written decides: 1.0 and 1e3 are refused as integers although both are
  // whole. Going the other way, the integer literal 1 is accepted as f64 below.
  EXPECT_EQ(as_i64(num("1.0")).error(), "invalid type: floating point `1.0`, expected i64");
  EXPECT_EQ(as_i64(num("1e3")).error(), "invalid type: floating point `1000.0`, expected i64");
  // A literal of the right kind but out of range is an "invalid value"; the wrong kind is an
  // "invalid type".
  EXPECT_EQ(as_u8(num("256")).error(), "invalid value: integer `256`, expected u8");
  EXPECT_EQ(as_u32(num("-1")).error(), "invalid value: integer `-1`, expected u32");
  // The literal is beyond even an unsigned 64-bit integer, so the message can only quote it in
  // full from the source text.
  EXPECT_EQ(as_i64(num("99999999999999999999")).error(), "invalid value: integer `99999999999999999999`, expected i64");
  // The digits alone are one more than INT64_MAX, so reading them as a positive i64 and negating
  // afterwards would fail here.
  EXPECT_EQ(*as_i64(num("-9223372036854775808")), INT64_MIN);
  EXPECT_EQ(*as_f64(num("1")), 1.0);
  EXPECT_EQ(as_string(num("null")).error(), "invalid type: null, expected a string");
  EXPECT_EQ(as_bool(num("\"x\\\"y\"")).error(), "invalid type: string \"x\\\"y\", expected a boolean");
  EXPECT_EQ(as_f64(num("[]")).error(), "invalid type: sequence, expected f64");
  EXPECT_EQ(as_f64(num("{}")).error(), "invalid type: map, expected f64");
  EXPECT_EQ(as_string(num("true")).error(), "invalid type: boolean `true`, expected a string");
  // display_float writes out the zeros where format_f64 gives 1.5e-7 for the same value.
  EXPECT_EQ(display_float(1.5e-7), "0.00000015");
  // A float found in place of an integer is described in its shortest
  // wire form, exponent included where the writer would use one.
  EXPECT_EQ(as_i64(num("1.5e-7")).error(), "invalid type: floating point `1.5e-7`, expected i64");
  EXPECT_EQ(as_u32(num("1e16")).error(), "invalid type: floating point `1e16`, expected u32");
  // The value passes through a double, so the message shows the shortest digits that read back to
  // that double, not the digits of the source.
  EXPECT_EQ(as_i32(num("-12345678901234567890.5")).error(),
            "invalid type: floating point `-1.2345678901234567e19`, expected i32");
  EXPECT_EQ(as_string(num("0.00001")).error(), "invalid type: floating point `0.00001`, expected a string");
}

TEST(JsonDecode, UnknownVariantListsTheChoices) {
  constexpr std::string_view one[] = {"A"};
  constexpr std::string_view two[] = {"A", "B"};
  constexpr std::string_view three[] = {"A", "B", "C"};
  // The wording depends on the number of choices: one stands alone, two are joined by "or", and
  // three are listed after "one of".
  EXPECT_EQ(unknown_variant("x", one), "unknown variant `x`, expected `A`");
  EXPECT_EQ(unknown_variant("x", two), "unknown variant `x`, expected `A` or `B`");
  EXPECT_EQ(unknown_variant("x", three), "unknown variant `x`, expected one of `A`, `B`, `C`");
}
