#pragma once
// Standard Base64 (RFC 4648, with padding) for byte bodies on text channels.
#include <optional>
#include <string>
#include <string_view>

namespace vantorix_desktop {

std::string base64_encode(std::string_view bytes);
// None when the text is not canonical padded Base64.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace vantorix_desktop
