// The bridge host binary driven as a user would: a fake Expert Advisor on
// its TCP port, commands on its standard input, events and replies read from
// its standard output.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fake_ea.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fake_ea::FakeEa;

class HostProcess {
 public:
  HostProcess(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      std::vector<char*> argv;
      std::string bin = VANTORIX_BRIDGE_HOST;
      argv.push_back(bin.data());
      std::vector<std::string> a = args;
      for (auto& s : a) argv.push_back(s.data());
      argv.push_back(nullptr);
      for (const auto& e : env) putenv(strdup(e.c_str()));
      execv(bin.c_str(), argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~HostProcess() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(stdout_);
  }

  void write_line(const std::string& line) {
    std::string l = line + "\n";
    ASSERT_EQ(write(stdin_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  void close_stdin() {
    close(stdin_);
    stdin_ = -1;
  }

  std::optional<std::string> read_line(std::chrono::milliseconds deadline = 5000ms) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      auto nl = pending_.find('\n');
      if (nl != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buf[4096];
      ssize_t n = read(stdout_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Exit status after SIGTERM, or -1 when it did not end in time.
  int terminate(std::chrono::milliseconds deadline = 5000ms) {
    kill(pid_, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(5ms);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  bool exited_ = false;
  std::string pending_;
};

uint16_t free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

// The host binds asynchronously; connect once it listens.
std::unique_ptr<FakeEa> connect_when_listening(uint16_t port) {
  const auto until = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    try {
      return std::make_unique<FakeEa>(port);
    } catch (const std::exception&) {
      if (std::chrono::steady_clock::now() > until) throw;
      std::this_thread::sleep_for(10ms);
    }
  }
}

fs::path temp_dir() {
  std::random_device rd;
  auto d = fs::temp_directory_path() / ("vantorix-host-" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(d);
  return d;
}

TEST(BridgeHost, EventsOutCommandsInAndACleanStop) {
  const fs::path xdg = temp_dir();
  const uint16_t port = free_port();
  HostProcess host({"--listen", "127.0.0.1:" + std::to_string(port)}, {"XDG_DATA_HOME=" + xdg.string()});

  auto ea = connect_when_listening(port);
  ea->hello(777, "3.0.0");
  EXPECT_EQ(host.read_line(), R"({"type":"BRIDGE_STATUS","mt5Connected":true,"eaVersion":null,"accountLogin":null})");
  EXPECT_EQ(host.read_line(), R"({"type":"BRIDGE_STATUS","mt5Connected":true,"eaVersion":"3.0.0","accountLogin":777})");

  host.write_line(R"({"id":1,"command":{"type":"SUBSCRIBE_SYMBOL","symbol":"EURUSD"}})");
  EXPECT_EQ(host.read_line(), R"({"id":1,"reply":null})");
  EXPECT_EQ(ea->read_line(), R"({"type":"SUBSCRIBE_SYMBOL","symbol":"EURUSD"})");

  host.write_line(R"({"id":"two","command":{"type":"BOGUS"}})");
  auto bad = host.read_line();
  ASSERT_TRUE(bad);
  EXPECT_TRUE(bad->starts_with(R"({"id":"two","error":"invalid args `command` for command `send_bridge_command`: )"))
      << *bad;

  ea->send_line(fake_ea::tick_line("EURUSD", 1.1, 1.1002, 2, 5));
  EXPECT_EQ(host.read_line(), R"({"type":"TICK","symbol":"EURUSD","bid":1.1,"ask":1.1002,"spread":2,"ts":5})");

  // The end of standard input stops reading commands, not the bridge.
  host.close_stdin();
  ea->close();
  EXPECT_EQ(host.read_line(), R"({"type":"BRIDGE_STATUS","mt5Connected":false,"eaVersion":null,"accountLogin":null})");
  auto again = connect_when_listening(port);
  again->hello(778);
  EXPECT_EQ(host.read_line(), R"({"type":"BRIDGE_STATUS","mt5Connected":true,"eaVersion":null,"accountLogin":null})");
  EXPECT_EQ(again->read_line(), R"({"type":"SUBSCRIBE_SYMBOL","symbol":"EURUSD"})");

  EXPECT_EQ(host.terminate(), 0);
  EXPECT_TRUE(fs::exists(xdg / "app.vantorix.desktop" / "risk_guard.sqlite3"));
  fs::remove_all(xdg);
}

TEST(BridgeHost, TakenPortEndsTheHostWithAnError) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const fs::path dir = temp_dir();
  HostProcess host({"--data-dir", dir.string(), "--listen", "127.0.0.1:" + std::to_string(taken.local_endpoint().port())},
                   {});
  EXPECT_EQ(host.read_line(3000ms), std::nullopt);  // the host closes its output on exit
  EXPECT_EQ(host.terminate(), 1);
  fs::remove_all(dir);
}

}  // namespace
