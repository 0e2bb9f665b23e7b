#pragma once
// HTTP/1.1 client of the cloud service, over TLS for https:// addresses.
//
// TLS always verifies the server's certificate against the system's trust
// store and its name against the host of the URL (sent as SNI for names);
// a failed check is a failure to send. The client never logs: no header,
// token or body leaves it except on the wire. A reply's body is read either
// whole (capped, so a hostile reply cannot exhaust memory) or a piece at a
// time as it arrives (the event stream). One connection per request;
// redirects are not followed and no proxy is used.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mt5_bridge_core/base/json.hpp"
#include "mt5_bridge_core/base/result.hpp"

namespace mt5_bridge_core {

inline constexpr std::string_view kCloudUserAgent = "Vantorix-Desktop/0.1.0";
inline constexpr std::size_t kCloudBodyLimit = std::size_t{32} * 1024 * 1024;

struct CloudHttpSettings {
  std::string user_agent{kCloudUserAgent};
  // The whole exchange: resolving, connecting, sending, the reply's head and
  // reading its whole body.
  std::optional<std::chrono::milliseconds> total_timeout;
  // Resolving, connecting and the TLS handshake.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Each wait for data once connected: sending, the reply's head, and every
  // piece of the body counted from the previous one.
  std::optional<std::chrono::milliseconds> read_timeout;
  // Largest body read_body() accepts.
  std::size_t body_limit = kCloudBodyLimit;
  // Extra trust anchors (PEM) beside the system store. Only tests set this.
  std::string extra_trusted_ca_pem;
};

enum class HttpMethod { Get, Post, Put, Patch, Delete };
std::string_view http_method_name(HttpMethod m);

// Header fields in the order they were set or received; duplicates of a
// received reply are kept.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

class CloudHttpClient;
struct CloudHttpClientImpl;

// A reply whose head has arrived; the body is still on the connection.
class CloudResponse {
 public:
  struct Impl;
  explicit CloudResponse(std::unique_ptr<Impl> impl);
  CloudResponse(CloudResponse&&) noexcept;
  CloudResponse& operator=(CloudResponse&&) noexcept;
  ~CloudResponse();

  unsigned status() const;
  const HttpHeaders& headers() const;
  // First field of that name (ASCII case ignored).
  std::optional<std::string> header(std::string_view name) const;

  // The rest of the body, up to the client's body limit. The error text
  // describes the failure (broken connection, time limit, size).
  boost::asio::awaitable<Result<std::string>> read_body();
  // The next piece of the body as soon as some bytes arrive; nothing once the
  // body has ended.
  boost::asio::awaitable<Result<std::optional<std::string>>> read_chunk();

 private:
  std::unique_ptr<Impl> impl_;
};

// A request bound to the client that will send it.
class CloudRequest {
 public:
  CloudRequest(CloudHttpClient client, HttpMethod method, std::string url);

  // Sets a header field, replacing any of the same name (ASCII case ignored).
  CloudRequest& header(std::string_view name, std::string value);
  // Appends form-encoded pairs to the URL's query, in the given order.
  CloudRequest& query(const std::vector<std::pair<std::string, std::string>>& pairs);
  // The value written by the JSON writer, with Content-Type "application/json".
  CloudRequest& json_body(const json::Value& value);
  CloudRequest& body(std::string bytes, std::string content_type);

  HttpMethod method() const { return method_; }
  const std::string& url() const { return url_; }
  const HttpHeaders& headers() const { return headers_; }
  const std::optional<std::string>& body() const { return body_; }

  // Sends the request and waits for the reply's head. The error text is the
  // client's description of why no reply arrived (see cloud_format_value).
  boost::asio::awaitable<Result<CloudResponse>> send();

 private:
  std::shared_ptr<const CloudHttpClientImpl> client_;
  HttpMethod method_;
  std::string url_;
  std::vector<std::pair<std::string, std::string>> query_;
  HttpHeaders headers_;
  std::optional<std::string> body_;
};

// A cheap shared handle; many tasks may send through one client at once.
class CloudHttpClient {
 public:
  // Fails when the TLS configuration cannot be set up.
  static Result<CloudHttpClient> create(CloudHttpSettings settings);

  const CloudHttpSettings& settings() const;
  CloudRequest request(HttpMethod method, std::string url) const;

 private:
  friend class CloudRequest;
  explicit CloudHttpClient(std::shared_ptr<const CloudHttpClientImpl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const CloudHttpClientImpl> impl_;
};

// The registered reason phrase of a status code (RFC 9110 and the IANA
// registry), or nothing for a code without one.
std::optional<std::string_view> http_reason_phrase(unsigned status);

}  // namespace mt5_bridge_core
