// Desktop benchmarks: ticks from a fake Expert Advisor through the bridge,
// the bridge core's forwarding and the desktop shell into the "mt5:event"
// listener of real pages on a virtual display, each figure beside the same
// ticks written by vantorix-bridge-host to its standard output, measured in
// the same run:
//   1. events per second, a flood of ticks;
//   2. latency from the tick's sending to its arrival, 64 symbols at 20 Hz,
//      one window;
//   3. the same with the main window (hidden) and 16 chart windows open:
//      every window must receive every tick;
//   4. resident memory of all the application's processes with one window.
// Without a display it starts itself again under tests/with-desktop-session.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/assets.hpp"
#include "app/capabilities.hpp"
#include "app/config.hpp"
#include "app/startup.hpp"
#include "fake_ea.hpp"
#include "free_port.hpp"
#include "in_session.hpp"
#include "mt5_bridge_core/base/credential_store.hpp"
#include "mt5_bridge_core/base/log.hpp"
#include "mt5_bridge_core/base/sqlite.hpp"
#include "mt5_bridge_core/cloud/cloud_store.hpp"
#include "mt5_bridge_core/cloud/cloud_sync.hpp"
#include "mt5_bridge_core/risk/risk_guard_ops.hpp"
#include "mt5_bridge_core/risk/state_store.hpp"
#include "session.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace vantorix_desktop {
// Assets served to every window by the serve hook. Their page exposes bench.ready and bench.count,
// which Desktop reads through page_eval.
const EmbeddedAssets& desktop_bench_page();
}

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace core = mt5_bridge_core;
using namespace vantorix_desktop;
using namespace vantorix_desktop::gtk::testing;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

// Shared by flood and paced. read_host's target in host_paced is derived from these three values
// too, so a change here keeps sender and reader in step.
constexpr int kSymbols = 64;
constexpr auto kPeriod = 50ms;  // 20 Hz per symbol
constexpr auto kPacedRun = 3s;

// Stamps and arrival times are both taken in this process, so they can be subtracted, though a
// step of the system clock during a run would shift the samples. A value around 1.7e15 stays below
// 2^53, so a JavaScript number can carry it exactly, which nanoseconds would not allow.
int64_t wall_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

using vantorix_testing::free_port;

// The FakeEa constructor throws until something listens, so it is tried up to 1000 times with wait
// in between. The caller chooses how to wait: a plain sleep for the host, pump_for for the
// desktop, whose windows need this thread to run their main loop.
std::unique_ptr<fake_ea::FakeEa> connect_ea(uint16_t port, const std::function<void()>& wait) {
  for (int i = 0; i < 1000; ++i) {
    try {
      return std::make_unique<fake_ea::FakeEa>(port);
    } catch (const std::exception&) {
      wait();
    }
  }
  throw std::runtime_error("nothing listens for the Expert Advisor");
}

// Stamp 0 means no sending time, and read_host takes no latency sample from such a tick. Every
// line ends with a newline, so the text can be sent as it is.
std::string flood(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += fake_ea::tick_line("SYM" + std::to_string(i % kSymbols), 1.1 + (i % 100) * 1e-5, 1.1002, 2, 0);
    out.push_back('\n');
  }
  return out;
}

// 64 symbols at 20 Hz for a few seconds, each tick stamped with its sending time.
int paced(fake_ea::FakeEa& ea) {
  // 50 ms / 64 = 781.25 us from one tick to the next, 3840 ticks over 3 s. Planned times are added
  // up, so a late wake-up is made good by the sends after it.
  const auto step = std::chrono::duration_cast<Steady::duration>(kPeriod) / kSymbols;
  auto next = Steady::now();
  const auto end = next + kPacedRun;
  int sent = 0;
  while (next < end) {
    std::this_thread::sleep_until(next);
    ea.send_line(fake_ea::tick_line("SYM" + std::to_string(sent % kSymbols), 1.1, 1.1002, 2, wall_us()));
    ++sent;
    next += step;
  }
  return sent;
}

struct Figures {
  // Zero stands for not measured: floods leave both percentiles at 0.
  double per_sec = 0;
  long received = 0;
  double p50_us = 0, p99_us = 0;
};

// Takes a copy because it sorts, and the caller's samples keep their order of arrival.
double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // The index is n * q cut to a whole number: of 3840 samples, q 0.5 takes index 1920 and q 0.99
  // takes 3801. The min covers q = 1, which would point one past the end.
  return v[std::min(v.size() - 1, size_t(double(v.size()) * q))];
}

// ---- The bridge host ---------------------------------------------------------------

