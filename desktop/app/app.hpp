#pragma once
// The application handle that start-up and the commands share, and the
// application state the set-up registers for the commands.
#include <memory>

#include "app/latest_snapshots.hpp"
#include "app/runtime.hpp"
#include "mt5_bridge_core/base/credential_store.hpp"
#include "mt5_bridge_core/bridge/mt5_server.hpp"
#include "mt5_bridge_core/cloud/cloud_sync.hpp"
#include "shell/shell.hpp"

namespace vantorix_desktop {

struct AppContext;

// What every command declaring "state" receives. The one Risk Guard of the
// process lives inside `server`; `cloud` holds its own copy of that handle.
struct AppState {
  mt5_bridge_core::Mt5Server server;
  mt5_bridge_core::CloudSync cloud;
};

struct App {
  Shell& shell;
  Runtime& runtime;
  // The operating system's store, or an in-memory one in tests.
  mt5_bridge_core::CredentialStore& credentials;
  std::shared_ptr<const AppContext> context;
  // What the pages were told last about the bridge, for pages that start
  // later, and to hold back snapshots that changed nothing.
  std::shared_ptr<LatestSnapshots> bridge_state = std::make_shared<LatestSnapshots>();
};

}  // namespace vantorix_desktop
