// Bridge benchmarks. Each figure comes with a reference measured in the same
// run, so the ratios mean something on any machine:
//   1. TICK lines per second through the whole connection path against a
//      reader that only splits the same bytes into lines;
//   2. tick-to-event latency, 64 symbols at 20 Hz each;
//   3. time per pre-trade check of an ORDER_SEND, every rule on and 50 open
//      positions, against the same check with the rules off;
//   4. resident memory of the bridge host after one million ticks, against
//      its memory right after start.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fake_ea.hpp"
#include "mt5_bridge_core/bridge/bridge_events.hpp"
#include "mt5_bridge_core/base/log.hpp"
#include "mt5_bridge_core/bridge/mt5_server.hpp"
#include "mt5_bridge_core/risk/pre_trade.hpp"
#include "mt5_bridge_core/risk/risk_guard_ops.hpp"
#include "mt5_bridge_core/base/sqlite.hpp"
#include "mt5_bridge_core/risk/state_store.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace mt5_bridge_core;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

// The random suffix keeps a run apart from databases that an earlier or parallel run left behind.
// The directory exists on return, and the caller removes it at the end.
fs::path temp_dir(const char* what) {
  std::random_device rd;
  auto d = fs::temp_directory_path() / (std::string("vantorix-bench-") + what + std::to_string(rd()));
  fs::create_directories(d);
  return d;
}

// latency() reads this clock both when it sends a tick and when the event arrives, in the same
// process, so the two values can be subtracted. The steady clock does not step with the system
// time, and its value is no date.
int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now().time_since_epoch()).count();
}

// The guard is built from the store alone, so the rules have to be saved before risk_guard_new
// runs. The store is then moved into the guard, and nothing here touches it afterwards.
RiskGuard open_guard(const fs::path& dir, const RiskRules& rules) {
  auto conn = sqlite::Connection::open(dir / "risk_guard.sqlite3");
  auto store = risk_state_schema(std::move(*conn));
  if (!store) throw std::runtime_error(store.error());
  (void)save_global_risk_rules(*store, rules);
  return risk_guard_new(std::move(*store));
}

// A server in this process on its own runtime.
// Worker threads of the in-process runtime, as many as the bridge host runs.
constexpr int kThreads = 2;

// Declaration order matters: io is built before work, which takes its executor, and is destroyed
// last. server is an optional so that the destructor can let go of it at a chosen point while io
// still exists.
struct InProcessBridge {
  explicit InProcessBridge(const fs::path& dir) : work(io.get_executor()) {
    server.emplace(new_mt5_server(io.get_executor(), open_guard(dir, RiskRules{})));
    // The threads must be running before the get() below, because the constructing thread runs no
    // handlers itself and would wait for ever. work keeps run() from returning while nothing is
    // queued yet.
    for (int i = 0; i < kThreads; ++i) threads.emplace_back([this] { io.run(); });
    // co_spawn hands over a default-made value when the coroutine throws. The optional provides
    // one without asking it of the Result type.
    auto boxed = [](Mt5Server s) -> asio::awaitable<std::optional<Result<asio::ip::tcp::endpoint>>> {
      co_return co_await start_listener(std::move(s), "127.0.0.1:0");
    };
    // Blocks until the listener has reported its address, so port is valid once the constructor
    // returns. Port 0 in the request lets the system pick a free one, which is read back from the
    // endpoint.
    auto bound = std::move(*asio::co_spawn(io, boxed(*server), asio::use_future).get());
    if (!bound) throw std::runtime_error(bound.error());
    port = bound->port();
  }
  // stop() is needed besides dropping work, as pending network operations would otherwise keep
  // run() going and join() waiting. server is released after the join, when no worker can still be
  // using it.
  ~InProcessBridge() {
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
    server.reset();
  }
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::vector<std::thread> threads;
  std::optional<Mt5Server> server;
  uint16_t port = 0;
};

std::string tick_batch(int count, int symbols) {
  std::string out;
  out.reserve(static_cast<std::size_t>(count) * 90);
  for (int i = 0; i < count; ++i) {
    out += fake_ea::tick_line("SYM" + std::to_string(i % symbols), 1.1 + (i % 100) * 1e-5, 1.1002, 2, i);
    out.push_back('\n');
  }
  return out;
}

// Sends slices of 64 KiB without copying them: 150000 bytes go out as 65536, 65536 and 18928.
// Slices ignore line ends, so the receiver has to join lines split between two sends.
void send_chunked(fake_ea::FakeEa& ea, const std::string& bytes) {
  constexpr std::size_t kChunk = 1 << 16;
  for (std::size_t i = 0; i < bytes.size(); i += kChunk) {
    ea.send(std::string_view(bytes).substr(i, std::min(kChunk, bytes.size() - i)));
  }
}

