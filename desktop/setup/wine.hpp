#pragma once
// Terminals that Linux traders run under Wine: the prefixes they keep them
// in, the terminals' data folders inside those prefixes, and how a Windows
// path of such a terminal maps to a path here. File names inside a prefix
// are matched ignoring ASCII case, as Wine itself does.
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

namespace vantorix_desktop {

// base joined with parts; with ignore_case, each part that does not exist as
// written takes the name of an existing entry equal to it ignoring ASCII case
// (the first in byte order when several are), else stays as written.
std::filesystem::path join_path(const std::filesystem::path& base, std::initializer_list<std::string_view> parts,
                                bool ignore_case);
std::filesystem::path join_path(const std::filesystem::path& base, const std::vector<std::string_view>& parts,
                                bool ignore_case);

// The Wine prefixes of this user, each once, in this order: $WINEPREFIX,
// ~/.wine, ~/.mt5, Bottles (native and Flatpak), PlayOnLinux, Lutris games.
// Only folders holding drive_c count. Paths are canonical.
std::vector<std::filesystem::path> find_wine_prefixes();

// Terminal data folders of a prefix:
// drive_c/users/*/AppData/Roaming/MetaQuotes/Terminal/*.
std::vector<std::filesystem::path> wine_terminal_data_folders(const std::filesystem::path& prefix);

// "C:\Program Files\MetaTrader 5" through the prefix's dosdevices (drive_c
// for C: when the prefix has none). Nothing for a path without a drive
// letter or a drive the prefix does not map.
std::optional<std::filesystem::path> map_windows_path(const std::filesystem::path& prefix, std::string_view windows_path);

// True when the Windows path names a drive root only ("C:\").
bool windows_path_is_drive_root(std::string_view windows_path);

}  // namespace vantorix_desktop
