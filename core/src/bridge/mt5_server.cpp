#include "mt5_bridge_core/bridge/mt5_server.hpp"

#include "mt5_bridge_core/base/text.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <type_traits>
#include <variant>

#include "mt5_bridge_core/bridge/line_limit.hpp"
#include "mt5_bridge_core/bridge/socket_owner.hpp"
#include "mt5_bridge_core/base/log.hpp"
#include "mt5_bridge_core/risk/risk_guard_ops.hpp"
#include "mt5_bridge_core/base/saturating.hpp"

namespace mt5_bridge_core {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto kTarget = log::kMt5Server;

auto tuple_awaitable() { return asio::as_tuple(asio::use_awaitable); }

BridgeUiEvent bridge_status(bool connected, const std::optional<EaHello>& hello) {
  ui::BridgeStatus s;
  s.mt5_connected = connected;
  if (hello) {
    s.ea_version = hello->ea_version;
    s.account_login = hello->account_login;
  }
  return BridgeUiEvent{std::move(s)};
}

std::string command_line(const FrontendToBridgeCommand& command) {
  std::string line = serialize_frontend_to_bridge_command(command);
  line.push_back('\n');
  return line;
}

// Puts a line on a connection's queue, under the connections lock.
Status queue_line(const BridgeConnection& conn, std::string line) {
  if (!conn.outgoing.send(std::move(line))) return err(std::string(kWriterClosed));
  return ok_status();
}

}  // namespace

// ---- Handle and its simple operations -----------------------------------------------

Mt5Server new_mt5_server(asio::any_io_executor executor, RiskGuard risk_guard, Mt5ServerOptions options) {
  auto [tx, rx] = Broadcast<BridgeUiEvent>::channel(kBridgeEventCapacity);
  // `rx` goes away here: what is published while nobody subscribes is lost.
  Mt5Server s;
  s.events = std::make_shared<EventSender>(std::move(tx));
  s.connections = std::make_shared<AsyncLocked<std::vector<BridgeConnection>>>();
  s.next_connection_id = std::make_shared<std::atomic<uint64_t>>(1);
  s.risk_guard = std::make_shared<AsyncLocked<RiskGuard>>(std::move(risk_guard));
  s.subscriptions = std::make_shared<AsyncLocked<std::set<std::string>>>();
  s.last_risk_limits = std::make_shared<AsyncLocked<std::optional<RiskLimits>>>();
  s.runtime = std::make_shared<const Mt5ServerRuntime>(Mt5ServerRuntime{std::move(executor), std::move(options)});
  return s;
}

std::string default_bridge_addr() { return std::string(kDefaultBridgeAddr); }

EventReceiver subscribe_events(const Mt5Server& server) { return server.events->subscribe(); }

void publish_event(const Mt5Server& server, BridgeUiEvent event) { server.events->publish(std::move(event)); }

asio::awaitable<Status> send_command(const Mt5Server& server, const FrontendToBridgeCommand& command) {
  std::string line = command_line(command);
  auto conns = co_await server.connections->lock();
  if (conns->empty()) co_return err(std::string(kNotConnected));
  co_return queue_line(conns->back(), std::move(line));
}

asio::awaitable<Status> send_command_to(const Mt5Server& server, uint64_t connection_id,
                                        const FrontendToBridgeCommand& command) {
  std::string line = command_line(command);
  auto conns = co_await server.connections->lock();
  for (const auto& c : *conns) {
    if (c.connection_id == connection_id) co_return queue_line(c, std::move(line));
  }
  co_return err(std::string(kNotConnected));
}

std::string format_endpoint(const tcp::endpoint& ep) {
  if (ep.address().is_v6()) return fmt::format("[{}]:{}", ep.address().to_string(), ep.port());
  return fmt::format("{}:{}", ep.address().to_string(), ep.port());
}

// ---- Risk limits --------------------------------------------------------------------

json::Value serialize_risk_limits(const RiskLimits& l) {
  return json::Value::object({
      {"accountLogin", json::Value::from_int(l.account_login)},
      {"autoFlatten", json::Value::from_bool(l.auto_flatten)},
      {"brokerDayKey", json::Value::from_int(l.broker_day_key)},
      {"dailyLossLimit", json::Value::from_f64(l.daily_loss_limit)},
      {"dayStartEquity", json::Value::from_f64(l.day_start_equity)},
      {"locked", json::Value::from_bool(l.locked)},
      {"maxLossLimit", json::Value::from_f64(l.max_loss_limit)},
      {"peakEquity", json::Value::from_f64(l.peak_equity)},
      {"permanentLock", json::Value::from_bool(l.permanent_lock)},
  });
}

