// The signed-in account at the cloud service: the profile, the marketing
// e-mail preference and the Telegram chat that receives fired alerts. Each
// is one signed-in request whose reply goes to the page unchanged.
#include <fmt/format.h>

#include <array>

#include "commands/cloud_frame.hpp"

namespace vantorix_desktop {

namespace {

namespace asio = boost::asio;
namespace core = mt5_bridge_core;
using namespace cloud;

// The views point at string literals, so a row owns nothing and can be copied freely.
struct TelegramAction {
  std::string_view action;
  HttpMethod method;
  std::string_view path;
};

// Status and unlink share one path and differ only in the method, so both columns matter when a
// row is added or changed.
constexpr std::array<TelegramAction, 4> kTelegramActions{{
    {"status", HttpMethod::Get, "/api/v1/telegram"},
    {"link", HttpMethod::Post, "/api/v1/telegram/link"},
    {"test", HttpMethod::Post, "/api/v1/telegram/test"},
    {"unlink", HttpMethod::Delete, "/api/v1/telegram"},
}};

asio::awaitable<CommandResult> cloud_profile(CommandRequest request) {
  MT5_CO_TRY_ASSIGN(CloudSync sync, cloud_sync_of(request));
  MT5_CO_TRY_ASSIGN(CloudConfig config, require_sign_in(sync, "Sign in to Vantorix Cloud to see your profile"));
  co_return co_await send_signed_in(sync, std::move(config), HttpMethod::Get, "/api/v1/profile", ReplyKind::Json);
}

asio::awaitable<CommandResult> cloud_set_marketing_opt_in(CommandRequest request) {
  // Read ahead of the sign-in check, so a missing or mistyped flag is reported even to a
  // signed-out user.
  MT5_CO_TRY_ASSIGN(bool opt_in, request.args().flag("optIn"));
  MT5_CO_TRY_ASSIGN(CloudSync sync, cloud_sync_of(request));
  MT5_CO_TRY_ASSIGN(CloudConfig config,
                      require_sign_in(sync, "Sign in to Vantorix Cloud to change email preferences"));
  json::Value body = json::Value::object({{"optIn", json::Value::from_bool(opt_in)}});
  co_return co_await send_signed_in(sync, std::move(config), HttpMethod::Put, "/api/v1/profile/marketing",
                                    ReplyKind::Json, {}, std::move(body));
}

asio::awaitable<CommandResult> cloud_telegram(CommandRequest request) {
  MT5_CO_TRY_ASSIGN(std::string action, request.args().text("action"));
  MT5_CO_TRY_ASSIGN(CloudSync sync, cloud_sync_of(request));
  // The sign-in comes first: signed out, any action gets the sign-in text.
  MT5_CO_TRY_ASSIGN(CloudConfig config, require_sign_in(sync, "Sign in to Vantorix Cloud to use Telegram alerts"));
  // Names are compared byte for byte: "link" finds the second row, while "Link" matches none and
  // ends in the error below the loop.
  for (const auto& a : kTelegramActions) {
    if (a.action != action) continue;
    // The configuration is moved from inside a loop, but at most once, because the matching row
    // ends the coroutine here. A change that lets the loop go on after this line would send an
    // emptied configuration.
    co_return co_await send_signed_in(sync, std::move(config), a.method, std::string(a.path), ReplyKind::JsonOr204);
  }
  // Reached only when no row matched, so no request has gone out for an unknown action.
  co_return core::err(fmt::format("Unknown Telegram action: {}", action));
}

// The middle slot is the synchronous body. It stays null here because these commands wait for the
// network and must not hold up the main thread.
const CommandGroup kCloudProfileCommands{{
    {"cloud_profile", nullptr, &cloud_profile},
    {"cloud_set_marketing_opt_in", nullptr, &cloud_set_marketing_opt_in},
    {"cloud_telegram", nullptr, &cloud_telegram},
}};

}  // namespace

}  // namespace vantorix_desktop
