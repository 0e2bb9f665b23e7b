/*
 * Sends one HTTP or HTTPS request over a fresh connection and hands back the reply as a stream of
 * body chunks or as one capped string. A CloudRequest gathers method, URL, query, headers and
 * body; send() copies them into a coroutine that checks them, builds the message, resolves,
 * connects, does the TLS handshake if needed, writes, and reads the reply's head. The open
 * connection, parser and leftover bytes then move into the CloudResponse, whose read_chunk()
 * carries on where the head ended. Requests share the client's settings and TLS context through a
 * shared pointer. Failures come back as error results with a readable text, and the time limits
 * fixed at the start also govern the later body reads.
 */
#include "mt5_bridge_core/cloud/cloud_http.hpp"

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "mt5_bridge_core/cloud/cloud_url.hpp"

namespace mt5_bridge_core {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;
using beast::error_code;

namespace {

// Makes asio hand errors back as the first tuple element instead of throwing, which is why the
// awaits below unpack an error code and test it.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

using Strand = asio::strand<asio::any_io_executor>;

// A stream's operations and the timer that cuts them off must never run on
// two worker threads at once: on expiry the timer closes the socket and only
// then marks the time-out, so a read completing in between on another thread
// would report a plain cancellation instead of the time-out. Every
// completion of one exchange goes through that exchange's strand.
auto on(const Strand& strand) { return asio::bind_executor(strand, use_tuple); }
// Size of the scratch area, and so the most bytes one read_chunk() call can return.
constexpr std::size_t kChunkBuffer = 16 * 1024;
// Applies to one reply head at a time; a longer head makes the header read fail instead of growing
// the buffer further.
constexpr std::uint32_t kHeaderLimit = 64 * 1024;

// Folds ASCII letters alone and ignores the locale, which is what header names need. The size test
// comes first because std::equal reads as many characters from b as a has.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto l = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return l(x) == l(y);
         });
}

// The characters HTTP allows in a header name. Space, colon and control characters are not among
// them, so a name that passes cannot end early or start another field.
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// application/x-www-form-urlencoded, byte by byte.
void append_form_encoded(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : s) {
    // Bytes from 0x80 up would be negative where char is signed, and the shift below would then
    // index outside kHex.
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      // Two upper-case hex digits per byte: '&' is 0x26, giving "%26", so "a b&c" becomes
      // "a+b%26c". A multi-byte UTF-8 character is escaped one byte at a time.
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
}

http::verb to_verb(HttpMethod m) {
  switch (m) {
    case HttpMethod::Get: return http::verb::get;
    case HttpMethod::Post: return http::verb::post;
    case HttpMethod::Put: return http::verb::put;
    case HttpMethod::Patch: return http::verb::patch;
    case HttpMethod::Delete: return http::verb::delete_;
  }
  return http::verb::get;
}

// Drops entries whose name differs merely in case before appending, so a name set this way occurs
// once, with the latest spelling and value, at the end of the list.
void set_field(HttpHeaders& headers, std::string_view name, std::string value) {
  std::erase_if(headers, [&](const auto& h) { return iequals(h.first, name); });
  headers.emplace_back(std::string(name), std::move(value));
}

bool has_field(const HttpHeaders& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); });
}

// The time limits of one exchange, fixed when it starts.
struct Limits {
  std::optional<SteadyClock::time_point> deadline;          // whole exchange
  std::optional<SteadyClock::time_point> connect_deadline;  // until the connection stands
  std::optional<std::chrono::milliseconds> read_timeout;    // each wait for data

