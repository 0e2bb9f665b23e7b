/*
 * Serves HTTP/1.1 on loopback from one background thread, with a coroutine for each connection.
 * serve reads a request, records it, picks a reply from State and writes it, and repeats while the
 * connection may stay open. State is shared between the server's thread and the test's threads:
 * its mutex guards the recorded requests, the routes and the callbacks, and the callbacks run with
 * the mutex released. The TLS context is set up before the thread starts. Shutdown has a fixed
 * order: stop the loop, join the thread, free the acceptor, then the io_context.
 */
#include "fake_cloud.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <stdexcept>

namespace mt5_bridge_core::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// Hands the error code back as the first element of the result instead of throwing, so a dropped
// connection is an ordinary return value in the coroutines below.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Folds ASCII letters only, whatever the locale; HTTP header names compare without regard to case.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto l = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (l(a[i]) != l(b[i])) return false;
  }
  return true;
}

struct Route {
  std::vector<FakeReply> replies;
  // Index of the reply to hand out next; it stops growing at replies.size().
  size_t next = 0;
};

}  // namespace

// ---- FakeReply -----------------------------------------------------------------

FakeReply FakeReply::json(unsigned status, std::string body) {
  FakeReply r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

FakeReply FakeReply::text(unsigned status, std::string content_type, std::string body) {
  FakeReply r;
  r.status = status;
  r.headers = {{"Content-Type", std::move(content_type)}};
  r.body = std::move(body);
  return r;
}

FakeReply FakeReply::event_stream(std::vector<FakePiece> pieces, bool end) {
  FakeReply r;
  r.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
  r.pieces = std::move(pieces);
  // An open-ended stream is a stalled one: write_reply leaves out the closing chunk and holds the
  // connection.
  r.stall = !end;
  return r;
}

FakeReply FakeReply::stalled_body(unsigned status, std::string prefix, std::size_t declared) {
  FakeReply r = json(status, std::move(prefix));
  // With a 4-byte prefix and 100 declared, the client goes on waiting for the other 96 bytes.
  r.content_length = declared;
  r.stall = true;
  return r;
}

// ---- RecordedRequest -------------------------------------------------------------

std::string RecordedRequest::path() const { return target.substr(0, target.find('?')); }

std::optional<std::string> RecordedRequest::query() const {
  // "/x?" has an empty query, while "/x" has none and gives nullopt.
  size_t q = target.find('?');
  if (q == std::string::npos) return std::nullopt;
  return target.substr(q + 1);
}

std::vector<std::string> RecordedRequest::header_values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) out.push_back(v);
  return out;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

// ---- Certificates ----------------------------------------------------------------

PemCertificate make_self_signed_certificate(std::string_view dns_name, std::string_view ip_address) {
  auto fail = [](const char* what) { throw std::runtime_error(fmt::format("self-signed certificate: {}", what)); };
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!key) fail("key generation");
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  if (!cert) fail("X509_new");
  // The field counts from zero, so 2 means X.509 v3, the version that allows the extensions added
  // below.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Valid from an hour ago until a day from now, so a slightly slow clock on the client still
  // accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  const std::string cn(dns_name);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  // Issuer equal to subject makes the certificate self-issued. The name is copied here, so the CN
  // must already be in it.
  X509_set_issuer_name(cert.get(), name);

  auto add_ext = [&](int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) fail("extension");
    // X509_add_ext stores a copy, so the extension made here still has to be freed.
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  };
  add_ext(NID_basic_constraints, "critical,CA:TRUE");
  std::string san = "DNS:" + cn;
  if (!ip_address.empty()) san += ",IP:" + std::string(ip_address);
  add_ext(NID_subject_alt_name, san);
  // The signature covers the names, dates and extensions, so it must come after all of them are
  // set.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) fail("signing");

  auto to_pem = [&](auto write) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!write(bio.get())) fail("PEM");
    char* data = nullptr;
    long len = BIO_get_mem_data(bio.get(), &data);
    // The bytes belong to the BIO and go with it on return, hence the copy into a string.
    return std::string(data, static_cast<size_t>(len));
  };
  PemCertificate out;
  out.cert_pem = to_pem([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()) == 1; });
  out.key_pem = to_pem(
      [&](BIO* b) { return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1; });
  return out;
}

// ---- Server ----------------------------------------------------------------------

struct FakeCloud::State {
  // Null means plain HTTP; session chooses the stream type by it.
  std::unique_ptr<ssl::context> tls;

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::vector<RecordedRequest> recorded;
  // Keyed by method and path without the query; both must match exactly, including case.
  std::map<std::pair<std::string, std::string>, Route> routes;
  std::function<FakeReply(const RecordedRequest&)> fallback;
  std::function<void(const RecordedRequest&)> observer;

