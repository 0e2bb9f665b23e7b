#pragma once
// The per-user folders of the XDG base directory rules.
#include <filesystem>
#include <optional>
#include <string_view>

namespace mt5_bridge_core {

// `app` inside $<variable>, else inside $HOME/<home_relative> (".local/share"
// for data, ".cache" for the cache). A relative value of the variable is
// ignored, as the rules say; nothing when neither is set.
std::optional<std::filesystem::path> xdg_app_dir(const char* variable, std::string_view home_relative,
                                                 std::string_view app);

}  // namespace mt5_bridge_core
