/*
 * Looks the terminal up by id in a fresh discovery, puts the carried program in its data folder
 * and then takes one of two paths. Under Wine it ends after writing settings; natively it closes
 * the terminal if needed, stores the inputs in the charts or in a preset, writes the start-up file
 * and launches. Each step needs the one before it, and the first failure returns its text, leaving
 * on disk what earlier steps wrote. Processes, time and launching go through SetupDeps, while
 * files are touched directly.
 */
#include "setup/install.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "setup/discovery.hpp"
#include "setup/text.hpp"
#include "setup/wine.hpp"

namespace vantorix_desktop {

namespace fs = std::filesystem;
using mt5_bridge_core::err;
using mt5_bridge_core::Result;
using mt5_bridge_core::Status;

namespace {

constexpr std::chrono::seconds kCloseWait{20};
// Each round reads the process table anew, so the 20 seconds allow at most about 66 looks.
constexpr std::chrono::milliseconds kClosePoll{300};
constexpr std::string_view kFallbackSymbol = "EURUSD";

// The sizes must be compared first: std::equal reads as many bytes from the file's text as the
// carried block has, and would run past the end of a shorter one.
bool same_bytes(const std::string& file, const CarriedEa& ea) {
  return file.size() == ea.bytes.size() &&
         std::equal(ea.bytes.begin(), ea.bytes.end(), reinterpret_cast<const unsigned char*>(file.data()));
}

Status install_ea_file(const fs::path& ea_path, const CarriedEa& ea) {
  // An identical file is left untouched; a missing, unreadable or different one is written in
  // full.
  if (const auto current = text::read_file_bytes(ea_path); current && same_bytes(*current, ea)) return {};
  const fs::path folder = ea_path.parent_path();
  if (auto made = text::create_dir_all(folder); !made)
    return err(fmt::format("Could not create {}: {}", text::path_text(folder), made.error()));
  auto written = text::write_file_bytes(
      ea_path, std::string_view(reinterpret_cast<const char*>(ea.bytes.data()), ea.bytes.size()));
  if (!written) return err(fmt::format("Could not install ZeziziVE: {}", written.error()));
  return {};
}

Status write_preset_into(const fs::path& data_dir, bool wine, const EaCloudSettings& settings) {
  const fs::path presets = data_file(data_dir, wine, {"MQL5", "Presets"});
  if (auto made = text::create_dir_all(presets); !made) return err(preset_write_error(made.error()));
  auto written = write_ea_preset(presets, settings);
  if (!written) return err(preset_write_error(written.error()));
  return {};
}

Status rewrite_chart_inputs(const LastChartProfile& profile, const EaCloudSettings& settings) {
  // No folder counts as success, since the profile's name was not one we may follow.
  if (!profile.folder) return {};
  auto written = set_ea_inputs(*profile.folder, settings);
  if (!written) return err(preset_write_error(written.error()));
  return {};
}

bool runs(const std::vector<TerminalProcess>& processes, const fs::path& program) {
  return std::any_of(processes.begin(), processes.end(),
                     [&](const TerminalProcess& p) { return runs_program(p, program); });
}

// Asks every process of the program to close and waits until none is left.
Status close_terminal(const fs::path& program, const SetupDeps& deps) {
  // Each process is asked once; the loop below only watches.
  for (const TerminalProcess& p : deps.list_processes())
    if (runs_program(p, program)) deps.request_close(p.pid);
  const auto deadline = deps.now() + kCloseWait;
  for (;;) {
    // Testing the deadline on every pass bounds the wait when a dialog keeps the terminal open. If
    // nothing is running, the first pass returns without sleeping.
    if (!(deps.now() < deadline)) return err(std::string(kTerminalDidNotClose));
    if (!runs(deps.list_processes(), program)) return {};
    deps.sleep(kClosePoll);
  }
}

// Under Wine we never close or start the terminal: ZeziziVE and its settings
// are put in place and the trader attaches it by hand. Chart files are only
// rewritten while the terminal is closed, since it writes them back on exit.
Result<Mt5ConnectStatus> prepare_wine_terminal(const Mt5Installation& rec,
                                               const std::optional<EaCloudSettings>& settings) {
  // Without settings nothing more is written, and the result is still Installed.
  if (settings) {
    if (auto s = write_preset_into(rec.data_path, true, *settings); !s) return std::move(s).take_error();
    if (!rec.running) {
      const LastChartProfile profile = read_last_chart_profile(rec.data_path, true);
      if (profile.scan.ea_attached)
        if (auto s = rewrite_chart_inputs(profile, *settings); !s) return std::move(s).take_error();
    }
  }
  return Mt5ConnectStatus::Installed;
}

}  // namespace

std::string_view to_string(Mt5ConnectStatus status) {
  switch (status) {
    case Mt5ConnectStatus::Started: return "started";
    case Mt5ConnectStatus::Restarted: return "restarted";
    case Mt5ConnectStatus::AlreadyRunning: return "alreadyRunning";
    case Mt5ConnectStatus::Installed: return "installed";
  }
  // Reached only by a value outside the enumerators; it keeps the function from ending without a
  // result.
  return "started";
}

std::string to_json(Mt5ConnectStatus status) {
  mt5_bridge_core::json::Writer w;
  w.value(to_string(status));
  return w.take();
}

std::string preset_write_error(std::string_view os_error) {
  return fmt::format("Could not save ZeziziVE's Vantorix Web settings: {}", os_error);
}

std::string startup_ini_write_error(std::string_view os_error) {
  return fmt::format("Could not write MT5 start-up settings: {}", os_error);
}

// An input named InpCloudHost with value h becomes "InpCloudHost=h" and CR LF. Values are copied
// as they are, and the last line is ended too.
std::string format_ea_input_lines(const std::vector<EaInput>& inputs) {
  std::string out;
  for (const auto& [name, value] : inputs) {
    out += name;
    out += '=';
    out += value;
    out += "\r\n";
  }
  return out;
}

// The error stays the bare system text, because write_preset_into wraps it with
// preset_write_error; wrapping it here as well would double the message.
Status write_ea_preset(const fs::path& folder, const EaCloudSettings& settings) {
  // The preset carries the cloud token: for our user's eyes only.
  return write_utf16_file(folder / std::string(kPresetFileName), format_ea_input_lines(ea_cloud_inputs(settings)),
                          text::Readers::Owner);
}

// Without a chart only the [Experts] section is written, and the terminal opens its own charts.
// With {"GBPUSD", true} a [StartUp] section follows, naming the program, the preset, GBPUSD and
// M15.
std::string build_startup_ini(const std::optional<StartupChart>& chart) {
  std::string ini = "[Experts]\r\nAllowLiveTrading=1\r\nEnabled=1\r\n";
  if (chart) {
    ini += "[StartUp]\r\nExpert=Vantorix\\ZeziziVE\r\n";
    // The terminal looks this name up in MQL5/Presets, so it has to stay equal to kPresetFileName,
    // under which write_ea_preset saves the file.
    if (chart->with_preset) ini += "ExpertParameters=vantorix-zezizive.set\r\n";
    ini += "Symbol=" + chart->symbol + "\r\nPeriod=M15\r\n";
  }
  return ini;
}

Status launch_terminal(const fs::path& program, const fs::path& config) {
  // An argument vector reaches the program intact, spaces and all, so the
  // path needs none of the quoting a command line would.
  auto started = spawn_detached(program, {program.native(), "/config:" + config.native()});
  // A failed exec is reported here too: spawn_detached waits on a pipe that closes by itself once
  // the program has replaced the child.
  if (!started) return err(fmt::format("Could not start MetaTrader 5: {}", started.error()));
  return {};
}

Result<Mt5ConnectStatus> start_bridge_ea(const std::string& id, bool restart,
                                         const std::optional<EaCloudSettings>& settings) {
  return start_bridge_ea(id, restart, settings, SetupDeps{});
}

Result<Mt5ConnectStatus> start_bridge_ea(const std::string& id, bool restart,
                                         const std::optional<EaCloudSettings>& settings, const SetupDeps& deps) {
  const std::vector<Mt5Installation> installs = find_mt5_installs(deps);
  const auto found = std::find_if(installs.begin(), installs.end(), [&](const auto& i) { return i.id == id; });
  // The id comes from an earlier discovery, and the folder may have gone since.
  if (found == installs.end()) return err(std::string(kInstallNotFound));
  const Mt5Installation& rec = *found;
  const fs::path& data_dir = rec.data_path;
  const fs::path program = join_path(rec.install_path, {"terminal64.exe"}, rec.wine);

  // Checked before the first write, so a build without the carried program changes nothing on
  // disk.
  if (!deps.ea.present) return err(std::string(kNoCarriedEaMessage));
  if (auto s = install_ea_file(data_file(data_dir, rec.wine, {"MQL5", "Experts", "Vantorix", "ZeziziVE.ex5"}), deps.ea);
      !s)
    return std::move(s).take_error();

  if (rec.wine) return prepare_wine_terminal(rec, settings);

  // A running terminal that already has the program attached is left alone unless a restart is
  // asked for; its charts and preset are not rewritten in that case.
  if (!restart && rec.ea_attached && rec.running) return Mt5ConnectStatus::AlreadyRunning;

  // Closing has to come before the profile is read and rewritten: the terminal saves its charts on
  // exit and would overwrite our inputs.
  if (rec.running)
    if (auto s = close_terminal(program, deps); !s) return std::move(s).take_error();

  // Read again instead of trusting rec.ea_attached, which dates from before the close.
  const LastChartProfile profile = read_last_chart_profile(data_dir, false);
  const fs::path ini_path = data_dir / std::string(kStartupIniName);
  std::optional<StartupChart> chart;
  // When a chart already carries the program, its inputs are changed in place and `chart` stays
  // empty, so no second chart is opened for it.
  if (profile.scan.ea_attached) {
    if (settings)
      if (auto s = rewrite_chart_inputs(profile, *settings); !s) return std::move(s).take_error();
  } else {
    if (settings)
      if (auto s = write_preset_into(data_dir, false, *settings); !s) return std::move(s).take_error();
    // The first symbol in chart file order is used, or EURUSD when the profile shows none. The
    // preset is named only when settings were given, as only then was it written just above.
    const std::string symbol = profile.scan.symbols.empty() ? std::string(kFallbackSymbol) : profile.scan.symbols.front();
    chart = StartupChart{symbol, settings.has_value()};
  }

  if (auto s = write_utf16_file(ini_path, build_startup_ini(chart)); !s)
    return err(startup_ini_write_error(s.error()));
  if (auto s = deps.launch(program, ini_path); !s) return std::move(s).take_error();
  // rec.running still holds the state found before the close, which is what tells a restart from a
  // first start.
  return rec.running ? Mt5ConnectStatus::Restarted : Mt5ConnectStatus::Started;
}

}  // namespace vantorix_desktop
