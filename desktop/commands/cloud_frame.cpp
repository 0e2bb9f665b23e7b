/*
 * Carries a cloud command from the application state to the page's answer. A command obtains the
 * service and the stored sign-in, signed_in_request joins them into a request, send_once sends it
 * and read_reply shapes the response. send_signed_in chains those last three for commands that
 * need no step in between. Failures travel as error values, and the first one ends the chain.
 */
#include "commands/cloud_frame.hpp"

namespace vantorix_desktop::cloud {

namespace asio = boost::asio;
namespace core = mt5_bridge_core;

// Returns a copy that a coroutine can keep across suspensions. Its store, status and calendar
// pointers still lead to the same shared objects.
Result<CloudSync> cloud_sync_of(const CommandRequest& request) {
  auto state = request.state();
  if (!state) return std::move(state).take_error();
  return (*state)->cloud;
}

Result<CloudConfig> require_sign_in(const CloudSync& sync, std::string_view signed_out_text) {
  if (auto config = core::signed_in_config(sync)) return std::move(*config);
  return core::err(std::string(signed_out_text));
}

// Only an absent value is left out; an empty string still adds its pair.
Query& Query::add(std::string key, std::optional<std::string> value) {
  if (value) pairs_.emplace_back(std::move(key), std::move(*value));
  return *this;
}

Query& Query::add(std::string key, std::optional<int64_t> value) {
  if (value) pairs_.emplace_back(std::move(key), std::to_string(*value));
  return *this;
}

CloudRequest signed_in_request(const CloudSync& sync, const CloudConfig& config, HttpMethod method,
                               std::string_view path, const QueryPairs& query, const std::optional<json::Value>& body) {
  CloudRequest request = core::authorized_request(sync.api_client, method, config, path);
  if (!query.empty()) request.query(query);
  if (body) request.json_body(*body);
  return request;
}

asio::awaitable<Result<CloudResponse>> send_once(CloudRequest request) {
  auto reply = co_await request.send();
  // Only a failed exchange is an error here. A 404 comes back as a normal response, and its status
  // is judged by whoever reads it.
  if (!reply) co_return core::err(core::cloud_format_value(std::move(reply).take_error()));
  co_return std::move(*reply);
}

asio::awaitable<CommandResult> read_reply(CloudResponse reply, ReplyKind kind) {
  if (kind == ReplyKind::None) {
    auto done = co_await core::expect_cloud_success(std::move(reply));
    if (!done) co_return std::move(done).take_error();
    co_return Reply::null();
  }
  if (kind == ReplyKind::JsonOr204 && reply.status() == 204) co_return Reply::null();
  auto value = co_await core::read_cloud_json_value(std::move(reply));
  if (!value) co_return std::move(value).take_error();
  // Held as the page will hold it: of repeated keys the last one counts.
  json::Value held = json::sorted_map_form(*value);
  if (kind != ReplyKind::Items) co_return Reply::json(held);
  // {"items": [1, 2], "total": 2} answers [1, 2], while a bare [1, 2] has no such member and
  // answers []. The pointer leads into held, which must outlive its use.
  const json::Value* items = held.is_object() ? held.find("items") : nullptr;
  co_return items ? Reply::json(*items) : Reply::json_text("[]");
}

asio::awaitable<CommandResult> send_signed_in(CloudSync sync, CloudConfig config, HttpMethod method, std::string path,
                                              ReplyKind kind, QueryPairs query, std::optional<json::Value> body) {
  auto reply = co_await send_once(signed_in_request(sync, config, method, path, query, body));
  if (!reply) co_return std::move(reply).take_error();
  co_return co_await read_reply(std::move(*reply), kind);
}

asio::awaitable<Result<CloudResponse>> send_account_request(CloudSync sync, std::string address, std::string path,
                                                            json::Value body) {
  co_return co_await core::post_public_json(sync.api_client, std::move(address), std::move(path), std::move(body));
}

json::Value text_object(std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  json::Value out = json::Value::object();
  for (const auto& [key, text] : members) out.members.emplace_back(std::string(key), json::Value::from_string(std::string(text)));
  return out;
}

std::size_t compact_size(const json::Value& value) { return json::to_string(value).size(); }

}  // namespace vantorix_desktop::cloud
