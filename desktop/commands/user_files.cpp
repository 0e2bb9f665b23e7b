/*
 * Finds the folder for the user's files and writes files so that errors are noticed. user_folder
 * reads user-dirs.dirs anew on each call and parse_user_dirs turns it into a map, from which
 * user_files_dir picks a base that journal_dir extends. Nothing is cached, so a changed setting
 * takes effect at the next call. write_whole_file works on a descriptor its caller opened and must
 * close; write_file_replacing wraps it in a temporary file and a rename.
 */
#include "commands/user_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

namespace vantorix_desktop {

namespace fs = std::filesystem;
using mt5_bridge_core::err;
using mt5_bridge_core::ok_status;
using mt5_bridge_core::Result;
using mt5_bridge_core::Status;

namespace {

bool is_key_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// The quoted value of one line, its escapes undone; nothing when the line
// is not `KEY="..."` (trailing blanks and a comment allowed).
std::optional<std::pair<std::string, std::string>> parse_line(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  const std::size_t key_start = i;
  while (i < line.size() && is_key_char(line[i])) ++i;
  // No blanks are allowed around "=", and a lower case letter ends the key early, so both kinds of
  // line are skipped.
  if (i == key_start || i >= line.size() || line[i] != '=') return std::nullopt;
  std::string key(line.substr(key_start, i - key_start));
  ++i;
  if (i >= line.size() || line[i] != '"') return std::nullopt;
  ++i;
  std::string value;
  for (;; ++i) {
    if (i >= line.size()) return std::nullopt;  // no closing quote
    const char c = line[i];
    if (c == '"') break;
    if (c == '\\') {
      if (++i >= line.size()) return std::nullopt;
      // The character after a backslash is taken as it stands: \" gives a quote, and \n gives the
      // letter n, not a line break.
      value.push_back(line[i]);
    } else {
      value.push_back(c);
    }
  }
  for (++i; i < line.size(); ++i) {
    if (line[i] == '#') break;
    if (line[i] != ' ' && line[i] != '\t' && line[i] != '\r') return std::nullopt;
  }
  return std::make_pair(std::move(key), std::move(value));
}

// Appending an empty part adds a trailing slash, so "/home/u" and "/home/u/" compare equal. The
// comparison is on text only; links are not followed.
bool same_folder(const fs::path& a, const fs::path& b) {
  return a.lexically_normal() / "" == b.lexically_normal() / "";
}

}  // namespace

std::map<std::string, fs::path> parse_user_dirs(std::string_view text, const fs::path& home) {
  std::map<std::string, fs::path> out;
  std::size_t pos = 0;
  // A last line without a line break sets nl to the size and pos to one past it, which ends the
  // loop.
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    const auto parsed = parse_line(text.substr(pos, nl - pos));
    pos = nl + 1;
    if (!parsed) continue;
    const auto& [key, value] = *parsed;
    fs::path folder;
    constexpr std::string_view kHome = "$HOME";
    // The character after $HOME must be a slash, or "$HOMEWORK/x" would be taken for a folder
    // below home.
    if (value.starts_with(kHome) && (value.size() == kHome.size() || value[kHome.size()] == '/')) {
      // Joined as text: "$HOME//x" is a folder below home, not "/x".
      folder = fs::path(home.string() + value.substr(kHome.size())).lexically_normal();
    } else if (value.starts_with('/')) {
      folder = value;
    } else {
      continue;
    }
    // Erasing, not just skipping, lets a later line unset a folder that an earlier line defined.
    if (same_folder(folder, home)) out.erase(key);
    else out[key] = folder;
  }
  return out;
}

std::optional<fs::path> home_folder() {
  const char* home = std::getenv("HOME");
  if (!home || !*home || !fs::path(home).is_absolute()) return std::nullopt;
  return fs::path(home);
}

std::optional<fs::path> user_folder(std::string_view key) {
  auto home = home_folder();
  if (!home) return std::nullopt;
  fs::path config;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored, as if it were not set.
  if (xdg && *xdg && fs::path(xdg).is_absolute()) config = fs::path(xdg);
  else config = *home / ".config";
  std::ifstream in(config / "user-dirs.dirs", std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  auto dirs = parse_user_dirs(ss.str(), *home);
  auto it = dirs.find(std::string(key));
  if (it == dirs.end()) return std::nullopt;
  return it->second;
}

Result<fs::path> user_files_dir() {
  // The base is chosen by what is configured; whether the folder exists is not checked.
  if (auto pictures = user_folder(kPicturesKey)) return *pictures / kUserFilesFolder;
  if (auto downloads = user_folder(kDownloadKey)) return *downloads / kUserFilesFolder;
  return err(std::string(kUnknownPath));
}

Result<fs::path> journal_dir() {
  auto base = user_files_dir();
  if (!base) return base;
  return *base / kJournalFolder;
}

std::string header_str(const Headers& headers, std::string_view name) {
  auto it = headers.find(std::string(name));
  if (it == headers.end()) return {};
  // Read as unsigned char so that bytes above 0x7F compare as large values, not negative ones. One
  // refused byte drops the whole value.
  for (unsigned char c : it->second)
    if (!(c == 0x09 || (c >= 0x20 && c <= 0x7E))) return {};
  return it->second;
}

std::string os_error_text(int errnum) { return std::error_code(errnum, std::system_category()).message(); }

Status write_whole_file(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // An interrupted write has written nothing, so the same range is tried again.
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    // write may take less than it was given: 4096 of 10000 bytes leaves 5904 for the next round.
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return err(os_error_text(errno));
  return ok_status();
}

Status write_file_replacing(const fs::path& path, std::string_view bytes) {
  // A name no snapshot can have (they never start with "."), made unique by
  // O_EXCL so two saves never share a temporary file.
  std::random_device rd;
  fs::path temp;
  int fd = -1;
  // The loop goes on only while names are taken; any other error returns at once.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    // The temporary file sits in the target's own folder because rename can't move a file between
    // file systems.
    temp = path.parent_path() / fmt::format(".{}.{:08x}.tmp", path.filename().string(), rd());
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return err(os_error_text(errno));
  }
  if (fd < 0) return err(os_error_text(EEXIST));
  Status written = write_whole_file(fd, bytes);
  if (::close(fd) != 0 && written) written = err(os_error_text(errno));
  // Comes after the fsync in write_whole_file and after close, so the name switches only to
  // complete content. On any failure the temporary file is removed.
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = err(os_error_text(errno));
  if (!written) ::unlink(temp.c_str());
  return written;
}

bool is_snapshot_file_name(std::string_view name) {
  constexpr std::string_view kExt = ".png";
  // The shortest name is one character and the ending, as in "a.png"; the leading dot is kept for
  // temporary files.
  if (name.size() < 5 || name.size() > 124 || !name.ends_with(kExt) || name.front() == '.') return false;
  for (char c : name.substr(0, name.size() - kExt.size())) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace vantorix_desktop
