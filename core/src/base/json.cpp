/*
 * Reads, decodes and writes JSON text around one Value tree. parse runs a recursive-descent Parser
 * over the bytes and either returns the tree or an error text ending in a line and column. The
 * as_* decoders turn a Value into a C++ type, or into an error text built from describe_unexpected
 * and the expected type's name. Numbers stay as text inside a Value, so 64-bit integers keep every
 * digit and append_value writes them back as they were spelled. Output goes through append_value
 * for whole trees or through Writer for piecewise building, and both share the same string
 * escaping.
 */
#include "mt5_bridge_core/base/json.hpp"

#include "mt5_bridge_core/base/text.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <system_error>

namespace mt5_bridge_core::json {

// ---- Value -----------------------------------------------------------------------

const Value* Value::find(std::string_view key) const {
  // Linear scan in stored order, so with duplicate keys the first one wins; sorted_map_form keeps
  // the last instead. The pointer refers into members and is valid only while that vector is left
  // unchanged.
  for (const auto& m : members)
    if (m.first == key) return &m.second;
  return nullptr;
}

Value Value::from_bool(bool b) {
  Value v;
  v.kind = Kind::Bool;
  v.boolean = b;
  return v;
}
Value Value::from_string(std::string s) {
  Value v;
  v.kind = Kind::String;
  v.text = std::move(s);
  return v;
}
Value Value::from_int(int64_t i) {
  Value v;
  v.kind = Kind::Number;
  v.integer_literal = true;
  v.text = std::to_string(i);
  return v;
}
Value Value::from_uint(uint64_t i) {
  Value v;
  v.kind = Kind::Number;
  v.integer_literal = true;
  v.text = std::to_string(i);
  return v;
}
// Finite values take the writer's spelling, which has a '.' or an 'e': 5 becomes "5.0" and 1e20
// becomes "1e20". The integer decoders therefore refuse such a Value even when it is whole.
Value Value::from_f64(double d) {
  if (!std::isfinite(d)) return Value{};
  Value v;
  v.kind = Kind::Number;
  v.text = format_f64(d);
  v.integer_literal = v.text.find_first_of(".eE") == std::string::npos;
  return v;
}
Value Value::object(std::vector<Member> members) {
  Value v;
  v.kind = Kind::Object;
  v.members = std::move(members);
  return v;
}
Value Value::array(std::vector<Value> items) {
  Value v;
  v.kind = Kind::Array;
  v.items = std::move(items);
  return v;
}

// ---- Reader ----------------------------------------------------------------------

namespace {

struct Position {
  size_t line;
  size_t column;
};

// Line and column of "i bytes consumed": the column counts the bytes after the
// last line feed among them.
Position position_of_index(std::string_view text, size_t i) {
  // Clamped because the loop below indexes text up to i.
  if (i > text.size()) i = text.size();
  Position p{1, 0};
  size_t line_start = 0;
  for (size_t k = 0; k < i; ++k) {
    if (text[k] == '\n') {
      ++p.line;
      line_start = k + 1;
    }
  }
  p.column = i - line_start;
  return p;
}

// Parser methods return this inside an optional, where nullopt means success. The message points
// at a string literal, so nothing owns or frees it.
struct SyntaxError {
  const char* message;
  size_t consumed;  // bytes consumed when the error was found
};

// Single-use recursive-descent parser over a borrowed view; the text must outlive it. i_ is the
// next unread byte, and the first error ends the parse, leaving i_ and the depth counter wherever
// they were.
class Parser {
 public:
  // The extra 1 pairs with the decrement-then-test in parse_value. With max_depth 2 the counter
  // starts at 3, two nested containers bring it to 1, and a third brings it to 0 and fails.
  Parser(std::string_view text, int max_depth) : s_(text), remaining_depth_(max_depth + 1) {}

