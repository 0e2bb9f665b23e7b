#pragma once
// JSON forms of the cloud service's account replies and of the chart
// drawing records relayed between the front end and the service.
//
// Every record is read from a JSON object only: keys match exactly, unknown
// keys are skipped, a known key twice, a missing required key or a value of
// the wrong type is an error naming it. An optional text takes a string or
// null. The drawing records are written back compactly in declared order.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mt5_bridge_core/base/json.hpp"
#include "mt5_bridge_core/base/result.hpp"

namespace mt5_bridge_core {

// ---- Account replies (read only) ----------------------------------------------

// POST /api/v1/ea-tokens
struct Created {
  std::string token;
};
// POST /api/v1/auth/bridge-token
struct BridgeTokenResponse {
  std::string bridge_token;  // "bridgeToken"
};
// Sign-in, e-mail verification and password reset: a session token.
struct SessionResponse {
  std::string token;
};
// POST /api/v1/auth/register
struct RegisterResponse {
  bool verification_required = false;  // "verificationRequired"
  std::optional<std::string> token;
  std::optional<std::string> email;
};
// The body of a 403 to the sign-in request.
struct AuthErrorResponse {
  std::string error;
  std::optional<std::string> code;
  std::optional<std::string> email;
};

Result<Created> decode_created(const json::Value& v);
Result<BridgeTokenResponse> decode_bridge_token_response(const json::Value& v);
Result<SessionResponse> decode_session_response(const json::Value& v);
Result<RegisterResponse> decode_register_response(const json::Value& v);
Result<AuthErrorResponse> decode_auth_error_response(const json::Value& v);

// ---- Drawings and drawing templates --------------------------------------------

struct DrawingTemplate {
  std::string tool;
  std::string kind;
  std::string name;  // empty when the key is missing
  json::Value style;  // opaque; null allowed
  std::optional<std::string> updated_at;  // "updatedAt"
};

struct CloudDrawing {
  std::string id;
  std::string symbol;
  json::Value data;  // opaque; null allowed
  std::optional<std::string> updated_at;
};

struct DrawingTemplatesResponse {
  std::vector<DrawingTemplate> templates;
};

struct CloudDrawingsResponse {
  std::vector<CloudDrawing> drawings;
};

Result<DrawingTemplate> decode_drawing_template(const json::Value& v);
Result<CloudDrawing> decode_cloud_drawing(const json::Value& v);
Result<DrawingTemplatesResponse> decode_drawing_templates_response(const json::Value& v);
Result<CloudDrawingsResponse> decode_cloud_drawings_response(const json::Value& v);

// "tool", "kind", "name", "style", then "updatedAt" only when present.
void write_json(json::Writer& w, const DrawingTemplate& t);
// "id", "symbol", "data", then "updatedAt" only when present.
void write_json(json::Writer& w, const CloudDrawing& d);
std::string to_json(const DrawingTemplate& t);
std::string to_json(const CloudDrawing& d);
std::string to_json(const std::vector<DrawingTemplate>& list);
std::string to_json(const std::vector<CloudDrawing>& list);

// Parses a whole JSON text and decodes it; a decoding error carries the
// position after the value.
template <class Decode>
auto decode_json_text(std::string_view text, Decode decode) -> std::invoke_result_t<Decode, const json::Value&> {
  auto v = json::parse(text);
  if (!v) return std::move(v).take_error();
  auto r = decode(*v);
  if (!r) return err(json::with_position_after_value(r.error(), text));
  return r;
}

}  // namespace mt5_bridge_core
