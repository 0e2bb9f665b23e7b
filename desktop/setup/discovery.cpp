/*
 * Finds MetaTrader 5 data folders, under APPDATA and in Wine prefixes, and builds one record for
 * each. find_mt5_installs takes the process list, passes each candidate to read_mt5_install, drops
 * folders already seen, keeps the ids distinct and sorts. read_mt5_install follows origin.txt to
 * the install folder and accepts the candidate only if the terminal program is there; settings,
 * chart profile and Expert Advisor only fill in details. A null prefix pointer marks a native
 * folder, and the wine flag drawn from it goes along to the path helpers.
 */
#include "setup/discovery.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <set>
#include <system_error>

#include "setup/text.hpp"
#include "setup/wine.hpp"

namespace vantorix_desktop {

namespace fs = std::filesystem;
namespace json = mt5_bridge_core::json;

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kProgramName = "terminal64.exe";
constexpr std::string_view kDriveRootName = "MetaTrader 5";

// The last component, ignoring trailing separators; empty for a root.
std::string last_component(const fs::path& p) {
  // filename() is empty for a path that ends in a separator, so "/a/b/" is cut to "/a/b" to give
  // "b". The size check leaves "/" alone, which then gives the empty name of a root.
  std::string s = p.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  const std::string name = fs::path(s).filename().native();
  if (name == "..") return {};
  return text::lossy_utf8(name);
}

// The backslash is refused too, since under Wine the name comes from a file that follows Windows
// path rules.
bool plain_folder_name(std::string_view name) {
  return name.find_first_of("/\\") == std::string_view::npos && name != "." && name != "..";
}

}  // namespace

// data_path and install_path are left out: they are for use inside the program, and dataDir and
// installDir carry their text.
void write_json(json::Writer& w, const Mt5Installation& i) {
  w.begin_object();
  w.field("id", i.id);
  w.field("dataDir", i.data_dir);
  w.field("installDir", i.install_dir);
  w.field("name", i.name);
  w.field("login", i.login);
  w.field("server", i.server);
  w.field("running", i.running);
  w.field("eaInstalled", i.ea_installed);
  w.field("eaUpToDate", i.ea_up_to_date);
  w.field("eaAttached", i.ea_attached);
  w.field("eaWebReady", i.ea_web_ready);
  w.field("wine", i.wine);
  w.end_object();
}

std::string to_json(const Mt5Installation& install) {
  json::Writer w;
  write_json(w, install);
  return w.take();
}

std::string to_json(const std::vector<Mt5Installation>& installs) {
  json::Writer w;
  w.begin_array();
  for (const auto& i : installs) write_json(w, i);
  w.end_array();
  return w.take();
}

// Folds ASCII letters only; other letters have to match exactly.
bool paths_equal_ignore_case(const fs::path& a, const fs::path& b) {
  return text::iequals_ascii(text::path_text(a), text::path_text(b));
}

// The second try resolves links in the program's path and then compares exactly. The process's own
// path is taken as it is, and a program that cannot be resolved counts as not running.
bool runs_program(const TerminalProcess& process, const fs::path& program) {
  if (paths_equal_ignore_case(process.exe, program)) return true;
  std::error_code ec;
  const fs::path canon = fs::canonical(program, ec);
  return !ec && canon == process.exe;
}

fs::path bridge_ea_path(const fs::path& data_dir) {
  return data_dir / "MQL5" / "Experts" / "Vantorix" / "ZeziziVE.ex5";
}

std::string default_profile_name() { return "Default"; }

fs::path data_file(const fs::path& data_dir, bool wine, std::initializer_list<std::string_view> parts) {
  return join_path(data_dir, parts, wine);
}

LastChartProfile read_last_chart_profile(const fs::path& data_dir, bool wine) {
  // A missing file is read as empty text, so the profile falls back to the default name just as it
  // does when the key is absent.
  const std::string ini = read_text_file(data_file(data_dir, wine, {"config", "common.ini"})).value_or("");
  const std::string profile = ini_get(ini, "Charts", "ProfileLast").value_or(default_profile_name());
  LastChartProfile last;
  // The name comes from a file on disk; it may only pick a folder among the
  // profiles, never lead out of them.
  if (!plain_folder_name(profile)) return last;
  last.folder = join_path(data_file(data_dir, wine, {"MQL5", "Profiles", "Charts"}), {profile}, wine);
  last.scan = scan_chart_profile(*last.folder);
  return last;
}

std::optional<int64_t> parse_login(std::string_view value) {
  std::string_view digits = value;
  // std::from_chars takes a leading "-" but no "+", so the sign is set aside for the digit check
  // and only a minus is put back. "+123" gives 123 and "-5" gives -5, while "", "+", "12a" and a
  // number too large for 64 bits give nothing.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  const std::string_view number = (!value.empty() && value.front() == '-') ? value : digits;
  int64_t out = 0;
  const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), out);
  if (ec != std::errc() || ptr != number.data() + number.size()) return std::nullopt;
  return out;
}

std::optional<Mt5Installation> read_mt5_install(const fs::path& entry, const std::vector<TerminalProcess>& processes) {
  return read_mt5_install(entry, processes, carried_ea());
}

