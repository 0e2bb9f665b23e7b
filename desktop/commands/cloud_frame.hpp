#pragma once
// What every cloud command shares: the way to the cloud sync service, the
// sign-in check with the command's own text, the two kinds of request, one
// send (never retried, no lock held while it travels) and the reading of a
// reply by its kind into the front end's answer.
//
// A command decodes its arguments first (CommandRequest::args), then runs its
// own checks and the sign-in check in its own order, then sends. The failure
// texts are the cloud client's:
//   "Cannot reach cloud API: {}"         no reply arrived
//   "Cloud API error ({}): {}"           a status outside 200..299
//   "Unexpected cloud API response: {}"  a 2xx reply that does not read
// Nothing here logs: a request may carry a password or a token.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/dispatcher.hpp"
#include "mt5_bridge_core/base/json.hpp"
#include "mt5_bridge_core/cloud/cloud_api.hpp"
#include "mt5_bridge_core/cloud/cloud_config.hpp"
#include "mt5_bridge_core/cloud/cloud_http.hpp"
#include "mt5_bridge_core/cloud/cloud_session.hpp"
#include "mt5_bridge_core/cloud/cloud_sync.hpp"

namespace vantorix_desktop::cloud {

using mt5_bridge_core::CloudConfig;
using mt5_bridge_core::CloudRequest;
using mt5_bridge_core::CloudResponse;
using mt5_bridge_core::CloudSync;
using mt5_bridge_core::HttpMethod;
using mt5_bridge_core::QueryPairs;
namespace json = mt5_bridge_core::json;

// The cloud sync service of the registered application state.
Result<CloudSync> cloud_sync_of(const CommandRequest& request);

// The stored sign-in, read now; nobody signed in or an unreadable store both
// give `signed_out_text` (the reason of a read failure is not shown).
Result<CloudConfig> require_sign_in(const CloudSync& sync, std::string_view signed_out_text);

// Query pairs in the order added; a value not given leaves its pair out.
class Query {
 public:
  Query& add(std::string key, std::optional<std::string> value);
  Query& add(std::string key, std::optional<int64_t> value);
  const QueryPairs& pairs() const { return pairs_; }

 private:
  QueryPairs pairs_;
};

// How a reply becomes the front end's answer.
enum class ReplyKind {
  Json,       // the body as one JSON value
  Items,      // the member "items" of that value, else an empty array
  None,       // null; the body is not read
  JsonOr204,  // null on 204 without reading the body, else as Json
};

// A signed-in request: the stored address followed by `path`, the header
// "Authorization: Bridge {token}", the query form-encoded when it has pairs,
// the body as compact JSON when given.
CloudRequest signed_in_request(const CloudSync& sync, const CloudConfig& config, HttpMethod method,
                               std::string_view path, const QueryPairs& query = {},
                               const std::optional<json::Value>& body = std::nullopt);

// Sends once; the reply's head, or "Cannot reach cloud API: {}".
boost::asio::awaitable<Result<CloudResponse>> send_once(CloudRequest request);

// Reads a received reply by its kind.
boost::asio::awaitable<CommandResult> read_reply(CloudResponse reply, ReplyKind kind);

// A typed reply: the 2xx body read by `decode` (a failure naming the fault
// becomes "Unexpected cloud API response: {}"), answered as `write` gives it.
template <class Decode, class Write>
boost::asio::awaitable<CommandResult> read_typed_reply(CloudResponse reply, Decode decode, Write write) {
  auto value = co_await mt5_bridge_core::read_cloud_json_reply(std::move(reply), decode);
  if (!value) co_return std::move(value).take_error();
  co_return Reply::json_text(write(*value));
}

// Builds, sends and reads a signed-in request.
boost::asio::awaitable<CommandResult> send_signed_in(CloudSync sync, CloudConfig config, HttpMethod method,
                                                     std::string path, ReplyKind kind, QueryPairs query = {},
                                                     std::optional<json::Value> body = std::nullopt);

// An account request: POST to `address` followed by `path` with a JSON body
// and no Authorization header. The reply is returned unread.
boost::asio::awaitable<Result<CloudResponse>> send_account_request(CloudSync sync, std::string address,
                                                                   std::string path, json::Value body);

// A JSON object of text members, in the order given.
json::Value text_object(std::initializer_list<std::pair<std::string_view, std::string_view>> members);

// Bytes of `value` written as compact JSON.
std::size_t compact_size(const json::Value& value);

}  // namespace vantorix_desktop::cloud
