// vantorix-ea-sim: ZeziziVE's own source, built with the MQL5 layer of
// ea/shim, running on a simulated terminal in real time. It connects to the
// desktop application's bridge like the real Expert Advisor, so the
// application can be run and tried on a machine without MetaTrader 5.
//
// The market has four symbols with 500 bars on every timeframe; the account
// starts with the given balance. Standard input takes one command a line:
//   price SYMBOL BID ASK   move a quote (the chart's symbol also gets OnTick)
//   walk on|off            let every quote wander a little every half second
//   login N                log the terminal in to another account
//   state                  print the account, positions and orders
//   quit                   stop the Expert Advisor and end
// Everything the Expert Advisor prints goes to standard output, one line
// each, as "journal: <line>"; replies to `state` begin with "state: ".
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "zezizive.hpp"
#include "mt5_bridge_core/base/process_signals.hpp"

namespace {

// Set by the signal handler and by `quit`. The main loop tests it once a pass, so a stop still
// finishes the current pass and then goes through OnDeinit instead of ending the process on the
// spot.
std::atomic<bool> g_stop{false};

void on_signal(int) { g_stop = true; }

void usage() {
  std::fprintf(stderr,
               "usage: vantorix-ea-sim [--host HOST] [--port PORT] [--login N] [--balance X] [--chart SYMBOL]\n"
               "                       [--cloud-token T] [--cloud-host HOST] [--cloud-port PORT] [--walk]\n"
               "  --host, --port   the desktop application's bridge (default 127.0.0.1 9002)\n"
               "  --login          the account number (default 5001234)\n"
               "  --balance        the account's starting balance (default 10000)\n"
               "  --chart          the chart's symbol (default EURUSD)\n"
               "  --cloud-*        the relay link's inputs (plain TCP here: the layer has no TLS)\n"
               "  --walk           start with wandering quotes\n");
}

// Hands standard input to the main loop without letting it block: a detached thread sits in
// getline and queues whole lines, and the lock is taken only after a line has arrived, so next()
// never waits for the reader's input.
class Input {
 public:
  Input() {
    std::thread([this] {
      std::string line;
      while (std::getline(std::cin, line)) {
        std::lock_guard lk(mu_);
        lines_.push_back(line);
      }
      std::lock_guard lk(mu_);
      // The end of input counts as `quit`, queued behind the lines already read, so a piped script
      // has all its commands run before the program ends.
      lines_.push_back("quit");
    }).detach();
  }
  // Returns false at once when nothing is queued and leaves `out` as it was.
  bool next(std::string& out) {
    std::lock_guard lk(mu_);
    if (lines_.empty()) return false;
    out = std::move(lines_.front());
    lines_.pop_front();
    return true;
  }

 private:
  std::mutex mu_;
  std::deque<std::string> lines_;
};

void add_market(mql::Terminal& t) {
  t.add_symbol("EURUSD", 1.08500, 1.08515).description = "Euro vs US Dollar";
  t.add_symbol("GBPUSD", 1.27000, 1.27018).description = "Pound Sterling vs US Dollar";
  auto& jpy = t.add_symbol("USDJPY", 149.500, 149.515, 3);
  jpy.description = "US Dollar vs Japanese Yen";
  jpy.tick_value = 0.67;
  auto& gold = t.add_symbol("XAUUSD", 2050.00, 2050.30, 2);
  gold.description = "Gold vs US Dollar";
  gold.path = "Metals\\XAUUSD";
  gold.contract_size = 100;
  // The bar figures scale with each symbol's bid, so one call suits 1.085 and 2050 alike: 500
  // times 0.00004 is 0.02, just the part of the bid that 0.98 leaves off.
  for (auto& s : t.symbols) {
    for (auto tf : {mql::PERIOD_M1, mql::PERIOD_M5, mql::PERIOD_M15, mql::PERIOD_M30, mql::PERIOD_H1, mql::PERIOD_H4,
                    mql::PERIOD_D1, mql::PERIOD_W1, mql::PERIOD_MN1})
      t.fill_bars(s.name, tf, 500, s.bid * 0.98, s.bid * 0.00004);
  }
}

std::string state_line(mql::Terminal& t) {
  std::ostringstream o;
  o << "state: login " << t.login << " balance " << t.balance << " equity " << t.equity() << " positions "
    << t.positions.size() << " orders " << t.orders.size();
  return o.str();
}

}  // namespace