  FakeReply pick(const RecordedRequest& req) {
    std::function<FakeReply(const RecordedRequest&)> fb;
    {
      std::lock_guard lock(mu);
      auto it = routes.find({req.method, req.path()});
      // A route with an empty reply list counts as no match and goes on to the fallback.
      if (it != routes.end() && !it->second.replies.empty()) {
        Route& r = it->second;
        // The index is clamped to the last reply: with two replies, successive requests get 0, 1,
        // 1 and so on. The reply is copied out before the lock is released, since route() may
        // replace the list from another thread.
        const FakeReply& reply = r.replies[std::min(r.next, r.replies.size() - 1)];
        if (r.next < r.replies.size()) ++r.next;
        return reply;
      }
      // Copied so that the handler runs unlocked; it may then call FakeCloud methods that take
      // this same non-recursive mutex.
      fb = fallback;
    }
    if (fb) return fb(req);
    return FakeReply::json(404, fmt::format(R"({{"error":"no route for {} {}"}})", req.method, req.path()));
  }

  void record(const RecordedRequest& req) {
    std::function<void(const RecordedRequest&)> obs;
    {
      std::lock_guard lock(mu);
      recorded.push_back(req);
      obs = observer;
    }
    // Waiters wake before the reply is chosen or sent, so wait_for_requests can return while the
    // client is still waiting for its answer.
    cv.notify_all();
    if (obs) obs(req);
  }
};

namespace {

std::string status_line_and_headers(const FakeReply& r, bool chunked) {
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", r.status, r.reason);
  for (const auto& [k, v] : r.headers) out += fmt::format("{}: {}\r\n", k, v);
  // The two framings exclude each other: with chunks, a declared content_length is not written.
  if (chunked) out += "Transfer-Encoding: chunked\r\n";
  else out += fmt::format("Content-Length: {}\r\n", r.content_length.value_or(r.body.size()));
  out += "\r\n";
  return out;
}

template <class Stream>
asio::awaitable<bool> write_all(Stream& s, std::string_view bytes) {
  // The view must outlive the write. Callers pass temporaries from fmt::format, which live until
  // their whole co_await expression ends.
  auto [ec, n] = co_await asio::async_write(s, asio::buffer(bytes.data(), bytes.size()), use_tuple);
  co_return !ec;
}

template <class Stream>
asio::awaitable<void> hold_open(Stream& s) {
  char sink[256];
  while (true) {
    // Reading is how the client's departure is noticed; whatever it sends meanwhile is thrown
    // away.
    auto [ec, n] = co_await s.async_read_some(asio::buffer(sink), use_tuple);
    if (ec) co_return;
  }
}

// Writes one reply; false when the connection must end after it.
template <class Stream>
asio::awaitable<bool> write_reply(Stream& s, const FakeReply& r) {
  auto ex = co_await asio::this_coro::executor;
  if (r.head_delay.count() > 0) {
    // Waits on a timer rather than sleeping, so other connections on the same thread carry on.
    asio::steady_timer t(ex, r.head_delay);
    co_await t.async_wait(use_tuple);
  }
  // Of the other fields, only head_delay still applies to a raw reply, and the connection ends
  // after it.
  if (r.raw) {
    co_await write_all(s, *r.raw);
    co_return false;
  }
  const bool chunked = !r.pieces.empty();
  if (!co_await write_all(s, status_line_and_headers(r, chunked))) co_return false;
  if (chunked) {
    for (const auto& p : r.pieces) {
      // The delay is waited even when the piece has no bytes, so an empty piece works as a pause.
      if (p.delay.count() > 0) {
        asio::steady_timer t(ex, p.delay);
        co_await t.async_wait(use_tuple);
      }
      if (p.bytes.empty()) continue;  // an empty chunk would end the body
      // Each chunk is its size in hexadecimal, then the data: "hello world", 11 bytes, goes out as
      // "b", CRLF, the text, CRLF.
      if (!co_await write_all(s, fmt::format("{:x}\r\n{}\r\n", p.bytes.size(), p.bytes))) co_return false;
    }
    if (!r.stall && !co_await write_all(s, "0\r\n\r\n")) co_return false;
  } else if (!co_await write_all(s, r.body)) {
    co_return false;
  }
  if (r.stall) {
    co_await hold_open(s);
    co_return false;
  }
  // A body cut short of its declared length ends with the connection.
  co_return !r.content_length || *r.content_length == r.body.size();
}

template <class Stream>
asio::awaitable<void> serve(std::shared_ptr<FakeCloud::State> state, Stream& s) {
  // Kept across requests, because one read may already hold the start of the next request; the
  // parser is new for each message.
  beast::flat_buffer buffer;
  while (true) {
    http::request_parser<http::string_body> parser;
    // Beast's default limit is far smaller. A body above 64 MiB fails the read, which ends the
    // connection with nothing recorded.
    parser.body_limit(64 * 1024 * 1024);
    auto [ec, n] = co_await http::async_read(s, buffer, parser, use_tuple);
    if (ec) co_return;
    auto& msg = parser.get();
    RecordedRequest req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    for (const auto& f : msg) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    req.body = msg.body();
    // Recording comes before picking, so an observer that calls route() or fallback() can still
    // affect the answer to this very request.
    state->record(req);
    FakeReply reply = state->pick(req);
    const bool keep = co_await write_reply(s, reply);
    if (!keep || !msg.keep_alive()) co_return;
  }
}

asio::awaitable<void> session(std::shared_ptr<FakeCloud::State> state, tcp::socket socket) {
  if (state->tls) {
    // The stream lives in this coroutine's frame, which outlasts the serve call that holds a
    // reference to it.
    beast::ssl_stream<tcp::socket> s(std::move(socket), *state->tls);
    auto [ec] = co_await s.async_handshake(ssl::stream_base::server, use_tuple);
    if (ec) co_return;  // e.g. the client refused the certificate
    co_await serve(state, s);
  } else {
    co_await serve(state, socket);
  }
}

asio::awaitable<void> accept_loop(std::shared_ptr<FakeCloud::State> state, tcp::acceptor& acceptor) {
  auto ex = co_await asio::this_coro::executor;
  while (true) {
    auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
    // Closing the acceptor ends the loop; other accept errors are skipped and the server goes on
    // listening.
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (ec) continue;
    asio::co_spawn(ex, session(state, std::move(socket)), asio::detached);
  }
}

}  // namespace

