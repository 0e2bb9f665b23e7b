// The cloud trade journal: entries per trade and their screenshots. The
// commands check trade numbers and screenshot ids before the sign-in, send
// one signed-in request each and pass the service's records through.
#include <fmt/format.h>

#include "commands/cloud_frame.hpp"

namespace vantorix_desktop {

namespace {

namespace asio = boost::asio;
namespace core = mt5_bridge_core;
using namespace cloud;

// Shared by fetching and deleting, so both refuse a bad id with the same text.
constexpr std::string_view kUnknownScreenshot = "Unknown screenshot";

// Each filter is optional and leaves no trace in the query when missing: with only account 7
// given, the query is account=7.
asio::awaitable<CommandResult> cloud_journal_list(CommandRequest request) {
  auto args = request.args();
  MT5_CO_TRY_ASSIGN(auto from, args.optional_text("from"));
  MT5_CO_TRY_ASSIGN(auto to, args.optional_text("to"));
  MT5_CO_TRY_ASSIGN(auto account, args.optional_integer("account"));
  MT5_CO_TRY_ASSIGN(CloudSync sync, cloud_sync_of(request));
  MT5_CO_TRY_ASSIGN(CloudConfig config, core::require_cloud_for_journal(sync));
  Query query;
  query.add("from", std::move(from)).add("to", std::move(to)).add("account", account);
  co_return co_await send_signed_in(sync, std::move(config), HttpMethod::Get, "/api/v1/journal", ReplyKind::Json,
                                    query.pairs());
}

asio::awaitable<CommandResult> cloud_journal_save(CommandRequest request) {
  auto args = request.args();
  MT5_CO_TRY_ASSIGN(int64_t account, args.integer("account"));
  MT5_CO_TRY_ASSIGN(int64_t position_id, args.integer("positionId"));
  MT5_CO_TRY_ASSIGN(json::Value entry, args.json("entry"));
  MT5_CO_TRY_ASSIGN(CloudSync sync, cloud_sync_of(request));
  // A trade is named by account and position together, so 0 or a negative number in either one is
  // refused, before the sign-in is looked at.
  if (account <= 0 || position_id <= 0) co_return core::err("Unknown trade");
  MT5_CO_TRY_ASSIGN(CloudConfig config, core::require_cloud_for_journal(sync));
  // Both numbers are plain int64_t, so the compiler would not notice a swap: account comes first,
  // and account 5 with position 42 gives /entries/5/42.
  co_return co_await send_signed_in(sync, std::move(config), HttpMethod::Put,
                                    fmt::format("/api/v1/journal/entries/{}/{}", account, position_id),
                                    ReplyKind::Json, {}, std::move(entry));
}

asio::awaitable<CommandResult> cloud_journal_images_all(CommandRequest request) {
  MT5_CO_TRY_ASSIGN(CloudSync sync, cloud_sync_of(request));
  MT5_CO_TRY_ASSIGN(CloudConfig config, core::require_cloud_for_journal(sync));
  co_return co_await send_signed_in(sync, std::move(config), HttpMethod::Get, "/api/v1/journal/images",
                                    ReplyKind::Items);
}

// The screenshot's bytes as they came, through the dispatcher's byte path.
asio::awaitable<CommandResult> cloud_journal_image(CommandRequest request) {
  MT5_CO_TRY_ASSIGN(std::string id, request.args().text("id"));
  MT5_CO_TRY_ASSIGN(CloudSync sync, cloud_sync_of(request));
  // The id is appended to the path unescaped below, so this check has to stay ahead of building
  // the request.
  if (!core::is_uuid_text(id)) co_return core::err(std::string(kUnknownScreenshot));
  MT5_CO_TRY_ASSIGN(CloudConfig config, core::require_cloud_for_journal(sync));
  // send_signed_in does not fit here, because read_reply would parse the body as JSON; this
  // command sends and reads by itself to keep the raw bytes.
  auto reply = co_await send_once(signed_in_request(sync, config, HttpMethod::Get, "/api/v1/journal/images/" + id));
  if (!reply) co_return std::move(reply).take_error();
  const unsigned status = reply->status();
  // Read before the status is judged, since a refusal's message is taken from the body too. The
  // result is kept unchecked for now.
  auto body = co_await reply->read_body();
  // The status is tested before the body's own result, so a 500 whose body failed to arrive is
  // still reported as an API error with its status, not as a failed transfer. Both 200 and 299
  // count as success.
  if (status < 200 || status > 299) {
    co_return core::err(core::cloud_api_error(status, core::cloud_refusal_message(status, body)));
  }
  // A body cut short is a failed transfer, like a failed send.
  if (!body) co_return core::err(core::cloud_format_value(std::move(body).take_error()));
  co_return Reply::bytes(std::move(*body));
}

// Uses the same id check as cloud_journal_image but can go through send_signed_in, because success
// needs only a null answer and no bytes.
asio::awaitable<CommandResult> cloud_journal_delete_image(CommandRequest request) {
  MT5_CO_TRY_ASSIGN(std::string id, request.args().text("id"));
  MT5_CO_TRY_ASSIGN(CloudSync sync, cloud_sync_of(request));
  if (!core::is_uuid_text(id)) co_return core::err(std::string(kUnknownScreenshot));
  MT5_CO_TRY_ASSIGN(CloudConfig config, core::require_cloud_for_journal(sync));
  co_return co_await send_signed_in(sync, std::move(config), HttpMethod::Delete, "/api/v1/journal/images/" + id,
                                    ReplyKind::None);
}

const CommandGroup kCloudJournalCommands{{
    {"cloud_journal_list", nullptr, &cloud_journal_list},
    {"cloud_journal_save", nullptr, &cloud_journal_save},
    {"cloud_journal_images_all", nullptr, &cloud_journal_images_all},
    {"cloud_journal_image", nullptr, &cloud_journal_image},
    {"cloud_journal_delete_image", nullptr, &cloud_journal_delete_image},
}};

}  // namespace

}  // namespace vantorix_desktop
