#pragma once
// How every exchange with the cloud service is formed and how its reply
// becomes a value or one of three messages for the user:
//   "Cannot reach cloud API: {}"        no reply arrived
//   "Cloud API error ({}): {}"          a refusal (status outside 200..299)
//   "Unexpected cloud API response: {}" a 2xx reply that does not read
// plus the small text operations the cloud features share. Nothing here
// retries, logs or keeps state.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mt5_bridge_core/cloud/cloud_config.hpp"
#include "mt5_bridge_core/cloud/cloud_http.hpp"
#include "mt5_bridge_core/base/json.hpp"
#include "mt5_bridge_core/base/result.hpp"
#include "mt5_bridge_core/base/text.hpp"

namespace mt5_bridge_core {

// ---- Deployment values (build settings) ----------------------------------------

// The service's public web host (also matched with "www." in front).
std::string_view cloud_public_web_host();
// The host the Expert Advisor's relay link uses for that service.
std::string_view cloud_ea_relay_host();
// The address named in the plain-address message, after "https://".
std::string_view cloud_example_address();

// ---- Clients -------------------------------------------------------------------

inline constexpr std::chrono::seconds kCloudApiTotalTimeout{20};
inline constexpr std::chrono::seconds kCloudStreamConnectTimeout{10};
inline constexpr std::chrono::seconds kCloudStreamReadTimeout{70};

struct CloudHttpClients {
  CloudHttpClient api_client;     // every request except the event stream
  CloudHttpClient stream_client;  // the server-sent event stream
};

// The settings are fixed, so a failure is a defect: the process stops.
CloudHttpClients build_cloud_http_clients();
CloudHttpSettings cloud_api_client_settings();
CloudHttpSettings cloud_stream_client_settings();

// ---- Requests and replies ------------------------------------------------------

// The configuration's address followed directly by `path` (nothing inserted,
// nothing escaped), with "Authorization: Bridge {token}".
CloudRequest authorized_request(const CloudHttpClient& client, HttpMethod method, const CloudConfig& config,
                                std::string_view path);

// "Cannot reach cloud API: {}" with the client's description of the failure.
std::string cloud_format_value(const Error& send_failure);
std::string cloud_unexpected_response(std::string_view detail);
std::string cloud_api_error(unsigned status, std::string_view message);

// The body of a refusal: an object whose "error" is a string.
struct ErrorResponse {
  std::string error;
};
Result<ErrorResponse> decode_error_response(const json::Value& v);

// Reads a refusal's body (already read) into the "Cloud API error" message:
// its "error" text, else the status's reason phrase, else "error".
std::string cloud_refusal_message(unsigned status, const Result<std::string>& body);

namespace detail {
struct CloudJsonBody {
  std::string text;
  json::Value value;
};
// Status 2xx: the body parsed as JSON. Otherwise the refusal message.
boost::asio::awaitable<Result<CloudJsonBody>> read_cloud_json_body(CloudResponse& reply);
}  // namespace detail

// The reply as a value of the expected type: `decode` turns the JSON into
// it (`Result<T>(const json::Value&)`); its failure text, with the position
// after the value, ends "Unexpected cloud API response: {}".
template <class Decode>
auto read_cloud_json_reply(CloudResponse reply, Decode decode)
    -> boost::asio::awaitable<std::invoke_result_t<Decode, const json::Value&>> {
  auto body = co_await detail::read_cloud_json_body(reply);
  if (!body) co_return std::move(body).take_error();
  auto value = decode(body->value);
  if (!value) co_return err(cloud_unexpected_response(json::with_position_after_value(value.error(), body->text)));
  co_return value;
}

// The reply as a free JSON value.
boost::asio::awaitable<Result<json::Value>> read_cloud_json_value(CloudResponse reply);

// ---- Text operations -----------------------------------------------------------

// The cleaned service address exactly as typed (trimmed, trailing "/" gone),
// or one of the address messages.
Result<std::string> validate_api_url(std::string_view typed);
// The host the Expert Advisor's relay link uses for a service address.
std::optional<std::string> ea_relay_host_from_api_url(std::string_view api_url);
// Trimmed, ASCII letters lower-cased.
std::string normalize_email(std::string_view text);
// 36 bytes, 8-4-4-4-12 hexadecimal digits with "-" between.
bool is_uuid_text(std::string_view text);
// `path` with "?account={login}" when a login is given.
std::string path_with_account(std::string_view path, std::optional<int64_t> account_login);

}  // namespace mt5_bridge_core
