/*
 * Pins how JSON text from the cloud service becomes typed replies and drawing records, and which
 * message a bad document gives. Each text goes through decode_json_text, which hands the parsed
 * value to one decoder and returns either the record or an error. Drawing records also go back out
 * through to_json, so their written form is fixed as well. The expected messages end in a line and
 * column; in these one-line texts the column equals the length of the whole document, not the
 * place of the faulty value. The tests share no state and need no server or runtime.
 */
#include <gtest/gtest.h>

#include "mt5_bridge_core/cloud/cloud_api.hpp"
#include "mt5_bridge_core/cloud/cloud_records.hpp"

using namespace mt5_bridge_core;

namespace {

// Gives the decoder's message, or "<ok>" when the text was accepted, so a wrongly accepted
// document shows up as a readable mismatch against the expected error.
template <class Decode>
std::string decode_error(std::string_view text, Decode decode) {
  auto r = decode_json_text(text, decode);
  return r ? "<ok>" : r.error();
}

}  // namespace

TEST(AccountReplies, DecodeWithUnknownKeysSkippedAndStrictTypes) {
  // The nested `user` object holds a numeric `token` of its own. Unknown keys are skipped with
  // their contents, so it neither clashes with the outer `token` nor breaks its string type.
  auto session = decode_json_text(R"({"user":{"id":7,"token":1},"token":"s-1"})", decode_session_response);
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(session->token, "s-1");

  // One function pointer type is enough here because every row uses the same decoder. Key matching
  // is case-sensitive: `Token` counts as an unknown key, so that row reports `token` as missing at
  // column 13, the length of its text.
  struct Case {
    const char* text;
    Result<SessionResponse> (*decode)(const json::Value&);
    const char* error;
  } failures[] = {
      {R"({})", decode_session_response, "missing field `token` at line 1 column 2"},
      {R"({"token":null})", decode_session_response, "invalid type: null, expected a string at line 1 column 14"},
      {R"({"Token":"x"})", decode_session_response, "missing field `token` at line 1 column 13"},
      {R"({"token":"a","token":"b"})", decode_session_response, "duplicate field `token` at line 1 column 25"},
      {R"(["s-1"])", decode_session_response, "invalid type: sequence, expected struct SessionResponse at line 1 column 7"},
  };
  for (const auto& c : failures) EXPECT_EQ(decode_error(c.text, c.decode), c.error) << c.text;

  auto created = decode_json_text(R"({"token":"ea-1","expiresAt":null})", decode_created);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->token, "ea-1");
  EXPECT_EQ(decode_error(R"({"token":5})", decode_created), "invalid type: integer `5`, expected a string at line 1 column 11");
  // The exchange reply has its own key. A plain `token` is not taken as a substitute for
  // `bridgeToken`.
  auto bridge = decode_json_text(R"({"bridgeToken":"b-1"})", decode_bridge_token_response);
  ASSERT_TRUE(bridge);
  EXPECT_EQ(bridge->bridge_token, "b-1");
  EXPECT_EQ(decode_error(R"({"token":"b-1"})", decode_bridge_token_response),
            "missing field `bridgeToken` at line 1 column 15");
}

TEST(AccountReplies, RegisterAndAuthErrorOptionalFields) {
  // An empty object is a valid register reply: the flag falls back to false and both texts stay
  // unset.
  auto empty = decode_json_text("{}", decode_register_response);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->verification_required);
  EXPECT_EQ(empty->token, std::nullopt);
  EXPECT_EQ(empty->email, std::nullopt);

  auto both = decode_json_text(R"({"verificationRequired":true,"token":"s","email":null})", decode_register_response);
  ASSERT_TRUE(both);
  EXPECT_TRUE(both->verification_required);
  EXPECT_EQ(both->token, "s");
  EXPECT_EQ(both->email, std::nullopt);
  // Null is treated differently by field type: for the optional `email` it means unset, but the
  // flag may only be left out, so an explicit null is a type error.
  EXPECT_EQ(decode_error(R"({"verificationRequired":null})", decode_register_response),
            "invalid type: null, expected a boolean at line 1 column 29");
  EXPECT_EQ(decode_error(R"({"email":1})", decode_register_response),
            "invalid type: integer `1`, expected a string at line 1 column 11");

  auto auth = decode_json_text(R"({"error":"Verify your e-mail","code":"EMAIL_NOT_VERIFIED","x":[]})", decode_auth_error_response);
  ASSERT_TRUE(auth);
  EXPECT_EQ(auth->error, "Verify your e-mail");
  EXPECT_EQ(auth->code, "EMAIL_NOT_VERIFIED");  // kept as sent; letter case decides elsewhere
  EXPECT_EQ(auth->email, std::nullopt);
  // `error` is the one required key here; a code alone does not make an auth error.
  EXPECT_EQ(decode_error(R"({"code":"email_not_verified"})", decode_auth_error_response),
            "missing field `error` at line 1 column 29");
}

TEST(ErrorResponseBody, OnlyAnObjectWithATextErrorCounts) {
  EXPECT_TRUE(decode_json_text(R"({"detail":1,"error":"Nope"})", decode_error_response));
  // These bodies fail for different reasons: key absent, wrong type, null, and a document that is
  // a list or a bare string instead of an object.
  for (const char* body : {R"({"message":"Nope"})", R"({"error":5})", R"({"error":null})", R"(["Nope"])", R"("Nope")"})
    EXPECT_FALSE(decode_json_text(body, decode_error_response)) << body;
  // The message is the body's `error` text if the body decodes, otherwise the standard phrase for
  // the status. A body that could not be read at all takes the same fallback, as with 404 and "Not
  // Found". 599 has no standard phrase, so it ends as the fixed word "error".
  EXPECT_EQ(cloud_refusal_message(403, std::string(R"({"error":"Nope"})")), "Nope");
  EXPECT_EQ(cloud_refusal_message(403, std::string(R"({"message":"Nope"})")), "Forbidden");
  EXPECT_EQ(cloud_refusal_message(404, Result<std::string>(err("connection closed"))), "Not Found");
  EXPECT_EQ(cloud_refusal_message(599, std::string("")), "error");
}