  std::optional<SyntaxError> run(Value& out) {
    if (auto e = parse_value(out)) return e;
    skip_ws();
    // A complete value followed by anything but whitespace is an error, so "1 2" and "nullx" are
    // refused here rather than in parse_value.
    if (i_ < s_.size()) return peek_error("trailing characters");
    return std::nullopt;
  }

  size_t end_of_value() const { return end_of_value_; }

 private:
  std::string_view s_;
  size_t i_ = 0;
  int remaining_depth_;
  size_t end_of_value_ = 0;

  bool eof() const { return i_ >= s_.size(); }
  SyntaxError error(const char* m) const { return {m, i_}; }
  // Errors found on a byte not yet consumed count that byte.
  SyntaxError peek_error(const char* m) const { return {m, std::min(i_ + 1, s_.size())}; }

  void skip_ws() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') ++i_;
      else break;
    }
  }

  // Fills a freshly constructed Value: strings and containers are appended to, not cleared first.
  // Whitespace before the value is skipped here, while whitespace after it is left to the caller.
  std::optional<SyntaxError> parse_value(Value& out) {
    skip_ws();
    if (eof()) return peek_error("EOF while parsing a value");
    char c = s_[i_];
    switch (c) {
      case 'n': {
        ++i_;
        if (auto e = parse_ident("ull")) return e;
        out.kind = Kind::Null;
        break;
      }
      case 't': {
        ++i_;
        if (auto e = parse_ident("rue")) return e;
        out.kind = Kind::Bool;
        out.boolean = true;
        break;
      }
      case 'f': {
        ++i_;
        if (auto e = parse_ident("alse")) return e;
        out.kind = Kind::Bool;
        out.boolean = false;
        break;
      }
      case '"': {
        ++i_;
        out.kind = Kind::String;
        if (auto e = parse_string(out.text)) return e;
        break;
      }
      case '-':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9': {
        if (auto e = parse_number(out)) return e;
        break;
      }
      case '[': {
        // Tested before the bracket is consumed and before recursing, which bounds stack use on
        // deeply nested input. The matching increment runs only on success, because an error
        // abandons the whole parse.
        if (--remaining_depth_ == 0) return peek_error("recursion limit exceeded");
        ++i_;
        out.kind = Kind::Array;
        if (auto e = parse_array(out)) return e;
        ++remaining_depth_;
        break;
      }
      case '{': {
        if (--remaining_depth_ == 0) return peek_error("recursion limit exceeded");
        ++i_;
        out.kind = Kind::Object;
        if (auto e = parse_object(out)) return e;
        ++remaining_depth_;
        break;
      }
      default:
        return peek_error("expected value");
    }
    end_of_value_ = i_;
    return std::nullopt;
  }

  // Matches the rest of a literal whose first letter the caller has consumed. The mismatching byte
  // is consumed too, so it is counted in the error position: "nux" fails with 3 bytes consumed.
  std::optional<SyntaxError> parse_ident(const char* rest) {
    for (const char* p = rest; *p; ++p) {
      if (eof()) return error("EOF while parsing a value");
      char c = s_[i_++];
      if (c != *p) return error("expected ident");
    }
    return std::nullopt;
  }

  std::optional<SyntaxError> parse_array(Value& out) {
    skip_ws();
    if (eof()) return peek_error("EOF while parsing a list");
    if (s_[i_] == ']') {
      ++i_;
      return std::nullopt;
    }
    while (true) {
      // The element is created in place and parsed through a reference. Recursion grows only that
      // element's own vectors, so the reference stays valid until the next emplace_back.
      out.items.emplace_back();
      if (auto e = parse_value(out.items.back())) return e;
      skip_ws();
      if (eof()) return peek_error("EOF while parsing a list");
      char c = s_[i_];
      if (c == ',') {
        ++i_;
        skip_ws();
        if (!eof() && s_[i_] == ']') return peek_error("trailing comma");
        continue;
      }
      if (c == ']') {
        ++i_;
        return std::nullopt;
      }
      return peek_error("expected `,` or `]`");
    }
  }

  std::optional<SyntaxError> parse_object(Value& out) {
    skip_ws();
    if (eof()) return peek_error("EOF while parsing an object");
    if (s_[i_] == '}') {
      ++i_;
      return std::nullopt;
    }
    while (true) {
      // here: at a key (or something that should be one)
      if (eof()) return peek_error("EOF while parsing an object");
      if (s_[i_] != '"') return peek_error("key must be a string");
      ++i_;
      std::string key;
      if (auto e = parse_string(key)) return e;
      skip_ws();
      if (eof()) return peek_error("EOF while parsing an object");
      if (s_[i_] != ':') return peek_error("expected `:`");
      ++i_;
      // Duplicate keys are kept as separate members in the order of the text; choosing between
      // them is left to whoever reads the object.
      out.members.emplace_back(std::move(key), Value{});
      if (auto e = parse_value(out.members.back().second)) return e;
      skip_ws();
      if (eof()) return peek_error("EOF while parsing an object");
      char c = s_[i_];
      if (c == ',') {
        ++i_;
        skip_ws();
        // After a comma a key is due: the end of the text is a missing value.
        if (eof()) return peek_error("EOF while parsing a value");
        if (s_[i_] == '}') return peek_error("trailing comma");
        continue;
      }
      if (c == '}') {
        ++i_;
        return std::nullopt;
      }
      return peek_error("expected `,` or `}`");
    }
  }

  static int hex_val(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  std::optional<SyntaxError> read_hex4(uint32_t& out) {
    if (i_ + 4 > s_.size()) {
      i_ = s_.size();
      return error("EOF while parsing a string");
    }
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      int h = hex_val(s_[i_ + k]);
      if (h < 0) {
        i_ += k + 1;
        return error("invalid escape");
      }
      v = v * 16 + static_cast<uint32_t>(h);
    }
    i_ += 4;
    out = v;
    return std::nullopt;
  }

  // Length of a valid UTF-8 sequence starting at i_, or 0.
  size_t utf8_len() const {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s_[i_ + k]); };
    unsigned char c = b(0);
    size_t n;
    uint32_t cp;
    // Lead bytes C0 and C1 could only start overlong forms, and bytes above F4 would exceed
    // U+10FFFF, so neither range is accepted. The masks keep just the payload bits of the lead
    // byte.
    if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; }
    else return 0;
    // Must come before the loop, which reads the continuation bytes without further bounds checks.
    if (i_ + n > s_.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
      if ((b(k) & 0xC0) != 0x80) return 0;
      cp = (cp << 6) | (b(k) & 0x3F);
    }
    // Refuses overlong encodings and surrogates, which the lead byte alone does not rule out: E0
    // 80 80 decodes to 0, below 0x800, and ED A0 80 decodes to the surrogate D800.
    if (n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
    if (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
    return n;
  }

  // After the opening quote.
  std::optional<SyntaxError> parse_string(std::string& out) {
    while (true) {
      if (eof()) return error("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return std::nullopt;
      }
      if (c == '\\') {
        ++i_;
        if (eof()) return error("EOF while parsing a string");
        char e = s_[i_++];
        switch (e) {
          case '"': out.push_back('"'); break;
          case '\\': out.push_back('\\'); break;
          case '/': out.push_back('/'); break;
          case 'b': out.push_back('\b'); break;
          case 'f': out.push_back('\f'); break;
          case 'n': out.push_back('\n'); break;
          case 'r': out.push_back('\r'); break;
          case 't': out.push_back('\t'); break;
          case 'u': {
            uint32_t cp;
            if (auto er = read_hex4(cp)) return er;
            if (cp >= 0xDC00 && cp <= 0xDFFF) return error("lone leading surrogate in hex escape");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (i_ + 1 >= s_.size() + 1 || eof()) return error("EOF while parsing a string");
              if (s_[i_] != '\\') {
                ++i_;
                return error("unexpected end of hex escape");
              }
              ++i_;
              if (eof()) return error("EOF while parsing a string");
              if (s_[i_] != 'u') {
                ++i_;
                return error("unexpected end of hex escape");
              }
              ++i_;
              uint32_t lo;
              if (auto er = read_hex4(lo)) return er;
              if (lo < 0xDC00 || lo > 0xDFFF) return error("lone leading surrogate in hex escape");
              // Each half carries 10 bits. D83D followed by DE00 gives 0x10000 + (0x3D << 10) +
              // 0x200 = 0x1F600.
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            }
            append_utf8(out, cp);
            break;
          }
          default:
            return error("invalid escape");
        }
        continue;
      }
      if (c < 0x20) {
        ++i_;
        return error("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        ++i_;
        continue;
      }
      // From here the byte is 0x80 or above. The whole sequence is checked and then copied
      // unchanged, so the stored text is well-formed UTF-8.
      size_t n = utf8_len();
      if (n == 0) {
        ++i_;
        return error("invalid unicode code point");
      }
      out.append(s_.substr(i_, n));
      i_ += n;
    }
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // Checks the JSON number grammar by hand and keeps the exact source text; conversion waits for
  // the typed decoders. The caller guarantees that i_ is on a '-' or a digit.
  std::optional<SyntaxError> parse_number(Value& out) {
    size_t start = i_;
    bool integer = true;
    if (s_[i_] == '-') {
      ++i_;
      if (eof()) return error("EOF while parsing a value");
      if (!is_digit(s_[i_])) {
        ++i_;
        return error("invalid number");
      }
    }
    // Reading s_[i_] needs no end check: either the caller saw a digit here or the branch for '-'
    // has just confirmed one. A leading zero must stand alone, so "0.5" passes and "012" does not.
    if (s_[i_] == '0') {
      ++i_;
      if (!eof() && is_digit(s_[i_])) return peek_error("invalid number");
    } else {
      while (!eof() && is_digit(s_[i_])) ++i_;
    }
    if (!eof() && s_[i_] == '.') {
      integer = false;
      ++i_;
      if (eof()) return peek_error("EOF while parsing a value");
      if (!is_digit(s_[i_])) return peek_error("invalid number");
      while (!eof() && is_digit(s_[i_])) ++i_;
    }
    if (!eof() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      integer = false;
      ++i_;
      if (!eof() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (eof()) return error("EOF while parsing a value");
      if (!is_digit(s_[i_])) {
        ++i_;
        return error("invalid number");
      }
      while (!eof() && is_digit(s_[i_])) ++i_;
    }
    out.kind = Kind::Number;
    // False as soon as a fraction or exponent appears, even for whole values such as "1e3" or
    // "2.0". as_integer relies on this flag.
    out.integer_literal = integer;
    out.text.assign(s_.substr(start, i_ - start));
    // An integer too long for 64 bits is read as a float, so it too can
    // overflow; shorter ones cannot.
    if (!integer || out.text.size() > 20) {
      double d = 0;
      auto [p, ec] = std::from_chars(out.text.data(), out.text.data() + out.text.size(), d);
      (void)p;
      if (ec == std::errc::result_out_of_range) {
        // Underflow reads as zero; only overflow is out of range.
        if (std::strtod(out.text.c_str(), nullptr) != 0.0) return error("number out of range");
      }
    }
    return std::nullopt;
  }
};

std::string format_position(std::string_view text, size_t consumed) {
  Position p = position_of_index(text, consumed);
  return fmt::format(" at line {} column {}", p.line, p.column);
}

}  // namespace

Result<Value> parse(std::string_view text, ParseOptions options) {
  Parser parser(text, options.max_depth);
  Value v;
  if (auto e = parser.run(v)) return err(std::string(e->message) + format_position(text, e->consumed));
  return v;
}

std::string position_suffix_after_value(std::string_view text) {
  // The value ends where only whitespace is left.
  size_t end = text.size();
  while (end > 0) {
    char c = text[end - 1];
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') --end;
    else break;
  }
  return format_position(text, end);
}

std::string with_position_after_value(std::string_view message, std::string_view text) {
  return std::string(message) + position_suffix_after_value(text);
}

// Returns a copy in which each object, at any depth, has its keys in byte order and without
// duplicates. Arrays keep their order. For example {"b":1,"a":2,"b":3} becomes {"a":2,"b":3}.
Value sorted_map_form(const Value& v) {
  switch (v.kind) {
    case Kind::Array: {
      Value out = v;
      for (auto& item : out.items) item = sorted_map_form(item);
      return out;
    }
    case Kind::Object: {
      std::map<std::string, const Value*> last;  // std::string orders bytes as unsigned
      // Later duplicates overwrite earlier ones. The map holds pointers into v.members, which is
      // not modified while they are in use.
      for (const auto& [k, val] : v.members) last[k] = &val;
      std::vector<Member> members;
      members.reserve(last.size());
      for (const auto& [k, val] : last) members.emplace_back(k, sorted_map_form(*val));
      return Value::object(std::move(members));
    }
    default: return v;
  }
}

// ---- Typed decoding ----------------------------------------------------------------

namespace {

// Shortest round-trip digits and the decimal exponent of the first digit.
void shortest_digits(double v, std::string& digits, int& exp10) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
  size_t e = s.find('e');
  digits.clear();
  for (char c : s.substr(0, e))
    if (c != '.') digits.push_back(c);
  exp10 = std::stoi(std::string(s.substr(e + 1)));
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

void append_rust_debug_str(std::string& out, std::string_view s) {
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
        else out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

template <class I>
Result<I> as_integer(const Value& v, std::string_view name) {
  if (v.kind != Kind::Number) return err(invalid_type(v, name));
  if (!v.integer_literal) return err(invalid_type(v, name));
  I out{};
  const char* b = v.text.data();
  const char* e = b + v.text.size();
  if constexpr (std::is_unsigned_v<I>) {
    // from_chars accepts no minus sign for unsigned types, so negative text is settled before the
    // call.
    if (!v.text.empty() && v.text[0] == '-') {
      // "-0" is zero; any other negative is out of range.
      bool zero = v.text.find_first_not_of("-0") == std::string::npos;
      if (zero) return I{0};
      return err(invalid_value(v, name));
    }
  }
  auto [p, ec] = std::from_chars(b, e, out);
  // The p != e test demands that the whole text was used, so a number followed by other characters
  // is refused.
  if (ec != std::errc() || p != e) return err(invalid_value(v, name));
  return out;
}

}  // namespace

// Plain decimal at any magnitude, never exponent form, and with at least one digit after the
// point. append_f64 differs in switching to exponents and in writing null for non-finite values.
std::string display_float(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  std::string out;
  if (std::signbit(v)) out.push_back('-');
  if (v == 0) {
    out += "0.0";
    return out;
  }
  std::string digits;
  int exp10;
  shortest_digits(v, digits, exp10);
  const int n = static_cast<int>(digits.size());
  if (exp10 >= 0) {
    // All digits lie left of the point, so zeros fill the gap: 1200 has digits "12" and exponent
    // 3, which adds 3 + 1 - 2 = 2 zeros and then ".0".
    if (n <= exp10 + 1) {
      out += digits;
      out.append(static_cast<size_t>(exp10 + 1 - n), '0');
      out += ".0";
    } else {
      out += digits.substr(0, static_cast<size_t>(exp10 + 1));
      out.push_back('.');
      out += digits.substr(static_cast<size_t>(exp10 + 1));
    }
  } else {
    out += "0.";
    // An exponent of -1 means the first digit follows the point directly, hence one zero fewer
    // than the exponent: 0.00012 has exponent -4 and gets three zeros before "12".
    out.append(static_cast<size_t>(-exp10 - 1), '0');
    out += digits;
  }
  return out;
}

double number_value(const Value& v) {
  double d = 0;
  std::from_chars(v.text.data(), v.text.data() + v.text.size(), d);
  // from_chars leaves d at 0 when the text is out of range. An integer with a nonzero digit cannot
  // be 0, so strtod decides instead and gives infinity on overflow. Real zeros, including "-0",
  // skip this, and a float that underflows stays 0.
  if (v.integer_literal && d == 0 && v.text.find_first_not_of("-0") != std::string::npos) {
    d = std::strtod(v.text.c_str(), nullptr);
  }
  return d;
}

std::string describe_unexpected(const Value& v) {
  switch (v.kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return v.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Number:
      if (v.integer_literal) return fmt::format("integer `{}`", v.text);
      // Error texts show a float the way the writer puts it on the wire
      // (exponent form outside 1e-5..1e16), not as a plain decimal.
      return fmt::format("floating point `{}`", format_f64(number_value(v)));
    case Kind::String: {
      std::string out = "string ";
      append_rust_debug_str(out, v.text);
      return out;
    }
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "null";
}

std::string invalid_type(const Value& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_unexpected(found), expected);
}

std::string invalid_value(const Value& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_unexpected(found), expected);
}

// The wording follows the number of variants: two give "expected `a` or `b`", three or more give
// "expected one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view found, std::span<const std::string_view> variants) {
  std::string out = fmt::format("unknown variant `{}`, expected ", found);
  if (variants.empty()) {
    out = fmt::format("unknown variant `{}`, there are no variants", found);
  } else if (variants.size() == 1) {
    out += fmt::format("`{}`", variants[0]);
  } else if (variants.size() == 2) {
    out += fmt::format("`{}` or `{}`", variants[0], variants[1]);
  } else {
    out += "one of ";
    for (size_t i = 0; i < variants.size(); ++i) {
      if (i) out += ", ";
      out += fmt::format("`{}`", variants[i]);
    }
  }
  return out;
}