struct Host {
  // Owns the child process, the reading end of its standard output and its data directory, and the
  // destructor gives back all three.
  pid_t pid = -1;
  int out = -1;
  uint16_t port = 0;
  fs::path dir;
  Host() {
    // Named by process id alone, so one process should have one Host at a time. The functions
    // below create theirs in turn.
    dir = fs::temp_directory_path() / ("vantorix-bench-desktop-host-" + std::to_string(getpid()));
    fs::create_directories(dir);
    port = free_port();
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      const int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      dup2(devnull, 2);
      close(fds[0]);
      const std::string listen = "127.0.0.1:" + std::to_string(port);
      execl(VANTORIX_BRIDGE_HOST, VANTORIX_BRIDGE_HOST, "--data-dir", dir.c_str(), "--listen", listen.c_str(),
            nullptr);
      // Reached only if the program could not be started. The child must not return into the
      // benchmark, and _exit skips the parent's exit handlers.
      _exit(127);
    }
    // With the parent's writing end closed, read() returns 0 once the host has gone.
    close(fds[1]);
    out = fds[0];
  }
  ~Host() {
    kill(pid, SIGTERM);
    // The host is waited for before its pipe and directory go, so it can shut down with both still
    // in place.
    waitpid(pid, nullptr, 0);
    close(out);
    fs::remove_all(dir);
  }
};

// Reads the host's TICK lines until `want` arrived or it went quiet.
Figures read_host(Host& host, long want, Steady::time_point start) {
  Figures f;
  std::vector<double> lat;
  std::string carry;
  std::vector<char> buf(1 << 16);
  // Time of the last data, not of giving up. The 2 s of silence that end an incomplete run are
  // thereby left out of the rate.
  auto last = start;
  while (f.received < want) {
    pollfd p{host.out, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) break;
    const ssize_t n = read(host.out, buf.data(), buf.size());
    if (n <= 0) break;
    last = Steady::now();
    carry.append(buf.data(), size_t(n));
    size_t pos = 0, nl;
    while ((nl = carry.find('\n', pos)) != std::string::npos) {
      std::string_view line(carry.data() + pos, nl - pos);
      pos = nl + 1;
      if (!line.starts_with(R"({"type":"TICK")")) continue;
      ++f.received;
      const auto ts = line.rfind("\"ts\":");
      // Skips the five characters of "ts": and lets atoll stop at the first character that is no
      // digit. The last such key in the line is used, and a line without one counts as received
      // but gives no sample.
      const long long stamp = ts == std::string_view::npos ? 0 : std::atoll(line.data() + ts + 5);
      if (stamp > 0) lat.push_back(double(wall_us() - stamp));
    }
    // Done after the inner loop, because line points into carry. What remains is an unfinished
    // line for the next read.
    carry.erase(0, pos);
  }
  f.per_sec = f.received / std::chrono::duration<double>(last - start).count();
  f.p50_us = percentile(lat, 0.5);
  f.p99_us = percentile(lat, 0.99);
  return f;
}

Figures host_flood(int count) {
  Host host;
  auto ea = connect_ea(host.port, [] { std::this_thread::sleep_for(10ms); });
  ea->hello(1);
  std::this_thread::sleep_for(200ms);
  const std::string bytes = flood(count);
  const auto start = Steady::now();
  // Sending needs its own thread: the host's output pipe is small, so this thread has to read
  // while the flood is still going out.
  std::thread sender([&] { ea->send(bytes); });
  Figures f = read_host(host, count, start);
  sender.join();
  return f;
}

Figures host_paced() {
  Host host;
  auto ea = connect_ea(host.port, [] { std::this_thread::sleep_for(10ms); });
  ea->hello(1);
  std::this_thread::sleep_for(200ms);
  int sent = 0;
  std::thread sender([&] { sent = paced(*ea); });
  // 3 s / 50 ms = 60 rounds of 64 symbols, so 3840 lines, the number paced sends. If some are
  // lost, the silence limit in read_host ends the wait.
  Figures f = read_host(host, long(kPacedRun / kPeriod) * kSymbols, Steady::now());
  sender.join();
  return f;
}

// ---- The desktop application -----------------------------------------------------

// The bridge and its forwarding task on a runtime of their own, as start-up
// wires them, and the shell showing the benchmark page.
struct Desktop {
  // Run by the two threads, while the shell and its pages are driven from the thread that builds
  // this object. io is declared first, so it outlives the other members.
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::vector<std::thread> threads;
  fs::path dir;
  std::unique_ptr<gtk::GtkShell> shell;
  core::MemoryCredentialStore credentials;  // cloud sync stays signed out
  uint16_t port = 0;
  // Per window: microseconds from a tick's sending to the page's answer.
  std::map<std::string, std::vector<double>> acks;