// ---- 1. Throughput ---------------------------------------------------------------

double pipeline_ticks_per_sec(const std::string& bytes, int count, uint64_t& lagged) {
  auto dir = temp_dir("tp");
  InProcessBridge bridge(dir);
  // Subscribed before the fake client connects, so no tick can be published ahead of the receiver.
  auto rx = subscribe_events(*bridge.server);
  std::promise<Steady::time_point> done;
  std::atomic<uint64_t> missed{0};
  // co_spawn keeps the lambda object alive for as long as its coroutine runs, so the moved rx
  // stays valid. The other captures are references to locals, which is why this function waits for
  // done before it returns.
  asio::co_spawn(
      bridge.io,
      [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
        int seen = 0;
        while (seen < count) {
          auto r = co_await rx.recv();
          if (r.status == RecvStatus::Lagged) {
            missed += r.missed;
            // Events lost to lag will not arrive later, so they count as seen, or the loop would
            // never reach count. With 300000 ticks and 1000 missed, it ends after 299000 received.
            // The rate therefore covers lost events too, and lagged tells how many.
            seen += static_cast<int>(r.missed);
          } else if (r.has_value() && std::holds_alternative<ui::Tick>(*r.value)) {
            ++seen;
          } else if (r.status == RecvStatus::Closed) {
            break;
          }
        }
        done.set_value(Steady::now());
      },
      asio::detached);
  fake_ea::FakeEa ea(bridge.port);
  ea.hello(1);
  // The clock starts after the greeting, just before the first byte. The end is taken inside the
  // coroutine, so the time this thread needs to wake up is not part of the figure.
  const auto start = Steady::now();
  send_chunked(ea, bytes);
  const auto end = done.get_future().get();
  lagged = missed;
  fs::remove_all(dir);
  return count / std::chrono::duration<double>(end - start).count();
}

double baseline_lines_per_sec(const std::string& bytes, int count) {
  asio::io_context io;
  // The acceptor listens from here on, so the client below can connect even before the reader
  // thread reaches accept().
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  const uint16_t port = acceptor.local_endpoint().port();
  std::promise<Steady::time_point> done;
  std::thread reader([&] {
    auto sock = acceptor.accept();
    std::vector<char> buf(8192);
    // Holds the start of a line whose end is still to come. A read of "AB\nC" counts "AB" as one
    // line and leaves "C" here for the next read to complete.
    std::string partial;
    int lines = 0;
    std::size_t sink = 0;
    while (lines < count) {
      boost::system::error_code ec;
      std::size_t n = sock.read_some(asio::buffer(buf), ec);
      // A closed or failed connection ends the loop early, but done is still set below, so the
      // waiting thread goes on.
      if (ec) break;
      std::string_view chunk(buf.data(), n);
      for (;;) {
        auto nl = chunk.find('\n');
        if (nl == std::string_view::npos) {
          partial.append(chunk);
          break;
        }
        partial.append(chunk.substr(0, nl));
        sink += partial.size();
        partial.clear();
        ++lines;
        chunk.remove_prefix(nl + 1);
      }
    }
    done.set_value(Steady::now());
    // Using sink afterwards keeps the compiler from dropping the line assembly as work without
    // effect. With real input it is above zero and nothing is printed.
    if (sink == 0) std::puts("");
  });
  fake_ea::FakeEa ea(port);
  const auto start = Steady::now();
  send_chunked(ea, bytes);
  const auto end = done.get_future().get();
  reader.join();
  return count / std::chrono::duration<double>(end - start).count();
}

// The decoding step alone, in the same run: the floor under the pipeline.
double decode_lines_per_sec(const std::string& bytes) {
  // Lines are split before the clock starts, so only parsing is timed. The views point into bytes
  // and need no copies.
  std::vector<std::string_view> lines;
  std::string_view rest(bytes);
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    lines.push_back(rest.substr(0, nl));
    // Relies on a newline after the last line. Without one, nl + 1 would wrap to 0, nothing would
    // be removed and the loop would not end.
    rest.remove_prefix(nl + 1);
  }
  std::size_t ok = 0;
  const auto start = Steady::now();
  // Counting the successes keeps the parse results in use, and lines that fail to parse lower the
  // rate.
  for (auto l : lines) ok += parse_inbound_line(l).ok();
  const double secs = std::chrono::duration<double>(Steady::now() - start).count();
  return ok / secs;
}

// ---- 2. Latency ------------------------------------------------------------------

