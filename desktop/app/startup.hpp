#pragma once
// The application's spine: the program's main over a shell backend, the
// set-up that creates every shared service once and in a fixed order, and
// the bridge-core task that starts the bridge's listener and the cloud loops
// and forwards every bridge event to the pages as "mt5:event".
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "mt5_bridge_core/base/credential_store.hpp"
#include "mt5_bridge_core/base/lag_warnings.hpp"
#include "mt5_bridge_core/bridge/mt5_server.hpp"
#include "mt5_bridge_core/cloud/cloud_sync.hpp"
#include "shell/shell.hpp"

namespace vantorix_desktop {

inline constexpr std::string_view kBridgeEventName = "mt5:event";
inline constexpr std::string_view kDatabaseFileName = "risk_guard.sqlite3";
inline constexpr std::chrono::milliseconds kDatabaseBusyTimeout{5000};
inline constexpr std::size_t kContextThreadStack = 8u * 1024 * 1024;
// Exit status of a start that could not build its context or set itself up.
inline constexpr int kStartFailureStatus = 101;

// How this process runs; the defaults are the application's. Tests change
// the listen address, the credential store and the busy time-out.
struct DesktopOptions {
  std::string listen_addr = mt5_bridge_core::default_bridge_addr();
  // Null: the operating system's store.
  mt5_bridge_core::CredentialStore* credentials = nullptr;
  std::chrono::milliseconds busy_timeout = kDatabaseBusyTimeout;
  mt5_bridge_core::Mt5ServerOptions server;
  mt5_bridge_core::CloudSyncOptions cloud;
  unsigned workers = 2;
};

// Logging, the shell's hooks, the context (on a thread with an 8 MiB
// stack), then the shell's run until it exits. Returns the exit status.
int run_desktop_app(Shell& shell, DesktopOptions options = {});

// The set-up hook: tray, data folder, the database twice, the Risk Guard, the
// bridge server, cloud sync, the bridge-core task, then AppState.
Status setup_app(App& app, const DesktopOptions& options);

// $XDG_DATA_HOME/app.vantorix.desktop, else ~/.local/share/app.vantorix.desktop.
Result<std::filesystem::path> app_data_dir();

// Starts run_bridge_core on `executor` without waiting for it; an exception
// that ends the task is logged as an error naming "bridge core". With
// `latest`, the bridge's status and snapshots go to the pages through it.
void start_bridge_core(const boost::asio::any_io_executor& executor, Shell& shell, std::string addr,
                       mt5_bridge_core::Mt5Server server, mt5_bridge_core::CloudSync cloud,
                       std::shared_ptr<LatestSnapshots> latest = nullptr);

// `now` times the spacing of the pump's lag warnings (tests move it by hand).
boost::asio::awaitable<void> run_bridge_core(Shell& shell, std::string addr, mt5_bridge_core::Mt5Server server,
                                             mt5_bridge_core::CloudSync cloud,
                                             mt5_bridge_core::LagWarnings::Now now = &std::chrono::steady_clock::now);

}  // namespace vantorix_desktop