  // An absent limit must lose to a present one. std::optional's own ordering puts empty first, so
  // a plain min would pick "no limit" whenever one side is unset.
  static std::optional<SteadyClock::time_point> earliest(std::optional<SteadyClock::time_point> a,
                                                        std::optional<SteadyClock::time_point> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
  }
  std::optional<SteadyClock::time_point> for_connect() const { return earliest(deadline, connect_deadline); }
  // Must be called right before the wait it is for, since it reads the clock. With a 30 s total
  // and a 10 s read limit, a wait begun at second 5 ends at 15, but one begun at second 25 ends at
  // 30.
  std::optional<SteadyClock::time_point> for_wait() const {
    std::optional<SteadyClock::time_point> t;
    if (read_timeout) t = SteadyClock::now() + *read_timeout;
    return earliest(deadline, t);
  }
};

// The stream keeps its last expiry from one operation to the next, so the "never" branch is needed
// to clear it when no limit applies.
void arm(beast::tcp_stream& s, std::optional<SteadyClock::time_point> t) {
  if (t) s.expires_at(*t);
  else s.expires_never();
}

bool timed_out(const error_code& ec) { return ec == beast::error::timeout; }

using ResponseParser = http::response_parser<http::buffer_body>;

// Lets the code after the connection is set up treat plain and TLS streams alike. The request,
// buffer and parser are passed by reference and must stay alive until the awaited call is done.
struct Transport {
  virtual ~Transport() = default;
  virtual beast::tcp_stream& tcp() = 0;
  virtual asio::awaitable<std::tuple<error_code, std::size_t>> write(http::request<http::string_body>& req) = 0;
  virtual asio::awaitable<std::tuple<error_code, std::size_t>> read_header(beast::flat_buffer& b, ResponseParser& p) = 0;
  virtual asio::awaitable<std::tuple<error_code, std::size_t>> read_some(beast::flat_buffer& b, ResponseParser& p) = 0;
};

template <class Stream>
struct TransportOf final : Transport {
  template <class... A>
  explicit TransportOf(Strand s, A&&... a) : strand(std::move(s)), stream(std::forward<A>(a)...) {}
  // Destroying the transport is what ends the connection, for instance when read_body() gives up
  // on an oversized reply. It closes the TCP socket without a TLS shutdown exchange, and an error
  // is dropped because a destructor has no one to report it to.
  ~TransportOf() override {
    error_code ignored;
    beast::get_lowest_layer(stream).socket().close(ignored);
  }
  beast::tcp_stream& tcp() override { return beast::get_lowest_layer(stream); }
  asio::awaitable<std::tuple<error_code, std::size_t>> write(http::request<http::string_body>& req) override {
    co_return co_await http::async_write(stream, req, on(strand));
  }
  asio::awaitable<std::tuple<error_code, std::size_t>> read_header(beast::flat_buffer& b, ResponseParser& p) override {
    co_return co_await http::async_read_header(stream, b, p, on(strand));
  }
  asio::awaitable<std::tuple<error_code, std::size_t>> read_some(beast::flat_buffer& b, ResponseParser& p) override {
    co_return co_await http::async_read_some(stream, b, p, on(strand));
  }
  Strand strand;
  Stream stream;
};

using PlainTransport = TransportOf<beast::tcp_stream>;
using TlsTransport = TransportOf<beast::ssl_stream<beast::tcp_stream>>;

using ResolveChannel = asio::experimental::concurrent_channel<void(error_code, tcp::resolver::results_type)>;

// Name resolution cannot be interrupted once the system resolver runs, so the
// exchange stops waiting for it at its limit and lets it finish on its own.
struct PendingResolve {
  // Room for one result lets the resolver's handler store its answer without a receiver waiting at
  // that moment, or at all.
  explicit PendingResolve(const asio::any_io_executor& ex) : resolver(ex), done(ex, 1) {}
  tcp::resolver resolver;
  ResolveChannel done;
};

// Call while the stream that owns ssl is still alive. The verify result names the actual cause,
// such as an expired certificate, where the handshake's error code would just report a general
// failure.
std::string describe_tls_failure(SSL* ssl, const error_code& ec) {
  long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) return fmt::format("certificate verify failed: {}", X509_verify_cert_error_string(verify));
  return ec.message();
}

}  // namespace

