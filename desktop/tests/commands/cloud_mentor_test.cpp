// Mentor sharing, chart drawings and drawing templates through the headless
// application.
#include "commands/cloud_harness.hpp"

namespace cloud_commands_test {
namespace {

using MentorTest = CloudCommandTest;

// Builds the argument object for cloud_mentor. The action is escaped here, but arg and body are
// spliced in as they come, so a caller must pass finished JSON: text("fx") for a string, or the
// bare word null for a JSON null. For example, mentor("follow", text("fx")) gives
// {"action":"follow","arg":"fx"}.
std::string mentor(std::string_view action, std::optional<std::string> arg = {},
                   std::optional<std::string> body = {}) {
  std::string out = R"({"action":)" + json::to_string(json::Value::from_string(std::string(action)));
  // An empty optional leaves the key out altogether, which keeps a missing arg and an explicit
  // null apart as two inputs. The approve rows further down use both and expect the same error
  // from each.
  if (arg) out += R"(,"arg":)" + *arg;
  if (body) out += R"(,"body":)" + *body;
  return out + "}";
}
// Returns a quoted and escaped JSON string literal, ready to be spliced in as an arg.
std::string text(std::string_view s) { return json::to_string(json::Value::from_string(std::string(s))); }

// Each row gives the command, its arguments, the canned reply, the expected method and target, the
// expected request body and the expected answer. The get row with an arg and a body shows that
// unused inputs are ignored rather than refused. A missing arg is sent as an empty string by
// check_handle and follow, so judging an empty handle is left to the service.
TEST_F(MentorTest, EveryActionSendsItsOneRequest) {
  sign_in();
  // An upper-case UUID must pass the id check and reach the path in the case it was given, not
  // lower-cased.
  const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  const FakeReply reply = FakeReply::json(200, R"({"r":1})");
  const std::string r = R"(ok {"r":1})";
  // A 204 becomes "ok null", while a 200 with an empty body is an error, so the status decides
  // whether JSON is required. The save row lists handle before bio but expects bio first in the
  // request, since keys go out sorted. Query values are form-encoded: "fx pro&co" becomes
  // fx+pro%26co, with a plus for the space.
  std::vector<Exchange> cases = {
      {"cloud_mentor", mentor("get"), reply, "GET /api/v1/mentor", "", r},
      {"cloud_mentor", mentor("get", text("ignored"), R"({"ignored":true})"), reply, "GET /api/v1/mentor", "", r},
      {"cloud_mentor", mentor("save", {}, R"({"handle":"fx","bio":"b"})"), reply, "PUT /api/v1/mentor",
       R"({"bio":"b","handle":"fx"})", r},
      {"cloud_mentor", mentor("delete"), FakeReply::json(204, ""), "DELETE /api/v1/mentor", "", "ok null"},
      {"cloud_mentor", mentor("check_handle", text("fx pro&co")), reply,
       "GET /api/v1/mentor/handles/check?handle=fx+pro%26co", "", r},
      {"cloud_mentor", mentor("check_handle"), reply, "GET /api/v1/mentor/handles/check?handle=", "", r},
      {"cloud_mentor", mentor("suggest_handle", text("Jo")), reply, "GET /api/v1/mentor/handles/suggest?name=Jo", "",
       r},
      {"cloud_mentor", mentor("approve", text(upper)), reply, "POST /api/v1/mentor/followers/" + upper + "/approve",
       "", r},
      {"cloud_mentor", mentor("remove_follower", text(kUuid)), FakeReply::json(204, ""),
       "DELETE /api/v1/mentor/followers/" + kUuid, "", "ok null"},
      {"cloud_mentor", mentor("following"), reply, "GET /api/v1/following", "", r},
      {"cloud_mentor", mentor("follow", text("fx")), reply, "POST /api/v1/following", R"({"handle":"fx"})", r},
      {"cloud_mentor", mentor("follow"), reply, "POST /api/v1/following", R"({"handle":""})", r},
      {"cloud_mentor", mentor("unfollow", text(kUuid)), reply, "DELETE /api/v1/following/" + kUuid, "", r},
      {"cloud_mentor", mentor("feed", {}, R"({"mentors":["a"]})"), reply, "POST /api/v1/following/drawings",
       R"({"mentors":["a"]})", r},
      {"cloud_mentor", mentor("get"), FakeReply::json(200, ""), "GET /api/v1/mentor", "",
       "err Unexpected cloud API response: ..."},
      {"cloud_mentor", mentor("get"), FakeReply::json(403, R"({"error":"Not a mentor"})"), "GET /api/v1/mentor", "",
       "err Cloud API error (403): Not a mentor"},
  };
  run_signed_in(cases);
}

// The filter is built from known fields in a fixed order, whatever order the body has: sort,
// offset, limit, q comes out as q, sort, offset, limit. Unknown keys and values of the wrong type
// are dropped without an error, and when nothing is left the target has no question mark. An empty
// q is kept as "q=", unlike a null one. A body that is an array counts as no filter.
TEST_F(MentorTest, FollowersFilterBecomesTheQuery) {
  sign_in();
  const FakeReply reply = FakeReply::json(200, "[]");
  const std::string base = "GET /api/v1/mentor/followers";
  // A status of 200 characters is sent and one of 201 is dropped. Numbers are not range-checked or
  // rounded: -3 and 20.5 go through, 40.0 keeps its fraction, and 1e3 is written out as 1000.0.
  std::vector<Exchange> cases = {
      {"cloud_mentor", mentor("followers", {}, R"({"sort":"recent","offset":40,"limit":20,"q":"","other":"x"})"),
       reply, base + "?q=&sort=recent&offset=40&limit=20", "", "ok []"},
      {"cloud_mentor", mentor("followers", {}, R"({"status":")" + std::string(201, 's') + R"(","limit":true})"), reply,
       base, "", "ok []"},
      {"cloud_mentor", mentor("followers", {}, R"({"status":")" + std::string(200, 's') + R"(","limit":20.5})"),
       reply, base + "?status=" + std::string(200, 's') + "&limit=20.5", "", "ok []"},
      {"cloud_mentor", mentor("followers", {}, R"({"offset":40.0,"limit":-3,"q":null,"sort":[1]})"), reply,
       base + "?offset=40.0&limit=-3", "", "ok []"},
      {"cloud_mentor", mentor("followers", {}, R"({"limit":1e3})"), reply, base + "?limit=1000.0", "", "ok []"},
      {"cloud_mentor", mentor("followers", {}, R"([{"q":"x"}])"), reply, base, "", "ok []"},
      {"cloud_mentor", mentor("followers"), reply, base, "", "ok []"},
  };
  run_signed_in(cases);
}

// Pins which error wins when several apply. The action "Nope" with an oversized arg or body still
// reports the size, so both size checks come before the action lookup. The missing body and
// unknown trader errors belong to particular actions and can come only after the lookup. The
// refused rows expect no request, hence the empty target and the nullopt body.
TEST_F(MentorTest, ChecksRunInTheirOrder) {
  sign_in();
  const std::string at_limit = text(std::string(200, 'a'));
  // The arg limit counts bytes, not characters. This letter takes two bytes in UTF-8, so 100 of
  // them make exactly 200 bytes and pass, while 101 make 202 bytes and are refused although they
  // are far fewer than 200 characters.
  std::string e100;
  for (int i = 0; i < 100; ++i) e100 += "\xc3\xa9";
  const std::string two_byte_100 = text(e100);
  const std::string two_byte_101 = text(e100 + "\xc3\xa9");
  // The wrapper {"p":""} is 8 bytes long, so 65,536 - 8 filler characters make a body of exactly
  // 65,536 bytes, the largest accepted. One more filler character gives 65,537 and is refused.
  const std::string body_at_limit = R"({"p":")" + std::string(65'536 - 8, 'x') + R"("})";
  const std::string body_over = R"({"p":")" + std::string(65'536 - 7, 'x') + R"("})";
  // Action names match exactly, so "GET" and " get" are unknown. A null body counts as missing.
  // Trader ids need the plain hyphenated UUID form: braces around it, or the same digits without
  // hyphens, are refused before an id can become part of a path.
  std::vector<Exchange> cases = {
      {"cloud_mentor", mentor("get", text(std::string(201, 'a'))), {}, "", std::nullopt, "err That's too long"},
      {"cloud_mentor", mentor("Nope", text(std::string(201, 'a'))), {}, "", std::nullopt, "err That's too long"},
      {"cloud_mentor", mentor("get", two_byte_101), {}, "", std::nullopt, "err That's too long"},
      {"cloud_mentor", mentor("get", {}, body_over), {}, "", std::nullopt, "err Request too large"},
      {"cloud_mentor", mentor("Nope", {}, body_over), {}, "", std::nullopt, "err Request too large"},
      {"cloud_mentor", mentor("GET"), {}, "", std::nullopt, "err Unknown mentor action"},
      {"cloud_mentor", mentor(" get"), {}, "", std::nullopt, "err Unknown mentor action"},
      {"cloud_mentor", mentor(""), {}, "", std::nullopt, "err Unknown mentor action"},
      {"cloud_mentor", mentor("save"), {}, "", std::nullopt, "err Missing request body"},
      {"cloud_mentor", mentor("save", {}, "null"), {}, "", std::nullopt, "err Missing request body"},
      {"cloud_mentor", mentor("feed"), {}, "", std::nullopt, "err Missing request body"},
      {"cloud_mentor", mentor("approve"), {}, "", std::nullopt, "err Unknown trader"},
      {"cloud_mentor", mentor("approve", "null"), {}, "", std::nullopt, "err Unknown trader"},
      {"cloud_mentor", mentor("approve", text("{" + kUuid + "}")), {}, "", std::nullopt, "err Unknown trader"},
      {"cloud_mentor", mentor("unfollow", text("0f8fad5bd9cb469fa16570867728950e")), {}, "", std::nullopt,
       "err Unknown trader"},
      {"cloud_mentor", mentor("remove_follower", text("")), {}, "", std::nullopt, "err Unknown trader"},
      // Limits that pass.
      {"cloud_mentor", mentor("get", at_limit), FakeReply::json(204, ""), "GET /api/v1/mentor", "", "ok null"},
      {"cloud_mentor", mentor("get", two_byte_100), FakeReply::json(204, ""), "GET /api/v1/mentor", "", "ok null"},
      {"cloud_mentor", mentor("save", {}, body_at_limit), FakeReply::json(204, ""), "PUT /api/v1/mentor",
       body_at_limit, "ok null"},
  };
  run_signed_in(cases);
}

using DrawingTest = CloudCommandTest;

// Templates and drawings are rebuilt from known fields in both directions, unlike the mentor
// replies, which pass through. Extra fields vanish, a missing template name becomes "", and a null
// updatedAt is left out. A style must be present but may be null, so its absence is an error
// naming the field. A saved template is answered with what the service returned ("Theirs"), not
// with what was sent ("Mine").
TEST_F(DrawingTest, DrawingAndTemplateRequestsAndReplies) {
  sign_in();
  // Delete and sync look only at whether the status is a success: "whatever" and "not json" still
  // give "ok null", while a 404 is reported. Sync writes upserts before deletes even when the
  // caller gave them the other way round, and it passes data through whole, null included.
  std::vector<Exchange> cases = {
      {"cloud_drawing_templates", "{}",
       FakeReply::json(200, R"({"templates":[{"tool":"line","kind":"k","style":{"w":2},"extra":1,"updatedAt":null},)"
                            R"({"tool":"box","kind":"k","name":"N","style":null,"updatedAt":"t1"}],"more":true})"),
       "GET /api/v1/drawing-templates", "",
       R"(ok [{"tool":"line","kind":"k","name":"","style":{"w":2}},)"
       R"({"tool":"box","kind":"k","name":"N","style":null,"updatedAt":"t1"}])"},
      {"cloud_drawing_templates", "{}", FakeReply::json(200, R"({"items":[]})"), "GET /api/v1/drawing-templates", "",
       "err Unexpected cloud API response: missing field `templates`..."},
      {"cloud_drawing_templates", "{}", FakeReply::json(200, R"({"templates":[{"tool":"t","kind":"k"}]})"),
       "GET /api/v1/drawing-templates", "", "err Unexpected cloud API response: missing field `style`..."},
      {"cloud_save_drawing_template",
       R"({"template":{"tool":"line","kind":"k","name":"Mine","style":{"c":"red"},"junk":[1]}})",
       FakeReply::json(200, R"({"tool":"line","kind":"k","name":"Theirs","style":{},"updatedAt":"t2","x":0})"),
       "PUT /api/v1/drawing-templates", R"({"tool":"line","kind":"k","name":"Mine","style":{"c":"red"}})",
       R"(ok {"tool":"line","kind":"k","name":"Theirs","style":{},"updatedAt":"t2"})"},
      {"cloud_save_drawing_template", R"({"template":{"tool":"line","kind":"k","style":1,"updatedAt":"t0"}})",
       FakeReply::json(200, "{}"), "PUT /api/v1/drawing-templates",
       R"({"tool":"line","kind":"k","name":"","style":1,"updatedAt":"t0"})",
       "err Unexpected cloud API response: missing field `tool`..."},
      {"cloud_delete_drawing_template", R"({"tool":"line","kind":"","name":"My set & more"})",
       FakeReply::json(200, "whatever"), "DELETE /api/v1/drawing-templates?tool=line&kind=&name=My+set+%26+more", "",
       "ok null"},
      {"cloud_delete_drawing_template", R"({"tool":"a","kind":"b","name":"c"})",
       FakeReply::json(404, R"({"error":"No template"})"), "DELETE /api/v1/drawing-templates?tool=a&kind=b&name=c", "",
       "err Cloud API error (404): No template"},
      {"cloud_drawings", "{}",
       FakeReply::json(200, R"({"drawings":[{"id":"d1","symbol":"EURUSD","data":[1,{"k":2}],"extra":"x"}]})"),
       "GET /api/v1/drawings", "", R"(ok [{"id":"d1","symbol":"EURUSD","data":[1,{"k":2}]}])"},
      {"cloud_drawings", "{}", FakeReply::json(200, R"({"drawings":[{"id":"d1","data":1}]})"), "GET /api/v1/drawings",
       "", "err Unexpected cloud API response: missing field `symbol`..."},
      {"cloud_sync_drawings", R"({"upserts":[],"deletes":[]})", FakeReply::json(204, ""), "POST /api/v1/drawings/sync",
       R"({"upserts":[],"deletes":[]})", "ok null"},
      {"cloud_sync_drawings",
       R"({"deletes":["d9"],"upserts":[{"symbol":"XAUUSD","id":"d2","data":{"p":1},"updatedAt":"t3","x":1},)"
       R"({"id":"d3","symbol":"US30","data":null}]})",
       FakeReply::json(200, "not json"), "POST /api/v1/drawings/sync",
       R"({"upserts":[{"id":"d2","symbol":"XAUUSD","data":{"p":1},"updatedAt":"t3"},)"
       R"({"id":"d3","symbol":"US30","data":null}],"deletes":["d9"]})",
       "ok null"},
  };
  run_signed_in(cases);
}

}  // namespace
}  // namespace cloud_commands_test