std::string risk_limits_line(const RiskLimits& limits) {
  json::Value obj = serialize_risk_limits(limits);
  // "type" sorts after every field name, so the keys stay in byte order.
  obj.members.emplace_back("type", json::Value::from_string("RISK_LIMITS"));
  json::Writer w;
  w.value(obj);
  std::string line = w.take();
  line.push_back('\n');
  return line;
}

bool risk_limits_changed(const RiskLimits& next, const RiskLimits& last) {
  return next.account_login != last.account_login || next.broker_day_key != last.broker_day_key ||
         next.auto_flatten != last.auto_flatten || next.locked != last.locked ||
         next.permanent_lock != last.permanent_lock || next.day_start_equity != last.day_start_equity ||
         next.daily_loss_limit != last.daily_loss_limit || next.max_loss_limit != last.max_loss_limit ||
         last.peak_equity > next.peak_equity;
}

namespace {

asio::awaitable<void> push_risk_limits(const Mt5Server& server, const RiskLimits& limits) {
  auto last = co_await server.last_risk_limits->lock();
  if (last->has_value() && !risk_limits_changed(limits, **last)) co_return;
  std::string line = risk_limits_line(limits);
  auto conns = co_await server.connections->lock();
  if (!conns->empty() && conns->back().outgoing.send(std::move(line))) *last = limits;
}

asio::awaitable<void> auto_flatten(const Mt5Server& server, uint64_t connection_id, int64_t login) {
  log::warn(kTarget, "Risk Guard auto-flatten triggered on login {}", login);
  commands::CloseAll close;
  close.request_id = "auto_flatten_" + server.options().uuids->new_v4();
  close.reason = "Risk Guard auto-flatten";
  // To the terminal whose heartbeat breached: with two terminals on two
  // accounts, the active one may be the wrong account to flatten.
  // Named, not a temporary inside the co_await: g++ 12 mishandles those.
  const FrontendToBridgeCommand command{std::move(close)};
  auto sent = co_await send_command_to(server, connection_id, command);
  if (!sent) log::error(kTarget, "failed to dispatch CLOSE_ALL to MT5: {}", sent.error());
}

asio::awaitable<void> request_risk_history(Mt5Server server, std::chrono::nanoseconds delay) {
  if (delay.count() != 0) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(tuple_awaitable());
  }
  std::optional<int64_t> from;
  {
    auto rg = co_await server.risk_guard->lock();
    const int64_t now = server.options().clock->now_utc();
    const bool due = !rg->history_loaded || rg->history_refresh_needed;
    const bool spaced =
        !rg->last_history_request_at || now - *rg->last_history_request_at >= kRiskHistorySpacingSecs;
    if (rg->broker_offset_secs && due && spaced) {
      rg->last_history_request_at = now;
      rg->history_refresh_needed = false;
      from = saturating_sub(saturating_add(now, *rg->broker_offset_secs), kRiskHistoryLookbackSecs);
    }
  }
  if (!from) co_return;
  commands::GetHistory req;
  req.request_id = "risk_guard_" + server.options().uuids->new_v4();
  req.from_timestamp = *from;
  req.to_timestamp = 0;
  const FrontendToBridgeCommand command{std::move(req)};
  auto sent = co_await send_command(server, command);
  if (!sent) log::warn(kTarget, "risk guard history request failed: {}", sent.error());
}

// ---- Messages -----------------------------------------------------------------------

asio::awaitable<void> on_hello(const Mt5Server& server, uint64_t connection_id, inbound::Hello hello) {
  bool active = false;
  {
    auto conns = co_await server.connections->lock();
    for (std::size_t i = 0; i < conns->size(); ++i) {
      auto& c = (*conns)[i];
      if (c.connection_id != connection_id) continue;
      c.hello = EaHello{hello.ea_version, hello.account_login};
      active = i + 1 == conns->size();
      break;
    }
  }
  if (!active) co_return;
  publish_event(server, bridge_status(true, EaHello{hello.ea_version, hello.account_login}));
  {
    auto last = co_await server.last_risk_limits->lock();
    last->reset();  // the next heartbeat sends the limits whatever they are
  }
  {
    auto rg = co_await server.risk_guard->lock();
    set_account(*rg, hello.account_login);
  }
  co_await replay_symbol_subscriptions(server);
}

