// Chart drawings and drawing style templates kept at the cloud service. The
// front end decides what changed; these commands fetch the cloud's copy,
// save or delete one template and push a batch of drawings. Replies are read
// as the drawing records and written again, so members the records do not
// name are dropped.
#include "commands/cloud_frame.hpp"
#include "mt5_bridge_core/cloud/cloud_records.hpp"

namespace vantorix_desktop {

namespace {

namespace asio = boost::asio;
namespace core = mt5_bridge_core;
using namespace cloud;

// All or nothing: the first item that does not decode ends the call with its error, and the items
// already read are discarded. A batch with one bad drawing is therefore never sent in part. An
// empty array is valid and gives an empty vector.
Result<std::vector<core::CloudDrawing>> decode_drawing_list(const json::Value& v) {
  if (!v.is_array()) return core::err(json::invalid_type(v, "a sequence"));
  std::vector<core::CloudDrawing> out;
  for (const auto& item : v.items) {
    auto d = core::decode_cloud_drawing(item);
    if (!d) return std::move(d).take_error();
    out.push_back(std::move(*d));
  }
  return out;
}

// Follows the same rule as decode_drawing_list: one id that does not read as a string fails the
// whole list instead of being skipped.
Result<std::vector<std::string>> decode_text_list(const json::Value& v) {
  if (!v.is_array()) return core::err(json::invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  for (const auto& item : v.items) {
    auto s = json::as_string(item);
    if (!s) return std::move(s).take_error();
    out.push_back(std::move(*s));
  }
  return out;
}

// A record written by its own writer, as a JSON value to send.
template <class T>
json::Value as_value(const T& record) {
  // The record writers produce JSON text, while a request body is a json::Value, so the text is
  // parsed back. This works for a single template and for a vector of drawings alike, given a
  // matching core::to_json. Text that does not parse gives JSON null.
  auto v = json::parse(core::to_json(record));
  return v ? std::move(*v) : json::Value::null();
}

// A list fetched whole: only its array goes to the page.
template <class Decode, class Write>
asio::awaitable<CommandResult> fetch_list(CommandRequest request, std::string_view path, Decode decode, Write write) {
  MT5_CO_TRY_ASSIGN(CloudSync sync, cloud_sync_of(request));
  MT5_CO_TRY_ASSIGN(CloudConfig config, core::require_cloud_for_drawing_templates(sync));
  // Stops at send_once instead of using send_signed_in, whose read_reply knows only generic JSON;
  // the reply here has to go through the caller's decoder. A transport failure returns before
  // decode or write is called.
  auto reply = co_await send_once(signed_in_request(sync, config, HttpMethod::Get, path));
  if (!reply) co_return std::move(reply).take_error();
  co_return co_await read_typed_reply(std::move(*reply), decode, write);
}

// The decoder reads the whole response object, and the lambda then writes out its templates member
// alone, so the page receives a bare array.
asio::awaitable<CommandResult> cloud_drawing_templates(CommandRequest request) {
  co_return co_await fetch_list(std::move(request), "/api/v1/drawing-templates", core::decode_drawing_templates_response,
                                [](const core::DrawingTemplatesResponse& r) { return core::to_json(r.templates); });
}

asio::awaitable<CommandResult> cloud_save_drawing_template(CommandRequest request) {
  // Decoding comes before the sign-in check, so a template that does not read is reported without
  // contacting the service. What is sent later is this decoded record, not the page's own JSON.
  MT5_CO_TRY_ASSIGN(core::DrawingTemplate tmpl,
                      request.args().typed<core::DrawingTemplate>("template", core::decode_drawing_template));
  MT5_CO_TRY_ASSIGN(CloudSync sync, cloud_sync_of(request));
  MT5_CO_TRY_ASSIGN(CloudConfig config, core::require_cloud_for_drawing_templates(sync));
  auto reply = co_await send_once(
      signed_in_request(sync, config, HttpMethod::Put, "/api/v1/drawing-templates", {}, as_value(tmpl)));
  if (!reply) co_return std::move(reply).take_error();
  // The page gets the template from the service's reply, not an echo of what it sent, so a 2xx
  // reply that does not decode as a template is still an error.
  co_return co_await read_typed_reply(std::move(*reply), core::decode_drawing_template,
                                      [](const core::DrawingTemplate& t) { return core::to_json(t); });
}

asio::awaitable<CommandResult> cloud_delete_drawing_template(CommandRequest request) {
  auto args = request.args();
  MT5_CO_TRY_ASSIGN(std::string tool, args.text("tool"));
  MT5_CO_TRY_ASSIGN(std::string kind, args.text("kind"));
  MT5_CO_TRY_ASSIGN(std::string name, args.text("name"));
  MT5_CO_TRY_ASSIGN(CloudSync sync, cloud_sync_of(request));
  MT5_CO_TRY_ASSIGN(CloudConfig config, core::require_cloud_for_drawing_templates(sync));
  // A template is addressed by tool, kind and name together. They travel as query pairs, where
  // form encoding takes care of spaces and slashes in a name; in the path they would need
  // escaping.
  QueryPairs query{{"tool", std::move(tool)}, {"kind", std::move(kind)}, {"name", std::move(name)}};
  co_return co_await send_signed_in(sync, std::move(config), HttpMethod::Delete, "/api/v1/drawing-templates",
                                    ReplyKind::None, std::move(query));
}

asio::awaitable<CommandResult> cloud_drawings(CommandRequest request) {
  co_return co_await fetch_list(std::move(request), "/api/v1/drawings", core::decode_cloud_drawings_response,
                                [](const core::CloudDrawingsResponse& r) { return core::to_json(r.drawings); });
}

asio::awaitable<CommandResult> cloud_sync_drawings(CommandRequest request) {
  auto args = request.args();
  // Both lists must decode before anything is sent, so an invalid entry in deletes also holds back
  // the upserts.
  MT5_CO_TRY_ASSIGN(auto upserts, args.typed<std::vector<core::CloudDrawing>>("upserts", decode_drawing_list));
  MT5_CO_TRY_ASSIGN(auto deletes, args.typed<std::vector<std::string>>("deletes", decode_text_list));
  MT5_CO_TRY_ASSIGN(CloudSync sync, cloud_sync_of(request));
  MT5_CO_TRY_ASSIGN(CloudConfig config, core::require_cloud_for_drawing_templates(sync));
  json::Value body = json::Value::object();
  body.members.emplace_back("upserts", as_value(upserts));
  // The body has the shape {"upserts": [...], "deletes": [...]}. With nothing to delete, "deletes"
  // is still sent, as an empty array.
  json::Value ids = json::Value::array();
  for (auto& id : deletes) ids.items.push_back(json::Value::from_string(std::move(id)));
  body.members.emplace_back("deletes", std::move(ids));
  // Upserts and deletes go in one request, and success answers null: the page learns that the
  // batch was accepted but gets no drawings back.
  co_return co_await send_signed_in(sync, std::move(config), HttpMethod::Post, "/api/v1/drawings/sync",
                                    ReplyKind::None, {}, std::move(body));
}

const CommandGroup kCloudDrawingCommands{{
    {"cloud_drawing_templates", nullptr, &cloud_drawing_templates},
    {"cloud_save_drawing_template", nullptr, &cloud_save_drawing_template},
    {"cloud_delete_drawing_template", nullptr, &cloud_delete_drawing_template},
    {"cloud_drawings", nullptr, &cloud_drawings},
    {"cloud_sync_drawings", nullptr, &cloud_sync_drawings},
}};

}  // namespace

}  // namespace vantorix_desktop
