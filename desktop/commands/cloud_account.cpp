// The cloud account: its status, sign-in, sign-up, e-mail verification and
// the three password commands. All but cloud_status and
// cloud_change_password are account requests to the address the user typed,
// without a session. A sign-in ends with the session token exchanged for the
// bridge token and handed to cloud sync, which stores it; the session token
// itself is never kept.
#include <fmt/format.h>

#include <array>
#include <span>

#include "commands/cloud_frame.hpp"
#include "mt5_bridge_core/cloud/cloud_records.hpp"

namespace vantorix_desktop {

namespace {

namespace asio = boost::asio;
namespace core = mt5_bridge_core;
using namespace cloud;

// Compared with the code in a 403 login reply; this one value turns a refusal into a request to
// verify the e-mail.
constexpr std::string_view kEmailNotVerified = "email_not_verified";
// The members of the verification and reset bodies, in order; the first is
// the e-mail.
constexpr std::array<std::string_view, 2> kVerifyKeys{"email", "code"};
// Each key serves twice, as the name of the command's argument and as the name of the body's
// member, so changing one changes both the page's call and the request.
constexpr std::array<std::string_view, 3> kResetKeys{"email", "code", "password"};

// cloud_status and the session_sign_in commands answer with the bare status. Login and
// registration answer with an outcome instead, since they can also end in "verify the e-mail
// first".
CommandResult status_reply(const core::CloudStatus& status) { return Reply::json_text(core::to_json(status)); }
CommandResult outcome_reply(const core::CloudAuthOutcome& outcome) { return Reply::json_text(core::to_json(outcome)); }

// A session token exchanged for the bridge token and the sign-in completed.
asio::awaitable<Result<core::CloudStatus>> complete_sign_in(CloudSync sync, std::string address, std::string email,
                                                            std::string session_token) {
  // Two steps in order: the exchange must yield a config before after_sign_in runs, so a failed
  // exchange returns its error and leaves cloud sync's sign-in step unstarted.
  auto config = co_await core::request_bridge_token(sync.api_client, std::move(address), std::move(email),
                                                    std::move(session_token));
  if (!config) co_return std::move(config).take_error();
  co_return co_await core::after_sign_in(std::move(sync), std::move(*config));
}

// An account request whose 2xx reply carries a session token, completed into
// a sign-in: the verification and the password reset.
asio::awaitable<CommandResult> session_sign_in(CommandRequest request, std::string_view path,
                                               std::span<const std::string_view> keys) {
  // `path` and `keys` are views that stay in use across suspensions, so callers must pass storage
  // that outlives the coroutine; here they are string literals and namespace-level constexpr
  // arrays.
  auto args = request.args();
  MT5_CO_TRY_ASSIGN(std::string api_url, args.text("apiUrl"));
  std::vector<std::string> values;
  // Arguments are read in the order of `keys`, so values[i] always belongs to keys[i], and a bad
  // argument ends the command before anything is sent.
  for (auto key : keys) {
    MT5_CO_TRY_ASSIGN(std::string v, args.text(key));
    values.push_back(std::move(v));
  }
  MT5_CO_TRY_ASSIGN(CloudSync sync, cloud_sync_of(request));
  // The typed address is checked before it is used; from here on only the validated form goes into
  // requests.
  MT5_CO_TRY_ASSIGN(std::string address, core::validate_api_url(api_url));
  json::Value body = json::Value::object();
  size_t i = 0;
  // With kVerifyKeys the body becomes email = values[0], code = values[1]; with kResetKeys,
  // password = values[2] follows.
  for (auto key : keys) body.members.emplace_back(std::string(key), json::Value::from_string(values[i++]));
  auto reply = co_await send_account_request(sync, address, std::string(path), std::move(body));
  if (!reply) co_return std::move(reply).take_error();
  auto session = co_await core::read_cloud_json_reply(std::move(*reply), core::decode_session_response);
  if (!session) co_return std::move(session).take_error();
  // values.front() is the e-mail only because every key list starts with "email"; a list in
  // another order would sign in under the wrong value.
  auto status = co_await complete_sign_in(sync, address, values.front(), std::move(session->token));
  if (!status) co_return std::move(status).take_error();
  co_return status_reply(*status);
}

// An account request answered null on any 2xx status, body unread.
asio::awaitable<CommandResult> plain_account_request(CommandRequest request, std::string_view path) {
  // Here too `path` must outlive the coroutine. The e-mail is sent as typed, without normalizing
  // it first.
  auto args = request.args();
  MT5_CO_TRY_ASSIGN(std::string api_url, args.text("apiUrl"));
  MT5_CO_TRY_ASSIGN(std::string email, args.text("email"));
  MT5_CO_TRY_ASSIGN(CloudSync sync, cloud_sync_of(request));
  MT5_CO_TRY_ASSIGN(std::string address, core::validate_api_url(api_url));
  json::Value body = text_object({{"email", email}});
  auto reply = co_await send_account_request(sync, address, std::string(path), std::move(body));
  if (!reply) co_return std::move(reply).take_error();
  co_return co_await read_reply(std::move(*reply), ReplyKind::None);
}

asio::awaitable<CommandResult> cloud_status(CommandRequest request) {
  MT5_CO_TRY_ASSIGN(CloudSync sync, cloud_sync_of(request));
  co_return status_reply(co_await core::cloud_status_snapshot(sync));
}

// Three outcomes are possible: signed in, e-mail still to be verified, or an error. The second is
// a successful reply to the page, not an error, so the page can go on to ask for the code.
asio::awaitable<CommandResult> cloud_login(CommandRequest request) {
  auto args = request.args();
  MT5_CO_TRY_ASSIGN(std::string api_url, args.text("apiUrl"));
  MT5_CO_TRY_ASSIGN(std::string email, args.text("email"));
  MT5_CO_TRY_ASSIGN(std::string password, args.text("password"));
  MT5_CO_TRY_ASSIGN(CloudSync sync, cloud_sync_of(request));
  MT5_CO_TRY_ASSIGN(std::string address, core::validate_api_url(api_url));

  json::Value body = text_object({{"email", email}, {"password", password}});
  auto reply = co_await send_account_request(sync, address, "/api/v1/auth/login", std::move(body));
  if (!reply) co_return std::move(reply).take_error();
  // Handled before read_cloud_json_reply, which takes the reply over and would leave no refusal
  // body to inspect here. Any other status goes on to that call.
  if (reply->status() == 403) {
    auto body = co_await reply->read_body();
    // A body that cannot be read and one that does not decode both end as an unexpected response,
    // so neither is mistaken for a request to verify.
    if (!body) co_return core::err(core::cloud_unexpected_response(body.error()));
    auto refusal = core::decode_json_text(*body, core::decode_auth_error_response);
    if (!refusal) co_return core::err(core::cloud_unexpected_response(refusal.error()));
    // The code is optional: a 403 without one, or with a different one, falls through to the plain
    // API error below with the reply's own message.
    if (refusal->code && *refusal->code == kEmailNotVerified) {
      // The address named by the reply is preferred; without one, the typed address is used in its
      // normalized form.
      co_return outcome_reply(
          core::CloudAuthOutcome::verify_email(refusal->email ? *refusal->email : core::normalize_email(email)));
    }
    co_return core::err(core::cloud_api_error(403, refusal->error));
  }
  auto session = co_await core::read_cloud_json_reply(std::move(*reply), core::decode_session_response);
  if (!session) co_return std::move(session).take_error();
  auto status = co_await complete_sign_in(sync, address, email, std::move(session->token));
  if (!status) co_return std::move(status).take_error();
  co_return outcome_reply(core::CloudAuthOutcome::signed_in(std::move(*status)));
}

// Registration either signs in at once or asks for verification, depending on what the reply
// holds, and so shares login's outcome type.
asio::awaitable<CommandResult> cloud_register(CommandRequest request) {
  auto args = request.args();
  MT5_CO_TRY_ASSIGN(std::string api_url, args.text("apiUrl"));
  MT5_CO_TRY_ASSIGN(std::string email, args.text("email"));
  MT5_CO_TRY_ASSIGN(std::string password, args.text("password"));
  MT5_CO_TRY_ASSIGN(json::Value profile, args.json("profile"));
  MT5_CO_TRY_ASSIGN(CloudSync sync, cloud_sync_of(request));
  MT5_CO_TRY_ASSIGN(std::string address, core::validate_api_url(api_url));

  json::Value body = text_object({{"email", email}, {"password", password}});
  // The profile is passed on as the JSON value the page gave, added after the two text members.
  body.members.emplace_back("profile", std::move(profile));
  auto reply = co_await send_account_request(sync, address, "/api/v1/auth/register", std::move(body));
  if (!reply) co_return std::move(reply).take_error();
  auto registered = co_await core::read_cloud_json_reply(std::move(*reply), core::decode_register_response);
  if (!registered) co_return std::move(registered).take_error();
  // The token is tested first, so a reply with both a token and verification_required set signs
  // the user in.
  if (registered->token) {
    auto status = co_await complete_sign_in(sync, address, email, std::move(*registered->token));
    if (!status) co_return std::move(status).take_error();
    co_return outcome_reply(core::CloudAuthOutcome::signed_in(std::move(*status)));
  }
  if (registered->verification_required) {
    co_return outcome_reply(
        core::CloudAuthOutcome::verify_email(registered->email ? *registered->email : core::normalize_email(email)));
  }
  // Neither a token nor a call for verification leaves nothing to continue with, so the reply
  // counts as unexpected.
  co_return core::err(core::cloud_unexpected_response("no session"));
}

asio::awaitable<CommandResult> cloud_verify_email(CommandRequest request) {
  co_return co_await session_sign_in(std::move(request), "/api/v1/auth/verify-email", kVerifyKeys);
}

asio::awaitable<CommandResult> cloud_resend_verification(CommandRequest request) {
  co_return co_await plain_account_request(std::move(request), "/api/v1/auth/verify-email/resend");
}

asio::awaitable<CommandResult> cloud_forgot_password(CommandRequest request) {
  co_return co_await plain_account_request(std::move(request), "/api/v1/auth/password/forgot");
}

asio::awaitable<CommandResult> cloud_reset_password(CommandRequest request) {
  co_return co_await session_sign_in(std::move(request), "/api/v1/auth/password/reset", kResetKeys);
}

// Unlike the other password commands it takes no apiUrl or e-mail: the request is made with the
// config held by cloud sync, and without one the command ends before sending.
asio::awaitable<CommandResult> cloud_change_password(CommandRequest request) {
  auto args = request.args();
  MT5_CO_TRY_ASSIGN(std::string current, args.text("currentPassword"));
  MT5_CO_TRY_ASSIGN(std::string next, args.text("newPassword"));
  MT5_CO_TRY_ASSIGN(CloudSync sync, cloud_sync_of(request));
  MT5_CO_TRY_ASSIGN(CloudConfig config, core::require_cloud_for_drawing_templates(sync));
  json::Value body = text_object({{"currentPassword", current}, {"newPassword", next}});
  co_return co_await send_signed_in(sync, std::move(config), HttpMethod::Post, "/api/v1/auth/password",
                                    ReplyKind::None, {}, std::move(body));
}

// Maps the names the page invokes to their coroutines. Every entry leaves the second slot null and
// fills the third, as each of these commands is asynchronous.
const CommandGroup kCloudAccountCommands{{
    {"cloud_status", nullptr, &cloud_status},
    {"cloud_login", nullptr, &cloud_login},
    {"cloud_register", nullptr, &cloud_register},
    {"cloud_verify_email", nullptr, &cloud_verify_email},
    {"cloud_resend_verification", nullptr, &cloud_resend_verification},
    {"cloud_forgot_password", nullptr, &cloud_forgot_password},
    {"cloud_reset_password", nullptr, &cloud_reset_password},
    {"cloud_change_password", nullptr, &cloud_change_password},
}};

}  // namespace

}  // namespace vantorix_desktop
