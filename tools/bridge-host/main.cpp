// vantorix-bridge-host: the bridge core without the desktop shell.
//
// Sets the core up the way the desktop application does (the database in the
// application data folder, the Risk Guard, the bridge server on its fixed
// address), prints every bridge event as one JSON line on standard output,
// and takes `send_bridge_command` arguments, one JSON object a line, on
// standard input. The log goes to standard error.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_future.hpp>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mt5_bridge_core/bridge/bridge_gateway.hpp"
#include "mt5_bridge_core/bridge/bridge_events.hpp"
#include "mt5_bridge_core/base/lag_warnings.hpp"
#include "mt5_bridge_core/base/line_writer.hpp"
#include "mt5_bridge_core/base/log.hpp"
#include "mt5_bridge_core/base/xdg_dirs.hpp"
#include "mt5_bridge_core/bridge/mt5_server.hpp"
#include "mt5_bridge_core/risk/risk_guard_ops.hpp"
#include "mt5_bridge_core/base/sqlite.hpp"
#include "mt5_bridge_core/risk/state_store.hpp"
#include "mt5_bridge_core/base/process_signals.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace mt5_bridge_core;

namespace {

constexpr std::string_view kAppIdentifier = "app.vantorix.desktop";
constexpr auto kBusyTimeout = std::chrono::seconds(5);

void usage() {
  std::fprintf(stderr,
               "usage: vantorix-bridge-host [--data-dir DIR] [--listen HOST:PORT]\n"
               "  --data-dir DIR      where risk_guard.sqlite3 lives (default: the application data folder)\n"
               "  --listen HOST:PORT  listen elsewhere than %s (tests only)\n",
               std::string(kDefaultBridgeAddr).c_str());
}

std::optional<fs::path> default_data_dir() { return xdg_app_dir("XDG_DATA_HOME", ".local/share", kAppIdentifier); }

asio::awaitable<void> pump_events(EventReceiver rx, LineWriter& out) {
  LagWarnings lag([](uint64_t lost) { log::warn(log::kDesktop, "UI event stream lagged by {} messages", lost); });
  for (;;) {
    auto r = co_await rx.recv();
    lag.after(r);
    switch (r.status) {
      case RecvStatus::Value:
        out.line(serialize_bridge_ui_event(*r.value));
        break;
      case RecvStatus::Lagged:
        break;
      case RecvStatus::Closed:
      case RecvStatus::Empty:
        co_return;
    }
  }
}

std::string reply_line(const json::Value& id, const Result<json::Value>& reply) {
  json::Writer w;
  w.begin_object().key("id").value(id);
  if (reply) w.key("reply").value(*reply);
  else w.key("error").value(reply.error());
  w.end_object();
  return w.take();
}

asio::awaitable<void> run_command(Mt5Server server, std::string line, LineWriter& out) {
  auto args = json::parse(line);
  if (!args) {
    out.line(reply_line(json::Value::null(), Result<json::Value>(err(args.error()))));
    co_return;
  }
  json::Value id = json::Value::null();
  if (args->is_object()) {
    if (const json::Value* given = args->find("id")) id = *given;
  }
  auto reply = co_await send_bridge_command(std::move(server), *args);
  out.line(reply_line(id, reply));
}

}  // namespace

int main(int argc, char** argv) {
  mt5_bridge_core::ignore_file_size_signal();
  log::init_from_env();

  std::optional<fs::path> data_dir;
  std::string listen = default_bridge_addr();
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--data-dir" && i + 1 < argc) {
      data_dir = fs::path(argv[++i]);
    } else if (a == "--listen" && i + 1 < argc) {
      listen = argv[++i];
    } else if (a == "--help" || a == "-h") {
      usage();
      return 0;
    } else {
      usage();
      return 2;
    }
  }
  if (!data_dir) data_dir = default_data_dir();
  if (!data_dir) {
    log::error(log::kDesktop, "cannot resolve the application data folder: HOME is not set");
    return 1;
  }
  std::error_code fs_ec;
  fs::create_directories(*data_dir, fs_ec);
  if (fs_ec) {
    log::error(log::kDesktop, "cannot create {}: {}", data_dir->string(), fs_ec.message());
    return 1;
  }

  auto conn = sqlite::Connection::open(*data_dir / std::string(kStateStoreFileName),
                                       std::chrono::duration_cast<std::chrono::milliseconds>(kBusyTimeout));
  if (!conn) {
    log::error(log::kDesktop, "{}", conn.error());
    return 1;
  }
  auto store = risk_state_schema(std::move(*conn));
  if (!store) {
    log::error(log::kDesktop, "{}", store.error());
    return 1;
  }

  // Events and replies come from every worker; one thread of its own
  // writes them, so a reader that stops reading holds up no worker.
  LineWriter out(STDOUT_FILENO);
  std::optional<asio::io_context> io(std::in_place);
  auto work = asio::make_work_guard(*io);
  std::optional<Mt5Server> server = new_mt5_server(io->get_executor(), risk_guard_new(std::move(*store)));

  auto boxed = [](Mt5Server s, std::string addr) -> asio::awaitable<std::optional<Result<asio::ip::tcp::endpoint>>> {
    co_return co_await start_listener(std::move(s), std::move(addr));
  };
  // The output's receiver is taken before the listener binds: a terminal that
  // connects at once would otherwise have its first events published before
  // anyone listens, and they would never be written.
  EventReceiver events = subscribe_events(*server);
  auto bound = asio::co_spawn(*io, boxed(*server, listen), asio::use_future);
  std::vector<std::thread> workers;
  // Each connection is served in order on one strand, so more threads buy
  // little beyond the overlap of connections and commands, and cost
  // cross-thread wake-ups on every event.
  constexpr unsigned kWorkers = 2;
  for (unsigned i = 0; i < kWorkers; ++i) workers.emplace_back([&] { io->run(); });

  auto listening = std::move(*bound.get());
  if (!listening) {
    log::error(log::kDesktop, "Failed to start MT5 TCP server: {}", listening.error());
    work.reset();
    io->stop();
    for (auto& t : workers) t.join();
    return 1;
  }
  asio::co_spawn(*io, pump_events(std::move(events), out), log::LogTaskFailure(log::kDesktop, "event output"));

  std::optional<asio::signal_set> signals(std::in_place, *io, SIGINT, SIGTERM);
  signals->async_wait([&](const boost::system::error_code& ec, int) {
    if (!ec) io->stop();
  });

  // Standard input is read on a thread of its own; each line becomes a task
  // on the runtime. The end of the input stops reading, not the program.
  std::mutex input_mu;
  bool closing = false;
  std::thread input([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      std::lock_guard lk(input_mu);
      if (closing) return;
      asio::co_spawn(*io, run_command(*server, line, out), log::LogTaskFailure(log::kDesktop, "bridge command"));
    }
  });
  input.detach();

  for (auto& t : workers) t.join();
  {
    std::lock_guard lk(input_mu);
    closing = true;
  }
  // Tear the runtime down before the process ends so the database closes
  // cleanly: destroying the context frees every task and with it the server.
  server.reset();
  signals.reset();
  work.reset();
  io.reset();
  out.finish();
  std::_Exit(0);  // the input thread may still sit in a blocking read
}
