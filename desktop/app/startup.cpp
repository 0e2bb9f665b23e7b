#include "app/startup.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>

#include "app/assets.hpp"
#include "app/config.hpp"
#include "app/tray.hpp"
#include "commands/dispatcher.hpp"
#include "mt5_bridge_core/base/log.hpp"
#include "mt5_bridge_core/base/sqlite.hpp"
#include "mt5_bridge_core/base/xdg_dirs.hpp"
#include "mt5_bridge_core/bridge/bridge_events.hpp"
#include "mt5_bridge_core/cloud/cloud_store.hpp"
#include "mt5_bridge_core/risk/risk_guard_ops.hpp"
#include "mt5_bridge_core/risk/state_store.hpp"

namespace vantorix_desktop {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace log = mt5_bridge_core::log;
namespace core = mt5_bridge_core;
using core::err;
using core::ok_status;

Result<fs::path> app_data_dir() {
  auto dir = core::xdg_app_dir("XDG_DATA_HOME", ".local/share", kAppIdentifier);
  if (!dir) return err("cannot resolve the application data folder: neither XDG_DATA_HOME nor HOME is set");
  return std::move(*dir);
}

namespace {

// The pump's receiver is taken before the listener binds and before the cloud
// tasks start, so an event that a command or a cloud task publishes in the
// meantime (a sign-out's CALENDAR_UPDATED, say) still reaches the pages.
asio::awaitable<void> bridge_core_with(Shell& shell, std::string addr, core::Mt5Server server, core::CloudSync cloud,
                                       core::EventReceiver rx, core::LagWarnings::Now now,
                                       std::shared_ptr<LatestSnapshots> latest) {
  auto bound = co_await core::start_listener(server, addr);
  if (!bound) {
    log::error(log::kDesktop, "Failed to start MT5 TCP server: {}", bound.error());
    co_return;
  }
  log::info(log::kDesktop, "Vantorix bridge core listening on {}", addr);
  // Only a process whose bridge listens syncs with the cloud; the tasks run
  // on, detached, for the rest of the process.
  (void)core::start_cloud_sync_tasks(cloud);
  core::LagWarnings lag(
      [](uint64_t lost) { log::warn(log::kDesktop, "UI event stream lagged by {} messages", lost); }, std::move(now));
  for (;;) {
    auto r = co_await rx.recv();
    lag.after(r);
    switch (r.status) {
      case core::RecvStatus::Value: {
        auto payload = core::serialize_bridge_ui_event(*r.value);
        auto emitted = latest ? latest->forward(shell, kBridgeEventName, *r.value, std::move(payload))
                              : shell.emit(kBridgeEventName, std::move(payload));
        if (!emitted) log::error(log::kDesktop, "Failed to emit mt5:event to UI: {}", emitted.error());
        break;
      }
      case core::RecvStatus::Lagged:
        break;
      case core::RecvStatus::Closed:
      case core::RecvStatus::Empty:
        co_return;
    }
  }
}

}  // namespace

asio::awaitable<void> run_bridge_core(Shell& shell, std::string addr, core::Mt5Server server,
                                      core::CloudSync cloud, core::LagWarnings::Now now) {
  auto rx = core::subscribe_events(server);
  co_await bridge_core_with(shell, std::move(addr), std::move(server), std::move(cloud), std::move(rx),
                            std::move(now), nullptr);
}

void start_bridge_core(const asio::any_io_executor& executor, Shell& shell, std::string addr, core::Mt5Server server,
                       core::CloudSync cloud, std::shared_ptr<LatestSnapshots> latest) {
  // Subscribed here, before the task is even queued, so nothing the commands
  // publish from now on is missed.
  auto rx = core::subscribe_events(server);
  // Nothing waits for this task, so an exception that ends it is logged here
  // or it would go unseen while the bridge silently stops forwarding.
  asio::co_spawn(executor,
                 bridge_core_with(shell, std::move(addr), std::move(server), std::move(cloud), std::move(rx),
                                  &std::chrono::steady_clock::now, std::move(latest)),
                 log::LogTaskFailure(log::kDesktop, "bridge core"));
}

Status setup_app(App& app, const DesktopOptions& options) {
  // 1. The tray first: without it nothing could bring a hidden window back.
  MT5_TRY(setup_tray(app));

  // 2. The data folder, with its parents.
  MT5_TRY_ASSIGN(fs::path data_dir, app_data_dir());
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return err(fmt::format("cannot create {}: {}", data_dir.string(), ec.message()));

  // 3-5. The Risk Guard's connection, its tables, the Risk Guard.
  const fs::path db_path = data_dir / kDatabaseFileName;
  MT5_TRY_ASSIGN(core::sqlite::Connection risk_conn, core::sqlite::Connection::open(db_path, options.busy_timeout));
  MT5_TRY_ASSIGN(core::sqlite::Connection risk_store, core::risk_state_schema(std::move(risk_conn)));
  core::RiskGuard guard = core::risk_guard_new(std::move(risk_store), options.server.clock);

  // 6. The bridge server's shared state and its broadcast of bridge events.
  core::Mt5Server server = core::new_mt5_server(app.runtime.executor(), std::move(guard), options.server);

  // 7-9. The cloud bridge token's entry, the second connection and the cloud
  // tables over it.
  core::CredentialEntry token_entry = core::cloud_bridge_token_entry();
  MT5_TRY_ASSIGN(core::sqlite::Connection cloud_conn, core::sqlite::Connection::open(db_path, options.busy_timeout));
  MT5_TRY_ASSIGN(std::unique_ptr<core::CloudStore> cloud_store,
                 core::open_cloud_store(std::move(cloud_conn), std::move(token_entry), app.credentials));

  // 10. Cloud sync over a copy of the server's handle.
  core::CloudSync cloud = core::cloud_sync_new(server, std::move(cloud_store), options.cloud);

  // 11-12. The bridge core on the runtime; nothing waits for it.
  start_bridge_core(app.runtime.executor(), app.shell, options.listen_addr, server, cloud, app.bridge_state);

  // 13. The state the commands share.
  app.shell.state().manage(std::make_shared<AppState>(AppState{std::move(server), std::move(cloud)}));
  return ok_status();
}

namespace {

struct ContextJob {
  const EmbeddedAssets* assets;
  std::pair<uint32_t, uint32_t> icon_size;
  Result<std::shared_ptr<const AppContext>> result = core::err("the context was not built");
};

void* build_context(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  const auto icons = carried_icon_pngs();
  job->result = generate_app_context(*job->assets, job->icon_size, icons);
  return nullptr;
}

// The context is built on a thread of its own with a large stack, as the
// windowing toolkit expects of a backend that builds it at start.
Result<std::shared_ptr<const AppContext>> build_context_on_large_stack(Shell& shell, bool& thread_failed) {
  ContextJob job{&embedded_frontend(), shell.system_icon_size()};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, &build_context, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    thread_failed = true;
    return core::err("unable to create thread with 8MiB stack");
  }
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

}  // namespace

int run_desktop_app(Shell& shell, DesktopOptions options) {
  log::init_from_env();

  bool thread_failed = false;
  auto context = build_context_on_large_stack(shell, thread_failed);
  if (!context) {
    if (thread_failed) std::fprintf(stderr, "%s\n", context.error().c_str());
    else std::fprintf(stderr, "error: the generated application context failed during its creation: %s\n",
                      context.error().c_str());
    return kStartFailureStatus;
  }

  Runtime runtime(options.workers);
  // The main window's first files (its page, the boot script, the styles, the
  // entry chunk) are decoded while the engine starts the page's process, so
  // that no request of the starting page waits on the main thread for one.
  if (const EmbeddedAssets* assets = (*context)->assets)
    asio::post(runtime.blocking_executor(), [assets] { decode_ahead(*assets, "/index.html"); });
  core::CredentialStore& credentials = options.credentials ? *options.credentials : core::os_credential_store();
  App app{shell, runtime, credentials, *context};

  ShellHooks hooks;
  hooks.windows.push_back((*context)->config.main_window);
  hooks.setup = [&app, &options] { return setup_app(app, options); };
  hooks.on_window_event = [&shell](WindowEvent& e) { on_main_window_event(shell, e); };
  hooks.invoke = [&app](Invocation& inv) { return invoke_handler(app, inv); };
  hooks.authority = (*context)->authority;
  hooks.on_listen = [&app](const std::string& event, int64_t listener) {
    if (event != kBridgeEventName) return;
    auto handed = app.bridge_state->hand_to(app.shell, event, listener);
    if (!handed) log::error(log::kDesktop, "Failed to emit mt5:event to UI: {}", handed.error());
  };
  const AppContext* ctx = context->get();
  hooks.serve = [ctx](std::string_view path) {
    return serve_embedded(*ctx->assets, ctx->config.production_csp, ctx->config.preserved_directives, path);
  };

  auto ran = shell.run(std::move(hooks));
  runtime.stop();
  if (!ran) {
    std::fprintf(stderr, "error while running Vantorix desktop application: %s\n", ran.error().c_str());
    return kStartFailureStatus;
  }
  return *ran;
}

}  // namespace vantorix_desktop
