#pragma once
// Text primitives shared by the terminal set-up: lossy UTF-8 and UTF-16LE
// conversion, the terminal files' line splitting, white-space trimming and
// ASCII-only case folding, and operating-system error texts.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mt5_bridge_core/base/result.hpp"

namespace vantorix_desktop::text {

// Bytes as UTF-8, each invalid sequence (its maximal valid prefix) becoming U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// UTF-16 little-endian code units (an odd last byte ignored); unpaired
// surrogates become U+FFFD.
std::string utf16le_to_utf8(std::string_view bytes);
// UTF-8 text (invalid sequences as U+FFFD) as UTF-16 little-endian bytes.
std::string utf8_to_utf16le(std::string_view text);

// A path as text; what is not UTF-8 becomes U+FFFD.
std::string path_text(const std::filesystem::path& p);

// Splits at every "\n"; a line that ended with "\n" loses it and one "\r"
// before it; a trailing empty piece is not a line.
std::vector<std::string_view> split_lines(std::string_view text);

// Trims Unicode white space at both ends.
std::string_view trim(std::string_view s);

bool iequals_ascii(std::string_view a, std::string_view b);
std::string to_lower_ascii(std::string_view s);
bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);

// "Permission denied (os error 13)".
std::string os_error_text(int errnum);

// The most read_file_bytes reads unless told otherwise. Every file the
// set-up reads whole (the terminal's settings and charts, the Expert
// Advisor, /proc entries) is far smaller; a bigger one (a sparse or runaway
// file) would hold a blocking thread for seconds. A log of the terminal may
// be larger: only its end is read (read_file_tail).
inline constexpr std::size_t kMaxReadBytes = 8 * 1024 * 1024;

enum class Links { Follow, Refuse };

// The whole file, or nothing when it cannot be read. Only a regular file of
// at most `max_bytes` can: a folder, a FIFO, a device or a larger file reads
// as unreadable, without waiting; with Links::Refuse so does a symbolic link.
std::optional<std::string> read_file_bytes(const std::filesystem::path& p, std::size_t max_bytes = kMaxReadBytes,
                                           Links links = Links::Follow);

// Who may read a file the set-up writes. Owner: a new file is made 0600 and
// a replaced one loses its group and other read bits, for files that carry
// the cloud token.
enum class Readers { AsBefore, Owner };

// The end of a file that may be larger than any whole read: its last
// `max_bytes` bytes from `from` on (0 when that is all of it) and, when the
// file is larger, its first `head_bytes` bytes as well (a byte-order mark).
struct FileTail {
  uint64_t from = 0;
  std::string head;
  std::string bytes;
};
// Read as read_file_bytes reads, but a larger file gives its end.
std::optional<FileTail> read_file_tail(const std::filesystem::path& p, std::size_t max_bytes, std::size_t head_bytes);

// Replaces the file (or creates it) with these bytes in one step: the old
// content stays whole until the new one is, and nothing is left behind on
// failure. A replaced file keeps its permissions (less what `readers` takes
// away). The error is the operating system's text.
mt5_bridge_core::Status write_file_bytes(const std::filesystem::path& p, std::string_view bytes,
                                         Readers readers = Readers::AsBefore);
// Creates the folder and its missing parents. Something other than a folder
// in the way fails with the error mkdir gives for it ("File exists"), not the
// "Not a directory" that std::filesystem reports instead.
mt5_bridge_core::Status create_dir_all(const std::filesystem::path& p);

}  // namespace vantorix_desktop::text
