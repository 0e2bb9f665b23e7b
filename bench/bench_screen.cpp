// The application on screen, each figure beside a floor measured in the same
// run: bench-floor, the least WebKitGTK program that shows the same number of
// windows with a tiny local page in each.
//
// The application is the real program, vantorix-desktop, fed by
// vantorix-ea-sim --walk (four symbols; account, positions and orders every
// 200 ms), on a private X server and session bus, in a network of its own so
// that its bridge port is its own. The benchmark's GTK module (bench/screen/
// hook.cpp) reports when the interface is drawn and opens the chart windows
// through the page's own command. Rows:
//   CPU of all the program's processes (the UI process and every helper it
//   started), main window on a chart, then main + 5 chart windows, over at
//   least 20 s; memory as the PSS of the same processes with 1 and 6 windows;
//   start: exec to the top bar drawn, beside the floor's exec to its page
//   loaded (the median of several starts). CPU and memory are taken with the
//   floor running beside the application, over the same interval.
// `bench_screen cpu|memory|start` runs one group only; BENCH_SCREEN_SECONDS
// lengthens the CPU window.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "in_session.hpp"
#include "line_reader.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int kStarts = 5;
constexpr auto kSettle = 5s;
constexpr int kMinCpuSeconds = 20;
// The chart windows of the six-window rows: the simulator's four symbols.
constexpr const char* kCharts = "EURUSD:M1,GBPUSD:M1,USDJPY:M1,XAUUSD:M1,EURUSD:H1";
constexpr int kChartCount = 5;

int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Steady::now().time_since_epoch()).count();
}

[[noreturn]] void fail(const std::string& why) {
  std::printf("on-screen benchmark failed: %s\n", why.c_str());
  std::fflush(stdout);
  std::_Exit(1);
}

// ---- Processes -----------------------------------------------------------------------

struct Child {
  pid_t pid = -1;
  int64_t exec_us = 0;  // just before the fork
  int report = -1;      // read end of its report lines
  int input = -1;       // write end of its standard input, held open while it runs
  fs::path home;
};