FakeCloud::FakeCloud(FakeCloudOptions options) : state_(std::make_shared<State>()), tls_(options.tls.has_value()) {
  if (options.tls) {
    state_->tls = std::make_unique<ssl::context>(ssl::context::tls_server);
    state_->tls->use_certificate_chain(asio::buffer(options.tls->cert_pem));
    state_->tls->use_private_key(asio::buffer(options.tls->key_pem), ssl::context::pem);
  }
  io_ = std::make_unique<asio::io_context>();
  acceptor_ = std::make_unique<tcp::acceptor>(*io_);
  // Opening, binding and listening throw on failure, for example when the port is taken, and do so
  // before the thread exists.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), options.port);
  acceptor_->open(ep.protocol());
  acceptor_->set_option(asio::socket_base::reuse_address(true));
  acceptor_->bind(ep);
  acceptor_->listen();
  // Port 0 lets the system choose, so the real number is read back from the socket.
  port_ = acceptor_->local_endpoint().port();
  asio::co_spawn(*io_, accept_loop(state_, *acceptor_), asio::detached);
  // Started last, once everything the thread uses is in place. The pending accept keeps run() from
  // returning.
  thread_ = std::thread([io = io_.get()] { io->run(); });
}

FakeCloud::~FakeCloud() {
  // Posted so that the acceptor is closed on the thread that uses it, not while an accept is being
  // handled there.
  asio::post(*io_, [this] {
    boost::system::error_code ignored;
    acceptor_->close(ignored);
    io_->stop();
  });
  thread_.join();
  // Sessions still open (stalled bodies, streams) go with the io_context;
  // the acceptor must go before it.
  acceptor_.reset();
  // Destroys the coroutines still suspended, and with them their sockets and their references to
  // State.
  io_.reset();
}

std::string FakeCloud::base_url() const { return fmt::format("{}://127.0.0.1:{}", tls_ ? "https" : "http", port_); }

void FakeCloud::route(std::string method, std::string path, std::vector<FakeReply> replies) {
  std::lock_guard lock(state_->mu);
  // Replaces any earlier script for this method and path and starts again from its first reply.
  state_->routes[{std::move(method), std::move(path)}] = Route{std::move(replies), 0};
}

void FakeCloud::route(std::string method, std::string path, FakeReply reply) {
  route(std::move(method), std::move(path), std::vector<FakeReply>{std::move(reply)});
}

void FakeCloud::fallback(std::function<FakeReply(const RecordedRequest&)> handler) {
  std::lock_guard lock(state_->mu);
  state_->fallback = std::move(handler);
}

void FakeCloud::on_request(std::function<void(const RecordedRequest&)> observer) {
  std::lock_guard lock(state_->mu);
  state_->observer = std::move(observer);
}

std::vector<RecordedRequest> FakeCloud::requests() const {
  std::lock_guard lock(state_->mu);
  return state_->recorded;
}

std::size_t FakeCloud::request_count() const {
  std::lock_guard lock(state_->mu);
  return state_->recorded.size();
}

bool FakeCloud::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  // Counts what is recorded since the last clear_requests; returns true at once if that is enough
  // already, false if the time runs out first.
  return state_->cv.wait_for(lock, timeout, [&] { return state_->recorded.size() >= count; });
}

void FakeCloud::clear_requests() {
  std::lock_guard lock(state_->mu);
  // Routes keep their position: a script that has reached its second reply does not start over.
  state_->recorded.clear();
}

}  // namespace mt5_bridge_core::testing