// Shared as a pointer to const by the client's requests and running exchanges. The members that
// the first https exchange fills in, or that a const method must hand to a stream, are therefore
// mutable.
struct CloudHttpClientImpl {
  CloudHttpSettings settings;
  mutable ssl::context tls{ssl::context::tls_client};
  // Reading the system's trust store takes tens of milliseconds. The client
  // is made at start, signed out or not, so the store is read at its first
  // https exchange instead, once, before any connection uses the context.
  mutable std::once_flag trust_read;
  mutable std::optional<std::string> trust_failure;

  Status with_system_trust() const {
    // Concurrent first exchanges wait here until one of them has loaded the store, so
    // trust_failure is written before it is read below. A failure is kept: later https exchanges
    // get the same error without another attempt.
    std::call_once(trust_read, [this] {
      error_code ec;
      tls.set_default_verify_paths(ec);
      if (ec) trust_failure = fmt::format("cannot set up TLS: {}", ec.message());
    });
    if (trust_failure) return err(*trust_failure);
    return ok_status();
  }
};

// What a reply needs after send_request() has returned. The limits and the body cap are copies, so
// reading the body does not go back to the client's settings.
struct CloudResponse::Impl {
  std::unique_ptr<Transport> transport;
  // May already hold the first body bytes after the head is read, so the same buffer must go to
  // the body reads.
  beast::flat_buffer buffer;
  // Held by pointer because a parser handles one message, and the header loop swaps in a new one
  // after an interim reply.
  std::unique_ptr<ResponseParser> parser = std::make_unique<ResponseParser>();
  Limits limits;
  std::size_t body_limit = kCloudBodyLimit;
  unsigned status = 0;
  HttpHeaders headers;
  // Set once nothing more may be read from the connection, after the end of the body, a read error
  // or an exceeded cap.
  bool done = false;
  // A read error that arrived together with body bytes, kept for the next read_chunk() call.
  std::optional<std::string> pending_error;
  std::array<char, kChunkBuffer> scratch{};
};

// ---- CloudResponse -------------------------------------------------------------