// Starts `argv` with a folder of its own for HOME and the XDG folders; its
// report lines (the floor's stdout, the hook's descriptor) come back on
// `report`.
Child spawn(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
            bool report_on_stdout, const fs::path& home) {
  int fds[2], in[2];
  if (pipe(fds) != 0 || pipe(in) != 0) fail("pipe");
  fs::create_directories(home);
  for (const char* d : {"data", "config", "cache", "tmp"}) fs::create_directories(home / d);
  Child c;
  c.home = home;
  c.report = fds[0];
  c.input = in[1];
  c.exec_us = now_us();
  c.pid = fork();
  if (c.pid == 0) {
    const int devnull = open("/dev/null", O_RDWR);
    // The simulator ends when its input does.
    dup2(in[0], 0);
    dup2(report_on_stdout ? fds[1] : devnull, 1);
    dup2(devnull, 2);
    if (!report_on_stdout) dup2(fds[1], 3);
    for (int fd = report_on_stdout ? 3 : 4; fd < 256; ++fd) close(fd);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("TMPDIR", (home / "tmp").c_str(), 1);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  close(in[0]);
  return c;
}

std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string d = e.path().filename();
    if (d.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream f(e.path() / "stat");
    std::string s;
    std::getline(f, s);
    const auto close_paren = s.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream rest(s.substr(close_paren + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    out[std::atoi(d.c_str())] = ppid;
  }
  return out;
}

// The process and everything it started, still running.
std::vector<pid_t> family(pid_t root) {
  const auto ppid = parents();
  std::vector<pid_t> out;
  for (const auto& [pid, parent] : ppid) {
    pid_t p = pid;
    for (int depth = 0; p > 1 && p != root && depth < 64; ++depth) {
      auto it = ppid.find(p);
      p = it == ppid.end() ? 1 : it->second;
    }
    if (p == root) out.push_back(pid);
  }
  return out;
}

// The program's file name (the short name in stat is cut at 15 bytes).
std::string process_name(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline");
  std::string s;
  std::getline(f, s, '\0');
  return fs::path(s).filename().string();
}

// User and system time, in clock ticks, over all threads.
long long cpu_ticks(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s;
  std::getline(f, s);
  const auto close_paren = s.rfind(')');
  if (close_paren == std::string::npos) return 0;
  std::istringstream rest(s.substr(close_paren + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  return utime + stime;
}

long pss_kb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(f, line))
    if (line.starts_with("Pss:")) return std::atol(line.c_str() + 4);
  return 0;
}

// The physical pages the processes map, each counted once however many of
// them map it: their memory together, whatever other programs share it.
// Zero where page frame numbers cannot be read (they need root).
long distinct_kb(const std::vector<pid_t>& pids) {
  std::vector<uint64_t> frames;
  for (pid_t p : pids) {
    const std::string dir = "/proc/" + std::to_string(p);
    std::ifstream maps(dir + "/maps");
    const int pagemap = open((dir + "/pagemap").c_str(), O_RDONLY);
    if (pagemap < 0) continue;
    std::string line;
    std::vector<uint64_t> entries;
    while (std::getline(maps, line)) {
      uint64_t from = 0, to = 0;
      if (std::sscanf(line.c_str(), "%lx-%lx", &from, &to) != 2 || line.find("[vsyscall]") != std::string::npos)
        continue;
      const uint64_t pages = (to - from) / 4096;
      entries.resize(pages);
      const ssize_t n = pread(pagemap, entries.data(), pages * 8, off_t(from / 4096 * 8));
      for (ssize_t i = 0; i < n / 8; ++i) {
        const uint64_t e = entries[size_t(i)];
        const uint64_t frame = e & ((uint64_t(1) << 55) - 1);
        if ((e >> 63) && frame) frames.push_back(frame);
      }
    }
    close(pagemap);
  }
  std::sort(frames.begin(), frames.end());
  return long(std::unique(frames.begin(), frames.end()) - frames.begin()) * 4;
}

// Stops the process and waits a little for all it started to end with it.
void stop(Child& c) {
  if (c.pid <= 0) return;
  const auto members = family(c.pid);
  kill(c.pid, SIGTERM);
  const auto deadline = Steady::now() + 5s;
  int status = 0;
  while (waitpid(c.pid, &status, WNOHANG) == 0 && Steady::now() < deadline) std::this_thread::sleep_for(20ms);
  if (waitpid(c.pid, &status, WNOHANG) == 0) {
    kill(c.pid, SIGKILL);
    waitpid(c.pid, &status, 0);
  }
  for (pid_t p : members) {
    if (p == c.pid) continue;
    while (kill(p, 0) == 0 && Steady::now() < deadline) std::this_thread::sleep_for(20ms);
    kill(p, SIGKILL);
  }
  close(c.report);
  close(c.input);
  std::error_code ec;
  fs::remove_all(c.home, ec);
  c.pid = -1;
}

// ---- The two programs ----------------------------------------------------------------

fs::path g_tmp;
int g_runs = 0;

fs::path fresh_home() { return g_tmp / ("run-" + std::to_string(++g_runs)); }

struct Started {
  Child child;
  vantorix_testing::LineReader reports;
  int64_t ready_us = 0;  // the floor's first page loaded, the application's top bar drawn
  int64_t loaded_us = 0; // the first page's load finished
};

Started start_floor(int windows) {
  Started s;
  s.child = spawn({BENCH_FLOOR, std::to_string(windows)}, {}, true, fresh_home());
  int loaded = 0;
  while (loaded < windows) {
    auto line = s.reports.read_line(s.child.report, 30s);
    if (!line) fail("the floor program did not load its pages");
    int n = 0;
    long long t = 0;
    if (std::sscanf(line->c_str(), "loaded %d %lld", &n, &t) == 2) {
      if (n == 0) s.ready_us = s.loaded_us = t;
      ++loaded;
    }
  }
  return s;
}

// The application; with charts, the main page opens them once it is drawn.
// Waits for every window to be drawn and, when `charted`, to show bars.
Started start_app(bool with_charts, bool charted) {
  Started s;
  std::vector<std::pair<std::string, std::string>> env{{"GTK_MODULES", BENCH_HOOK}, {"BENCH_HOOK_FD", "3"}};
  if (with_charts) env.emplace_back("BENCH_HOOK_CHARTS", kCharts);
  s.child = spawn({VANTORIX_DESKTOP}, env, false, fresh_home());
  const int windows = with_charts ? 1 + kChartCount : 1;
  int drawn = 0, with_bars = 0;
  const auto deadline = Steady::now() + 90s;
  auto left = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()); };
  while (drawn < windows || (charted && with_bars < windows)) {
    auto line = s.reports.read_line(s.child.report, left());
    if (!line) {
      fail("the application's windows were not all drawn" + std::string(charted ? " with bars" : "") + " (" +
           std::to_string(drawn) + " drawn, " + std::to_string(with_bars) + " with bars of " +
           std::to_string(windows) + ")");
    }
    char what[64], label[64];
    long long t = 0;
    if (std::sscanf(line->c_str(), "%63s %63s %lld", what, label, &t) != 3) continue;
    const std::string w = what;
    if (w == "loaded" && !s.loaded_us) s.loaded_us = t;
    if (w == "drawn") {
      ++drawn;
      if (std::string_view(label) == "main") s.ready_us = t;
    }
    if (w == "charted") ++with_bars;
    if (w.starts_with("failed:")) fail("the page could not open a chart window: " + w.substr(7));
  }
  return s;
}