asio::awaitable<void> on_heartbeat(const Mt5Server& server, uint64_t connection_id,
                                   inbound::AccountHeartbeat hb) {
  RiskStatus status;
  bool flatten_now = false;
  std::optional<RiskLimits> limits;
  {
    auto rg = co_await server.risk_guard->lock();
    // serverTime is whatever the terminal sends: no overflow on a wild one.
    rg->broker_offset_secs = saturating_sub(hb.server_time, server.options().clock->now_utc());
    auto update = on_account_update(*rg, hb.login, hb.server_time, hb.equity);
    status = std::move(update.status);
    flatten_now = update.flatten_now;
    limits = current_risk_limits(*rg);
  }
  spawn_risk_history_request(server, std::chrono::nanoseconds{0});
  if (limits) co_await push_risk_limits(server, *limits);
  if (flatten_now) co_await auto_flatten(server, connection_id, hb.login);
  publish_event(server, BridgeUiEvent{account_state_event(hb, std::move(status))});
}

asio::awaitable<void> on_positions(const Mt5Server& server, inbound::Positions msg) {
  bool closed = false;
  {
    auto rg = co_await server.risk_guard->lock();
    closed = update_positions(*rg, msg.items);
    if (closed) {
      rg->history_refresh_needed = true;
      rg->last_history_request_at.reset();
    }
  }
  if (closed) spawn_risk_history_request(server, std::chrono::seconds{1});
  publish_event(server, BridgeUiEvent{std::move(msg)});
}

// The handler proper; the connection task keeps `server` alive meanwhile.
asio::awaitable<void> handle_message(const Mt5Server& server, uint64_t connection_id, Mt5InboundMessage& message) {
  if (auto* m = std::get_if<inbound::Hello>(&message)) {
    co_await on_hello(server, connection_id, std::move(*m));
  } else if (auto* m = std::get_if<inbound::Tick>(&message)) {
    {
      // Ticks are the bulk of the traffic: take a free lock without a
      // suspension (try_lock never jumps the queue of waiters).
      auto rg = server.risk_guard->try_lock();
      if (!rg) rg.emplace(co_await server.risk_guard->lock());
      update_price(**rg, m->symbol, m->bid, m->ask);
    }
    publish_event(server, BridgeUiEvent{std::move(*m)});
  } else if (auto* m = std::get_if<inbound::AccountHeartbeat>(&message)) {
    co_await on_heartbeat(server, connection_id, std::move(*m));
  } else if (auto* m = std::get_if<inbound::Positions>(&message)) {
    co_await on_positions(server, std::move(*m));
  } else if (auto* m = std::get_if<inbound::PendingOrders>(&message)) {
    {
      auto rg = co_await server.risk_guard->lock();
      update_pending_orders(*rg, m->items);
    }
    publish_event(server, BridgeUiEvent{std::move(*m)});
  } else if (auto* m = std::get_if<inbound::SymbolInfo>(&message)) {
    {
      auto rg = co_await server.risk_guard->lock();
      insert_symbol_spec(*rg, m->symbol, SymbolSpec{m->tick_size, m->tick_value, m->trade_mode, m->session_open});
    }
    publish_event(server, BridgeUiEvent{std::move(*m)});
  } else if (auto* m = std::get_if<inbound::History>(&message)) {
    {
      auto rg = co_await server.risk_guard->lock();
      ingest_history(*rg, m->items);
    }
    publish_event(server, BridgeUiEvent{std::move(*m)});
  } else {
    // RATES, SYMBOLS, EXECUTION_ACK, ALERTS, ALERT_FIRED: passed on as they are.
    std::visit(
        [&](auto&& msg) {
          using M = std::decay_t<decltype(msg)>;
          if constexpr (std::is_constructible_v<BridgeUiEvent, M>) publish_event(server, BridgeUiEvent{std::move(msg)});
        },
        std::move(message));
  }
}

}  // namespace