Result<std::string> as_string(const Value& v) {
  if (v.kind != Kind::String) return err(invalid_type(v, "a string"));
  return v.text;
}
Result<bool> as_bool(const Value& v) {
  if (v.kind != Kind::Bool) return err(invalid_type(v, "a boolean"));
  return v.boolean;
}
// Integer spellings are accepted as well, and those beyond 53 bits of precision are rounded to the
// nearest double.
Result<double> as_f64(const Value& v) {
  if (v.kind != Kind::Number) return err(invalid_type(v, "f64"));
  return number_value(v);
}
Result<int64_t> as_i64(const Value& v) { return as_integer<int64_t>(v, "i64"); }
Result<int32_t> as_i32(const Value& v) { return as_integer<int32_t>(v, "i32"); }
Result<uint32_t> as_u32(const Value& v) { return as_integer<uint32_t>(v, "u32"); }
Result<uint8_t> as_u8(const Value& v) { return as_integer<uint8_t>(v, "u8"); }
Result<uint64_t> as_u64(const Value& v) { return as_integer<uint64_t>(v, "u64"); }

// ---- Writer ----------------------------------------------------------------------

void append_escaped_string(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

// Writes the shortest digits that read back as the same double. JSON has no NaN or infinity, so
// those become null. Negative zero keeps its sign as "-0.0".
void append_f64(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  if (std::signbit(v)) out.push_back('-');
  if (v == 0) {
    out += "0.0";
    return;
  }
  std::string digits;
  int exp10;
  shortest_digits(v, digits, exp10);
  const int n = static_cast<int>(digits.size());
  // Decimal exponents from -5 to 15 are written plainly and the rest in exponent form: 1e15 gives
  // "1000000000000000.0" and 1e16 gives "1e16", while 1e-5 gives "0.00001" and 1.5e-6 gives
  // "1.5e-6".
  if (exp10 >= 0 && exp10 < 16) {
    if (n <= exp10 + 1) {
      out += digits;
      out.append(static_cast<size_t>(exp10 + 1 - n), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<size_t>(exp10 + 1));
      out.push_back('.');
      out.append(digits, static_cast<size_t>(exp10 + 1));
    }
  } else if (exp10 < 0 && exp10 >= -5) {
    out += "0.";
    out.append(static_cast<size_t>(-exp10 - 1), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out += std::to_string(exp10);
  }
}

std::string format_f64(double v) {
  std::string s;
  append_f64(s, v);
  return s;
}

// Recurses through the tree and writes compact JSON without whitespace. Members come out in stored
// order, duplicates included.
void append_value(std::string& out, const Value& v) {
  switch (v.kind) {
    case Kind::Null: out += "null"; break;
    case Kind::Bool: out += v.boolean ? "true" : "false"; break;
    case Kind::Number: out += v.text; break;
    case Kind::String: append_escaped_string(out, v.text); break;
    case Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const auto& it : v.items) {
        if (!first) out.push_back(',');
        first = false;
        append_value(out, it);
      }
      out.push_back(']');
      break;
    }
    case Kind::Object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, val] : v.members) {
        if (!first) out.push_back(',');
        first = false;
        append_escaped_string(out, k);
        out.push_back(':');
        append_value(out, val);
      }
      out.push_back('}');
      break;
    }
  }
}