Child start_sim() {
  return spawn({VANTORIX_EA_SIM, "--walk"}, {}, false, fresh_home());
}

// ---- Figures -------------------------------------------------------------------------

struct Usage {
  double cpu_percent = 0;  // of one core
  long pss_kb = 0;
  long distinct_kb = 0;
  struct Part {
    int processes = 0;
    long pss_kb = 0;
    double cpu_percent = 0;
  };
  std::map<std::string, Part> by_name;
};

int cpu_seconds() {
  const char* s = std::getenv("BENCH_SCREEN_SECONDS");
  return std::max(kMinCpuSeconds, s ? std::atoi(s) : 0);
}

// Both programs over the same interval: the PSS of a shared library's pages
// depends on who else maps them at that moment, so the two are measured side
// by side rather than one after the other.
std::pair<Usage, Usage> measure(const std::vector<pid_t>& roots) {
  std::this_thread::sleep_for(kSettle);
  std::map<pid_t, long long> before;
  for (pid_t root : roots)
    for (pid_t p : family(root)) before[p] = cpu_ticks(p);
  const auto t0 = Steady::now();
  std::this_thread::sleep_for(std::chrono::seconds(cpu_seconds()));
  const double secs = std::chrono::duration<double>(Steady::now() - t0).count();
  std::vector<Usage> out;
  for (pid_t root : roots) {
    Usage u;
    long long ticks = 0;
    const auto members = family(root);
    u.distinct_kb = distinct_kb(members);
    const double percent_per_tick = 100.0 / double(sysconf(_SC_CLK_TCK)) / secs;
    for (pid_t p : members) {
      const long long used = cpu_ticks(p) - (before.count(p) ? before[p] : 0);
      ticks += used;
      const long kb = pss_kb(p);
      u.pss_kb += kb;
      auto& part = u.by_name[p == root ? "UI process" : process_name(p)];
      ++part.processes;
      part.pss_kb += kb;
      part.cpu_percent += double(used) * percent_per_tick;
    }
    u.cpu_percent = double(ticks) * percent_per_tick;
    out.push_back(std::move(u));
  }
  return {out[0], out[1]};
}