asio::awaitable<void> handle_ea_message(Mt5Server server, uint64_t connection_id, Mt5InboundMessage message) {
  co_await handle_message(server, connection_id, message);
}

void spawn_risk_history_request(const Mt5Server& server, std::chrono::nanoseconds delay) {
  asio::co_spawn(server.executor(), request_risk_history(server, delay),
                 log::LogTaskFailure(kTarget, "risk history request"));
}

asio::awaitable<void> replay_symbol_subscriptions(Mt5Server server) {
  std::vector<std::string> symbols;
  {
    auto subs = co_await server.subscriptions->lock();
    symbols.assign(subs->begin(), subs->end());
  }
  for (auto& symbol : symbols) {
    const FrontendToBridgeCommand command{commands::SubscribeSymbol{std::move(symbol)}};
    auto sent = co_await send_command(server, command);
    if (!sent) {
      log::warn(kTarget, "failed to replay symbol subscription: {}", sent.error());
      co_return;
    }
  }
}

// ---- Connections --------------------------------------------------------------------

namespace {

using LimitedSocket = LineLimitedReader<tcp::socket>;
using SocketLines = LineReader<LimitedSocket>;

constexpr std::string_view kMadeRoom = "closed to make room for a newer connection";

// One accepted connection as its listener counts it. `state` is read and
// written only on the socket's strand, where the connection task runs.
struct Admitted {
  enum class State { Waiting, Registered, Closed };
  explicit Admitted(tcp::socket s) : socket(std::make_shared<tcp::socket>(std::move(s))) {}
  std::shared_ptr<tcp::socket> socket;
  State state = State::Waiting;  // Closed: its descriptor is given back
};

// The connections one listener holds open, and those of them still waiting
// for their HELLO, oldest first. The lock covers a few instructions only.
//
// Every connection holds a descriptor. Once the process has none left,
// SQLite cannot open its journal, so a lock reached meanwhile would not be
// stored, and no terminal could connect either. So the listener counts its
// own sockets against a budget that leaves a reserve of the open files
// limit for everything else; spare descriptors set aside and freed when
// EMFILE strikes would instead go to whoever asks first, which need not be
// the store. Past the budget, or past the cap on connections that have not
// said HELLO yet, the oldest waiting connection is closed: a terminal says
// HELLO at once, so a new one always gets in, and a flood only churns
// through its own connections.
class ConnectionSlots {
 public:
  ConnectionSlots(std::size_t max_waiting, std::size_t max_held) : max_waiting_(max_waiting), max_held_(max_held) {}

  void admit(std::shared_ptr<Admitted> a) {
    std::lock_guard lk(mu_);
    ++held_;
    waiting_.push_back(std::move(a));
  }
  bool over() {
    std::lock_guard lk(mu_);
    return held_ > max_held_ || waiting_.size() > max_waiting_;
  }
  std::shared_ptr<Admitted> take_oldest_waiting() {
    std::lock_guard lk(mu_);
    if (waiting_.empty()) return nullptr;
    auto a = std::move(waiting_.front());
    waiting_.pop_front();
    return a;
  }
  // It said HELLO: no longer one to close for room.
  void settle(const Admitted& a) {
    std::lock_guard lk(mu_);
    forget(a);
  }
  // Its descriptor is closed.
  void release(const Admitted& a) {
    std::lock_guard lk(mu_);
    --held_;
    forget(a);
  }

 private:
  void forget(const Admitted& a) {
    std::erase_if(waiting_, [&](const auto& w) { return w.get() == &a; });
  }