  // Returns only when the bridge task is started and every window has reported that it listens, so
  // ticks sent afterwards have all their receivers. With charts set to 0 only the main window
  // opens.
  explicit Desktop(int charts, bool hide_main, bool coalesce = true) {
    dir = fs::temp_directory_path() / ("vantorix-bench-desktop-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    gtk::GtkShellOptions options;
    options.data_dir = dir / "webview";
    options.cache_dir = dir / "cache";
    // An interval of 0 turns off the joining of queued events, for the second pass of figure 3.
    // Otherwise the shell's default applies.
    if (!coalesce) options.delivery_interval_per_window_us = 0;
    shell = std::make_unique<gtk::GtkShell>(options);

    ShellHooks hooks;
    const AppConfig config = app_config();
    hooks.windows.push_back(config.main_window);
    for (int i = 1; i <= charts; ++i) {
      const std::string label = "chart-" + std::to_string(i);
      // Chart 3 gets the label "chart-3" and the fragment "#chart=SYM3&tf=M1&id=chart-3". With 16
      // charts that is SYM1 to SYM16, all among the 64 symbols that tick.
      hooks.windows.push_back(WindowConfig{label, "index.html#chart=SYM" + std::to_string(i) + "&tf=M1&id=" + label,
                                           "Vantorix — chart", 1200, 760, 640, 360});
    }
    hooks.authority = *resolve_capability(app_capability(), plugin_manifests());
    // Handles the page's answer to a tick. It returns true for bench_ack, after resolving it, and
    // false for any other command.
    hooks.invoke = [this](Invocation& inv) {
      if (inv.command != "bench_ack") return false;
      const auto& args = std::get<core::json::Value>(inv.body);
      // The page returns the tick's own stamp, so the sample covers the way to the page and back.
      // It is taken before the reply goes out, so the reply costs nothing here. The number is read
      // from its JSON text, without passing through a double.
      if (const auto* ts = args.find("ts")) acks[inv.window].push_back(double(wall_us() - std::atoll(ts->text.c_str())));
      inv.responder->resolve(Reply::null());
      return true;
    };
    hooks.serve = [config](std::string_view path) {
      return serve_embedded(desktop_bench_page(), config.production_csp, config.preserved_directives, path);
    };
    if (!shell->start(std::move(hooks))) throw std::runtime_error("the shell did not start");
    if (hide_main) (void)shell->hide_window("main");

    auto conn = core::sqlite::Connection::open(dir / "risk_guard.sqlite3");
    auto store = core::risk_state_schema(std::move(*conn));
    core::Mt5Server server = core::new_mt5_server(io.get_executor(), core::risk_guard_new(std::move(*store)));
    // A second connection to the file that the risk guard already uses. It is opened after
    // risk_state_schema has run on the first one.
    auto cloud_store = core::open_cloud_store(*core::sqlite::Connection::open(dir / "risk_guard.sqlite3"),
                                              core::cloud_bridge_token_entry(), credentials);
    core::CloudSync cloud = core::cloud_sync_new(server, std::move(*cloud_store));
    port = free_port();
    // Only queued here: nothing runs until the threads start on the next line, so the bridge
    // begins with everything above in place.
    asio::co_spawn(io, run_bridge_core(*shell, "127.0.0.1:" + std::to_string(port), server, cloud), asio::detached);
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });

    for (const auto& label : shell->window_labels()) {
      WebKitWebView* view = shell->web_view(label);
      // window.bench does not exist until the page's script has run, hence the test in the
      // expression. page_eval yields text, so the answer is compared with "true". Each window gets
      // up to 30 s.
      const bool ready = pump_until([&] {
        auto r = page_eval(view, "return window.bench ? window.bench.ready : false", 2s);
        return r && *r == "true";
      }, 30s);
      if (!ready) throw std::runtime_error("window " + label + " never listened");
    }
  }
  ~Desktop() {
    // The forwarding task emits into the shell: stop it first.
    work.reset();
    // The forwarding task is still pending at this point, so without stop() the threads would not
    // leave run() and the joins would block.
    io.stop();
    for (auto& t : threads) t.join();
    shell.reset();
    // Comes after the shell is gone, since the web view's data and cache lie inside this
    // directory.
    fs::remove_all(dir);
  }

  // -1 means the page gave no answer within 5 s. It is below any number sent, so desktop_paced
  // takes such a window as not finished.
  long count(const std::string& label) {
    auto r = page_eval(shell->web_view(label), "return bench.count", 5s);
    return r ? std::atol(r->c_str()) : -1;
  }

  Figures figures(const std::string& label, double secs) {
    Figures f;
    f.received = count(label);
    f.per_sec = f.received / secs;
    // A window that never answered gets an empty list here, and percentile turns that into 0.
    f.p50_us = percentile(acks[label], 0.5);
    f.p99_us = percentile(acks[label], 0.99);
    return f;
  }
};

