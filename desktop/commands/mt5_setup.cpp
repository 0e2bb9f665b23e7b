// The terminal set-up as the front end drives it: the list of installations,
// connecting one (with the Expert Advisor's cloud settings when signed in),
// and hints from its log. The terminal work runs on the blocking pool.
#include "commands/mt5_setup.hpp"

#include "commands/command_support.hpp"
#include "commands/dispatcher.hpp"
#include "mt5_bridge_core/base/log.hpp"
#include "mt5_bridge_core/cloud/cloud_api.hpp"
#include "mt5_bridge_core/cloud/cloud_store.hpp"
#include "setup/mt5_setup.hpp"

namespace vantorix_desktop {

namespace asio = boost::asio;
namespace core = mt5_bridge_core;
namespace json = mt5_bridge_core::json;
namespace log = mt5_bridge_core::log;
using core::err;

// Splits at the first space, so the token may contain spaces but the e-mail may not. For the
// account "u", a stored "u tok 1" gives "tok 1"; "u " has no token, "v tok" belongs to another
// account, and "tok" has no space, so these three give nothing.
std::optional<std::string> reusable_ea_token(std::string_view stored, std::string_view email) {
  const auto space = stored.find(' ');
  if (space == std::string_view::npos || stored.substr(0, space) != email || space + 1 == stored.size())
    return std::nullopt;
  return std::string(stored.substr(space + 1));
}

namespace {

// Passed to read_cloud_json_reply to turn the service's reply into the token; other fields of the
// object are ignored.
core::Result<std::string> created_token(const json::Value& v) {
  if (!v.is_object()) return err("invalid type: expected struct Created");
  const json::Value* token = v.find("token");
  if (!token) return err("missing field `token`");
  return json::as_string(*token);
}

}  // namespace

// There are three outcomes: an empty optional when signed out, an error, or filled settings. Both
// parameters are references used across suspensions, so the caller must keep their objects alive
// until the task ends; mt5_connect does so by holding the state in its frame.
asio::awaitable<core::Result<std::optional<EaCloudSettings>>> fetch_ea_cloud_settings(
    const core::CloudSync& cloud, core::CredentialStore& credentials) {
  auto config = core::signed_in_config(cloud);
  // Being signed out counts as success without a value, so mt5_connect logs no warning for it.
  if (!config) co_return std::optional<EaCloudSettings>();
  // Worked out before the token is looked up or requested, so an address without a host never
  // causes a token to be issued.
  auto host = core::ea_relay_host_from_api_url(config->api_url);
  if (!host) co_return err("The cloud address has no host name");

  const core::CredentialEntry entry = core::cloud_keyring_entry(kEaTokenEntryName);
  auto stored = credentials.read(entry);
  if (!stored) co_return std::move(stored).take_error();
  if (*stored) {
    // A token kept for another account is not reused: control goes on to the request, and the
    // write below replaces the entry. Only the last account's token is remembered, so going back
    // to an earlier account asks for a new one.
    if (auto token = reusable_ea_token(**stored, config->email))
      co_return std::optional<EaCloudSettings>(EaCloudSettings{*host, *token});
  }

  auto body = json::Value::object({{"label", json::Value::from_string(std::string(kEaTokenLabel))}});
  auto reply =
      co_await core::authorized_request(cloud.api_client, core::HttpMethod::Post, *config, kEaTokensPath)
          .json_body(body)
          .send();
  if (!reply) co_return err(core::cloud_format_value(std::move(reply).take_error()));
  auto token = co_await core::read_cloud_json_reply(std::move(*reply), &created_token);
  if (!token) co_return std::move(token).take_error();
  // The e-mail goes in front because reusable_ea_token compares it on the next connection. If the
  // write fails, the caller gets the error and not the token.
  auto written = credentials.write(entry, fmt::format("{} {}", config->email, *token));
  if (!written) co_return std::move(written).take_error();
  co_return std::optional<EaCloudSettings>(EaCloudSettings{*host, *token});
}

namespace {

asio::awaitable<CommandResult> mt5_installations(CommandRequest request) {
  // The plain list is wrapped in a Result because run_blocking reports an exception from the job
  // through the job's own return type.
  const auto job = [] { return core::Result<std::vector<Mt5Installation>>(find_mt5_installs()); };
  auto found = co_await run_blocking(request.app->runtime, job);
  if (!found) co_return std::move(found).take_error();
  co_return Reply::json_text(to_json(*found));
}

// Arguments are checked before anything else happens, so a malformed call neither contacts the
// service nor touches the terminal. The cloud settings are fetched next, and the terminal work
// starts last, once they are known or given up.
asio::awaitable<CommandResult> mt5_connect(CommandRequest request) {
  auto state = request.state();
  if (!state) co_return std::move(state).take_error();
  auto args = request.args();
  auto id = args.text("id");
  if (!id) co_return std::move(id).take_error();
  auto restart = args.flag("restart");
  if (!restart) co_return std::move(restart).take_error();

  // The cloud inputs are a bonus: without them the terminal is still set up.
  std::optional<EaCloudSettings> settings;
  auto fetched = co_await fetch_ea_cloud_settings((*state)->cloud, request.app->credentials);
  // A failed fetch leaves the settings empty, and start_bridge_ea is then called just as for a
  // signed-out user; only the log shows the difference.
  if (fetched) settings = std::move(*fetched);
  else log::warn(log::kDesktop, "no Vantorix Web token for ZeziziVE: {}", fetched.error());

  // Everything is captured by value, so the job on the pool's thread refers to nothing in this
  // coroutine's frame.
  const auto job = [id = *id, restart = *restart, settings] { return start_bridge_ea(id, restart, settings); };
  auto status = co_await run_blocking(request.app->runtime, job);
  if (!status) co_return std::move(status).take_error();
  co_return Reply::json_text(to_json(*status));
}

asio::awaitable<CommandResult> mt5_diagnose(CommandRequest request) {
  auto id = request.args().text("id");
  if (!id) co_return std::move(id).take_error();
  const auto job = [id = *id] { return core::Result<std::vector<std::string>>(diagnose_ea_logs(id)); };
  auto hints = co_await run_blocking(request.app->runtime, job);
  if (!hints) co_return std::move(hints).take_error();
  // The version carried by this program goes along with the hints from the log, so the page
  // receives both in one reply.
  co_return Reply::json_text(to_json(Mt5Diagnosis{std::move(*hints), embedded_ea_version()}));
}

const CommandGroup kMt5SetupCommands{{
    {"mt5_installations", nullptr, &mt5_installations},
    {"mt5_connect", nullptr, &mt5_connect},
    {"mt5_diagnose", nullptr, &mt5_diagnose},
}};

}  // namespace

}  // namespace vantorix_desktop