int main(int argc, char** argv) {
  mt5_bridge_core::ignore_file_size_signal();
  std::string host = "127.0.0.1", cloud_token, cloud_host, chart = "EURUSD";
  int port = 9002, cloud_port = 9443;
  long login = 5001234;
  double balance = 10000;
  bool walk = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that needs a value but comes last matches no branch below and ends in the usage
    // text with status 2.
    const bool has_value = i + 1 < argc;
    if (a == "--host" && has_value) host = argv[++i];
    else if (a == "--port" && has_value) port = std::atoi(argv[++i]);
    else if (a == "--login" && has_value) login = std::atol(argv[++i]);
    else if (a == "--balance" && has_value) balance = std::atof(argv[++i]);
    else if (a == "--chart" && has_value) chart = argv[++i];
    else if (a == "--cloud-token" && has_value) cloud_token = argv[++i];
    else if (a == "--cloud-host" && has_value) cloud_host = argv[++i];
    else if (a == "--cloud-port" && has_value) cloud_port = std::atoi(argv[++i]);
    else if (a == "--walk") walk = true;
    else {
      usage();
      return a == "--help" || a == "-h" ? 0 : 2;
    }
  }

  mql::Terminal term;
  mql::set_terminal(&term);
  term.login = login;
  term.balance = balance;
  add_market(term);
  // Can only be checked once add_market has filled the symbols.
  if (!term.symbol(chart)) {
    std::fprintf(stderr, "vantorix-ea-sim: no symbol %s in the simulated market\n", chart.c_str());
    return 2;
  }
  term.chart_symbol = chart;
  term.server_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();

  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);
  // Writing to a connection or pipe whose other end has closed then fails with an error instead of
  // killing the process.
  signal(SIGPIPE, SIG_IGN);

  auto ea = std::make_unique<mql::ZeziziVE>();
  ea->InpBridgeHost = host;
  ea->InpBridgePort = port;
  ea->InpCloudToken = cloud_token;
  // Without --cloud-host the input keeps the default from the Expert Advisor's source. All inputs
  // must be in place before OnInit runs.
  if (!cloud_host.empty()) ea->InpCloudHost = cloud_host;
  ea->InpCloudPort = cloud_port;

  // Index of the first journal line not yet written; each flush goes on from there, which relies
  // on the journal only growing.
  std::size_t printed = 0;
  const auto flush_journal = [&] {
    for (; printed < term.journal.size(); ++printed) std::printf("journal: %s\n", term.journal[printed].c_str());
    std::fflush(stdout);
  };

  // The journal is written before leaving, since it may hold the reason for the failure.
  if (ea->OnInit() != mql::INIT_SUCCEEDED) {
    flush_journal();
    return 1;
  }
  flush_journal();

  Input input;
  // A fixed seed, so every run draws the same series of quote steps.
  std::mt19937 rng(12345);
  std::normal_distribution<double> noise(0.0, 1.0);
  using clock = std::chrono::steady_clock;
  auto last = clock::now();
  auto next_timer = last;
  auto next_walk = last;
  while (!g_stop) {
    const auto now = clock::now();
    const long elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
    if (elapsed > 0) {
      term.advance(elapsed);
      // Moves on by the whole milliseconds handed over, not to `now`, so the fraction carries
      // over. With passes at 2.4, 4.8 and 7.2 ms the terminal gets 2, 2 and 3; jumping to `now`
      // would give 2 each time and the clock would fall behind.
      last += std::chrono::milliseconds(elapsed);
    }

    std::string line;
    while (input.next(line)) {
      std::istringstream in(line);
      std::string cmd;
      in >> cmd;
      if (cmd == "quit") {
        g_stop = true;
      } else if (cmd == "price") {
        std::string sym;
        double bid = 0, ask = 0;
        in >> sym >> bid >> ask;
        // A missing or unreadable number stays 0 and is refused here: `price EURUSD 1.1` leaves
        // the ask at 0, below the bid. An ask equal to the bid passes.
        if (!term.symbol(sym) || bid <= 0 || ask < bid) {
          std::printf("error: price needs a known symbol, a bid and an ask not below it\n");
          continue;
        }
        term.set_price(sym, bid, ask);
        if (sym == term.chart_symbol) ea->OnTick();
      } else if (cmd == "walk") {
        std::string v;
        in >> v;
        // Anything but `off` turns it on, even a bare `walk`.
        walk = v != "off";
      } else if (cmd == "login") {
        in >> term.login;
      } else if (cmd == "state") {
        std::printf("%s\n", state_line(term).c_str());
      } else if (!cmd.empty()) {
        std::printf("error: unknown command %s\n", cmd.c_str());
      }
      std::fflush(stdout);
    }

    if (walk && now >= next_walk) {
      // Counted from now, so a late pass causes one step and no burst to catch up.
      next_walk = now + std::chrono::milliseconds(500);
      for (auto& s : term.symbols) {
        const double spread = s.ask - s.bid;
        // Bid and ask shift together and the spread stays: a draw of 1.2 moves both up 6 points.
        const double bid = s.bid + noise(rng) * s.point * 5;
        term.set_price(s.name, bid, bid + spread);
      }
      ea->OnTick();
    }

    // Read anew each pass because the Expert Advisor sets the period; 0 means no timer. The first
    // call comes as soon as a period is set.
    if (term.timer_ms > 0 && now >= next_timer) {
      next_timer = now + std::chrono::milliseconds(term.timer_ms);
      ea->OnTimer();
    }
    flush_journal();
    // Keeps the loop from taking a whole core, at the cost of about 2 ms delay for commands and
    // timers.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ea->OnDeinit(0);
  flush_journal();
  return 0;
}
