// The owner of a loopback connection's other end, looked up by its ends.
#include <gtest/gtest.h>

#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>

#include "mt5_bridge_core/bridge/socket_owner.hpp"
#include "other_user_peer.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using mt5_bridge_core::tcp_peer_owner;
using vantorix_testing::OtherUserPeer;

TEST(SocketOwner, OurOwnConnectionsBelongToUs) {
  for (const char* address : {"127.0.0.1", "::1"}) {
    asio::io_context io;
    tcp::acceptor listener(io);
    boost::system::error_code ec;
    const tcp::endpoint where(asio::ip::make_address(address), 0);
    listener.open(where.protocol(), ec);
    if (!ec) listener.bind(where, ec);
    if (ec) {
      // Some machines have no IPv6 loopback.
      ASSERT_STRNE(address, "127.0.0.1") << ec.message();
      continue;
    }
    listener.listen();
    tcp::socket client(io);
    client.connect(listener.local_endpoint());
    tcp::socket served = listener.accept();
    auto owner = tcp_peer_owner(served.local_endpoint(), served.remote_endpoint());
    ASSERT_TRUE(owner) << address << ": " << owner.error();
    EXPECT_EQ(*owner, ::geteuid()) << address;
  }
}

TEST(SocketOwner, EndsThatNoOpenSocketHasFail) {
  asio::io_context io;
  tcp::acceptor listener(io, {asio::ip::make_address("127.0.0.1"), 0});
  tcp::socket client(io);
  client.connect(listener.local_endpoint());
  tcp::socket served = listener.accept();
  const auto local = served.local_endpoint();
  const auto peer = served.remote_endpoint();

  // Nothing connects from port 1.
  auto nobody = tcp_peer_owner(local, tcp::endpoint(peer.address(), 1));
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error(), "no open socket has the peer's address");

  // A peer that has closed its socket can no longer be vouched for, even
  // while the kernel still keeps its end of the connection.
  client.close();
  auto closed = tcp_peer_owner(local, peer);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "the peer's socket is already closed");
}

TEST(SocketOwner, AnotherUsersConnectionBelongsToThatUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run a client as another user";
  asio::io_context io;
  tcp::acceptor listener(io, {asio::ip::make_address("127.0.0.1"), 0});
  OtherUserPeer child(listener.local_endpoint().port(), "x");
  tcp::socket served = listener.accept();
  char byte = 0;
  asio::read(served, asio::buffer(&byte, 1));  // the child is connected and waits
  auto owner = tcp_peer_owner(served.local_endpoint(), served.remote_endpoint());
  served.close();
  const auto outcome = child.wait();
  if (outcome == OtherUserPeer::Outcome::CannotSwitch) GTEST_SKIP() << "cannot take the user nobody";
  ASSERT_TRUE(owner) << owner.error();
  EXPECT_EQ(*owner, OtherUserPeer::kUser);
  EXPECT_EQ(outcome, OtherUserPeer::Outcome::Closed);
}

}  // namespace
