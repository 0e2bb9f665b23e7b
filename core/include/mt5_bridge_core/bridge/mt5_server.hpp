#pragma once
// The bridge server: a loopback TCP endpoint for the ZeziziVE Expert Advisor.
//
// Each connection must open with a HELLO; it is then registered, and the most
// recently registered connection is the active one, to which every command
// goes. Every message of a registered connection is handled in order (the
// Risk Guard is fed, limits and flatten orders go back) and published to the
// rest of the system as a BridgeUiEvent.
//
// `Mt5Server` is a cheap handle: copies share one server.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mt5_bridge_core/base/async_mutex.hpp"
#include "mt5_bridge_core/bridge/bridge_events.hpp"
#include "mt5_bridge_core/bridge/bridge_messages.hpp"
#include "mt5_bridge_core/base/broadcast.hpp"
#include "mt5_bridge_core/base/clock.hpp"
#include "mt5_bridge_core/base/json.hpp"
#include "mt5_bridge_core/base/line_queue.hpp"
#include "mt5_bridge_core/base/result.hpp"
#include "mt5_bridge_core/risk/risk_guard.hpp"

namespace mt5_bridge_core {

inline constexpr std::string_view kDefaultBridgeAddr = "127.0.0.1:9002";
inline constexpr std::size_t kBridgeEventCapacity = 512;
inline constexpr std::chrono::seconds kHelloWait{10};
// How many accepted connections may wait for their HELLO at once. A terminal
// says HELLO as soon as it connects, so only a flood ever fills this; the
// oldest waiting connection makes room for each newer one.
inline constexpr std::size_t kMaxWaitingForHello = 16;
// Spacing of the Risk Guard's own history requests.
inline constexpr int64_t kRiskHistorySpacingSecs = 30;
// How far back the Risk Guard asks for deals: three broker days.
inline constexpr int64_t kRiskHistoryLookbackSecs = 259200;

inline constexpr std::string_view kNotConnected = "MT5 ZeziziVE is not connected";
inline constexpr std::string_view kWriterClosed = "MT5 socket writer channel closed";

using EventSender = Broadcast<BridgeUiEvent>::Sender;
using EventReceiver = Broadcast<BridgeUiEvent>::Receiver;
using EventRecv = BroadcastRecv<BridgeUiEvent>;

// What the connection's latest HELLO said.
struct EaHello {
  std::string ea_version;
  int64_t account_login = 0;
  bool operator==(const EaHello&) const = default;
};

struct BridgeConnection {
  std::optional<EaHello> hello;
  LineSender outgoing;  // the only sending end of the connection's queue
  uint64_t connection_id = 0;
};

// How this process runs the server; not part of the shared state.
struct Mt5ServerOptions {
  // How long a new connection may take to send its HELLO.
  std::chrono::steady_clock::duration hello_timeout = kHelloWait;
  // How many connections may wait for their HELLO at once (tests lower it).
  std::size_t max_waiting_for_hello = kMaxWaitingForHello;
  std::shared_ptr<Clock> clock = system_clock();
  std::shared_ptr<UuidSource> uuids = random_uuid_source();
};

struct Mt5ServerRuntime {
  boost::asio::any_io_executor executor;  // where the server's own tasks run
  Mt5ServerOptions options;
};

class Mt5Server {
 public:
  std::shared_ptr<EventSender> events;
  // In order of registration; the last entry is the active connection.
  std::shared_ptr<AsyncLocked<std::vector<BridgeConnection>>> connections;
  std::shared_ptr<std::atomic<uint64_t>> next_connection_id;
  // The Risk Guard's one lock for the whole system.
  std::shared_ptr<AsyncLocked<RiskGuard>> risk_guard;
  // Remembered symbol subscriptions, in byte order, replayed to every newly
  // active connection.
  std::shared_ptr<AsyncLocked<std::set<std::string>>> subscriptions;
  // The limits last queued for the active Expert Advisor.
  std::shared_ptr<AsyncLocked<std::optional<RiskLimits>>> last_risk_limits;

  std::shared_ptr<const Mt5ServerRuntime> runtime;

  const Mt5ServerOptions& options() const { return runtime->options; }
  const boost::asio::any_io_executor& executor() const { return runtime->executor; }
};

// Takes ownership of the Risk Guard. Tasks the server starts on its own (the
// accept loop, connections, history requests) run on `executor`.
Mt5Server new_mt5_server(boost::asio::any_io_executor executor, RiskGuard risk_guard,
                         Mt5ServerOptions options = {});

std::string default_bridge_addr();

// Raises the process's soft limit of open files to its hard limit.
void raise_open_files_limit();

// How many connections one listener may hold open under a limit of
// `open_files` descriptors; the rest is kept for the store and the rest of
// the process.
std::size_t connection_budget(uint64_t open_files);

// Binds a listener on "host:port" (each resolved address in turn) and starts
// the accept loop as a task of its own (first raising the open files limit).
// Returns the bound address (tests listen on port 0) or the bind/resolve
// error's text. While accepting fails for want of descriptors or memory, the
// loop pauses between tries.
//
// The loop serves only peers whose socket belongs to this process's own
// user; any other, or one whose owner cannot be found, is closed at once.
// It holds at most `max_waiting_for_hello` connections that have not said
// HELLO yet and at most the connection budget of the open files limit in
// all; past either, the oldest connection still waiting is closed.
boost::asio::awaitable<Result<boost::asio::ip::tcp::endpoint>> start_listener(Mt5Server server,
                                                                              std::string addr);

EventReceiver subscribe_events(const Mt5Server& server);
// Never waits; an event nobody listens to is dropped.
void publish_event(const Mt5Server& server, BridgeUiEvent event);

// Queues the command as one line for the active connection. Success means
// queued, not delivered.
boost::asio::awaitable<Status> send_command(const Mt5Server& server, const FrontendToBridgeCommand& command);
// The same for one given connection (the auto-flatten goes to the terminal
// whose account breached).
boost::asio::awaitable<Status> send_command_to(const Mt5Server& server, uint64_t connection_id,
                                               const FrontendToBridgeCommand& command);

// Handles one message of a registered connection; never fails, logs instead.
boost::asio::awaitable<void> handle_ea_message(Mt5Server server, uint64_t connection_id,
                                               Mt5InboundMessage message);

// Starts one Risk Guard history request after `delay` and returns at once.
void spawn_risk_history_request(const Mt5Server& server, std::chrono::nanoseconds delay);

// Sends a SUBSCRIBE_SYMBOL per remembered symbol to the active connection;
// stops at the first failure.
boost::asio::awaitable<void> replay_symbol_subscriptions(Mt5Server server);

// The nine limit fields under their wire names, in byte order of the names.
json::Value serialize_risk_limits(const RiskLimits& limits);
// The RISK_LIMITS line, line feed included.
std::string risk_limits_line(const RiskLimits& limits);
// Whether the limits must go out again: anything but a rising peak counts.
bool risk_limits_changed(const RiskLimits& next, const RiskLimits& last);

// "127.0.0.1:50123", "[::1]:50123".
std::string format_endpoint(const boost::asio::ip::tcp::endpoint& ep);

}  // namespace mt5_bridge_core