Figures desktop_flood(int count) {
  Desktop app(0, false);
  auto ea = connect_ea(app.port, [] { pump_for(10ms); });
  ea->hello(1);
  pump_for(200ms);
  const std::string bytes = flood(count);
  const auto start = Steady::now();
  std::atomic<bool> sent{false};
  // The send may block while the bridge catches up, and this thread has to keep pumping the main
  // loop or the pages would receive nothing.
  std::thread sender([&] {
    ea->send(bytes);
    sent = true;
  });
  long seen = 0;
  auto last_change = Steady::now();
  auto last_seen = start;
  // Ends when every tick was counted or the count stood still for 2 s. last_change drives that
  // limit, while last_seen starts at the sending time and closes the measured span, so the silent
  // 2 s do not lower the rate.
  while (seen < count && Steady::now() - last_change < 2s) {
    pump_for(20ms);
    // The page is asked about every 20 ms, so the end time can be late by about one such step.
    // That is small only if the flood lasts much longer, hence the large count.
    const long now = app.count("main");
    if (now != seen) {
      seen = now;
      last_change = last_seen = Steady::now();
    }
  }
  sender.join();
  Figures f;
  f.received = seen;
  f.per_sec = seen / std::chrono::duration<double>(last_seen - start).count();
  return f;
}

std::map<std::string, Figures> desktop_paced(int charts, bool hide_main, int& sent, bool coalesce = true) {
  Desktop app(charts, hide_main, coalesce);
  auto ea = connect_ea(app.port, [] { pump_for(10ms); });
  ea->hello(1);
  pump_for(200ms);
  std::atomic<bool> done{false};
  std::thread sender([&] {
    sent = paced(*ea);
    done = true;
  });
  // Pumps instead of simply joining: the pages receive and answer on this thread's main loop while
  // the sender works. sent is a plain int and is read only after the join.
  pump_until([&] { return done.load(); }, kPacedRun + 10s);
  sender.join();
  const auto labels = app.shell->window_labels();
  // Gives slow windows up to 10 s more. A timeout is not an error here: the shortfall shows in the
  // received counts.
  pump_until([&] {
    for (const auto& l : labels)
      if (app.count(l) < sent) return false;
    return true;
  }, 10s);
  pump_for(200ms);  // the last answers
  std::map<std::string, Figures> out;
  // Rates use the planned 3 s of sending, not the time until the last window had caught up.
  for (const auto& l : labels) out[l] = app.figures(l, std::chrono::duration<double>(kPacedRun).count());
  return out;
}

