// The owner of a loopback connection's other end, looked up by its ends.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/read.hpp>

#include "mt5_bridge_core/bridge/socket_owner.hpp"
#include "other_user_peer.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using mt5_bridge_core::tcp_peer_owner;
using vantorix_testing::OtherUserPeer;

TEST(SocketOwner, OurOwnConnectionsBelongToUs) {
  struct Case {
    const char* listen;
    const char* connect;  // on a dual-stack listener an IPv4 peer reads as ::ffff:127.0.0.1
  };
  for (const Case c : {Case{"127.0.0.1", "127.0.0.1"}, Case{"::1", "::1"}, Case{"::", "127.0.0.1"}}) {
    SCOPED_TRACE(std::string(c.listen) + " <- " + c.connect);
    asio::io_context io;
    tcp::acceptor listener(io);
    boost::system::error_code ec;
    const tcp::endpoint where(asio::ip::make_address(c.listen), 0);
    listener.open(where.protocol(), ec);
    if (!ec && where.address().is_v6()) listener.set_option(asio::ip::v6_only(false), ec);
    if (!ec) listener.bind(where, ec);
    if (ec) {
      // Some machines have no IPv6 loopback.
      ASSERT_STRNE(c.listen, "127.0.0.1") << ec.message();
      continue;
    }
    listener.listen();
    tcp::socket client(io);
    client.connect({asio::ip::make_address(c.connect), listener.local_endpoint().port()});
    tcp::socket served = listener.accept();
    auto owner = tcp_peer_owner(served.local_endpoint(), served.remote_endpoint());
    ASSERT_TRUE(owner) << owner.error();
    EXPECT_EQ(*owner, ::geteuid());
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

// With no connected socket of the peer's ends, the kernel's lookup falls
// back to a socket listening on the peer's port, whoever owns it. A
// listener is never the other end of a connection.
TEST(SocketOwner, AListenerOnThePeersPortIsNotThePeer) {
  asio::io_context io;
  {
    SCOPED_TRACE("a peer on another machine, sending from a port we listen on everywhere");
    tcp::acceptor everywhere(io, {asio::ip::address_v4::any(), 0});
    tcp::socket client(io);
    client.connect({asio::ip::make_address("127.0.0.1"), everywhere.local_endpoint().port()});
    tcp::socket served = everywhere.accept();
    const tcp::endpoint remote(asio::ip::make_address("192.0.2.7"), everywhere.local_endpoint().port());
    auto owner = tcp_peer_owner(served.local_endpoint(), remote);
    ASSERT_FALSE(owner) << "vouched for user " << *owner;
    EXPECT_EQ(owner.error(), "no open socket has the peer's address");
  }
  {
    SCOPED_TRACE("a local peer reset after a listener took its port");
    tcp::acceptor listener(io, {asio::ip::make_address("127.0.0.1"), 0});
    // The listener shares the peer's port while the peer is still connected,
    // as two sockets that both reuse addresses may, so no other process can
    // take the port between the reset and the lookup.
    tcp::socket client(io);
    client.open(tcp::v4());
    client.set_option(asio::socket_base::reuse_address(true));
    client.bind({asio::ip::make_address("127.0.0.1"), 0});
    client.connect(listener.local_endpoint());
    tcp::socket served = listener.accept();
    // Taken before the reset, as the accept loop takes them.
    const auto local = served.local_endpoint();
    const auto peer = served.remote_endpoint();
    tcp::acceptor squatter(io);
    squatter.open(tcp::v4());
    squatter.set_option(asio::socket_base::reuse_address(true));
    boost::system::error_code ec;
    squatter.bind(client.local_endpoint(), ec);
    if (!ec) squatter.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) GTEST_SKIP() << "this kernel lets no listener share a connected socket's port: " << ec.message();

    client.set_option(asio::socket_base::linger(true, 0));
    client.close();  // a reset: the peer's socket is gone at once
    auto owner = tcp_peer_owner(local, peer);
    ASSERT_FALSE(owner) << "vouched for user " << *owner;
    EXPECT_EQ(owner.error(), "no open socket has the peer's address");
  }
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