std::optional<Mt5Installation> read_mt5_install(const fs::path& entry, const std::vector<TerminalProcess>& processes,
                                                const CarriedEa& ea, const fs::path* wine_prefix) {
  const bool wine = wine_prefix != nullptr;
  std::error_code ec;
  if (!fs::is_directory(entry, ec)) return std::nullopt;

  const auto origin = read_text_file(data_file(entry, wine, {"origin.txt"}));
  if (!origin) return std::nullopt;
  // This is a view into origin, which has to stay alive until the drive root check further down.
  std::string_view install_text = text::trim(*origin);
  while (text::starts_with(install_text, kUtf8Bom)) install_text.remove_prefix(kUtf8Bom.size());

  fs::path install_path;
  if (wine) {
    // Under Wine the text is a Windows path and means nothing to the host until it is mapped into
    // the prefix.
    auto mapped = map_windows_path(*wine_prefix, install_text);
    if (!mapped) return std::nullopt;
    install_path = std::move(*mapped);
  } else {
    install_path = fs::path(std::string(install_text));
    // A relative folder would be looked up from our own working folder.
    if (!install_path.is_absolute()) return std::nullopt;
  }
  const fs::path program = join_path(install_path, {kProgramName}, wine);
  // A data folder whose terminal is no longer there is skipped here.
  if (!fs::is_regular_file(program, ec)) return std::nullopt;

  Mt5Installation rec;
  const std::string ini = read_text_file(data_file(entry, wine, {"config", "common.ini"})).value_or("");
  const LastChartProfile profile = read_last_chart_profile(entry, wine);
  rec.ea_attached = profile.scan.ea_attached;
  rec.ea_web_ready = profile.scan.ea_web_ready;

  const auto ea_file = text::read_file_bytes(data_file(entry, wine, {"MQL5", "Experts", "Vantorix", "ZeziziVE.ex5"}));
  rec.ea_installed = ea_file.has_value();
  // The sizes are compared first because std::equal reads as many bytes from the file's buffer as
  // the carried block has, and would run past the end of a shorter file. A build that carries no
  // block never reports the file as up to date.
  rec.ea_up_to_date = ea_file && ea.present && ea_file->size() == ea.bytes.size() &&
                      std::equal(ea.bytes.begin(), ea.bytes.end(),
                                 reinterpret_cast<const unsigned char*>(ea_file->data()));

  rec.running = std::any_of(processes.begin(), processes.end(),
                            [&](const TerminalProcess& p) { return runs_program(p, program); });

  rec.id = last_component(entry);
  rec.data_dir = text::path_text(entry);
  rec.install_dir = text::path_text(install_path);
  // Under Wine the question is put to the Windows text, since the mapped host path can end in a
  // folder name even for a drive root.
  const bool drive_root = wine ? windows_path_is_drive_root(install_text) : last_component(install_path).empty();
  rec.name = drive_root ? std::string(kDriveRootName) : last_component(install_path);
  if (rec.name.empty()) rec.name = std::string(kDriveRootName);
  // A login that does not parse leaves the field without a value; the installation is still
  // listed.
  if (const auto login = ini_get(ini, "Common", "Login")) rec.login = parse_login(*login);
  if (auto server = ini_get(ini, "Common", "Server"); server && !server->empty()) rec.server = std::move(*server);
  rec.wine = wine;
  // Kept as a path for file access: diagnose_ea_logs opens the log folder through it.
  rec.data_path = entry;
  rec.install_path = install_path;
  return rec;
}

std::vector<Mt5Installation> find_mt5_installs() { return find_mt5_installs(SetupDeps{}); }

std::vector<Mt5Installation> find_mt5_installs(const SetupDeps& deps) {
  // Taken once, so the running flags of all records rest on the same list.
  const std::vector<TerminalProcess> processes = deps.list_processes();
  std::vector<Mt5Installation> records;
  std::set<fs::path> seen_folders;
  std::set<std::string> seen_ids;

  auto add = [&](const fs::path& entry, const fs::path* prefix) {
    auto rec = read_mt5_install(entry, processes, deps.ea, prefix);
    if (!rec) return;
    // One folder can be reached twice (a prefix named by $WINEPREFIX and
    // ~/.wine, a link): list it once.
    std::error_code ec;
    fs::path canon = fs::canonical(entry, ec);
    // A folder that cannot be resolved is still listed, under the path it was found by.
    if (ec) canon = entry;
    if (!seen_folders.insert(canon).second) return;
    // Data folders are named after their install path, so two prefixes with
    // the same install path give the same name; the later one is told apart
    // by its full path so that connecting it never touches the other.
    if (!seen_ids.insert(rec->id).second) {
      // diagnose_ea_logs finds an installation by id and stops at the first match, so a shared id
      // would hide the second one. The first folder found keeps the short name, which makes the
      // order of the sources below matter.
      rec->id = rec->data_dir;
      seen_ids.insert(rec->id);
    }
    records.push_back(std::move(*rec));
  };

  if (const char* appdata = std::getenv("APPDATA"); appdata && *appdata) {
    const fs::path root = fs::path(appdata) / "MetaQuotes" / "Terminal";
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    // A missing Terminal folder only skips this source; the Wine prefixes are searched all the
    // same.
    if (!ec) {
      for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        add(it->path(), nullptr);
      }
    }
  }
  for (const fs::path& prefix : find_wine_prefixes())
    for (const fs::path& entry : wine_terminal_data_folders(prefix)) add(entry, &prefix);

  // Running terminals come first, then names in byte order. Many installations can share the name
  // "MetaTrader 5", and the stable sort keeps those in the order they were found.
  std::stable_sort(records.begin(), records.end(), [](const Mt5Installation& a, const Mt5Installation& b) {
    if (a.running != b.running) return a.running;
    return a.name < b.name;
  });
  return records;
}

}  // namespace vantorix_desktop