void latency(double& p50_us, double& p99_us, std::size_t& samples) {
  auto dir = temp_dir("lat");
  InProcessBridge bridge(dir);
  auto rx = subscribe_events(*bridge.server);
  std::vector<int64_t> lat;
  lat.reserve(10000);
  std::atomic<bool> stop{false};
  std::promise<void> finished;
  asio::co_spawn(
      bridge.io,
      [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
        while (!stop) {
          auto r = co_await rx.recv();
          // A result without an event, as after lag, gives no sample, so samples can be lower than
          // the number of ticks sent.
          if (!r.has_value()) continue;
          if (auto* t = std::get_if<ui::Tick>(&*r.value)) {
            // Leaves out the closing END tick, whose stamp is 0.
            if (t->ts > 0) lat.push_back(now_ns() - t->ts);
          }
        }
        finished.set_value();
      },
      asio::detached);
  fake_ea::FakeEa ea(bridge.port);
  ea.hello(1);
  constexpr int kSymbols = 64;
  constexpr auto kPeriod = 50ms;  // 20 Hz per symbol
  constexpr auto kRun = 3s;
  // 50 ms / 64 = 781.25 us between ticks, each for the next symbol, which makes 3840 ticks in 3 s.
  // That fits the 10000 reserved samples, so the vector does not grow during the run.
  const auto step = std::chrono::duration_cast<Steady::duration>(kPeriod) / kSymbols;
  auto next = Steady::now();
  const auto end = next + kRun;
  int i = 0;
  while (next < end) {
    std::this_thread::sleep_until(next);
    ea.send_line(fake_ea::tick_line("SYM" + std::to_string(i % kSymbols), 1.1, 1.1002, 2, now_ns()));
    ++i;
    // Advances from the planned time, not from now, so a late wake-up is followed by quicker sends
    // and the average rate holds.
    next += step;
  }
  std::this_thread::sleep_for(100ms);
  // The flag goes first, then a last tick: the coroutine looks at stop only between events and
  // would otherwise stay suspended in recv(). After finished is set, lat belongs to this thread.
  stop = true;
  ea.send_line(fake_ea::tick_line("END", 1, 1, 1, 0));
  finished.get_future().wait();
  std::sort(lat.begin(), lat.end());
  samples = lat.size();
  p50_us = lat.empty() ? 0 : lat[lat.size() / 2] / 1000.0;
  // With 3840 samples this is index 3801, and the median above is index 1920. The min keeps the
  // index inside the vector.
  p99_us = lat.empty() ? 0 : lat[std::min(lat.size() - 1, lat.size() * 99 / 100)] / 1000.0;
  fs::remove_all(dir);
}

// ---- 3. Pre-trade check ----------------------------------------------------------

struct GateTiming {
  double ns_per_check;
  // "allowed", "allowed?" if some timed round differed from the first call, or "refused: " with
  // the reason. A refusal may cost less than a full check, so read the time together with this
  // text.
  std::string outcome;
};

GateTiming time_gate(const RiskRules& rules, bool discipline_on) {
  auto dir = temp_dir("gate");
  RiskGuard g = open_guard(dir, rules);
  if (discipline_on) g.discipline.rules.max_trades_per_day = 100;
  // The server clock runs 7200 s ahead of now further down, and broker_offset_secs is set to the
  // same 7200 so that both name one moment.
  const int64_t server_time = 1'700'000'000 + 7200;
  set_account(g, 777);
  g.broker_offset_secs = 7200;
  (void)on_account_update(g, 777, server_time, 100000);
  std::vector<PositionItem> positions;
  for (int i = 0; i < 50; ++i) {
    // Ten symbols with five positions each. An even number is always a buy and an odd one a sell,
    // so no symbol holds both sides. Every stop lies 0.0010 on the losing side of the open price.
    const std::string sym = "SYM" + std::to_string(i % 10);
    insert_symbol_spec(g, sym, SymbolSpec{0.00001, 1.0, TradeMode::Full, true});
    update_price(g, sym, 1.1000, 1.1002);
    PositionItem p;
    p.ticket = 1000 + i;
    p.symbol = sym;
    p.side = i % 2 ? Side::Sell : Side::Buy;
    p.volume = 0.01;
    p.open_price = 1.1;
    p.sl = p.side == Side::Buy ? 1.0990 : 1.1010;
    p.open_time = server_time - 600;
    positions.push_back(p);
  }
  insert_symbol_spec(g, "EURUSD", SymbolSpec{0.00001, 1.0, TradeMode::Full, true});
  update_price(g, "EURUSD", 1.1000, 1.1002);
  update_positions(g, positions);
  std::vector<ClosedDealItem> deals;
  for (int i = 0; i < 20; ++i) {
    ClosedDealItem d;
    d.deal_ticket = 5000 + i;
    d.position_id = 900 + i;
    d.symbol = "EURUSD";
    d.volume = 0.01;
    // Every third deal loses, 7 of 20, so no two losses are adjacent and the last deal, number 19,
    // wins. This stays below the streak limit of 5 and the 100 trades a day that the full run
    // sets.
    d.net_profit = i % 3 ? 5.0 : -2.0;
    d.close_time = server_time - 3600 + i;
    d.open_time = d.close_time - 60;
    deals.push_back(d);
  }
  ingest_history(g, deals);
  commands::OrderSend order;
  order.request_id = "bench";
  order.symbol = "EURUSD";
  order.side = Side::Buy;
  order.volume = 0.01;
  order.sl = 1.0990;
  order.tp = 1.1030;
  const FrontendToBridgeCommand cmd{order};
  const int64_t now = 1'700'000'000;
  // One untimed call supplies the outcome text, so no string is built inside the timed loop.
  auto first = pre_trade_gate(g, cmd, now);
  constexpr int kRounds = 200000;
  std::size_t allowed = 0;
  const auto start = Steady::now();
  for (int i = 0; i < kRounds; ++i) allowed += pre_trade_gate(g, cmd, now).ok();
  const double ns = std::chrono::duration<double, std::nano>(Steady::now() - start).count() / kRounds;
  fs::remove_all(dir);
  return {ns, first ? std::string("allowed") + (allowed == kRounds ? "" : "?") : "refused: " + first.error()};
}