TEST(DrawingRecords, ReadAndWriteTheNormalizedForm) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      // Keys in declared order; a missing name becomes ""; unknown keys go.
      {R"({"style":{"b":[1,2.50,"x"],"a":null},"kind":"k","tool":"trendline","extra":1})",
       R"({"tool":"trendline","kind":"k","name":"","style":{"b":[1,2.50,"x"],"a":null}})"},
      {R"({"tool":"t","kind":"k","name":"Mine","style":null,"updatedAt":null})",
       R"({"tool":"t","kind":"k","name":"Mine","style":null})"},
      {R"({"tool":"t","kind":"k","style":1e3,"updatedAt":"2024-05-01T10:00:00Z"})",
       R"({"tool":"t","kind":"k","name":"","style":1e3,"updatedAt":"2024-05-01T10:00:00Z"})"},
  };
  // The free-form `style` must survive unchanged: its keys keep the order b, a, and numbers keep
  // their spelling, so 2.50 does not become 2.5 and 1e3 does not become 1000. A null `updatedAt`
  // is dropped on writing, while a null `style` is written as null.
  for (const auto& c : cases) {
    auto t = decode_json_text(c.in, decode_drawing_template);
    ASSERT_TRUE(t) << c.in << ": " << t.error();
    EXPECT_EQ(to_json(*t), c.out);
  }

  auto drawing = decode_json_text(R"({"id":"d-1","symbol":"EURUSD","data":{"points":[]},"color":"red"})",
                                  decode_cloud_drawing);
  ASSERT_TRUE(drawing);
  EXPECT_EQ(to_json(*drawing), R"({"id":"d-1","symbol":"EURUSD","data":{"points":[]}})");
  // `data` must be present but may be null, and the null is written back. `updatedAt` is text kept
  // as sent, with no date check, as "t1" shows.
  auto with_time = decode_json_text(R"({"updatedAt":"t1","data":null,"symbol":"X","id":"d"})", decode_cloud_drawing);
  ASSERT_TRUE(with_time);
  EXPECT_EQ(to_json(std::vector<CloudDrawing>{*drawing, *with_time}),
            R"([{"id":"d-1","symbol":"EURUSD","data":{"points":[]}},{"id":"d","symbol":"X","data":null,"updatedAt":"t1"}])");
}

TEST(DrawingRecords, RefuseBadEnvelopes) {
  // The rows use decoders with different result types, so each wraps its own in a captureless
  // lambda, which converts to the common `check` pointer. In the `templates` row with two entries
  // the first is valid and the second lacks `kind`: one bad entry refuses the whole list, and the
  // column is 63, the end of the outer document.
  struct Case {
    const char* text;
    std::string (*check)(std::string_view);
    const char* error;
  } cases[] = {
      {R"({"tool":"t","kind":"k"})", [](std::string_view s) { return decode_error(s, decode_drawing_template); },
       "missing field `style` at line 1 column 23"},
      {R"({"tool":1,"kind":"k","style":{}})", [](std::string_view s) { return decode_error(s, decode_drawing_template); },
       "invalid type: integer `1`, expected a string at line 1 column 32"},
      {R"({"tool":"t","kind":"k","style":{},"updatedAt":{}})",
       [](std::string_view s) { return decode_error(s, decode_drawing_template); },
       "invalid type: map, expected a string at line 1 column 49"},
      {R"({"tool":"t","tool":"u","kind":"k","style":{}})",
       [](std::string_view s) { return decode_error(s, decode_drawing_template); },
       "duplicate field `tool` at line 1 column 45"},
      {R"({"id":7,"symbol":"X","data":{}})", [](std::string_view s) { return decode_error(s, decode_cloud_drawing); },
       "invalid type: integer `7`, expected a string at line 1 column 31"},
      {R"({"id":"d","symbol":"X"})", [](std::string_view s) { return decode_error(s, decode_cloud_drawing); },
       "missing field `data` at line 1 column 23"},
      {R"([{"tool":"t","kind":"k","style":{}}])",
       [](std::string_view s) { return decode_error(s, decode_drawing_templates_response); },
       "invalid type: sequence, expected struct DrawingTemplatesResponse at line 1 column 36"},
      {R"({"templates":[{"tool":"t","kind":"k","style":{}},{"tool":"t"}]})",
       [](std::string_view s) { return decode_error(s, decode_drawing_templates_response); },
       "missing field `kind` at line 1 column 63"},
      {R"({"drawings":{}})", [](std::string_view s) { return decode_error(s, decode_cloud_drawings_response); },
       "invalid type: map, expected a sequence at line 1 column 15"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.check(c.text), c.error) << c.text;

  // An empty list is a valid answer, unlike a missing or mistyped one.
  auto empty = decode_json_text(R"({"templates":[]})", decode_drawing_templates_response);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->templates.empty());
  auto two = decode_json_text(R"({"drawings":[{"id":"b","symbol":"X","data":1},{"id":"a","symbol":"Y","data":2}]})",
                              decode_cloud_drawings_response);
  ASSERT_TRUE(two);
  ASSERT_EQ(two->drawings.size(), 2u);
  EXPECT_EQ(two->drawings[0].id, "b");  // the service's order
  EXPECT_EQ(two->drawings[1].id, "a");
}
