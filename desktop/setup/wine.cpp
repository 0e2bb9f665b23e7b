/*
 * Finds the Wine prefixes under a user's home and turns Windows paths into paths on this system.
 * find_wine_prefixes gathers candidates from the environment and from launcher folders, then keeps
 * the real ones once each; such a prefix is what wine_terminal_data_folders and map_windows_path
 * start from. Both of these resolve names through join_impl, which matches case one folder level
 * at a time. Folders that cannot be listed count as empty instead of raising an error. Nothing is
 * cached, so each call sees the disk as it is then.
 */
#include "setup/wine.hpp"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <system_error>

#include "setup/text.hpp"

namespace vantorix_desktop {

namespace fs = std::filesystem;

namespace {

// A link counts as existing even when its target is gone; a path that cannot be examined counts as
// absent.
bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Entries of a folder sorted by name; empty when it cannot be listed.
std::vector<fs::path> sorted_entries(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path());
  }
  // The system lists entries in no fixed order; sorting makes the first match in join_impl and the
  // order of prefixes repeatable.
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  return out;
}

template <class Parts>
fs::path join_impl(const fs::path& base, const Parts& parts, bool ignore_case) {
  fs::path cur = base;
  bool missing = false;
  for (std::string_view part : parts) {
    fs::path exact = cur / std::string(part);
    // An exact name wins over one that differs in case, and it spares listing the folder. Once a
    // part is missing nothing below it can exist, so the remaining parts are appended as written.
    if (!ignore_case || missing || exists_no_follow(exact)) {
      cur = std::move(exact);
      continue;
    }
    std::optional<fs::path> match;
    for (const fs::path& e : sorted_entries(cur)) {
      if (text::iequals_ascii(e.filename().native(), part)) {
        match = e;
        break;
      }
    }
    if (match) {
      cur = std::move(*match);
    } else {
      cur = std::move(exact);
      missing = true;
    }
  }
  return cur;
}

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string strip_quotes(std::string_view v) {
  // The length test keeps a lone quote from serving as both ends.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return std::string(v);
}

// Lutris keeps one YAML file per game; the prefix is its "prefix:" entry.
void add_lutris_prefixes(const fs::path& games_folder, const fs::path& home, std::vector<fs::path>& out) {
  for (const fs::path& file : sorted_entries(games_folder)) {
    if (!text::ends_with(file.filename().native(), ".yml")) continue;
    const auto bytes = text::read_file_bytes(file);
    if (!bytes) continue;
    for (std::string_view raw : text::split_lines(*bytes)) {
      const std::string_view line = text::trim(raw);
      // This is a line scan, not a YAML parse: the entry is found at any indentation, and each
      // such line in a file adds a candidate.
      if (!text::starts_with(line, "prefix:")) continue;
      std::string value = strip_quotes(text::trim(line.substr(7)));
      // With home /home/u, "~/Games/mt5" becomes /home/u/Games/mt5. Both characters of "~/" must
      // go, because joining a path that begins with "/" would discard `home`. Values that are
      // still relative afterwards are dropped.
      if (text::starts_with(value, "~/") && !home.empty()) value = (home / value.substr(2)).native();
      if (!value.empty() && value.front() == '/') out.emplace_back(value);
    }
  }
}

}  // namespace

fs::path join_path(const fs::path& base, std::initializer_list<std::string_view> parts, bool ignore_case) {
  return join_impl(base, parts, ignore_case);
}
fs::path join_path(const fs::path& base, const std::vector<std::string_view>& parts, bool ignore_case) {
  return join_impl(base, parts, ignore_case);
}

