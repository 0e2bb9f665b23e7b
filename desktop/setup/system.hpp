#pragma once
// What the terminal set-up needs of the operating system: the process table,
// a polite close request, starting a program detached, and time. Gathered in
// SetupDeps so tests can stand in for any of them.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "mt5_bridge_core/base/result.hpp"
#include "setup/carried_ea.hpp"

namespace vantorix_desktop {

// A running terminal64.exe: native by its executable, or under Wine by the
// Windows path of its command line mapped through its prefix.
struct TerminalProcess {
  uint32_t pid = 0;
  std::filesystem::path exe;
  bool operator==(const TerminalProcess&) const = default;
};

// One fresh look at the process table (/proc). Processes that cannot be read
// are skipped.
std::vector<TerminalProcess> list_terminal_processes();
// The same over another proc root; `home` stands for a Wine process's home
// when its environment names none.
std::vector<TerminalProcess> list_terminal_processes_in(const std::filesystem::path& proc_root,
                                                        const std::filesystem::path& home);

// Asks the process to end (SIGTERM); never forces it. Errors are ignored.
void request_process_close(uint32_t pid);

// Starts the program with these arguments (argv[0] is the program) in a new
// session, detached from us: it is not waited for and outlives us. The error
// is the operating system's text.
mt5_bridge_core::Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

struct SetupDeps {
  using TimePoint = std::chrono::steady_clock::time_point;

  CarriedEa ea = carried_ea();
  std::function<std::vector<TerminalProcess>()> list_processes = [] { return list_terminal_processes(); };
  std::function<TimePoint()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<void(uint32_t)> request_close = request_process_close;
  // Starts terminal64.exe with its start-up settings (launch_terminal).
  std::function<mt5_bridge_core::Status(const std::filesystem::path&, const std::filesystem::path&)> launch;

  SetupDeps();
};

}  // namespace vantorix_desktop
