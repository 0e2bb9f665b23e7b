// Backtest sessions and their trade journals kept at the cloud service. The
// front end owns the contents; these commands check the session id, the
// session's size and trade numbers before the sign-in, and pass the rest
// through.
#include <fmt/format.h>

#include "commands/cloud_frame.hpp"

namespace vantorix_desktop {

namespace {

namespace asio = boost::asio;
namespace core = mt5_bridge_core;
using namespace cloud;

// Compact JSON bytes of one saved session.
constexpr std::size_t kBacktestSizeLimit = 1'048'576;

// backtest_path puts the id into the URL as it stands, so each command that names a session runs
// this first. Text that is not a UUID ends the command before any request is built.
Status check_backtest_id(std::string_view id) {
  if (!core::is_uuid_text(id)) return core::err("Unknown backtest");
  return core::ok_status();
}

// Expects an id that check_backtest_id has passed, since nothing is escaped here. The result has
// no trailing slash, so whatever callers append must begin with one: "/journal" gives
// /api/v1/backtests/{id}/journal.
std::string backtest_path(std::string_view id) { return fmt::format("/api/v1/backtests/{}", id); }

asio::awaitable<CommandResult> cloud_backtest_list(CommandRequest request) {
  MT5_CO_TRY_ASSIGN(CloudSync sync, cloud_sync_of(request));
  MT5_CO_TRY_ASSIGN(CloudConfig config, core::require_cloud_for_backtests(sync));
  co_return co_await send_signed_in(sync, std::move(config), HttpMethod::Get, "/api/v1/backtests", ReplyKind::Items);
}

// The commands that name one session and send no body.
asio::awaitable<CommandResult> one_backtest(CommandRequest request, HttpMethod method, std::string_view suffix,
                                            ReplyKind kind) {
  MT5_CO_TRY_ASSIGN(std::string id, request.args().text("id"));
  MT5_CO_TRY_ASSIGN(CloudSync sync, cloud_sync_of(request));
  // Placed ahead of the sign-in check, so a malformed id gives "Unknown backtest" even when nobody
  // is signed in.
  if (auto checked = check_backtest_id(id); !checked) co_return std::move(checked).take_error();
  MT5_CO_TRY_ASSIGN(CloudConfig config, core::require_cloud_for_backtests(sync));
  // The coroutine holds suffix as a view, not a copy of its characters. The callers here pass
  // string literals, which outlive any suspension.
  co_return co_await send_signed_in(sync, std::move(config), method, backtest_path(id) + std::string(suffix), kind);
}

asio::awaitable<CommandResult> cloud_backtest_get(CommandRequest request) {
  co_return co_await one_backtest(std::move(request), HttpMethod::Get, "", ReplyKind::Json);
}

// ReplyKind::None makes a successful delete answer null, whatever the service put in the body.
asio::awaitable<CommandResult> cloud_backtest_delete(CommandRequest request) {
  co_return co_await one_backtest(std::move(request), HttpMethod::Delete, "", ReplyKind::None);
}

// The service wraps the entries in an object; ReplyKind::Items hands the page the "items" array
// alone, or [] when that member is absent.
asio::awaitable<CommandResult> cloud_backtest_journal_list(CommandRequest request) {
  co_return co_await one_backtest(std::move(request), HttpMethod::Get, "/journal", ReplyKind::Items);
}

asio::awaitable<CommandResult> cloud_backtest_save(CommandRequest request) {
  auto args = request.args();
  MT5_CO_TRY_ASSIGN(std::string id, args.text("id"));
  MT5_CO_TRY_ASSIGN(json::Value session, args.json("session"));
  MT5_CO_TRY_ASSIGN(CloudSync sync, cloud_sync_of(request));
  if (auto checked = check_backtest_id(id); !checked) co_return std::move(checked).take_error();
  // Measured on the compact form, so spacing does not count. Exactly 1,048,576 bytes still passes;
  // one byte more is refused.
  if (compact_size(session) > kBacktestSizeLimit) co_return core::err("This backtest is too large to save");
  MT5_CO_TRY_ASSIGN(CloudConfig config, core::require_cloud_for_backtests(sync));
  // The empty braces stand for the query, needed only so that the session can follow as the body.
  co_return co_await send_signed_in(sync, std::move(config), HttpMethod::Put, backtest_path(id), ReplyKind::Json, {},
                                    std::move(session));
}

asio::awaitable<CommandResult> cloud_backtest_journal_save(CommandRequest request) {
  auto args = request.args();
  MT5_CO_TRY_ASSIGN(std::string id, args.text("id"));
  MT5_CO_TRY_ASSIGN(int64_t position_id, args.integer("positionId"));
  MT5_CO_TRY_ASSIGN(json::Value entry, args.json("entry"));
  MT5_CO_TRY_ASSIGN(CloudSync sync, cloud_sync_of(request));
  if (auto checked = check_backtest_id(id); !checked) co_return std::move(checked).take_error();
  // Position numbers start at 1 here: 0 and negatives are refused. With a bad id as well, the id's
  // error wins because it is checked first.
  if (position_id <= 0) co_return core::err("Unknown trade");
  MT5_CO_TRY_ASSIGN(CloudConfig config, core::require_cloud_for_backtests(sync));
  // Position 42 is put at /api/v1/backtests/{id}/journal/42, so the trade is named by the path and
  // not by the entry.
  co_return co_await send_signed_in(sync, std::move(config), HttpMethod::Put,
                                    fmt::format("{}/journal/{}", backtest_path(id), position_id), ReplyKind::Json, {},
                                    std::move(entry));
}

// one_backtest has no row of its own: it takes more than the request and is reached through get,
// delete and journal_list.
const CommandGroup kCloudBacktestCommands{{
    {"cloud_backtest_list", nullptr, &cloud_backtest_list},
    {"cloud_backtest_get", nullptr, &cloud_backtest_get},
    {"cloud_backtest_save", nullptr, &cloud_backtest_save},
    {"cloud_backtest_delete", nullptr, &cloud_backtest_delete},
    {"cloud_backtest_journal_list", nullptr, &cloud_backtest_journal_list},
    {"cloud_backtest_journal_save", nullptr, &cloud_backtest_journal_save},
}};

}  // namespace

}  // namespace vantorix_desktop