CloudResponse::CloudResponse(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// A moved-from response has a null impl_, so it may be destroyed or assigned to, but its accessors
// would dereference null.
CloudResponse::CloudResponse(CloudResponse&&) noexcept = default;
CloudResponse& CloudResponse::operator=(CloudResponse&&) noexcept = default;
CloudResponse::~CloudResponse() = default;

unsigned CloudResponse::status() const { return impl_->status; }
const HttpHeaders& CloudResponse::headers() const { return impl_->headers; }

// Returns a copy of the first match when a field was sent more than once; headers() shows them
// all.
std::optional<std::string> CloudResponse::header(std::string_view name) const {
  for (const auto& [k, v] : impl_->headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

// Yields the next piece of the body, an empty optional at its end, or an error. Pieces follow the
// arrival of data, not the server's chunk boundaries.
asio::awaitable<Result<std::optional<std::string>>> CloudResponse::read_chunk() {
  Impl& s = *impl_;
  // exchange clears the stored error, so it is reported once; done is already set by then, and a
  // further call yields the empty optional.
  if (s.pending_error) co_return err(*std::exchange(s.pending_error, std::nullopt));
  while (!s.done) {
    // Checked before reading: a reply without a body, such as a 204, is complete after its head,
    // and waiting for data would then stall until a limit or the close.
    if (s.parser->is_done()) {
      s.done = true;
      break;
    }
    auto& body = s.parser->get().body();
    // The parser moves this pointer and shrinks the size as it fills the area, so both are reset
    // before each read.
    body.data = s.scratch.data();
    body.size = s.scratch.size();
    // Armed anew for each read, so time the caller spent between chunks does not count against the
    // read limit, though it does against the total one.
    arm(s.transport->tcp(), s.limits.for_wait());
    auto [ec, n] = co_await s.transport->read_some(s.buffer, *s.parser);
    // The parser reports a full scratch area this way. It is not a failure: the rest of the body
    // comes with the next read.
    if (ec == http::error::need_buffer) ec = {};
    // The size field now holds the space left over: with 16000 of 16384 bytes unused, 384 were
    // received.
    const std::size_t got = s.scratch.size() - s.parser->get().body().size;
    std::optional<std::string> failure;
    if (ec) {
      s.done = true;
      if (timed_out(ec)) failure = "timed out reading the reply body";
      else if (ec == http::error::partial_message) failure = "connection closed before the reply body ended";
      else failure = fmt::format("error reading the reply body: {}", ec.message());
    }
    // Bytes that came in with an error are delivered first and the error waits for the next call.
    // With no bytes and no error, as after a read of mere framing, the loop goes round again.
    if (got > 0) {
      s.pending_error = std::move(failure);
      co_return std::optional<std::string>(std::string(s.scratch.data(), got));
    }
    if (failure) co_return err(std::move(*failure));
  }
  co_return std::optional<std::string>{};
}

asio::awaitable<Result<std::string>> CloudResponse::read_body() {
  Impl& s = *impl_;
  // Refuses a declared length over the cap before reading any of the body. A chunked reply
  // declares none, so the running total below has to catch it.
  if (auto len = s.parser->content_length(); len && *len > s.body_limit)
    co_return err(fmt::format("reply body of {} bytes exceeds the limit of {} bytes", *len, s.body_limit));
  std::string out;
  while (true) {
    auto chunk = co_await read_chunk();
    if (!chunk) co_return std::move(chunk).take_error();
    if (!*chunk) break;
    // A body of exactly the limit passes. With a limit of 20000, a first chunk of 16384 may be
    // followed by 3616 bytes, but not by 3617.
    if (out.size() + (*chunk)->size() > s.body_limit) {
      // Must be set before the transport goes: read_chunk() tests it first, and otherwise a later
      // call would use the null transport.
      s.done = true;
      s.transport.reset();
      co_return err(fmt::format("reply body exceeds the limit of {} bytes", s.body_limit));
    }
    out += **chunk;
  }
  co_return out;
}

// ---- CloudRequest --------------------------------------------------------------

CloudRequest::CloudRequest(CloudHttpClient client, HttpMethod method, std::string url)
    : client_(std::move(client.impl_)), method_(method), url_(std::move(url)) {}

CloudRequest& CloudRequest::header(std::string_view name, std::string value) {
  set_field(headers_, name, std::move(value));
  return *this;
}

// Adds to the earlier pairs rather than replacing them, so a repeated key is sent repeatedly, in
// the order given.
CloudRequest& CloudRequest::query(const std::vector<std::pair<std::string, std::string>>& pairs) {
  query_.insert(query_.end(), pairs.begin(), pairs.end());
  return *this;
}

CloudRequest& CloudRequest::json_body(const json::Value& value) {
  return body(json::to_string(value), "application/json");
}

// Replaces an earlier body and any Content-Type set before it. To send a different type, call
// header() after this.
CloudRequest& CloudRequest::body(std::string bytes, std::string content_type) {
  body_ = std::move(bytes);
  set_field(headers_, "Content-Type", std::move(content_type));
  return *this;
}

namespace {

// Everything one exchange reads, owned by its coroutine frame: the exchange
// starts only when awaited, by which time the request it came from may be
// gone or sent again.
struct OutgoingRequest {
  // Keeps the settings and the TLS context alive for the whole exchange, even if the client object
  // is gone.
  std::shared_ptr<const CloudHttpClientImpl> client;
  HttpMethod method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> query;
  HttpHeaders headers;
  std::optional<std::string> body;
};

asio::awaitable<Result<CloudResponse>> send_request(OutgoingRequest out) {
  const auto& client = out.client;
  const HttpHeaders& headers = out.headers;
  const CloudHttpSettings& st = client->settings;

  // The clock starts when the exchange is first awaited, not when send() was called.
  const auto start = SteadyClock::now();
  Limits limits;
  if (st.total_timeout) limits.deadline = start + *st.total_timeout;
  if (st.connect_timeout) limits.connect_deadline = start + *st.connect_timeout;
  limits.read_timeout = st.read_timeout;

  auto parsed = parse_web_url(out.url);
  if (!parsed) co_return err(fmt::format("invalid URL: {}", parsed.error()));
  WebUrl url = std::move(*parsed);
  const bool tls = url.scheme == "https";
  if (!tls && url.scheme != "http") co_return err(fmt::format("unsupported URL scheme \"{}\"", url.scheme));
  if (!url.username.empty() || !url.password.empty()) co_return err("credentials in the URL are not supported");
  // Pairs are appended to a query the URL already has: "a=1" plus the pair b, "x y" gives
  // "a=1&b=x+y". Without pairs the URL's own query is left as it is.
  if (!out.query.empty()) {
    std::string q = url.query.value_or("");
    for (const auto& [k, v] : out.query) {
      if (!q.empty()) q.push_back('&');
      append_form_encoded(q, k);
      q.push_back('=');
      append_form_encoded(q, v);
    }
    url.query = std::move(q);
  }
  // A header value may carry outside text (a token from the credential
  // store); a line break in it would let that text write its own header.
  for (const auto& [name, value] : headers) {
    // all_of is true for an empty range, so an empty name needs its own test.
    if (name.empty() || !std::all_of(name.begin(), name.end(), is_token_char))
      co_return err("invalid header name");
    // The explicit length of 3 keeps the NUL in the search set; built from the bare literal, the
    // view would stop before it.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      co_return err(fmt::format("invalid value for header {}", name));
  }

  // The request is built before any connection: the HTTP library throws on
  // a field too large for it, and that is a failure to send like any other.
  http::request<http::string_body> req;
  std::optional<std::string> unbuildable;
  try {
    req = http::request<http::string_body>{to_verb(out.method), url.request_target(), 11};
    // Host and User-Agent are set before the caller's headers, which therefore replace them if
    // they use the same name.
    req.set(http::field::host, url.authority());
    req.set(http::field::user_agent, st.user_agent);
    if (!has_field(headers, "Accept")) req.set(http::field::accept, "*/*");
    for (const auto& [name, value] : headers) req.set(name, value);
    // Set after the caller's headers so that it wins: the connection serves one exchange, and the
    // server is told to close it afterwards.
    req.set(http::field::connection, "close");
    if (out.body) req.body() = std::move(*out.body);
    // out.body still counts as present after the move above, since moving from the string does not
    // empty the optional. A POST without a body also comes here, and gets a Content-Length of 0.
    if (out.body || out.method == HttpMethod::Post || out.method == HttpMethod::Put || out.method == HttpMethod::Patch)
      req.prepare_payload();
  } catch (const std::exception& e) {
    unbuildable = fmt::format("cannot build the request: {}", e.what());
  }
  if (unbuildable) co_return err(std::move(*unbuildable));

  // Names the server in the error texts below; path and query are left out.
  const std::string where = fmt::format("{}://{}", url.scheme, url.authority());
  const std::string connect_host = url.host;  // IPv6 without brackets
  const std::string port = std::to_string(url.effective_port());
  auto ex = co_await asio::this_coro::executor;

  // Resolve.
  tcp::resolver::results_type endpoints;
  {
    // The handler's copy of this pointer keeps the resolver and the channel alive if the exchange
    // stops waiting and returns first.
    auto pending = std::make_shared<PendingResolve>(ex);
    pending->resolver.async_resolve(connect_host, port, [pending](error_code ec, tcp::resolver::results_type r) {
      pending->done.try_send(ec, std::move(r));
    });
    error_code ec;
    if (auto until = limits.for_connect()) {
      using namespace asio::experimental::awaitable_operators;
      asio::steady_timer timer(ex, *until);
      // Errors arrive as values here, so whichever side finishes first decides the race: index 0
      // is the resolver's answer, index 1 the timer.
      auto first = co_await (pending->done.async_receive(use_tuple) || timer.async_wait(use_tuple));
      if (first.index() == 1) {
        pending->resolver.cancel();
        co_return err(fmt::format("timed out resolving {}", url.host_for_authority()));
      }
      std::tie(ec, endpoints) = std::get<0>(std::move(first));
    } else {
      std::tie(ec, endpoints) = co_await pending->done.async_receive(use_tuple);
    }
    if (ec) co_return err(fmt::format("failed to resolve {}: {}", url.host_for_authority(), ec.message()));
  }

  // Connect, and for https shake hands with the server's identity checked.
  const Strand strand = asio::make_strand(ex);
  beast::tcp_stream tcp_stream(ex);
  arm(tcp_stream, limits.for_connect());
  {
    // The one expiry covers all the endpoints tried in turn, not each of them.
    auto [ec, ep] = co_await tcp_stream.async_connect(endpoints, on(strand));
    if (timed_out(ec)) co_return err(fmt::format("timed out connecting to {}", where));
    if (ec) co_return err(fmt::format("error connecting to {}: {}", where, ec.message()));
  }
  std::unique_ptr<Transport> transport;
  if (tls) {
    MT5_CO_TRY(client->with_system_trust());
    auto t = std::make_unique<TlsTransport>(strand, std::move(tcp_stream), client->tls);
    SSL* native = t->stream.native_handle();
    if (url.host_kind == UrlHostKind::Domain) {
      // Tells a server with several sites which certificate to present. It is skipped for IP
      // addresses, which this TLS extension does not allow.
      SSL_set_tlsext_host_name(native, url.host.c_str());
      // Rejects names such as "w*.example.com" in a certificate, while a whole-label
      // "*.example.com" still matches.
      SSL_set_hostflags(native, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      // Must precede the handshake, which does the comparison. Chain verification alone would
      // accept a valid certificate issued for some other host.
      if (SSL_set1_host(native, url.host.c_str()) != 1) co_return err("cannot set up TLS host name check");
    } else if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(native), url.host.c_str()) != 1) {
      co_return err("cannot set up TLS address check");
    }
    // The same fixed limit as for resolving and connecting: of 10 s, 2 s spent resolving and 3 s
    // connecting leave 5 s for the handshake.
    arm(t->tcp(), limits.for_connect());
    auto [ec] = co_await t->stream.async_handshake(ssl::stream_base::client, on(strand));
    if (timed_out(ec)) co_return err(fmt::format("timed out in the TLS handshake with {}", where));
    if (ec) co_return err(fmt::format("TLS handshake with {} failed: {}", where, describe_tls_failure(native, ec)));
    transport = std::move(t);
  } else {
    transport = std::make_unique<PlainTransport>(strand, std::move(tcp_stream));
  }

  // Send.
  {
    // Sending falls under the read limit, not the connect limit. The expiry is a single point in
    // time, so the whole request has to be written by then.
    arm(transport->tcp(), limits.for_wait());
    auto [ec, n] = co_await transport->write(req);
    if (timed_out(ec)) co_return err(fmt::format("timed out sending the request to {}", where));
    if (ec) co_return err(fmt::format("error sending the request to {}: {}", where, ec.message()));
  }

  // The reply's head.
  auto impl = std::make_unique<CloudResponse::Impl>();
  impl->limits = limits;
  impl->body_limit = st.body_limit;
  while (true) {
    // These settings belong to the parser, so they are applied again to the new one after an
    // interim reply.
    impl->parser->header_limit(kHeaderLimit);
    impl->parser->body_limit(boost::none);  // read_body() applies the cap; a stream has none
    arm(transport->tcp(), limits.for_wait());
    auto [ec, n] = co_await transport->read_header(impl->buffer, *impl->parser);
    if (timed_out(ec)) co_return err(fmt::format("timed out waiting for the reply from {}", where));
    // Covers a close before any byte of the reply. A close in the middle of the head ends up in
    // the general error below.
    if (ec == http::error::end_of_stream || ec == asio::error::eof)
      co_return err(fmt::format("connection to {} closed before a reply arrived", where));
    if (ec) co_return err(fmt::format("error reading the reply from {}: {}", where, ec.message()));
    // An interim reply (100 Continue, 103 Early Hints) is not the answer: the
    // final one follows on the same connection.
    const unsigned code = impl->parser->get().result_int();
    // 101 counts as final, since no further HTTP reply follows it. For a 103 followed by a 200,
    // the first pass replaces the parser and the second leaves the loop; the buffer is kept, as it
    // may already hold the start of the 200.
    if (code < 100 || code > 199 || code == 101) break;
    impl->parser = std::make_unique<ResponseParser>();
  }
  impl->transport = std::move(transport);
  const auto& msg = impl->parser->get();
  impl->status = msg.result_int();
  // Repeated fields, such as several Set-Cookie lines, stay separate entries in the order
  // received.
  for (const auto& f : msg) impl->headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  co_return CloudResponse(std::move(impl));
}

}  // namespace

asio::awaitable<Result<CloudResponse>> CloudRequest::send() {
  // Not a coroutine itself: the copy is taken now, while the request is
  // surely alive, so the request may be sent again or destroyed before the
  // exchange is awaited.
  return send_request(OutgoingRequest{client_, method_, url_, query_, headers_, body_});
}

// ---- CloudHttpClient -----------------------------------------------------------

Result<CloudHttpClient> CloudHttpClient::create(CloudHttpSettings settings) {
  // The TLS setup calls below throw on failure; the catch turns that into an error result, so a
  // client is never handed out half set up.
  try {
    auto impl = std::make_shared<CloudHttpClientImpl>();
    impl->settings = std::move(settings);
    ssl::context& ctx = impl->tls;
    // Leaves TLS 1.2 and newer.
    ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                    ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    ctx.set_verify_mode(ssl::verify_peer);
    // These certificates are added to the system's trust store, which is loaded later into the
    // same context; they do not replace it.
    if (!impl->settings.extra_trusted_ca_pem.empty())
      ctx.add_certificate_authority(asio::buffer(impl->settings.extra_trusted_ca_pem));
    return CloudHttpClient(std::move(impl));
  } catch (const std::exception& e) {
    return err(fmt::format("cannot set up TLS: {}", e.what()));
  }
}

const CloudHttpSettings& CloudHttpClient::settings() const { return impl_->settings; }

// The request takes a copy of the client, which shares the settings and TLS context, so it may
// outlive this object.
CloudRequest CloudHttpClient::request(HttpMethod method, std::string url) const {
  return CloudRequest(*this, method, std::move(url));
}

std::string_view http_method_name(HttpMethod m) {
  switch (m) {
    case HttpMethod::Get: return "GET";
    case HttpMethod::Post: return "POST";
    case HttpMethod::Put: return "PUT";
    case HttpMethod::Patch: return "PATCH";
    case HttpMethod::Delete: return "DELETE";
  }
  return "GET";
}

// Our own table: a library's table may name codes differently or give
// unregistered codes a phrase, and the phrase reaches the user.
std::optional<std::string_view> http_reason_phrase(unsigned status) {
  // Codes not listed, such as 306 or 418, give an empty optional, so the caller must be ready to
  // show a status without a phrase.
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return std::nullopt;
  }
}

}  // namespace mt5_bridge_core
