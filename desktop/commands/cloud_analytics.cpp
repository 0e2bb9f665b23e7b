// Trading analytics from the cloud service, and the economic calendar that
// cloud sync keeps: the cached list, fetched on demand while it is empty.
#include "commands/cloud_frame.hpp"
#include "mt5_bridge_core/cloud/news_calendar.hpp"

namespace vantorix_desktop {

namespace {

namespace asio = boost::asio;
namespace core = mt5_bridge_core;
using namespace cloud;

asio::awaitable<CommandResult> cloud_analytics_summary(CommandRequest request) {
  auto args = request.args();
  MT5_CO_TRY_ASSIGN(auto from, args.optional_text("from"));
  MT5_CO_TRY_ASSIGN(auto to, args.optional_text("to"));
  MT5_CO_TRY_ASSIGN(auto account, args.optional_integer("account"));
  MT5_CO_TRY_ASSIGN(auto tz, args.optional_text("tz"));
  MT5_CO_TRY_ASSIGN(CloudSync sync, cloud_sync_of(request));
  MT5_CO_TRY_ASSIGN(CloudConfig config, require_sign_in(sync, "Sign in to Vantorix Cloud to view analytics"));
  Query query;
  query.add("from", std::move(from)).add("to", std::move(to)).add("account", account).add("tz", std::move(tz));
  co_return co_await send_signed_in(sync, std::move(config), HttpMethod::Get, "/api/v1/analytics/summary",
                                    ReplyKind::Json, query.pairs());
}

asio::awaitable<std::vector<core::CalendarEvent>> cached_calendar(CloudSync sync) {
  auto list = co_await sync.calendar->lock();
  co_return *list;
}

asio::awaitable<CommandResult> cloud_calendar(CommandRequest request) {
  MT5_CO_TRY_ASSIGN(CloudSync sync, cloud_sync_of(request));
  MT5_CO_TRY_ASSIGN(CloudConfig config,
                      require_sign_in(sync, "Sign in to Vantorix Cloud to see the economic calendar"));
  (void)config;
  auto events = co_await cached_calendar(sync);
  if (events.empty()) {
    // The cache's lock is not held while the fetch travels. An empty answer
    // is not announced: the calendar panel reloads on every announcement
    // and would call this command again at once.
    auto fetched = co_await core::refresh_calendar(sync, core::CalendarAnnounce::UnlessEmpty);
    if (!fetched) co_return std::move(fetched).take_error();
    events = co_await cached_calendar(sync);
  }
  co_return Reply::json_text(core::calendar_events_to_json(events));
}

const CommandGroup kCloudAnalyticsCommands{{
    {"cloud_analytics_summary", nullptr, &cloud_analytics_summary},
    {"cloud_calendar", nullptr, &cloud_calendar},
}};

}  // namespace

}  // namespace vantorix_desktop