std::string to_string(const Value& v) {
  std::string s;
  append_value(s, v);
  return s;
}

// Runs before each key and value to place commas. first_ has one entry per open container, true
// until something is written in it. A value right after a key takes no comma, because the key
// already handled it: key, value, key yields {"a":1,"b": with the comma coming from the second
// key.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_.push_back(',');
    first_.back() = false;
  }
}

Writer& Writer::begin_object() {
  // Must precede the push, so that the comma decision is made for the enclosing container and not
  // for the new one.
  before_value();
  out_.push_back('{');
  first_.push_back(true);
  return *this;
}
// Needs a matching begin_object, since it pops that call's entry from first_. The enclosing
// container's entry was already marked as non-empty when this object began.
Writer& Writer::end_object() {
  out_.push_back('}');
  first_.pop_back();
  return *this;
}
Writer& Writer::begin_array() {
  before_value();
  out_.push_back('[');
  first_.push_back(true);
  return *this;
}
Writer& Writer::end_array() {
  out_.push_back(']');
  first_.pop_back();
  return *this;
}
// Meant for use inside an open object and must be followed by exactly one value, which clears
// after_key_.
Writer& Writer::key(std::string_view k) {
  before_value();
  append_escaped_string(out_, k);
  out_.push_back(':');
  after_key_ = true;
  return *this;
}
Writer& Writer::null() {
  before_value();
  out_ += "null";
  return *this;
}
Writer& Writer::value(std::string_view s) {
  before_value();
  append_escaped_string(out_, s);
  return *this;
}
Writer& Writer::value(bool b) {
  before_value();
  out_ += b ? "true" : "false";
  return *this;
}
Writer& Writer::value(double d) {
  before_value();
  append_f64(out_, d);
  return *this;
}
Writer& Writer::value(const Value& v) {
  before_value();
  append_value(out_, v);
  return *this;
}
// Copies the text in unchecked, so it has to be exactly one complete JSON value: the comma logic
// counts it as one element.
Writer& Writer::raw(std::string_view json) {
  before_value();
  out_ += json;
  return *this;
}
Writer& Writer::int_value(int64_t i) {
  before_value();
  char buf[24];
  // The longest result is 20 characters, the minimum int64_t with its sign, so the buffer always
  // suffices and the error code needs no test.
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out_.append(buf, r.ptr);
  return *this;
}
Writer& Writer::uint_value(uint64_t i) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out_.append(buf, r.ptr);
  return *this;
}

}  // namespace mt5_bridge_core::json
