#pragma once
// Connects one terminal to us in a single blocking operation: installs the
// carried ZeziziVE, hands it its cloud inputs, closes a running terminal
// politely, writes start-up settings that attach ZeziziVE with live trading
// allowed, and starts the terminal again. Terminals under Wine are only
// prepared: the trader attaches ZeziziVE by hand there.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mt5_bridge_core/base/result.hpp"
#include "setup/system.hpp"
#include "setup/terminal_files.hpp"

namespace vantorix_desktop {

enum class Mt5ConnectStatus {
  Started,         // "started"
  Restarted,       // "restarted"
  AlreadyRunning,  // "alreadyRunning"
  Installed,       // "installed": under Wine, to be attached by hand
};

std::string_view to_string(Mt5ConnectStatus status);
// The status as a JSON string.
std::string to_json(Mt5ConnectStatus status);

inline constexpr std::string_view kPresetFileName = "vantorix-zezizive.set";
inline constexpr std::string_view kStartupIniName = "vantorix-startup.ini";

inline constexpr std::string_view kInstallNotFound = "That MetaTrader 5 installation was not found any more.";
inline constexpr std::string_view kTerminalDidNotClose =
    "MetaTrader 5 did not close (it may be showing a dialog). Close it yourself, then press Connect again.";

// Blocks (up to the 20-second wait for a closing terminal): run it on the
// blocking pool only.
mt5_bridge_core::Result<Mt5ConnectStatus> start_bridge_ea(const std::string& id, bool restart,
                                                          const std::optional<EaCloudSettings>& settings);
mt5_bridge_core::Result<Mt5ConnectStatus> start_bridge_ea(const std::string& id, bool restart,
                                                          const std::optional<EaCloudSettings>& settings,
                                                          const SetupDeps& deps);

// Writes vantorix-zezizive.set into the folder; the error is the OS text.
mt5_bridge_core::Status write_ea_preset(const std::filesystem::path& folder, const EaCloudSettings& settings);

std::string format_ea_input_lines(const std::vector<EaInput>& inputs);

// The chart to open with ZeziziVE on it, if any.
struct StartupChart {
  std::string symbol;
  bool with_preset = false;
};
std::string build_startup_ini(const std::optional<StartupChart>& chart);

// Starts terminal64.exe with the one argument "/config:<path>", detached.
mt5_bridge_core::Status launch_terminal(const std::filesystem::path& program, const std::filesystem::path& config);

std::string preset_write_error(std::string_view os_error);
std::string startup_ini_write_error(std::string_view os_error);

}  // namespace vantorix_desktop
