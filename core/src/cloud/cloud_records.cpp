/*
 * Turns JSON values from the cloud service into typed records, and drawing templates and drawings
 * back into JSON text. Each record has a spec that ties JSON keys to struct members, and its
 * decoder passes that spec through one shared check that the value is an object. The two list
 * replies reuse the single-record decoders for their elements. In the other direction, the
 * to_json() overloads wrap write_json(), which writes the same keys that the decoders read.
 */
#include "mt5_bridge_core/cloud/cloud_records.hpp"

namespace mt5_bridge_core {

namespace {

using json::Value;

// Fits a raw JSON value into a spec where a field decoder is expected: the value is copied as it
// is, whatever its shape, and its contents are not checked here.
Result<Value> as_any(const Value& v) { return v; }

// Records of the cloud service are objects; the array form the struct
// decoder also knows is not one of theirs.
template <class T>
Result<T> decode_object(const Value& v, const json::StructSpec<T>& spec) {
  // Must come before decode_record(), which would also take an array such as ["abc"] as a record.
  if (!v.is_object()) return err(json::invalid_type(v, spec.expecting));
  return json::decode_record(v, spec);
}

}  // namespace

Result<Created> decode_created(const Value& v) {
  // Built on the first call and reused by later ones; C++ makes concurrent first calls wait for
  // it. The same holds for the specs below.
  static const json::StructSpec<Created> spec{"struct Created",
                                              {json::required<&Created::token, json::as_string>("token")}};
  return decode_object(v, spec);
}

Result<BridgeTokenResponse> decode_bridge_token_response(const Value& v) {
  // The string is the key in the JSON and the member pointer is where the value goes, so renaming
  // the member leaves the wire format alone, while changing the string breaks it.
  static const json::StructSpec<BridgeTokenResponse> spec{
      "struct BridgeTokenResponse",
      {json::required<&BridgeTokenResponse::bridge_token, json::as_string>("bridgeToken")}};
  return decode_object(v, spec);
}

Result<SessionResponse> decode_session_response(const Value& v) {
  static const json::StructSpec<SessionResponse> spec{
      "struct SessionResponse", {json::required<&SessionResponse::token, json::as_string>("token")}};
  return decode_object(v, spec);
}

Result<RegisterResponse> decode_register_response(const Value& v) {
  // The spec does not tie the flag to the token, so a caller has to look at each of them
  // separately.
  static const json::StructSpec<RegisterResponse> spec{
      "struct RegisterResponse",
      {
          json::defaulted<&RegisterResponse::verification_required, json::as_bool>("verificationRequired"),
          json::optional<&RegisterResponse::token, json::as_string>("token"),
          json::optional<&RegisterResponse::email, json::as_string>("email"),
      }};
  return decode_object(v, spec);
}

Result<AuthErrorResponse> decode_auth_error_response(const Value& v) {
  // Of the three fields just the error text is listed as required, so callers must cope with a
  // missing code or email.
  static const json::StructSpec<AuthErrorResponse> spec{
      "struct AuthErrorResponse",
      {
          json::required<&AuthErrorResponse::error, json::as_string>("error"),
          json::optional<&AuthErrorResponse::code, json::as_string>("code"),
          json::optional<&AuthErrorResponse::email, json::as_string>("email"),
      }};
  return decode_object(v, spec);
}

Result<DrawingTemplate> decode_drawing_template(const Value& v) {
  // The name is listed with defaulted rather than optional, so the member is a plain string and a
  // missing name cannot be told apart from the default afterwards. The style is kept as raw JSON.
  static const json::StructSpec<DrawingTemplate> spec{
      "struct DrawingTemplate",
      {
          json::required<&DrawingTemplate::tool, json::as_string>("tool"),
          json::required<&DrawingTemplate::kind, json::as_string>("kind"),
          json::defaulted<&DrawingTemplate::name, json::as_string>("name"),
          json::required<&DrawingTemplate::style, as_any>("style"),
          json::optional<&DrawingTemplate::updated_at, json::as_string>("updatedAt"),
      }};
  return decode_object(v, spec);
}

Result<CloudDrawing> decode_cloud_drawing(const Value& v) {
  // The data stays raw JSON, so its layout can change without a change to this decoder.
  static const json::StructSpec<CloudDrawing> spec{
      "struct CloudDrawing",
      {
          json::required<&CloudDrawing::id, json::as_string>("id"),
          json::required<&CloudDrawing::symbol, json::as_string>("symbol"),
          json::required<&CloudDrawing::data, as_any>("data"),
          json::optional<&CloudDrawing::updated_at, json::as_string>("updatedAt"),
      }};
  return decode_object(v, spec);
}

Result<DrawingTemplatesResponse> decode_drawing_templates_response(const Value& v) {
  // The element decoder is a template argument, so each template in the list passes the same
  // object check and spec as a single one.
  static const json::StructSpec<DrawingTemplatesResponse> spec{
      "struct DrawingTemplatesResponse",
      {json::required<&DrawingTemplatesResponse::templates,
                      json::as_list<DrawingTemplate, decode_drawing_template>>("templates")}};
  return decode_object(v, spec);
}

Result<CloudDrawingsResponse> decode_cloud_drawings_response(const Value& v) {
  static const json::StructSpec<CloudDrawingsResponse> spec{
      "struct CloudDrawingsResponse",
      {json::required<&CloudDrawingsResponse::drawings, json::as_list<CloudDrawing, decode_cloud_drawing>>(
          "drawings")}};
  return decode_object(v, spec);
}

// The keys must match those in decode_drawing_template(), or a written template could not be read
// back. The name is written through field(), whereas updatedAt goes through field_if(), in line
// with its being optional when decoded.
void write_json(json::Writer& w, const DrawingTemplate& t) {
  w.begin_object().field("tool", t.tool).field("kind", t.kind).field("name", t.name).field("style", t.style);
  w.field_if("updatedAt", t.updated_at).end_object();
}

// Keys have to stay in step with decode_cloud_drawing(). The raw data value is written back as a
// nested value, not as a string.
void write_json(json::Writer& w, const CloudDrawing& d) {
  w.begin_object().field("id", d.id).field("symbol", d.symbol).field("data", d.data);
  w.field_if("updatedAt", d.updated_at).end_object();
}

namespace {
// Picks the write_json() overload by the type of x, so a further record type needs its own
// overload before it can be used here or in list().
template <class T>
std::string one(const T& x) {
  json::Writer w;
  write_json(w, x);
  return w.take();
}
template <class T>
std::string list(const std::vector<T>& xs) {
  json::Writer w;
  // An empty vector yields an empty array, not an empty string. The loop writes no separators
  // itself and leaves them to the writer.
  w.begin_array();
  for (const auto& x : xs) write_json(w, x);
  w.end_array();
  return w.take();
}
}  // namespace

// These overloads are the entry points for callers; the templates behind them are local to this
// source file, so a new type needs an overload here as well.
std::string to_json(const DrawingTemplate& t) { return one(t); }
std::string to_json(const CloudDrawing& d) { return one(d); }
std::string to_json(const std::vector<DrawingTemplate>& l) { return list(l); }
std::string to_json(const std::vector<CloudDrawing>& l) { return list(l); }

}  // namespace mt5_bridge_core
