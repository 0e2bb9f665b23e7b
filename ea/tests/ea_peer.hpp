#pragma once
// A stand-in for the far end of one of the Expert Advisor's links (the
// desktop application's bridge or the cloud relay): a loopback listener that
// accepts the Expert Advisor, reads its lines on a thread of its own (so a
// large answer never blocks the Expert Advisor's send) and writes lines to it.
// Every line received must decode as a bridge message; the ones that do not
// are kept for the test to report.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mt5_bridge_core/bridge/bridge_messages.hpp"

namespace ea_test {

using namespace std::chrono_literals;

class Peer {
 public:
  // Listens on a free port, or on `port` when given (to come back on the
  // same address after stop_listening).
  explicit Peer(uint16_t port = 0) { listen_on(port); }
  ~Peer() {
    drop();
    stop_listening();
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  uint16_t port() const { return port_; }

  void listen_on(uint16_t port) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 4) != 0)
      throw std::runtime_error("cannot listen");
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }

  // No listener any more: the Expert Advisor's connects are refused.
  void stop_listening() {
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
  }

  // Accepts the Expert Advisor's connection when it has connected.
  bool accept(std::chrono::milliseconds deadline = 2000ms) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(deadline.count())) != 1) return false;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    // Commands go out at once, as the bridge sends them; without this a
    // second command waits for the Expert Advisor's delayed acknowledgement.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    drop();
    {
      std::lock_guard lk(mu_);
      fd_ = fd;
      closed_ = false;
      lines_.clear();
    }
    reader_ = std::thread([this, fd] { read_loop(fd); });
    return true;
  }

  bool connected() {
    std::lock_guard lk(mu_);
    return fd_ >= 0 && !closed_;
  }

  void send(const std::string& line) {
    const std::string l = line + "\n";
    ::send(fd_, l.data(), l.size(), MSG_NOSIGNAL);
  }

  // Closes the connection from this end.
  void drop() {
    int fd = -1;
    {
      std::lock_guard lk(mu_);
      fd = fd_;
      fd_ = -1;
    }
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    if (fd >= 0) ::close(fd);
  }

  // The next line, or none within the deadline.
  std::optional<std::string> next(std::chrono::milliseconds deadline = 1000ms) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, deadline, [&] { return !lines_.empty() || closed_; });
    if (lines_.empty()) return std::nullopt;
    std::string l = std::move(lines_.front());
    lines_.pop_front();
    return l;
  }

  // Every line that arrives within a short settling time.
  std::vector<std::string> drain(std::chrono::milliseconds settle = 30ms) {
    std::vector<std::string> out;
    while (auto l = next(settle)) out.push_back(std::move(*l));
    return out;
  }

  // The next line of the given type, skipping the others; none within the deadline.
  std::optional<std::string> next_of(const std::string& type, std::chrono::milliseconds deadline = 1000ms) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
      auto l = next(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
      if (!l) return std::nullopt;
      if (type_of(*l) == type) return l;
    }
    return std::nullopt;
  }

  // Every line up to and including the next one of the given type (the
  // last line a timer tick sends, say), so a test does not depend on how
  // soon the lines arrive. Empty when none comes within the deadline.
  std::vector<std::string> until(const std::string& type, std::chrono::milliseconds deadline = 5000ms) {
    std::vector<std::string> out;
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      auto l = next(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
      if (!l) break;
      out.push_back(std::move(*l));
      if (type_of(out.back()) == type) return out;
    }
    return {};
  }

  // True when the Expert Advisor closed the connection within the deadline.
  bool wait_closed(std::chrono::milliseconds deadline = 1000ms) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, deadline, [&] { return closed_; });
  }

  std::vector<std::string> undecodable() {
    std::lock_guard lk(mu_);
    return bad_;
  }

  static std::string type_of(const std::string& line) {
    const auto at = line.find("\"type\":\"");
    if (at == std::string::npos) return {};
    const auto end = line.find('"', at + 8);
    return line.substr(at + 8, end - at - 8);
  }

 private:
  void read_loop(int fd) {
    std::string pending;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      pending.append(buf, static_cast<std::size_t>(n));
      std::size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        auto decoded = mt5_bridge_core::parse_inbound_line(line);
        std::lock_guard lk(mu_);
        if (!decoded) bad_.push_back(line + "  <- " + decoded.error());
        lines_.push_back(std::move(line));
        cv_.notify_all();
      }
    }
    std::lock_guard lk(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  int listen_fd_ = -1;
  uint16_t port_ = 0;
  int fd_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
  std::vector<std::string> bad_;
  bool closed_ = false;
};

}  // namespace ea_test