// ---- 4. Host memory --------------------------------------------------------------

long rss_kb(pid_t pid, const char* field) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    // field carries its colon, so "VmRSS:" matches that line only. stol skips the blanks and stops
    // before the unit: "VmRSS:   5120 kB" gives 5120.
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  }
  // Reached when the process is gone or has no such line.
  return -1;
}

void host_memory(long& start_kb, long& after_kb, long& peak_kb, double& secs, int& printed) {
  auto dir = temp_dir("host");
  uint16_t port;
  {
    asio::io_context io;
    asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    // The system picks a free port, and the acceptor closes at the end of this block so that the
    // host can bind the same number.
    port = a.local_endpoint().port();
  }
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 2);
    close(out[0]);
    std::string listen = "127.0.0.1:" + std::to_string(port);
    execl(VANTORIX_BRIDGE_HOST, VANTORIX_BRIDGE_HOST, "--data-dir", dir.c_str(), "--listen", listen.c_str(), nullptr);
    // Runs only if execl failed. _exit leaves without running the exit handlers or flushing the
    // buffers copied from the parent.
    _exit(127);
  }
  // While the parent held a writing end, read() would not report the end of the stream after the
  // host exits.
  close(out[1]);
  constexpr int kTicks = 1'000'000;
  std::atomic<int> ticks_seen{0};
  std::atomic<bool> sending{true};
  // The pipe must be drained while ticks are sent: it holds little, and once it is full the host's
  // writes to standard output would block.
  std::thread counter([&] {
    std::vector<char> buf(1 << 16);
    std::string_view needle = R"({"type":"TICK")";
    std::string carry;
    for (;;) {
      // Events the host's printer could not keep up with are lost, not
      // queued, so the count may stay short of kTicks: stop once it is idle.
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, sending ? 5000 : 500) <= 0) return;
      ssize_t n = read(out[0], buf.data(), buf.size());
      if (n <= 0) return;
      carry.append(buf.data(), static_cast<std::size_t>(n));
      std::size_t pos = 0, nl;
      int found = 0;
      while ((nl = carry.find('\n', pos)) != std::string::npos) {
        if (std::string_view(carry).substr(pos, needle.size()) == needle) ++found;
        pos = nl + 1;
      }
      // Drops the complete lines and keeps the unfinished tail for the next read.
      carry.erase(0, pos);
      if (found && ticks_seen.fetch_add(found) + found >= kTicks) return;
    }
  });
  std::unique_ptr<fake_ea::FakeEa> ea;
  // The host needs time to start, so a refused connection is tried again every 10 ms, for about 5
  // s.
  for (int i = 0; i < 500 && !ea; ++i) {
    try {
      ea = std::make_unique<fake_ea::FakeEa>(port);
    } catch (const std::exception&) {
      std::this_thread::sleep_for(10ms);
    }
  }
  if (!ea) throw std::runtime_error("the host did not listen");
  ea->hello(1);
  std::this_thread::sleep_for(200ms);
  start_kb = rss_kb(pid, "VmRSS:");
  const auto t0 = Steady::now();
  // Ten batches of 100000, each built and freed in turn. Only then does sending become false,
  // which shortens the counter's idle limit from 5 s to 0.5 s.
  for (int sent = 0; sent < kTicks; sent += 100000) send_chunked(*ea, tick_batch(100000, 64));
  sending = false;
  counter.join();
  printed = ticks_seen;
  // Measured after the counter has stopped, so it includes the idle wait if some lines never came.
  secs = std::chrono::duration<double>(Steady::now() - t0).count();
  // Must be read before the signal, since an exited process has no memory figures in /proc. VmHWM
  // is the highest resident size since the host started.
  after_kb = rss_kb(pid, "VmRSS:");
  peak_kb = rss_kb(pid, "VmHWM:");
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  close(out[0]);
  fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  // Line buffering shows each figure at once even when the output goes to a file or a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  log::set_filter("warn");
  // "bench_bridge 1" runs only the first figure (handy under a profiler).
  const std::string only = argc > 1 ? argv[1] : "";
  // The argument must equal one number: "1" runs the first figure, "12" runs none.
  auto wanted = [&](const char* n) { return only.empty() || only == n; };
  std::printf("bridge benchmarks\n");

  if (wanted("1")) {
  constexpr int kTicks = 300000;
  const std::string bytes = tick_batch(kTicks, 64);
  uint64_t lagged = 0;
  const double base = baseline_lines_per_sec(bytes, kTicks);
  const double pipe = pipeline_ticks_per_sec(bytes, kTicks, lagged);
  const double decode = decode_lines_per_sec(bytes);
  std::printf("1. TICK throughput over loopback (%d lines, %.1f MB)\n", kTicks, bytes.size() / 1e6);
  std::printf("   baseline (read + split lines): %12.0f lines/s\n", base);
  std::printf("   decoding alone (no socket):    %12.0f lines/s (ratio to baseline %.3f)\n", decode, decode / base);
  std::printf("   whole connection path:         %12.0f ticks/s (%d worker threads; receiver lagged on %llu)\n",
              pipe, kThreads, static_cast<unsigned long long>(lagged));
  std::printf("   ratio pipeline / baseline:     %12.3f\n", pipe / base);
  }
  if (wanted("2")) {
  double p50 = 0, p99 = 0;
  std::size_t samples = 0;
  latency(p50, p99, samples);
  std::printf("2. tick-to-event latency, 64 symbols x 20 Hz (%zu samples)\n", samples);
  std::printf("   p50 %.1f us, p99 %.1f us, ratio p99 / p50 %.2f\n", p50, p99, p99 / p50);
  }
  if (wanted("3")) {
  RiskRules all_on;
  all_on.daily_loss_limit_usd = 5000;
  all_on.max_loss_limit_usd = 10000;
  all_on.max_risk_per_trade_pct = 5;
  all_on.require_stop_loss = true;
  all_on.max_open_risk_pct = 50;
  all_on.news_filter_enabled = true;
  all_on.loss_streak_limit = 5;
  all_on.block_averaging_down = true;
  // Three rules are switched off by hand, and the others keep the defaults of RiskRules.
  RiskRules all_off;
  all_off.max_risk_per_trade_pct = 0;
  all_off.require_stop_loss = false;
  all_off.loss_streak_limit = 0;
  // The second argument adds the daily trade limit, which is part of the guard's discipline rules
  // and not of RiskRules.
  const auto on = time_gate(all_on, true);
  const auto off = time_gate(all_off, false);
  std::printf("3. pre-trade check of an ORDER_SEND, 50 open positions\n");
  std::printf("   every rule on: %8.0f ns/check (%s)\n", on.ns_per_check, on.outcome.c_str());
  std::printf("   rules off:     %8.0f ns/check (%s)\n", off.ns_per_check, off.outcome.c_str());
  std::printf("   ratio on / off: %.2f\n", on.ns_per_check / off.ns_per_check);
  }
  if (wanted("4")) {
  long start_kb = 0, after_kb = 0, peak_kb = 0;
  double secs = 0;
  int printed = 0;
  host_memory(start_kb, after_kb, peak_kb, secs, printed);
  std::printf("4. vantorix-bridge-host resident memory, one million ticks (%.1f s, %d TICK events printed)\n", secs,
              printed);
  std::printf("   after start %ld KiB, after 1M ticks %ld KiB (peak %ld KiB), ratio %.2f\n", start_kb, after_kb,
              peak_kb, static_cast<double>(after_kb) / start_kb);
  }
  return 0;
}
