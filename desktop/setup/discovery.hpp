#pragma once
// Finds the terminal data folders of this user, natively under APPDATA and
// inside Wine prefixes, and reads what the set-up and the front end need of
// each. Nothing is cached: every call reads the disk and the process table.
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mt5_bridge_core/base/json.hpp"
#include "setup/system.hpp"
#include "setup/terminal_files.hpp"

namespace vantorix_desktop {

struct Mt5Installation {
  std::string id;
  std::string data_dir;
  std::string install_dir;
  std::string name;
  std::optional<int64_t> login;
  std::optional<std::string> server;
  bool running = false;
  bool ea_installed = false;
  bool ea_up_to_date = false;
  bool ea_attached = false;
  bool ea_web_ready = false;
  bool wine = false;
  // The folders as found on disk; the texts above may hold U+FFFD where a
  // name is not UTF-8, so later work goes by these.
  std::filesystem::path data_path;
  std::filesystem::path install_path;
};

// {"id":..,"dataDir":..,"installDir":..,"name":..,"login":..,"server":..,
//  "running":..,"eaInstalled":..,"eaUpToDate":..,"eaAttached":..,"eaWebReady":..,"wine":..}
void write_json(mt5_bridge_core::json::Writer& w, const Mt5Installation& install);
std::string to_json(const Mt5Installation& install);
std::string to_json(const std::vector<Mt5Installation>& installs);

// Sorted: running first, then by name (bytes); ties keep discovery order.
std::vector<Mt5Installation> find_mt5_installs();
std::vector<Mt5Installation> find_mt5_installs(const SetupDeps& deps);

// One entry of a Terminal folder read natively; nothing when it is not a
// usable data folder.
std::optional<Mt5Installation> read_mt5_install(const std::filesystem::path& entry,
                                                const std::vector<TerminalProcess>& processes);
// The same with a given carried block, and inside a Wine prefix when given.
std::optional<Mt5Installation> read_mt5_install(const std::filesystem::path& entry,
                                                const std::vector<TerminalProcess>& processes, const CarriedEa& ea,
                                                const std::filesystem::path* wine_prefix = nullptr);

bool paths_equal_ignore_case(const std::filesystem::path& a, const std::filesystem::path& b);
// True when the process runs this terminal64.exe: the same path ignoring
// case, or the same file once links are resolved.
bool runs_program(const TerminalProcess& process, const std::filesystem::path& program);

std::filesystem::path bridge_ea_path(const std::filesystem::path& data_dir);
std::string default_profile_name();

// A file or folder below a data folder; under Wine names match ignoring case.
std::filesystem::path data_file(const std::filesystem::path& data_dir, bool wine,
                                std::initializer_list<std::string_view> parts);

// The last-used chart profile of a data folder and its scan. `folder` is
// empty when the profile's name is not a plain folder name (then nothing is
// scanned or rewritten).
struct LastChartProfile {
  std::optional<std::filesystem::path> folder;
  ChartProfileScan scan;
};
LastChartProfile read_last_chart_profile(const std::filesystem::path& data_dir, bool wine);

// The signed 64-bit decimal of a Login value, "+" or "-" allowed.
std::optional<int64_t> parse_login(std::string_view value);

}  // namespace vantorix_desktop
