/*
 * Trims Unicode white space from both ends of a UTF-8 text and appends code points as UTF-8.
 * Trimming works on bytes: one helper recognizes a white space character at the start of a view,
 * and the trimmer asks it at the front and then for short suffixes at the back. The result is a
 * view into the caller's text, which must outlive it.
 */
#include "mt5_bridge_core/base/text.hpp"

#include <cstddef>

namespace mt5_bridge_core {

namespace {

// Byte length of a Unicode White_Space character starting at `s`, or 0.
size_t whitespace_len_at(std::string_view s) {
  if (s.empty()) return 0;
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (s.size() >= 2 && c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (s.size() >= 3) {
    if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
    if (c == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
      return 3;                                                // U+2000..200A, 2028, 2029, 202F
    if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  while (size_t n = whitespace_len_at(text)) text.remove_prefix(n);
  while (!text.empty()) {
    size_t cut = 0;
    // The match must cover the whole suffix. For a text ending in C2 A0, n = 1 sees A0 alone and
    // fails, n = 2 matches and cuts both bytes.
    for (size_t n = 1; n <= 3 && n <= text.size(); ++n) {
      if (whitespace_len_at(text.substr(text.size() - n)) == n) {
        cut = n;
        break;
      }
    }
    if (cut == 0) break;
    text.remove_suffix(cut);
  }
  return text;
}

// Expects a valid code point, as the range is not checked. U+20AC takes the three-byte branch and
// gives E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace mt5_bridge_core
