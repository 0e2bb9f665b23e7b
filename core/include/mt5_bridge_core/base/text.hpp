#pragma once
// Small UTF-8 text helpers shared by the bridge, the Risk Guard, cloud sync
// and the terminal set-up.
#include <string>
#include <string_view>

namespace mt5_bridge_core {

// Trims Unicode white space (the White_Space property) at both ends of UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);

// Appends one code point (at most U+10FFFF) as UTF-8.
void append_utf8(std::string& out, char32_t cp);

}  // namespace mt5_bridge_core
