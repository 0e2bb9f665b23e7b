#pragma once
// A scripted stand-in for the cloud service, for tests: an HTTP/1.1 server on
// 127.0.0.1 (a free port unless one is asked for), running on a thread of its
// own. It records every request (method, path with query, headers, body) and
// answers from a script: status, headers and body, a delay before the head,
// a body written in timed pieces (an event stream), or a body that stalls.
// With a certificate it speaks TLS instead.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace mt5_bridge_core::testing {

using FakeHeaders = std::vector<std::pair<std::string, std::string>>;

struct FakePiece {
  std::chrono::milliseconds delay{0};  // waited before this piece is written
  std::string bytes;
};

struct FakeReply {
  unsigned status = 200;
  // The status line's phrase; deliberately not the registered one, so that
  // tests see whose phrase reaches the user.
  std::string reason = "Scripted";
  FakeHeaders headers;
  std::string body;
  std::chrono::milliseconds head_delay{0};
  // Declared instead of the body's real length (a stalled or cut body).
  std::optional<std::size_t> content_length;
  // When not empty, the body goes out chunked in these pieces (`body` unused).
  std::vector<FakePiece> pieces;
  // After everything is written, keep the connection open without ending the
  // body, until the client leaves or the server stops.
  bool stall = false;
  // When set, written as the whole reply instead of the above.
  std::optional<std::string> raw;

  static FakeReply json(unsigned status, std::string body);
  static FakeReply text(unsigned status, std::string content_type, std::string body);
  // "text/event-stream" in pieces; open-ended unless `end` is set.
  static FakeReply event_stream(std::vector<FakePiece> pieces, bool end = false);
  // Declares `declared` bytes, sends `prefix`, then stalls.
  static FakeReply stalled_body(unsigned status, std::string prefix, std::size_t declared);
};

struct RecordedRequest {
  std::string method;
  std::string target;  // path with query
  FakeHeaders headers;  // in arrival order, duplicates kept
  std::string body;

  std::string path() const;                  // target without the query
  std::optional<std::string> query() const;  // after "?", when there is one
  std::vector<std::string> header_values(std::string_view name) const;
  std::optional<std::string> header(std::string_view name) const;
};

struct PemCertificate {
  std::string cert_pem;
  std::string key_pem;
};

// A self-signed certificate (EC P-256, SHA-256) naming `dns_name` and, when
// given, an IP address in its subject alternative names.
PemCertificate make_self_signed_certificate(std::string_view dns_name, std::string_view ip_address = {});

struct FakeCloudOptions {
  uint16_t port = 0;                    // 0: a free port
  std::optional<PemCertificate> tls;    // serve https with this certificate
};

class FakeCloud {
 public:
  explicit FakeCloud(FakeCloudOptions options = {});
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:{port}" (https with TLS).
  std::string base_url() const;

  // Replies for this method and path (the query is not matched), used in
  // order; the last one repeats.
  void route(std::string method, std::string path, std::vector<FakeReply> replies);
  void route(std::string method, std::string path, FakeReply reply);
  // Answers requests no route matches (default: 404 with an "error" body).
  void fallback(std::function<FakeReply(const RecordedRequest&)> handler);
  // Called (on the server's thread) for every request as it is recorded.
  void on_request(std::function<void(const RecordedRequest&)> observer);

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
  void clear_requests();

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<boost::asio::io_context> io_;
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
  std::thread thread_;
  uint16_t port_ = 0;
  bool tls_ = false;
};

}  // namespace mt5_bridge_core::testing
