#pragma once
// The small desktop commands' rules that need no desktop: which credential
// entry keeps an AI provider's key, which keys are usable, which links are
// Telegram links.
#include <optional>
#include <string>
#include <string_view>

#include "mt5_bridge_core/base/credential_store.hpp"
#include "mt5_bridge_core/base/result.hpp"

namespace vantorix_desktop {

inline constexpr std::string_view kTelegramLinkPrefix = "https://t.me/";
inline constexpr std::size_t kAiKeyMaxBytes = 512;
inline constexpr std::size_t kTelegramLinkMaxBytes = 213;
inline constexpr std::string_view kBridgeEaFileName = "ZeziziVE.ex5";

// "ai-key-<provider>" under the application's service, for "google",
// "openai" and "anthropic" only; else "unknown AI provider: {}".
mt5_bridge_core::Result<mt5_bridge_core::CredentialEntry> ai_key_entry(std::string_view provider);

// The key trimmed of white space, when 1 to 512 bytes remain.
std::optional<std::string> usable_ai_key(std::string_view key);

// The prefix, then 1 to 200 of: ASCII letters and digits, - / = ? _
bool is_telegram_link(std::string_view url);

}  // namespace vantorix_desktop
