#pragma once
// A loopback port for a child program to listen on.
//
// Asking the kernel for port 0 hands out a port from its ephemeral range, the
// same range every outgoing connection takes its local port from. With tests
// running side by side, one of their connections can take that port between
// our check and the child's bind, and the child then runs without a listener.
// So the port is drawn at random from below that range and checked bindable.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <fstream>
#include <random>

namespace vantorix_testing {

inline uint16_t free_port() {
  unsigned ephemeral_low = 32768;
  if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) {
    unsigned low = 0;
    if (range >> low && low > 0) ephemeral_low = low;
  }
  boost::asio::io_context io;
  const auto loopback = boost::asio::ip::make_address("127.0.0.1");
  constexpr unsigned kLowest = 20000;
  if (ephemeral_low > kLowest + 1000) {
    std::random_device rd;
    std::uniform_int_distribution<unsigned> pick(kLowest, ephemeral_low - 1);
    for (int attempt = 0; attempt < 200; ++attempt) {
      const auto port = static_cast<uint16_t>(pick(rd));
      boost::system::error_code ec;
      boost::asio::ip::tcp::acceptor a(io);
      a.open(boost::asio::ip::tcp::v4(), ec);
      if (!ec) a.set_option(boost::asio::socket_base::reuse_address(true), ec);
      if (!ec) a.bind({loopback, port}, ec);
      if (!ec) return port;
    }
  }
  boost::asio::ip::tcp::acceptor a(io, {loopback, 0});
  return a.local_endpoint().port();
}

}  // namespace vantorix_testing