  std::mutex mu_;
  const std::size_t max_waiting_;
  const std::size_t max_held_;
  std::size_t held_ = 0;
  std::deque<std::shared_ptr<Admitted>> waiting_;
};

// On the connection's strand; once only, whoever comes first.
void close_admitted(ConnectionSlots& slots, Admitted& a) {
  if (a.state == Admitted::State::Closed) return;
  a.state = Admitted::State::Closed;
  boost::system::error_code ignored;
  a.socket->close(ignored);
  slots.release(a);
}

// Why a connection task ended: nothing (end of stream) or an error text.
using Ending = std::optional<std::string>;

struct HelloOutcome {
  std::optional<inbound::Hello> hello;  // registered when set
  Ending error;
};

asio::awaitable<HelloOutcome> read_first_lines(SocketLines& lines) {
  for (;;) {
    auto line = co_await lines.next_line();
    if (!line) co_return HelloOutcome{std::nullopt, line.error()};
    if (!*line) co_return HelloOutcome{};
    std::string_view text = trim_unicode_whitespace(**line);
    if (text.empty()) continue;
    auto msg = parse_inbound_line(text);
    if (msg) {
      if (auto* hello = std::get_if<inbound::Hello>(&*msg)) co_return HelloOutcome{std::move(*hello), std::nullopt};
    }
    co_return HelloOutcome{std::nullopt, std::string("the first line was not a ZeziziVE HELLO")};
  }
}

// The first non-blank line within the HELLO wait, which covers every skipped
// blank line.
asio::awaitable<HelloOutcome> read_hello_line(SocketLines& lines, std::chrono::steady_clock::duration wait) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  auto first = co_await (read_first_lines(lines) || timer.async_wait(tuple_awaitable()));
  if (first.index() == 1) co_return HelloOutcome{std::nullopt, std::string("no HELLO from the connection")};
  co_return std::move(std::get<0>(first));
}

