// Sign-out: the service is asked to revoke this computer's bridge token,
// then, reached or not, everything local of the sign-in is forgotten: the
// token, the stored address and e-mail, the record of uploaded trades, the
// status, and the calendar in the cache and in the Risk Guard's news filter.
// The page is told that the calendar changed. The Expert Advisor's own token,
// the rules and the background loops stay as they are.
#include <fmt/format.h>

#include "commands/cloud_frame.hpp"
#include "mt5_bridge_core/base/log.hpp"
#include "mt5_bridge_core/bridge/bridge_events.hpp"
#include "mt5_bridge_core/bridge/mt5_server.hpp"
#include "mt5_bridge_core/risk/risk_guard_ops.hpp"

namespace vantorix_desktop {

namespace {

namespace asio = boost::asio;
namespace core = mt5_bridge_core;
namespace log = mt5_bridge_core::log;
using namespace cloud;

// The revoke's failure text, or nothing when revoked. The reply's body is
// never read.
asio::awaitable<std::optional<std::string>> revoke_bridge_token(CloudSync sync, CloudConfig config) {
  auto reply = co_await send_once(signed_in_request(sync, config, HttpMethod::Delete, core::kBridgeTokenPath));
  if (!reply) co_return reply.error();
  const unsigned status = reply->status();
  if (status >= 200 && status <= 299) co_return std::nullopt;
  co_return fmt::format("Cloud API error ({})", status);
}

asio::awaitable<CommandResult> cloud_logout(CommandRequest request) {
  MT5_CO_TRY_ASSIGN(CloudSync sync, cloud_sync_of(request));

  if (auto config = core::signed_in_config(sync)) {
    if (auto failed = co_await revoke_bridge_token(sync, std::move(*config))) {
      log::warn(log::kCloudSync, "bridge token revoke failed (signing out locally anyway): {}", *failed);
    }
  }

  if (auto wiped = sync.store->wipe_cloud_config(); !wiped) {
    co_return core::err(fmt::format("Failed to clear cloud credentials: {}", wiped.error()));
  }
  // Three locks, one after the other, never two at once.
  {
    auto status = co_await sync.status->lock();
    *status = core::CloudStatus{};
  }
  {
    auto calendar = co_await sync.calendar->lock();
    calendar->clear();
  }
  {
    auto guard = co_await sync.server.risk_guard->lock();
    core::set_calendar_events(*guard, {});
  }
  core::publish_event(sync.server, core::BridgeUiEvent{core::ui::CalendarUpdated{}});
  co_return Reply::null();
}

const CommandGroup kCloudLogoutCommands{{
    {"cloud_logout", nullptr, &cloud_logout},
}};

}  // namespace

}  // namespace vantorix_desktop