// The application (with its simulator) and the floor with as many windows,
// running at once: app, floor.
std::pair<Usage, Usage> usage(bool with_charts) {
  Started f = start_floor(with_charts ? 1 + kChartCount : 1);
  Child sim = start_sim();
  Started a = start_app(with_charts, true);
  auto figures = measure({a.child.pid, f.child.pid});
  stop(a.child);
  stop(sim);
  stop(f.child);
  return figures;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Per program: how many processes, and their PSS each or their CPU together.
std::string breakdown(const Usage& u, bool cpu) {
  std::string out;
  for (const auto& [name, part] : u.by_name) {
    char text[160];
    if (cpu) std::snprintf(text, sizeof text, "%s%s %.1f %%", out.empty() ? "" : ", ", name.c_str(), part.cpu_percent);
    else std::snprintf(text, sizeof text, "%s%s %d x %.0f MB", out.empty() ? "" : ", ", name.c_str(), part.processes,
                       part.pss_kb / 1024.0 / part.processes);
    out += text;
  }
  return out;
}

void row(const char* figure, const std::string& app, const std::string& floor, const std::string& ratio,
         const char* goal, bool met) {
  std::printf("%-44s %11s %11s %9s   %-24s %s\n", figure, app.c_str(), floor.c_str(), ratio.c_str(), goal,
              met ? "met" : "NOT MET");
}

std::string fmt(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// ---- Isolation -----------------------------------------------------------------------

// A network of its own, with only its loopback up, so that the bridge's fixed
// port is never another program's; false where the process may not make one.
bool private_network() {
  if (unshare(CLONE_NEWNET) != 0) return false;
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr{};
  std::strcpy(ifr.ifr_name, "lo");
  const bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &ifr) == 0 && ((ifr.ifr_flags |= IFF_UP | IFF_RUNNING), true) &&
                  ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  if (s >= 0) close(s);
  return up;
}

bool port_free(uint16_t port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!std::getenv("BENCH_SCREEN_IN_SESSION")) {
    for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/xvfb-run", "/usr/bin/dbus-run-session"}) {
      if (access(tool, X_OK) != 0) {
        std::printf("on-screen benchmark skipped: %s is not installed (scripts/install-deps installs it)\n", tool);
        return 0;
      }
    }
    if (!private_network() && !port_free(9002)) {
      std::printf("on-screen benchmark skipped: the bridge's port 9002 is taken and no private network could be "
                  "made for the application\n");
      return 0;
    }
    vantorix_bench::restart_in_session(VANTORIX_DESKTOP_SESSION, "BENCH_SCREEN_IN_SESSION", "on-screen benchmark", argc,
                                       argv);
    return 0;
  }
  signal(SIGPIPE, SIG_IGN);
  const char* tmp = std::getenv("TMPDIR");
  g_tmp = fs::path(tmp ? tmp : "/tmp") / ("bench-screen-" + std::to_string(getpid()));
  fs::create_directories(g_tmp);
  const std::string only = argc > 1 ? argv[1] : "";
  auto wanted = [&](const char* group) { return only.empty() || only == group; };

  std::printf("on-screen benchmark: vantorix-desktop fed by vantorix-ea-sim --walk (4 symbols) beside bench-floor, "
              "Xvfb, private session bus; CPU and PSS over the same %d s for both, after %lld s settling\n",
              cpu_seconds(), (long long)std::chrono::duration_cast<std::chrono::seconds>(kSettle).count());
  std::printf("%-44s %11s %11s %9s   %-24s\n", "figure", "app", "floor", "app/floor", "goal");

  if (wanted("start")) {
    // One start of each first, so that neither pays alone for a cold disk cache.
    for (int warm = 0; warm < 1; ++warm) {
      Started f = start_floor(1);
      stop(f.child);
      Started a = start_app(false, false);
      stop(a.child);
    }
    std::vector<double> floor_ms, app_ms, app_loaded_ms;
    for (int i = 0; i < kStarts; ++i) {
      Started f = start_floor(1);
      floor_ms.push_back((f.ready_us - f.child.exec_us) / 1000.0);
      stop(f.child);
      Started a = start_app(false, false);
      app_ms.push_back((a.ready_us - a.child.exec_us) / 1000.0);
      app_loaded_ms.push_back((a.loaded_us - a.child.exec_us) / 1000.0);
      stop(a.child);
    }
    const double app = median(app_ms), floor = median(floor_ms);
    row("start: exec to top bar drawn / page loaded", fmt("%.0f ms", app), fmt("%.0f ms", floor),
        fmt("%.2f", app / floor), "<= 1.3 x floor", app <= 1.3 * floor);
    std::printf("   (median of %d starts, no Expert Advisor; the application's own page loaded after %.0f ms)\n",
                kStarts, median(app_loaded_ms));
  }
  std::vector<std::pair<Usage, Usage>> runs;  // app, floor: 1 window, then 6
  if (wanted("cpu") || wanted("memory")) {
    for (const bool charts : {false, true}) {
      runs.push_back(usage(charts));
    }
  }
  if (!runs.empty() && wanted("cpu")) {
    const char* names[] = {"CPU, main window on a chart", "CPU, main + 5 chart windows"};
    const char* goals[] = {"<= 3 % of a core", "<= 10 % of a core"};
    const double limits[] = {3, 10};
    for (int i = 0; i < 2; ++i) {
      const auto& [app, floor] = runs[size_t(i)];
      row(names[i], fmt("%.1f %%", app.cpu_percent), fmt("%.1f %%", floor.cpu_percent),
          floor.cpu_percent >= 1 ? fmt("%.1f", app.cpu_percent / floor.cpu_percent) : "-", goals[i],
          app.cpu_percent <= limits[i]);
      std::printf("   app: %s\n", breakdown(app, true).c_str());
    }
  }
  if (!runs.empty() && wanted("memory")) {
    const char* names[] = {"memory (PSS, all processes), 1 window", "memory (PSS, all processes), 6 windows"};
    const char* goals[] = {"<= 1.15 x floor", "<= 1.5 x floor"};
    const double limits[] = {1.15, 1.5};
    for (int i = 0; i < 2; ++i) {
      const auto& [app, floor] = runs[size_t(i)];
      const double ratio = double(app.pss_kb) / double(floor.pss_kb);
      row(names[i], fmt("%.0f MB", app.pss_kb / 1024.0), fmt("%.0f MB", floor.pss_kb / 1024.0), fmt("%.2f", ratio),
          goals[i], ratio <= limits[i]);
      std::printf("   app: %s\n   floor: %s\n", breakdown(app, false).c_str(), breakdown(floor, false).c_str());
      if (app.distinct_kb && floor.distinct_kb)
        std::printf("   each page counted once (whoever else maps it): app %.0f MB, floor %.0f MB, app/floor %.2f\n",
                    app.distinct_kb / 1024.0, floor.distinct_kb / 1024.0,
                    double(app.distinct_kb) / double(floor.distinct_kb));
    }
  }
  std::error_code ec;
  fs::remove_all(g_tmp, ec);
  return 0;
}
