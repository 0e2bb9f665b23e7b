#pragma once
// The one strict JSON reader and the one JSON writer of the system.
//
// The reader keeps what typed decoding needs and a general-purpose parser
// throws away: object keys in line order with duplicates kept, whether a
// number was written as a plain integer, and its raw text. Syntax errors
// carry "at line {} column {}"; nesting deeper than 127 levels is refused.
//
// The writer emits compact JSON with keys in the order the caller writes
// them, the usual escapes, and floats in their shortest round-trip form.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "mt5_bridge_core/base/result.hpp"

namespace mt5_bridge_core::json {

enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };

struct Value;
using Member = std::pair<std::string, Value>;

struct Value {
  Kind kind = Kind::Null;
  bool boolean = false;
  // Number only: written with neither fraction nor exponent.
  bool integer_literal = false;
  // String: the decoded text. Number: the text exactly as written.
  std::string text;
  std::vector<Value> items;     // Array
  std::vector<Member> members;  // Object, in line order, duplicates kept

  bool is_null() const { return kind == Kind::Null; }
  bool is_object() const { return kind == Kind::Object; }
  bool is_array() const { return kind == Kind::Array; }
  bool is_string() const { return kind == Kind::String; }
  bool is_number() const { return kind == Kind::Number; }
  bool is_bool() const { return kind == Kind::Bool; }
  // First member with this key, or null.
  const Value* find(std::string_view key) const;

  static Value null() { return Value{}; }
  static Value from_bool(bool b);
  static Value from_string(std::string s);
  static Value from_int(int64_t v);
  static Value from_uint(uint64_t v);
  static Value from_f64(double v);  // non-finite becomes null
  static Value object(std::vector<Member> members = {});
  static Value array(std::vector<Value> items = {});
};

inline constexpr int kMaxDepth = 127;

struct ParseOptions {
  int max_depth = kMaxDepth;
};

// One JSON value; only space, tab, LF and CR may follow it ("trailing
// characters" otherwise). Errors read "{} at line {} column {}".
Result<Value> parse(std::string_view text, ParseOptions options = {});

// Line and column after the value (and before trailing whitespace) of the
// last successful parse of `text`; used for errors raised right after parsing
// (the message-type step). Computed the same way as syntax error positions.
std::string position_suffix_after_value(std::string_view text);
std::string with_position_after_value(std::string_view message, std::string_view text);

// The value as a general-purpose JSON map would hold it, at every level:
// object keys sorted byte by byte, of duplicate keys the last one kept. The
// front end's command arguments reach us in this shape.
Value sorted_map_form(const Value& v);

// ---- Typed decoding helpers --------------------------------------------------
// Texts follow the decoding rules of the bridge: the value found is described
// as null; boolean `true`; integer `5`; floating point `1.5`; string "x";
// sequence; map.

std::string describe_unexpected(const Value& v);
// "invalid type: {found}, expected {expected}"
std::string invalid_type(const Value& found, std::string_view expected);
// "invalid value: {found}, expected {expected}"
std::string invalid_value(const Value& found, std::string_view expected);
// "unknown variant `{found}`, expected ..." with the variants in order: one
// as "`A`", two as "`A` or `B`", more as "one of `A`, `B`, `C`".
std::string unknown_variant(std::string_view found, std::span<const std::string_view> variants);
// Plain decimal display of a float, never in exponent form: full decimal
// digits, ".0" when whole ("1000.0", "0.00000015"). Error texts describe a
// float with format_f64 instead ("1.5e-7").
std::string display_float(double v);

Result<std::string> as_string(const Value& v);
Result<bool> as_bool(const Value& v);
Result<double> as_f64(const Value& v);
Result<int64_t> as_i64(const Value& v);
Result<int32_t> as_i32(const Value& v);
Result<uint32_t> as_u32(const Value& v);
Result<uint8_t> as_u8(const Value& v);
Result<uint64_t> as_u64(const Value& v);
// The number's value as a double (integers converted to the nearest float).
double number_value(const Value& v);

// ---- Struct decoding (object and array forms) ----------------------------------

enum class Presence { Required, Defaulted, Optional };

template <class T>
struct FieldSpec {
  std::string_view key;
  Presence presence;
  // Reads a present, non-null (or, for Optional, possibly null) value.
  // Returns an error text, or nothing on success.
  std::optional<std::string> (*read)(const Value&, T&);
  // Sets the value of an absent Defaulted field (may be null: the target's
  // default-constructed value is the default).
  void (*fill_default)(T&) = nullptr;
};

// `expecting` names the body for invalid-length texts, e.g.
// "struct PriceAlert" or "struct variant Mt5InboundMessage::Tick".
template <class T>
struct StructSpec {
  std::string_view expecting;
  std::vector<FieldSpec<T>> fields;
};

// Reads the fields of an object (keys in line order, unknown keys skipped,
// duplicates refused, first missing required field named) or an array
// (values in declaration order). Other kinds: "invalid type: {}, expected struct X".
template <class T>
std::optional<std::string> decode_struct_into(const Value& v, const StructSpec<T>& spec, T& out,
                                              std::string_view invalid_type_expectation);
// Same with object members supplied directly (a tagged body whose tag was removed).
template <class T>
std::optional<std::string> decode_members_into(const std::vector<const Member*>& members, const StructSpec<T>& spec, T& out);
template <class T>
std::optional<std::string> decode_items_into(const Value* const* items, size_t count, const StructSpec<T>& spec, T& out);

// ---- Writer ----------------------------------------------------------------------

void append_escaped_string(std::string& out, std::string_view s);
// Shortest round-trip digits; whole values keep one decimal ("1.0"); exponent
// form at magnitude >= 1e16 or < 1e-5 ("1e16", "1.5e-7"); non-finite as null.
void append_f64(std::string& out, double v);
std::string format_f64(double v);
// Writes a parsed value back (numbers by their raw text, keys in order).
void append_value(std::string& out, const Value& v);
std::string to_string(const Value& v);

class Writer {
 public:
  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view k);
  Writer& null();
  Writer& value(std::string_view s);
  Writer& value(const char* s) { return value(std::string_view(s)); }
  Writer& value(const std::string& s) { return value(std::string_view(s)); }
  Writer& value(bool b);
  Writer& value(double d);
  Writer& value(float d) { return value(static_cast<double>(d)); }
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
  Writer& value(I i) {
    if constexpr (std::is_signed_v<I>) return int_value(static_cast<int64_t>(i));
    else return uint_value(static_cast<uint64_t>(i));
  }
  template <class V>
  Writer& value(const std::optional<V>& o) {
    if (o) return value(*o);
    return null();
  }
  Writer& value(const Value& v);
  // Inserts already-encoded JSON text as one value.
  Writer& raw(std::string_view json);

  template <class V>
  Writer& field(std::string_view k, const V& v) {
    key(k);
    return value(v);
  }
  // Writes the key only when the optional holds a value.
  template <class V>
  Writer& field_if(std::string_view k, const std::optional<V>& v) {
    if (v) field(k, *v);
    return *this;
  }

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  Writer& int_value(int64_t i);
  Writer& uint_value(uint64_t i);
  void before_value();
  std::string out_;
  std::vector<bool> first_;  // per open container: no element written yet
  bool after_key_ = false;
};

}  // namespace mt5_bridge_core::json

#include "mt5_bridge_core/base/json_decode_impl.hpp"