asio::awaitable<void> drain_outgoing_lines(std::shared_ptr<tcp::socket> socket,
                                           std::shared_ptr<LineReceiver> queue) {
  for (;;) {
    auto line = co_await queue->recv();
    if (!line) break;
    auto [ec, n] = co_await asio::async_write(*socket, asio::buffer(*line), tuple_awaitable());
    (void)n;
    if (ec) break;  // no log: the reader finds out on its own
  }
  queue->close();  // later sends to this connection fail
  boost::system::error_code ignored;
  socket->shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<Ending> run_registered(const Mt5Server& server, uint64_t connection_id, SocketLines& lines) {
  for (;;) {
    auto line = co_await lines.next_line();
    if (!line) co_return Ending{line.error()};
    if (!*line) co_return Ending{};
    std::string_view text = trim_unicode_whitespace(**line);
    if (text.empty()) continue;
    auto msg = parse_inbound_line(text);
    if (!msg) {
      log::warn(kTarget, "ignoring malformed MT5 JSON line: {}", msg.error());
      continue;
    }
    co_await handle_message(server, connection_id, *msg);
  }
}

asio::awaitable<void> close_registered(const Mt5Server& server, uint64_t connection_id) {
  bool was_active = false;
  bool others_left = false;
  std::optional<EaHello> new_active_hello;
  {
    auto conns = co_await server.connections->lock();
    for (std::size_t i = 0; i < conns->size(); ++i) {
      if ((*conns)[i].connection_id != connection_id) continue;
      was_active = i + 1 == conns->size();
      conns->erase(conns->begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
    if (!conns->empty()) {
      others_left = true;
      new_active_hello = conns->back().hello;
    }
  }
  if (!was_active) {
    log::info(kTarget, "an older ZeziziVE connection closed; the active one is unaffected");
    co_return;
  }
  if (!others_left) {
    publish_event(server, bridge_status(false, std::nullopt));
    co_return;
  }
  log::info(kTarget, "active ZeziziVE disconnected; switching to another connected ZeziziVE");
  publish_event(server, bridge_status(true, new_active_hello));
  co_await replay_symbol_subscriptions(server);
}

asio::awaitable<Ending> serve_connection_steps(Mt5Server server, ConnectionSlots& slots, Admitted& admitted) {
  const std::shared_ptr<tcp::socket> socket = admitted.socket;
  auto limit = make_line_limit(kHelloLineLimit);
  LimitedSocket limited(*socket, limit);
  auto lines = std::make_unique<SocketLines>(limited, kLineReaderBuffer);

  auto first = co_await read_hello_line(*lines, server.options().hello_timeout);
  // Closed meanwhile to make room: whatever the read saw, the socket is gone.
  if (admitted.state == Admitted::State::Closed) co_return Ending{std::string(kMadeRoom)};
  if (!first.hello) co_return first.error;
  // No suspension since the read, so nothing can close it from here on.
  admitted.state = Admitted::State::Registered;
  slots.settle(admitted);

  // Registration, in this order.
  limit->store(kLineLimit);
  auto [tx, rx] = make_line_queue();
  auto queue = std::make_shared<LineReceiver>(std::move(rx));
  const uint64_t id = server.next_connection_id->fetch_add(1);
  {
    auto conns = co_await server.connections->lock();
    conns->push_back(BridgeConnection{std::nullopt, std::move(tx), id});
  }
  publish_event(server, bridge_status(true, std::nullopt));
  asio::co_spawn(socket->get_executor(), drain_outgoing_lines(socket, queue),
                 log::LogTaskFailure(kTarget, "ZeziziVE connection writer"));
  Mt5InboundMessage hello{std::move(*first.hello)};
  co_await handle_ea_message(server, id, std::move(hello));

  Ending ending = co_await run_registered(server, id, *lines);

  // Close: the reader goes first, then the writer, whose queued lines are
  // dropped; then the registry.
  lines.reset();
  queue->close();
  boost::system::error_code ignored;
  socket->cancel(ignored);
  socket->close(ignored);
  co_await close_registered(server, id);
  co_return ending;
}

asio::awaitable<void> serve_bridge_connection(Mt5Server server, std::shared_ptr<ConnectionSlots> slots,
                                              std::shared_ptr<Admitted> admitted) {
  // However the task ends, its descriptor is closed and given back.
  struct GiveBack {
    ConnectionSlots& slots;
    Admitted& admitted;
    ~GiveBack() { close_admitted(slots, admitted); }
  } give_back{*slots, *admitted};
  Ending ending = co_await serve_connection_steps(std::move(server), *slots, *admitted);
  if (ending) log::warn(kTarget, "ZeziziVE connection closed: {}", *ending);
}

// Closes the oldest connections still waiting for their HELLO while the
// listener holds too many. Each is closed on its own strand, where its task
// runs, and before the loop goes on, so the descriptors are free again at
// once.
asio::awaitable<void> make_room(std::shared_ptr<ConnectionSlots> slots) {
  while (slots->over()) {
    auto oldest = slots->take_oldest_waiting();
    if (!oldest) co_return;
    auto close_it = [](std::shared_ptr<ConnectionSlots> s, std::shared_ptr<Admitted> a) -> asio::awaitable<void> {
      if (a->state == Admitted::State::Waiting) close_admitted(*s, *a);
      co_return;
    };
    auto ex = oldest->socket->get_executor();
    co_await asio::co_spawn(ex, close_it(slots, std::move(oldest)), asio::use_awaitable);
  }
}

// Why the peer may not use the bridge, or nothing when its socket belongs to
// this process's own user (the terminal, under Wine too, runs as the trader).
template <class Socket>
std::optional<std::string> refusal(const Socket& socket) {
  boost::system::error_code ec;
  const auto local = socket.local_endpoint(ec);
  tcp::endpoint peer;
  if (!ec) peer = socket.remote_endpoint(ec);
  if (ec) return fmt::format("cannot tell who owns its socket: {}", ec.message());
  auto owner = tcp_peer_owner(local, peer);
  if (!owner) return fmt::format("cannot tell who owns its socket: {}", owner.error());
  const uid_t ours = ::geteuid();
  if (*owner != ours) return fmt::format("its socket belongs to user {}, not to user {}", *owner, ours);
  return std::nullopt;
}

// Accepting fails this way while descriptors or kernel memory run out; the
// waiting connection stays queued, so trying again at once only spins.
bool out_of_resources(const boost::system::error_code& ec) {
  namespace errc = boost::system::errc;
  return ec == errc::too_many_files_open || ec == errc::too_many_files_open_in_system ||
         ec == errc::no_buffer_space || ec == errc::not_enough_memory;
}

constexpr std::chrono::milliseconds kFirstAcceptPause{50};
constexpr std::chrono::milliseconds kLongestAcceptPause{1000};

asio::awaitable<void> accept_bridge_connections(Mt5Server server, tcp::acceptor acceptor) {
  rlimit open_files{};
  const uint64_t limit = ::getrlimit(RLIMIT_NOFILE, &open_files) == 0 ? open_files.rlim_cur : 1024;
  const std::size_t budget = connection_budget(limit);
  auto slots = std::make_shared<ConnectionSlots>(std::min(server.options().max_waiting_for_hello, budget), budget);
  // A run of resource failures is logged when it starts and, with its count,
  // when it ends; meanwhile the loop pauses, 50 ms doubling up to 1 s.
  uint64_t failures = 0;
  std::string failure_text;
  std::chrono::milliseconds pause{0};
  asio::steady_timer pause_timer(acceptor.get_executor());
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(server.executor()), tuple_awaitable());
    if (ec && out_of_resources(ec)) {
      if (failures++ == 0) log::error(kTarget, "MT5 TCP accept error: {}", ec.message());
      failure_text = ec.message();
      pause = pause.count() == 0 ? kFirstAcceptPause : std::min(pause * 2, kLongestAcceptPause);
      pause_timer.expires_after(pause);
      co_await pause_timer.async_wait(tuple_awaitable());
      if (!acceptor.is_open()) co_return;
      continue;
    }
    if (failures > 0) {
      log::error(kTarget, "MT5 TCP accept error: {} ({} times in a row)", failure_text, failures);
      failures = 0;
      pause = std::chrono::milliseconds{0};
    }
    if (ec) {
      log::error(kTarget, "MT5 TCP accept error: {}", ec.message());
      if (!acceptor.is_open()) co_return;
      continue;
    }
    boost::system::error_code peer_ec;
    const auto peer = socket.remote_endpoint(peer_ec);
    const std::string from = peer_ec ? std::string("unknown") : format_endpoint(peer);
    // Checked before anything is read: a HELLO and one heartbeat from
    // another local user would be enough to lock the trader's account.
    if (auto why = refusal(socket)) {
      log::warn(kTarget, "refused a connection from {}: {}", from, *why);
      boost::system::error_code ignored;
      socket.close(ignored);
      continue;
    }
    log::info(kTarget, "ZeziziVE connected from {}", from);
    // Commands and limits are small lines that must not wait for more data.
    boost::system::error_code nodelay_ec;
    socket.set_option(tcp::no_delay(true), nodelay_ec);
    auto admitted = std::make_shared<Admitted>(std::move(socket));
    slots->admit(admitted);
    co_await make_room(slots);
    auto ex = admitted->socket->get_executor();
    asio::co_spawn(ex, serve_bridge_connection(server, slots, std::move(admitted)),
                   log::LogTaskFailure(kTarget, "ZeziziVE connection"));
  }
}

std::optional<std::pair<std::string, std::string>> split_host_port(std::string_view addr) {
  const auto colon = addr.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string host(addr.substr(0, colon));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::make_pair(host, std::string(addr.substr(colon + 1)));
}

}  // namespace

