#pragma once
// Which user owns the other end of a loopback TCP connection.
//
// The kernel's socket diagnostics (netlink) look the peer's socket up by the
// connection's exact addresses and ports and report the user that created
// it. The bridge serves only its own user: any local account can connect to
// the loopback port, but only the trader's terminal may speak for the trader.
#include <sys/types.h>

#include <boost/asio/ip/tcp.hpp>

#include "mt5_bridge_core/base/result.hpp"

namespace mt5_bridge_core {

// `local` and `peer` as the accepting side sees them. Fails when no socket
// that a process of this machine still holds has those ends (the peer is on
// another machine or already closed its socket), or when the lookup itself
// fails.
Result<uid_t> tcp_peer_owner(const boost::asio::ip::tcp::endpoint& local, const boost::asio::ip::tcp::endpoint& peer);

}  // namespace mt5_bridge_core
