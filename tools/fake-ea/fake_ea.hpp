#pragma once
// A stand-in for the ZeziziVE Expert Advisor: a plain blocking TCP client
// that writes bridge lines and reads what the bridge sends back, with
// deadlines so a test fails instead of hanging. Used by the end-to-end
// tests and the benchmarks.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "line_reader.hpp"

namespace fake_ea {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

class FakeEa {
 public:
  explicit FakeEa(uint16_t port, std::string_view host = "127.0.0.1") : socket_(io_) {
    socket_.connect(tcp::endpoint(asio::ip::make_address(host), port));
    socket_.set_option(tcp::no_delay(true));
  }

  void send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes.data(), bytes.size())); }
  void send_line(std::string_view line) {
    std::string l(line);
    l.push_back('\n');
    send(l);
  }
  void hello(int64_t login, std::string_view version = "1.0.0") {
    send_line(R"({"type":"HELLO","eaVersion":")" + std::string(version) + R"(","accountLogin":)" +
              std::to_string(login) + "}");
  }

  // The next line the bridge sent (without its line feed), or nothing when
  // the deadline passed or the bridge closed the connection.
  std::optional<std::string> read_line(std::chrono::milliseconds deadline = 5000ms) {
    return input_.read_line(socket_.native_handle(), deadline);
  }

  // The first line the bridge sent that starts with the prefix; the lines
  // before it are skipped, and collected into `skipped` when given.
  std::optional<std::string> read_line_starting(std::string_view prefix, std::chrono::milliseconds deadline = 5000ms,
                                                std::vector<std::string>* skipped = nullptr) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto line = read_line(left);
      if (!line || line->starts_with(prefix)) return line;
      if (skipped) skipped->push_back(*line);
    }
  }

  // True when the bridge closed the connection within the deadline; lines it
  // sent before are skipped.
  bool wait_closed(std::chrono::milliseconds deadline = 5000ms) {
    return input_.wait_closed(socket_.native_handle(), deadline);
  }

  void close() {
    boost::system::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }

  tcp::socket& socket() { return socket_; }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  vantorix_testing::LineReader input_;
};

// Connects once the bridge listens (it binds after its program starts);
// throws when it does not within the deadline.
inline std::unique_ptr<FakeEa> connect_when_listening(uint16_t port, std::chrono::milliseconds deadline = 5000ms) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    try {
      return std::make_unique<FakeEa>(port);
    } catch (const std::exception&) {
      if (std::chrono::steady_clock::now() > until) throw;
      std::this_thread::sleep_for(10ms);
    }
  }
}

// A TICK line as the Expert Advisor writes it.
inline std::string tick_line(std::string_view symbol, double bid, double ask, int32_t spread, int64_t ts) {
  char buf[256];
  const int n = std::snprintf(buf, sizeof buf, R"({"type":"TICK","symbol":"%.*s","bid":%.5f,"ask":%.5f,"spread":%d,"ts":%lld})",
                              static_cast<int>(symbol.size()), symbol.data(), bid, ask, spread,
                              static_cast<long long>(ts));
  return std::string(buf, static_cast<std::size_t>(n));
}

inline std::string heartbeat_line(int64_t login, int64_t server_time, double balance, double equity) {
  char buf[256];
  const int n = std::snprintf(buf, sizeof buf,
                              R"({"type":"ACCOUNT_HEARTBEAT","login":%lld,"serverTime":%lld,"balance":%.2f,"equity":%.2f,"margin":0.0,"freeMargin":%.2f})",
                              static_cast<long long>(login), static_cast<long long>(server_time), balance, equity,
                              equity);
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace fake_ea