std::size_t connection_budget(uint64_t open_files) {
  // A quarter of the limit, and never fewer than 32 descriptors, stays free
  // for the store's database and journal files, the log, the runtime and
  // the cloud's connections; a limit too low for that keeps half.
  const uint64_t reserve = std::min(std::max<uint64_t>(32, open_files / 4), open_files / 2);
  return static_cast<std::size_t>(std::min<uint64_t>(open_files - reserve, std::numeric_limits<std::size_t>::max()));
}

void raise_open_files_limit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
  lim.rlim_cur = lim.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &lim) != 0)
    log::warn(kTarget, "cannot raise the open files limit: {}", std::strerror(errno));
}

asio::awaitable<Result<tcp::endpoint>> start_listener(Mt5Server server, std::string addr) {
  // Every connection holds a descriptor; the default soft limit (often
  // 1,024) should not be what stops the server.
  raise_open_files_limit();
  auto parts = split_host_port(addr);
  if (!parts) co_return err("invalid socket address");
  tcp::resolver resolver(server.executor());
  auto [rec, results] = co_await resolver.async_resolve(parts->first, parts->second,
                                                         tcp::resolver::numeric_service, tuple_awaitable());
  if (rec) co_return err(rec.message());
  std::optional<std::string> last_error;
  for (const auto& entry : results) {
    tcp::acceptor acceptor(server.executor());
    boost::system::error_code ec;
    const auto ep = entry.endpoint();
    acceptor.open(ep.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(ep, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      last_error = ec.message();
      continue;
    }
    const auto bound = acceptor.local_endpoint(ec);
    log::info(kTarget, "MT5 TCP NDJSON listener bound on {}", addr);
    asio::co_spawn(server.executor(), accept_bridge_connections(server, std::move(acceptor)),
                   log::LogTaskFailure(kTarget, "MT5 TCP accept loop"));
    co_return bound;
  }
  co_return err(last_error.value_or("could not resolve to any address"));
}

}  // namespace mt5_bridge_core