std::vector<fs::path> find_wine_prefixes() {
  std::vector<fs::path> candidates;
  const std::string wineprefix = env_text("WINEPREFIX");
  if (!wineprefix.empty()) candidates.emplace_back(wineprefix);
  const std::string home_text = env_text("HOME");
  if (!home_text.empty()) {
    const fs::path home(home_text);
    candidates.push_back(home / ".wine");
    candidates.push_back(home / ".mt5");
    for (const auto& bottles : {home / ".local/share/bottles/bottles",
                                home / ".var/app/com.usebottles.bottles/data/bottles/bottles",
                                home / ".PlayOnLinux/wineprefix"})
      for (const fs::path& p : sorted_entries(bottles)) candidates.push_back(p);
    add_lutris_prefixes(home / ".config/lutris/games", home, candidates);
    add_lutris_prefixes(home / ".local/share/lutris/games", home, candidates);
  }
  std::vector<fs::path> out;
  std::set<fs::path> seen;
  for (const fs::path& c : candidates) {
    // This also drops candidates that do not exist, since the list above is built without checking
    // them.
    if (!is_dir(c / "drive_c")) continue;
    std::error_code ec;
    fs::path canon = fs::canonical(c, ec);
    if (ec) continue;
    // Duplicates are found by canonical path, so if ~/.wine is a link to the folder in
    // $WINEPREFIX, the prefix appears once, at the earlier position.
    if (seen.insert(canon).second) out.push_back(std::move(canon));
  }
  return out;
}

std::vector<fs::path> wine_terminal_data_folders(const fs::path& prefix) {
  std::vector<fs::path> out;
  const fs::path users = join_path(prefix, {"drive_c", "users"}, true);
  for (const fs::path& user : sorted_entries(users)) {
    const fs::path root = join_path(user, {"AppData", "Roaming", "MetaQuotes", "Terminal"}, true);
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    // A user without this folder is skipped, and the search goes on with the next one.
    if (ec) continue;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      out.push_back(it->path());
    }
  }
  return out;
}

namespace {

// Drive letter and the rest after "X:"; nothing when the path has none.
std::optional<std::pair<char, std::string_view>> split_drive(std::string_view p) {
  if (text::starts_with(p, "\\\\?\\")) p.remove_prefix(4);
  if (p.size() < 2 || p[1] != ':') return std::nullopt;
  const char d = p[0];
  if (!((d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z'))) return std::nullopt;
  std::string_view rest = p.substr(2);
  // "C:foo" is refused: Windows resolves it against the current folder of that drive, which is not
  // known here.
  if (!rest.empty() && rest.front() != '\\' && rest.front() != '/') return std::nullopt;
  // Setting bit 0x20 lowers an ASCII letter, so "C" becomes "c" as in the dosdevices names. The
  // rest is a view into the caller's string.
  return std::pair{static_cast<char>(d | 0x20), rest};
}

}  // namespace

bool windows_path_is_drive_root(std::string_view windows_path) {
  const auto drive = split_drive(windows_path);
  if (!drive) return false;
  // True for "C:" as well as "C:\"; dots are not resolved, so "C:\." is false.
  return drive->second.find_first_not_of("\\/") == std::string_view::npos;
}

std::optional<fs::path> map_windows_path(const fs::path& prefix, std::string_view windows_path) {
  const auto drive = split_drive(windows_path);
  if (!drive) return std::nullopt;
  const fs::path device = prefix / "dosdevices" / std::string{drive->first, ':'};
  std::error_code ec;
  const auto st = fs::symlink_status(device, ec);
  fs::path root;
  if (fs::is_symlink(st)) {
    fs::path target = fs::read_symlink(device, ec);
    if (ec) return std::nullopt;
    // A relative link target counts from the folder holding the link: "../drive_c" in dosdevices
    // becomes prefix/drive_c once normalized.
    if (target.is_relative()) target = device.parent_path() / target;
    root = target.lexically_normal();
  } else if (fs::is_directory(st)) {
    root = device;
  } else if (drive->first == 'c' && is_dir(prefix / "drive_c")) {
    root = prefix / "drive_c";
  } else {
    return std::nullopt;
  }
  // A target such as "/mnt/data/" loses its last slash, while "/" alone must stay.
  if (root.native().size() > 1 && root.native().back() == '/') root = root.parent_path();
  std::vector<std::string_view> parts;
  std::string_view rest = drive->second;
  while (!rest.empty()) {
    const size_t sep = rest.find_first_of("\\/");
    const std::string_view part = rest.substr(0, sep);
    rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 1);
    if (part.empty() || part == ".") continue;
    // ".." is resolved on the text before the disk is consulted, and at the top it is ignored:
    // "C:\A\..\..\B" gives just "B" under the drive's root.
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  // The result need not exist; parts without a match on disk stay as written.
  return join_path(root, parts, true);
}

}  // namespace vantorix_desktop
