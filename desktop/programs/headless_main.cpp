// vantorix-headless: the whole application over standard input and output,
// with no display. One JSON object a line each way (see the README); the
// log goes to standard error. A test tool: it never spawns an opener and
// never shows a notification, it writes what it would have done.
//
//   vantorix-headless [--listen HOST:PORT] [--memory-credentials] [--busy-timeout-ms N]
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "app/startup.hpp"
#include "mt5_bridge_core/base/credential_store.hpp"
#include "mt5_bridge_core/base/line_writer.hpp"
#include "shell/headless/headless_shell.hpp"
#include "mt5_bridge_core/base/process_signals.hpp"

using namespace vantorix_desktop;

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: vantorix-headless [--listen HOST:PORT] [--memory-credentials] [--busy-timeout-ms N]\n"
               "  --listen HOST:PORT     the bridge's address (default 127.0.0.1:9002)\n"
               "  --memory-credentials   keep secrets in memory instead of the OS keyring\n"
               "  --busy-timeout-ms N    how long a database statement waits for a lock (default 5000)\n");
}

}  // namespace

int main(int argc, char** argv) {
  mt5_bridge_core::ignore_file_size_signal();
  // SIGINT and SIGTERM end the run like the tray's quit item. They are
  // blocked in every thread and taken by one thread of their own.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  DesktopOptions options;
  bool memory_credentials = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--listen" && i + 1 < argc) {
      options.listen_addr = argv[++i];
    } else if (a == "--memory-credentials") {
      memory_credentials = true;
    } else if (a == "--busy-timeout-ms" && i + 1 < argc) {
      char* end = nullptr;
      const long ms = std::strtol(argv[++i], &end, 10);
      if (!end || *end || ms < 0) {
        usage();
        return 2;
      }
      options.busy_timeout = std::chrono::milliseconds(ms);
    } else if (a == "--help" || a == "-h") {
      usage();
      return 0;
    } else {
      usage();
      return 2;
    }
  }
  mt5_bridge_core::MemoryCredentialStore memory_store;
  if (memory_credentials) options.credentials = &memory_store;

  // Lines come from the shell's main thread and the runtime's workers; one
  // thread of its own writes them, so a driver that stops reading holds up
  // neither.
  mt5_bridge_core::LineWriter output(STDOUT_FILENO);
  HeadlessShell shell([&output](std::string_view line) { output.line(line); });
  std::thread([&] {
    int sig = 0;
    if (sigwait(&stop_signals, &sig) == 0) shell.exit(0);
  }).detach();

  // The driver's lines are read on a thread of their own and handed to the
  // shell's main thread in order. The end of the input stops reading only:
  // the application runs until it exits.
  std::thread input([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      shell.feed_line(std::move(line));
    }
  });
  input.detach();

  const int code = run_desktop_app(shell, options);
  shell.announce_exit(code);
  output.finish();
  std::_Exit(code);  // the input thread may still sit in a blocking read
}