// Resident memory of this process and everything it started, by process name.
std::map<std::string, long> family_rss_kb() {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> name;
  std::map<pid_t, long> rss;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string d = e.path().filename();
    // Only names made of digits are processes. One that exits during the scan leaves no lines to
    // read and so drops out of the sums.
    if (d.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream f(e.path() / "status");
    std::string line;
    const pid_t pid = std::atoi(d.c_str());
    while (std::getline(f, line)) {
      if (line.starts_with("Name:")) name[pid] = line.substr(line.find_first_not_of(" \t", 5));
      if (line.starts_with("PPid:")) parent[pid] = std::atoi(line.c_str() + 5);
      if (line.starts_with("VmRSS:")) rss[pid] = std::atol(line.c_str() + 6);
    }
  }
  std::map<std::string, long> out;
  const pid_t self = getpid();
  for (const auto& [pid, kb] : rss) {
    // Climbs from each process through its parents until it meets this one or reaches 1. An
    // unknown parent counts as 1 and ends the climb, so helpers of helpers are found and unrelated
    // processes are not.
    pid_t p = pid;
    while (p > 1 && p != self) p = parent.count(p) ? parent[p] : 1;
    // Processes of the same name are added together. Resident memory counts a shared page in each
    // process that maps it, so the total is above the memory really occupied.
    if (p == self) out[pid == self ? std::string("UI process (this one)") : name[pid]] += kb;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // The variable marks a run that is already inside the private session. Its name is handed to the
  // restart so that the new run passes this test instead of starting yet another one.
  if (!std::getenv("VANTORIX_BENCH_IN_SESSION")) {
    vantorix_bench::restart_in_session(VANTORIX_DESKTOP_SESSION, "VANTORIX_BENCH_IN_SESSION", "desktop benchmarks", argc,
                                       argv);
    return 0;
  }
  // As the application runs: no compositing in the page's process.
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  // Unlike gtk_init, this reports a missing display instead of ending the program, so the
  // benchmark can be skipped with exit status 0.
  if (!gtk_init_check(&argc, &argv)) {
    std::printf("desktop benchmarks skipped: no display\n");
    return 0;
  }
  // A flood makes the forwarding task lag on purpose; its warnings would drown the figures.
  core::log::set_filter("error");
  const std::string only = argc > 1 ? argv[1] : "";
  // "bench_desktop 24" runs figures 2 and 4 only.
  auto wanted = [&](const char* n) { return only.empty() || only.find(n) != std::string::npos; };
  std::printf("desktop benchmarks (Xvfb, private session bus)\n");

  if (wanted("1")) {
    constexpr int kFlood = 100000;
    // Host and desktop are measured one after the other, each torn down before the next starts, so
    // they do not compete for the processor.
    const Figures host = host_flood(kFlood);
    const Figures page = desktop_flood(kFlood);
    std::printf("1. flood of %d ticks: page listener %.0f events/s (%ld received), bridge host stdout %.0f lines/s "
                "(%ld); page/host %.2f\n",
                kFlood, page.per_sec, page.received, host.per_sec, host.received, page.per_sec / host.per_sec);
  }
  if (wanted("2")) {
    const Figures host = host_paced();
    int sent = 0;
    const auto pages = desktop_paced(0, false, sent);
    const Figures& page = pages.at("main");
    std::printf("2. %d symbols x 20 Hz, one window: %d sent; tick to page listener and its answer back p50 %.0f us "
                "p99 %.0f us (%ld received), tick to host stdout p50 %.0f us p99 %.0f us (%ld); p50 page/host %.2f, "
                "p99 page/host %.2f\n",
                kSymbols, sent, page.p50_us, page.p99_us, page.received, host.p50_us, host.p99_us, host.received,
                page.p50_us / host.p50_us, page.p99_us / host.p99_us);
  }
  if (wanted("3")) {
    // The first pass joins queued events, the second, printed as 3b, does not. Each pass builds a
    // new Desktop, so neither inherits windows or samples.
    for (const bool coalesce : {true, false}) {
      int sent = 0;
      const auto pages = desktop_paced(16, true, sent, coalesce);
      double worst50 = 0, worst99 = 0;
      // Starts at the number sent and can only go down, so it still equals sent exactly when no
      // window fell short.
      long fewest = sent;
      std::string worst;
      for (const auto& [label, f] : pages) {
        // Has to come before worst99 is raised below, or the comparison would never be true. The
        // name belongs to the worst p99, while worst50 may come from another window.
        if (f.p99_us > worst99) worst = label;
        worst50 = std::max(worst50, f.p50_us);
        worst99 = std::max(worst99, f.p99_us);
        fewest = std::min(fewest, f.received);
      }
      const Figures& main = pages.at("main");
      std::printf("3%s main (hidden) + 16 chart windows, %d symbols x 20 Hz, %s: %d sent, fewest received by a "
                  "window %ld; there and back: main p50 %.0f us p99 %.0f us; worst window (%s) p50 %.0f us p99 %.0f "
                  "us; every window received every tick: %s\n",
                  coalesce ? "." : "b.", kSymbols, coalesce ? "queued events delivered together" : "one script per drain",
                  sent, fewest, main.p50_us, main.p99_us, worst.c_str(), worst50, worst99,
                  fewest == sent ? "yes" : "NO");
    }
  }
  if (wanted("4")) {
    // No client connects here, so this is the memory of an idle application after one second with
    // its page loaded.
    Desktop app(0, false);
    pump_for(1s);
    long total = 0;
    std::printf("4. resident memory with one window open:\n");
    for (const auto& [name, kb] : family_rss_kb()) {
      std::printf("   %-28s %7.1f MB\n", name.c_str(), kb / 1024.0);
      total += kb;
    }
    std::printf("   %-28s %7.1f MB\n", "all processes", total / 1024.0);
  }
  // _Exit runs no destructors of static objects and no exit handlers, and need not flush stdio, so
  // the output is flushed by hand first.
  std::fflush(stdout);
  std::_Exit(0);
}
