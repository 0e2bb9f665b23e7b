/*
 * Holds what the cloud callers share: building the HTTP clients, authorizing requests, turning
 * replies into JSON or a readable error, and checking or rewriting user text such as URLs and
 * e-mail addresses. A call normally starts with authorized_request and hands its reply to
 * read_cloud_json_value, which reports transport, status and parse failures through one Result.
 * The helpers keep no mutable state between calls.
 */
#include "mt5_bridge_core/cloud/cloud_api.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "mt5_bridge_core/cloud/cloud_url.hpp"
#include "mt5_bridge_core/base/log.hpp"
#include "mt5_bridge_core/base/text.hpp"

#ifndef VANTORIX_CLOUD_PUBLIC_HOST
// Used only when the build does not define the macro; the two below work the same way.
#define VANTORIX_CLOUD_PUBLIC_HOST "vantorix.example"
#endif
#ifndef VANTORIX_CLOUD_EA_RELAY_HOST
#define VANTORIX_CLOUD_EA_RELAY_HOST "relay.vantorix.example"
#endif
#ifndef VANTORIX_CLOUD_EXAMPLE_ADDRESS
#define VANTORIX_CLOUD_EXAMPLE_ADDRESS "vantorix.example"
#endif

namespace mt5_bridge_core {

namespace asio = boost::asio;

std::string_view cloud_public_web_host() { return VANTORIX_CLOUD_PUBLIC_HOST; }
std::string_view cloud_ea_relay_host() { return VANTORIX_CLOUD_EA_RELAY_HOST; }
std::string_view cloud_example_address() { return VANTORIX_CLOUD_EXAMPLE_ADDRESS; }

// ---- Clients -------------------------------------------------------------------

CloudHttpSettings cloud_api_client_settings() {
  CloudHttpSettings s;
  s.total_timeout = kCloudApiTotalTimeout;
  return s;
}

// Sets a connect and a read limit but no total one here, since a stream's response is read for as
// long as it stays open.
CloudHttpSettings cloud_stream_client_settings() {
  CloudHttpSettings s;
  s.connect_timeout = kCloudStreamConnectTimeout;
  s.read_timeout = kCloudStreamReadTimeout;
  return s;
}

CloudHttpClients build_cloud_http_clients() {
  auto api = CloudHttpClient::create(cloud_api_client_settings());
  // The stream client is not attempted once the API client has failed. The empty error only fills
  // the Result, and the message below then comes from the API client.
  auto stream = api ? CloudHttpClient::create(cloud_stream_client_settings()) : Result<CloudHttpClient>(err(""));
  if (!api || !stream) {
    const std::string why = !api ? api.error() : stream.error();
    log::error(log::kCloudSync, "cloud HTTP client configuration is static and cannot fail to build: {}", why);
    fmt::print(stderr, "fatal: cloud HTTP client configuration is static and cannot fail to build: {}\n", why);
    std::abort();
  }
  return CloudHttpClients{std::move(*api), std::move(*stream)};
}

// ---- Requests and replies ------------------------------------------------------

CloudRequest authorized_request(const CloudHttpClient& client, HttpMethod method, const CloudConfig& config,
                                std::string_view path) {
  // The path is appended to the base URL as it is, which is why validate_api_url strips trailing
  // slashes.
  CloudRequest req = client.request(method, config.api_url + std::string(path));
  req.header("Authorization", "Bridge " + config.token);
  return req;
}

std::string cloud_format_value(const Error& send_failure) {
  return fmt::format("Cannot reach cloud API: {}", send_failure.message);
}

std::string cloud_unexpected_response(std::string_view detail) {
  return fmt::format("Unexpected cloud API response: {}", detail);
}

std::string cloud_api_error(unsigned status, std::string_view message) {
  return fmt::format("Cloud API error ({}): {}", status, message);
}

Result<ErrorResponse> decode_error_response(const json::Value& v) {
  if (!v.is_object()) return err(json::invalid_type(v, "struct ErrorResponse"));
  static const json::StructSpec<ErrorResponse> spec{
      "struct ErrorResponse", {json::required<&ErrorResponse::error, json::as_string>("error")}};
  return json::decode_record(v, spec);
}

// Tries the sources from most to least specific: the "error" text of a JSON body, the standard
// phrase for the status, then the word "error". A 404 with an HTML page thus reads "Not Found". A
// body that could not be read is accepted and simply skips the first source.
std::string cloud_refusal_message(unsigned status, const Result<std::string>& body) {
  if (body) {
    if (auto v = json::parse(*body)) {
      if (auto e = decode_error_response(*v)) return std::move(e->error);
    }
  }
  if (auto phrase = http_reason_phrase(status)) return std::string(*phrase);
  return "error";
}

namespace detail {

// Takes the reply by reference, so the caller must keep it alive across the await;
// read_cloud_json_value does so by owning it in its own frame.
asio::awaitable<Result<CloudJsonBody>> read_cloud_json_body(CloudResponse& reply) {
  const unsigned status = reply.status();
  auto body = co_await reply.read_body();
  // The status is tested before the body's own failure, so a refusal whose body could not be read
  // is still reported with its status code.
  if (status < 200 || status > 299) co_return err(cloud_api_error(status, cloud_refusal_message(status, body)));
  if (!body) co_return err(cloud_unexpected_response(body.error()));
  auto value = json::parse(*body);
  if (!value) co_return err(cloud_unexpected_response(value.error()));
  co_return CloudJsonBody{std::move(*body), std::move(*value)};
}

}  // namespace detail

asio::awaitable<Result<json::Value>> read_cloud_json_value(CloudResponse reply) {
  auto body = co_await detail::read_cloud_json_body(reply);
  if (!body) co_return std::move(body).take_error();
  co_return std::move(body->value);
}

// ---- Text operations -----------------------------------------------------------


Result<std::string> validate_api_url(std::string_view typed) {
  // Whitespace goes first, then the trailing slashes, so that slashes followed by blanks are
  // removed too.
  std::string_view text = trim_unicode_whitespace(typed);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  auto parsed = parse_web_url(text);
  if (!parsed) return err("API URL is not a valid URL");
  const WebUrl& url = *parsed;
  // The host kind is checked along with the text, so a domain name that merely begins with "127."
  // does not count as this computer.
  const bool local = (url.host_kind == UrlHostKind::Domain && url.host == "localhost") ||
                     (url.host_kind == UrlHostKind::Ipv4 && url.host.rfind("127.", 0) == 0) ||
                     (url.host_kind == UrlHostKind::Ipv6 && url.host == "::1");
  if (url.scheme == "http") {
    if (!local) return err("API URL must use https:// (http:// only for this computer)");
  } else if (url.scheme != "https") {
    return err("API URL must start with https://");
  }
  if (url.host_kind == UrlHostKind::None || !url.username.empty() || !url.password.empty() || url.query ||
      url.fragment) {
    return err(fmt::format("API URL must be a plain server address, like https://{}", cloud_example_address()));
  }
  // Returns the trimmed input rather than a form rebuilt from the parsed URL, so the spelling the
  // user typed is kept.
  return std::string(text);
}

std::optional<std::string> ea_relay_host_from_api_url(std::string_view api_url) {
  std::string_view s = api_url;
  if (size_t p = s.find("://"); p != std::string_view::npos) s.remove_prefix(p + 3);
  s = s.substr(0, s.find_first_of("/?#"));
  std::string_view host;
  if (!s.empty() && s.front() == '[') {
    // An IPv6 host contains colons itself, so it ends at the bracket. For "[::1]:8443" the ']' is
    // at index 4, and 3 characters from index 1 give "::1".
    host = s.substr(1, s.find(']') == std::string_view::npos ? std::string_view::npos : s.find(']') - 1);
  } else {
    host = s.substr(0, s.find(':'));
  }
  if (host.empty()) return std::nullopt;
  const std::string_view web = cloud_public_web_host();
  if (host == web || (host.size() == web.size() + 4 && host.substr(0, 4) == "www." && host.substr(4) == web))
    return std::string(cloud_ea_relay_host());
  return std::string(host);
}

// Lowercases ASCII letters only, independent of the locale; the bytes of other characters pass
// through unchanged.
std::string normalize_email(std::string_view text) {
  std::string out(trim_unicode_whitespace(text));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Checks the shape only: 36 characters, dashes at 8, 13, 18 and 23, hex digits of either case
// elsewhere. Version and variant digits are not examined.
bool is_uuid_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

// The path must not already carry a query, because the account is joined with '?'. For example
// "/x" and 42 give "/x?account=42".
std::string path_with_account(std::string_view path, std::optional<int64_t> account_login) {
  if (!account_login) return std::string(path);
  return fmt::format("{}?account={}", path, *account_login);
}

}  // namespace mt5_bridge_core
