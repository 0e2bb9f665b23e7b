/*
 * Carries a sign-in from the session token to a running sync, and holds the helpers that send JSON
 * to the cloud service. request_bridge_token trades a session token for a bridge token and builds
 * a CloudConfig. finish_sign_in either reports that the email must be verified or passes that
 * config to after_sign_in, which stores it, resets the shared status and starts the first
 * downloads. Transport failures are turned into text by cloud_format_value before they reach a
 * caller.
 */
#include "mt5_bridge_core/cloud/cloud_session.hpp"

#include <fmt/format.h>

#include "mt5_bridge_core/base/log.hpp"
#include "mt5_bridge_core/cloud/cloud_api.hpp"
#include "mt5_bridge_core/cloud/cloud_records.hpp"
#include "mt5_bridge_core/cloud/news_calendar.hpp"
#include "mt5_bridge_core/cloud/rules_pull.hpp"

namespace mt5_bridge_core {

namespace asio = boost::asio;

namespace {

// What the HTTP client says of a header value it refuses to send.
constexpr std::string_view kUnsendableToken = "invalid value for header Authorization";

// The explicit length 3 matters: without it the view would stop at the NUL and that byte would go
// unchecked.
bool fits_in_header(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

// The kind decides the shape: signedIn nests the whole status object under "status", while
// verifyEmail carries only the address.
void write_json(json::Writer& w, const CloudAuthOutcome& o) {
  w.begin_object();
  if (o.kind == CloudAuthOutcome::Kind::SignedIn) {
    w.field("kind", "signedIn").key("status");
    write_json(w, o.status);
  } else {
    w.field("kind", "verifyEmail").field("email", o.email);
  }
  w.end_object();
}

std::string to_json(const CloudAuthOutcome& outcome) {
  json::Writer w;
  write_json(w, outcome);
  return w.take();
}

// Sends no Authorization header. A reply of any HTTP status counts as success here, so the caller
// must still check it, for example with expect_cloud_success.
asio::awaitable<Result<CloudResponse>> post_public_json(CloudHttpClient client, std::string address, std::string path,
                                                        json::Value body) {
  CloudRequest req = client.request(HttpMethod::Post, address + path);
  req.json_body(body);
  auto reply = co_await req.send();
  if (!reply) co_return err(cloud_format_value(std::move(reply).take_error()));
  co_return std::move(*reply);
}

asio::awaitable<Status> expect_cloud_success(CloudResponse reply) {
  const unsigned status = reply.status();
  // Only 200 to 299 pass, and then the body stays unread. A 302 or a 404 has its body read to
  // build the message.
  if (status >= 200 && status <= 299) co_return ok_status();
  auto body = co_await reply.read_body();
  co_return err(cloud_api_error(status, cloud_refusal_message(status, body)));
}

asio::awaitable<Result<CloudConfig>> request_bridge_token(CloudHttpClient client, std::string address,
                                                          std::string email, std::string session_token) {
  CloudRequest req = client.request(HttpMethod::Post, address + std::string(kBridgeTokenPath));
  req.header("Authorization", "Bearer " + session_token);
  auto reply = co_await req.send();
  if (!reply) co_return err(cloud_format_value(std::move(reply).take_error()));
  auto token = co_await read_cloud_json_reply(std::move(*reply), decode_bridge_token_response);
  if (!token) co_return std::move(token).take_error();
  // Every later request would carry this token in a header, where the client
  // refuses it; refusing it here keeps it out of the credential store.
  if (!fits_in_header(token->bridge_token)) co_return err(cloud_format_value(err(std::string(kUnsendableToken))));
  // The address can be moved only now, because the request above was built from a copy of it.
  co_return CloudConfig{std::move(address), normalize_email(email), std::move(token->bridge_token)};
}

asio::awaitable<Result<json::Value>> send_authorized_json(CloudHttpClient client, CloudConfig config,
                                                          HttpMethod method, std::string path, QueryPairs query,
                                                          std::optional<json::Value> body) {
  CloudRequest req = authorized_request(client, method, config, path);
  // An empty query and an absent body leave the request untouched.
  if (!query.empty()) req.query(query);
  if (body) req.json_body(*body);
  auto reply = co_await req.send();
  if (!reply) co_return err(cloud_format_value(std::move(reply).take_error()));
  // A 204 has no body, so parsing it as JSON would fail; null stands for "done, nothing returned".
  if (reply->status() == 204) co_return json::Value::null();
  co_return co_await read_cloud_json_value(std::move(*reply));
}

asio::awaitable<Result<CloudAuthOutcome>> finish_sign_in(CloudSync sync, SignInStep step) {
  // Nothing is stored on this path. Any other alternative must be a CloudConfig, since std::get
  // below throws otherwise.
  if (auto* verify = std::get_if<VerifyEmailStep>(&step)) co_return CloudAuthOutcome::verify_email(verify->email);
  auto status = co_await after_sign_in(std::move(sync), std::get<CloudConfig>(std::move(step)));
  if (!status) co_return std::move(status).take_error();
  co_return CloudAuthOutcome::signed_in(std::move(*status));
}

// Only a failed save fails the sign-in. Once the credentials are stored, trouble with the calendar
// is logged and the sign-in stands.
asio::awaitable<Result<CloudStatus>> after_sign_in(CloudSync sync, CloudConfig config) {
  if (auto saved = sync.store->save_cloud_config(config); !saved) {
    co_return err(fmt::format("Failed to save cloud credentials: {}", saved.error()));
  }
  {
    // The block ends the lock before the downloads, and cloud_status_snapshot takes the same lock
    // at the end. The count restarts at 0 because the save also cleared the synced deal marks.
    auto status = co_await sync.status->lock();
    *status = CloudStatus{true, config.email, config.api_url, std::nullopt, 0, std::nullopt};
  }
  log::info(log::kCloudSync, "cloud sync signed in as {}", config.email);

  co_await pull_cloud_rules(sync);
  if (auto refreshed = co_await refresh_calendar(sync); !refreshed) {
    log::warn(log::kCloudSync, "calendar fetch after sign-in failed: {}", refreshed.error());
  }
  // No delay is asked for, but the task is posted, so the snapshot does not wait for the history
  // request.
  spawn_cloud_task(sync, kSyncHistoryLookbackSecs, 0, 0);
  co_return co_await cloud_status_snapshot(sync);
}

}  // namespace mt5_bridge_core
