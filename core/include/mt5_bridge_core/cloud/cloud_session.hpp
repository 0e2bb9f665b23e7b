#pragma once
// Signing in to the cloud service and the requests the account commands are
// built from. A sign-in has two stages: a public account request yields a
// session token, which is exchanged ("Authorization: Bearer") for the
// long-lived bridge token that authorises everything else ("Bridge").
// finish_sign_in / after_sign_in then store the credentials, mark the service
// signed in and start one rules pull, one calendar refresh and one 90-day
// history upload.
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "mt5_bridge_core/base/json.hpp"
#include "mt5_bridge_core/base/result.hpp"
#include "mt5_bridge_core/cloud/cloud_config.hpp"
#include "mt5_bridge_core/cloud/cloud_http.hpp"
#include "mt5_bridge_core/cloud/cloud_sync.hpp"

namespace mt5_bridge_core {

inline constexpr std::string_view kBridgeTokenPath = "/api/v1/auth/bridge-token";

// The reply of the sign-in and registration commands, tagged by "kind".
struct CloudAuthOutcome {
  enum class Kind { SignedIn, VerifyEmail };
  Kind kind = Kind::SignedIn;
  CloudStatus status;  // SignedIn
  std::string email;   // VerifyEmail: the address still to be verified

  static CloudAuthOutcome signed_in(CloudStatus s) { return {Kind::SignedIn, std::move(s), {}}; }
  static CloudAuthOutcome verify_email(std::string e) { return {Kind::VerifyEmail, {}, std::move(e)}; }
  bool operator==(const CloudAuthOutcome&) const = default;
};
// {"kind":"signedIn","status":{...}} or {"kind":"verifyEmail","email":"..."}
void write_json(json::Writer& w, const CloudAuthOutcome& outcome);
std::string to_json(const CloudAuthOutcome& outcome);

// The input of finish_sign_in: credentials ready to store, or the address
// that must be verified before the service issues a session.
struct VerifyEmailStep {
  std::string email;
};
using SignInStep = std::variant<CloudConfig, VerifyEmailStep>;

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// POST address+path with a JSON body and no Authorization; the reply is
// returned unread whatever its status.
boost::asio::awaitable<Result<CloudResponse>> post_public_json(CloudHttpClient client, std::string address,
                                                               std::string path, json::Value body);

// 2xx: success (body unread). Otherwise "Cloud API error ({}): {}".
boost::asio::awaitable<Status> expect_cloud_success(CloudResponse reply);

// Exchanges the session token for the bridge token. The result carries the
// address unchanged and the e-mail normalized. A bridge token that could not
// travel in a header (CR, LF or NUL) is refused with the send-failure text.
boost::asio::awaitable<Result<CloudConfig>> request_bridge_token(CloudHttpClient client, std::string address,
                                                                 std::string email, std::string session_token);

// A signed-in request: the query form-encoded when given, the body as JSON
// when given; 204 gives null without reading the body.
boost::asio::awaitable<Result<json::Value>> send_authorized_json(CloudHttpClient client, CloudConfig config,
                                                                 HttpMethod method, std::string path,
                                                                 QueryPairs query, std::optional<json::Value> body);

boost::asio::awaitable<Result<CloudAuthOutcome>> finish_sign_in(CloudSync sync, SignInStep step);

// Stores the configuration ("Failed to save cloud credentials: {}" when that
// fails, nothing else done), marks the service signed in, then pulls the
// rules, refreshes the calendar and starts the 90-day history request, each
// best effort. Returns the status afterwards.
boost::asio::awaitable<Result<CloudStatus>> after_sign_in(CloudSync sync, CloudConfig config);

}  // namespace mt5_bridge_core
