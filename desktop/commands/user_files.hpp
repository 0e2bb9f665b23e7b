#pragma once
// The user's folders and the user files folder: Pictures and Downloads as
// the desktop names them in user-dirs.dirs, the folder "Vantorix" that keeps
// chart snapshots, its "Journal" subfolder, and the reading of a request
// header as text.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "mt5_bridge_core/base/result.hpp"
#include "shell/shell.hpp"

namespace vantorix_desktop {

inline constexpr std::string_view kUserFilesFolder = "Vantorix";
inline constexpr std::string_view kJournalFolder = "Journal";
inline constexpr std::string_view kUnknownPath = "unknown path";
inline constexpr std::string_view kPicturesKey = "XDG_PICTURES_DIR";
inline constexpr std::string_view kDownloadKey = "XDG_DOWNLOAD_DIR";

// The folders a user-dirs.dirs text defines, by key. A value is either
// "$HOME/..." or an absolute path, in double quotes with backslash escapes;
// other forms are skipped, a later line wins, and a folder that is the home
// folder itself is how the desktop marks it as not set, so it is left out.
std::map<std::string, std::filesystem::path> parse_user_dirs(std::string_view text,
                                                             const std::filesystem::path& home);

// $HOME when it is set to an absolute path.
std::optional<std::filesystem::path> home_folder();
// One folder of $XDG_CONFIG_HOME/user-dirs.dirs (else ~/.config/...),
// read afresh; nothing when the file does not define it.
std::optional<std::filesystem::path> user_folder(std::string_view key);

// Pictures/Vantorix, else Downloads/Vantorix, else "unknown path". Nothing is
// created.
mt5_bridge_core::Result<std::filesystem::path> user_files_dir();
// user_files_dir() with "Journal" appended.
mt5_bridge_core::Result<std::filesystem::path> journal_dir();

// The header's value when every byte is visible ASCII or a tab; otherwise,
// and when it is missing, the empty text.
std::string header_str(const Headers& headers, std::string_view name);

// The operating system's text for an errno value.
std::string os_error_text(int errnum);

// Writes every byte to the open file, then flushes it to the disk; the
// error is the operating system's text.
mt5_bridge_core::Status write_whole_file(int fd, std::string_view bytes);

// Writes the bytes to a temporary file beside `path` and renames it over
// `path`, so a failed write leaves the old file as it was. The error is the
// operating system's text.
mt5_bridge_core::Status write_file_replacing(const std::filesystem::path& path, std::string_view bytes);

// The rule for a snapshot's file name: 5 to 124 bytes, ending ".png", not
// starting with ".", letters, digits, "-", "." and "_" before the ending.
bool is_snapshot_file_name(std::string_view name);

}  // namespace vantorix_desktop
