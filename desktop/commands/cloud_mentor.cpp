// Mentor sharing: one command whose action names exactly one signed-in
// request under /api/v1/mentor or /api/v1/following. The profile, the
// followers and the shared drawings are the service's; arguments and
// replies pass through unread, apart from the followers' filter, which
// becomes the query.
#include <fmt/format.h>

#include <array>

#include "commands/cloud_frame.hpp"

namespace vantorix_desktop {

namespace {

namespace asio = boost::asio;
namespace core = mt5_bridge_core;
using namespace cloud;

constexpr std::size_t kArgLimit = 200;
constexpr std::size_t kBodyLimit = 65'536;

enum class Uses {
  Nothing,
  Body,           // `body` sent, and required
  Followers,      // query built from `body`
  HandleQuery,    // query with `arg` under the given key
  TraderInPath,   // `arg` a UUID, in the path's placeholder
  HandleBody,     // {"handle": arg}
};

struct MentorAction {
  std::string_view name;
  HttpMethod method;
  std::string_view path;  // "{}" marks the trader's id
  Uses uses;
  std::string_view query_key = {};
};

constexpr std::array<MentorAction, 12> kActions{{
    {"get", HttpMethod::Get, "/api/v1/mentor", Uses::Nothing},
    {"save", HttpMethod::Put, "/api/v1/mentor", Uses::Body},
    {"delete", HttpMethod::Delete, "/api/v1/mentor", Uses::Nothing},
    {"check_handle", HttpMethod::Get, "/api/v1/mentor/handles/check", Uses::HandleQuery, "handle"},
    {"suggest_handle", HttpMethod::Get, "/api/v1/mentor/handles/suggest", Uses::HandleQuery, "name"},
    {"followers", HttpMethod::Get, "/api/v1/mentor/followers", Uses::Followers},
    {"approve", HttpMethod::Post, "/api/v1/mentor/followers/{}/approve", Uses::TraderInPath},
    {"remove_follower", HttpMethod::Delete, "/api/v1/mentor/followers/{}", Uses::TraderInPath},
    {"following", HttpMethod::Get, "/api/v1/following", Uses::Nothing},
    {"follow", HttpMethod::Post, "/api/v1/following", Uses::HandleBody},
    {"unfollow", HttpMethod::Delete, "/api/v1/following/{}", Uses::TraderInPath},
    {"feed", HttpMethod::Post, "/api/v1/following/drawings", Uses::Body},
}};

// A number as query text: an integer in its digits, any other number in the
// shortest decimal form that reads back to it (20.5, 40.0).
std::string number_text(const json::Value& number) {
  if (number.integer_literal && (json::as_i64(number) || json::as_u64(number))) {
    if (auto i = json::as_i64(number)) return std::to_string(*i);
    return std::to_string(*json::as_u64(number));
  }
  return json::format_f64(json::number_value(number));
}

// The followers' filter: texts of at most 200 bytes and numbers, in a fixed
// key order; anything else is left out without complaint.
QueryPairs followers_query(const std::optional<json::Value>& body) {
  QueryPairs pairs;
  if (!body || !body->is_object()) return pairs;
  for (std::string_view key : {"status", "q", "sort", "offset", "limit"}) {
    const json::Value* v = body->find(key);
    if (!v) continue;
    if (v->is_string() && v->text.size() <= kArgLimit) pairs.emplace_back(std::string(key), v->text);
    else if (v->is_number()) pairs.emplace_back(std::string(key), number_text(*v));
  }
  return pairs;
}

asio::awaitable<CommandResult> cloud_mentor(CommandRequest request) {
  auto args = request.args();
  MT5_CO_TRY_ASSIGN(std::string action, args.text("action"));
  MT5_CO_TRY_ASSIGN(auto given_arg, args.optional_text("arg"));
  MT5_CO_TRY_ASSIGN(auto body, args.optional_json("body"));
  MT5_CO_TRY_ASSIGN(CloudSync sync, cloud_sync_of(request));
  MT5_CO_TRY_ASSIGN(CloudConfig config, require_sign_in(sync, "Sign in to Vantorix Cloud to use mentor sharing"));

  const std::string arg = given_arg.value_or("");
  if (arg.size() > kArgLimit) co_return core::err("That's too long");
  if (body && compact_size(*body) > kBodyLimit) co_return core::err("Request too large");

  const MentorAction* found = nullptr;
  for (const auto& a : kActions)
    if (a.name == action) found = &a;
  if (!found) co_return core::err("Unknown mentor action");

  std::string path(found->path);
  QueryPairs query;
  std::optional<json::Value> sent_body;
  switch (found->uses) {
    case Uses::Nothing: break;
    case Uses::Body:
      if (!body) co_return core::err("Missing request body");
      sent_body = std::move(body);
      break;
    case Uses::Followers: query = followers_query(body); break;
    case Uses::HandleQuery: query.emplace_back(std::string(found->query_key), arg); break;
    case Uses::TraderInPath:
      if (!given_arg || !core::is_uuid_text(arg)) co_return core::err("Unknown trader");
      path = fmt::format(fmt::runtime(found->path), arg);
      break;
    case Uses::HandleBody: sent_body = text_object({{"handle", arg}}); break;
  }
  auto sent = co_await core::send_authorized_json(sync.api_client, std::move(config), found->method, std::move(path),
                                                  std::move(query), std::move(sent_body));
  if (!sent) co_return std::move(sent).take_error();
  co_return Reply::json(json::sorted_map_form(*sent));
}

const CommandGroup kCloudMentorCommands{{
    {"cloud_mentor", nullptr, &cloud_mentor},
}};

}  // namespace

}  // namespace vantorix_desktop
