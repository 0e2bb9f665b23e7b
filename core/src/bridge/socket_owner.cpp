#include "mt5_bridge_core/bridge/socket_owner.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>

namespace mt5_bridge_core {

namespace {

// Closes the netlink socket on every way out.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string os_error(std::string_view what, int code) { return fmt::format("{}: {}", what, std::strerror(code)); }

// One end of the connection in the request's form: address and port in
// network byte order.
void put_end(const boost::asio::ip::tcp::endpoint& ep, __be32 (&addr)[4], __be16& port) {
  port = htons(ep.port());
  if (ep.address().is_v4()) {
    const auto bytes = ep.address().to_v4().to_bytes();
    std::memcpy(&addr[0], bytes.data(), bytes.size());
  } else {
    const auto bytes = ep.address().to_v6().to_bytes();
    std::memcpy(&addr[0], bytes.data(), bytes.size());
  }
}

}  // namespace

Result<uid_t> tcp_peer_owner(const boost::asio::ip::tcp::endpoint& local, const boost::asio::ip::tcp::endpoint& peer) {
  Fd nl{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
  if (nl.fd < 0) return err(os_error("cannot open socket diagnostics", errno));

  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } req{};
  req.header.nlmsg_len = sizeof req;
  req.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  req.header.nlmsg_flags = NLM_F_REQUEST;
  req.header.nlmsg_seq = 1;
  // The peer's socket: its source is the peer's end, its destination ours.
  // An IPv4-mapped address on an IPv6 socket is matched by the kernel too.
  req.request.sdiag_family = peer.address().is_v4() ? AF_INET : AF_INET6;
  req.request.sdiag_protocol = IPPROTO_TCP;
  req.request.idiag_states = ~0u;
  put_end(peer, req.request.id.idiag_src, req.request.id.idiag_sport);
  put_end(local, req.request.id.idiag_dst, req.request.id.idiag_dport);
  req.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  req.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(nl.fd, &req, sizeof req, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0)
    return err(os_error("socket diagnostics request failed", errno));

  // The kernel answers an exact lookup while it takes the request, so the
  // answer is there already; never wait for one.
  alignas(nlmsghdr) std::array<char, 8192> buf;
  const ssize_t n = ::recv(nl.fd, buf.data(), buf.size(), MSG_DONTWAIT);
  if (n < 0) return err(os_error("no socket diagnostics answer", errno));
  int len = static_cast<int>(n);
  for (auto* h = reinterpret_cast<nlmsghdr*>(buf.data()); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
    if (h->nlmsg_seq != req.header.nlmsg_seq) continue;
    if (h->nlmsg_type == NLMSG_ERROR) {
      const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
      if (e->error == -ENOENT) return err("no open socket has the peer's address");
      return err(os_error("socket diagnostics refused the lookup", -e->error));
    }
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
    const auto* msg = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    // With no connected socket of those ends the kernel answers for a
    // listener on the peer's port instead, whoever owns it: that is not the
    // peer (which is on another machine, or was reset meanwhile), so nobody
    // is vouched for.
    if (msg->idiag_state == TCP_LISTEN || msg->id.idiag_sport != req.request.id.idiag_sport ||
        msg->id.idiag_dport != req.request.id.idiag_dport)
      return err("no open socket has the peer's address");
    // A socket its process has closed has no inode, and one in TIME_WAIT
    // reports user 0 whoever made it: either way nobody can be vouched for.
    if (msg->idiag_inode == 0) return err("the peer's socket is already closed");
    return static_cast<uid_t>(msg->idiag_uid);
  }
  return err("no socket diagnostics answer for the peer");
}

}  // namespace mt5_bridge_core
