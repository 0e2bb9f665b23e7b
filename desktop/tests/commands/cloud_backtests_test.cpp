// Backtest sessions and their journals through the headless application.
#include "commands/cloud_harness.hpp"

namespace cloud_commands_test {
namespace {

using BacktestTest = CloudCommandTest;

// A session whose compact JSON text is exactly `bytes` long: {"p":"xxx…"}.
std::string session_of_size(size_t bytes) { return R"({"p":")" + std::string(bytes - 8, 'x') + R"("})"; }

// A row holds command, arguments, scripted reply, expected request line, expected body and answer.
// Rows with an empty request line are refused locally, so nothing may reach the service. The list
// command answers just the value of `items`: a bare array or a missing key gives [], while an
// explicit null stays null. A saved session is written anew with sorted keys, so {"z":1, "a":[ 1 ,
// 2 ]} leaves as {"a":[1,2],"z":1}. Delete answers null whatever a successful reply holds, as the
// 202 row shows.
TEST_F(BacktestTest, BacktestRequestsAndReplies) {
  sign_in();
  // The same id as kUuid in capitals. It is accepted, and the path must carry it in the case it
  // was given.
  const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  const std::string id = R"({"id":")" + kUuid + R"("})";
  const std::string path = "/api/v1/backtests/" + kUuid;
  std::vector<Exchange> cases = {
      {"cloud_backtest_list", "{}", FakeReply::json(200, R"({"items":[{"id":"s"}],"next":null})"),
       "GET /api/v1/backtests", "", R"(ok [{"id":"s"}])"},
      {"cloud_backtest_list", "{}", FakeReply::json(200, R"([{"id":"s"}])"), "GET /api/v1/backtests", "", "ok []"},
      {"cloud_backtest_list", "{}", FakeReply::json(200, R"({"items":null})"), "GET /api/v1/backtests", "",
       "ok null"},
      {"cloud_backtest_get", R"({"id":")" + upper + R"("})", FakeReply::json(200, R"({"bars":[]})"),
       "GET /api/v1/backtests/" + upper, "", R"(ok {"bars":[]})"},
      {"cloud_backtest_get", id, FakeReply::json(200, ""), "GET " + path, "",
       "err Unexpected cloud API response: ..."},
      {"cloud_backtest_get", R"({"id":"0f8fad5bd9cb469fa16570867728950e"})", {}, "", std::nullopt,
       "err Unknown backtest"},
      {"cloud_backtest_get", R"({"id":")" + kUuid + R"(0"})", {}, "", std::nullopt, "err Unknown backtest"},
      {"cloud_backtest_save", R"({"id":")" + kUuid + R"(","session":{"z":1, "a":[ 1 , 2 ]}})",
       FakeReply::json(200, R"({"updatedAt":"now"})"), "PUT " + path, R"({"a":[1,2],"z":1})",
       R"(ok {"updatedAt":"now"})"},
      {"cloud_backtest_save", R"({"id":")" + kUuid + R"(","session":null})", FakeReply::json(200, "{}"), "PUT " + path,
       "null", "ok {}"},
      {"cloud_backtest_save", R"({"id":")" + kUuid + R"(","session":{}})", FakeReply::json(201, ""), "PUT " + path,
       "{}", "err Unexpected cloud API response: ..."},
      {"cloud_backtest_save", R"({"id":"x","session":{}})", {}, "", std::nullopt, "err Unknown backtest"},
      {"cloud_backtest_delete", id, FakeReply::json(202, R"({"queued":true})"), "DELETE " + path, "", "ok null"},
      {"cloud_backtest_delete", id, FakeReply::json(404, R"({"error":"No such backtest"})"), "DELETE " + path, "",
       "err Cloud API error (404): No such backtest"},
      {"cloud_backtest_journal_list", id, FakeReply::json(200, R"({"items":[{"positionId":1}]})"),
       "GET " + path + "/journal", "", R"(ok [{"positionId":1}])"},
      {"cloud_backtest_journal_list", id, FakeReply::json(200, "{}"), "GET " + path + "/journal", "", "ok []"},
      {"cloud_backtest_journal_save", R"({"id":")" + kUuid + R"(","positionId":1,"entry":{"n":"x"}})",
       FakeReply::json(200, R"({"ok":1})"), "PUT " + path + "/journal/1", R"({"n":"x"})", R"(ok {"ok":1})"},
      {"cloud_backtest_journal_save", R"({"id":")" + kUuid + R"(","positionId":0,"entry":{}})", {}, "", std::nullopt,
       "err Unknown trade"},
      {"cloud_backtest_journal_save", R"({"id":")" + kUuid + R"(","positionId":-5,"entry":{}})", {}, "", std::nullopt,
       "err Unknown trade"},
      // The id is checked before the trade number.
      {"cloud_backtest_journal_save", R"({"id":"nope","positionId":0,"entry":{}})", {}, "", std::nullopt,
       "err Unknown backtest"},
  };
  // Several rows use the same method and path with different replies, so the harness scripts a
  // route just before that row's call and clears the recorded requests after it. The rows need the
  // session that sign_in() opened above.
  run_signed_in(cases);
}

// The limit is inclusive: 1,048,576 bytes (1024 * 1024) are saved, one more is refused without a
// request. What counts is the compact text that would be sent, not the text that came in.
TEST_F(BacktestTest, TheSizeLimitCountsCompactUtf8Bytes) {
  sign_in();
  const std::string path = "/api/v1/backtests/" + kUuid;
  // The frame {"p":""} takes 8 bytes, so this text holds 1,048,568 letters. It is also the body
  // expected for the spaced row, whose input is 4 blanks longer.
  const std::string at_limit = session_of_size(1'048'576);
  const std::string over = session_of_size(1'048'577);
  // Blanks in the page's text do not count; each "é" counts as two bytes.
  const std::string spaced = "{ \"p\" : \"" + std::string(1'048'576 - 8, 'x') + "\" }";
  const std::string utf8 = R"({"p":")" + std::string(1'048'576 - 10, 'x') + "\xc3\xa9" + R"("})";
  std::vector<Exchange> cases = {
      {"cloud_backtest_save", R"({"id":")" + kUuid + R"(","session":)" + at_limit + "}", FakeReply::json(200, "{}"),
       "PUT " + path, at_limit, "ok {}"},
      {"cloud_backtest_save", R"({"id":")" + kUuid + R"(","session":)" + spaced + "}", FakeReply::json(200, "{}"),
       "PUT " + path, at_limit, "ok {}"},
      {"cloud_backtest_save", R"({"id":")" + kUuid + R"(","session":)" + utf8 + "}", FakeReply::json(200, "{}"),
       "PUT " + path, utf8, "ok {}"},
      {"cloud_backtest_save", R"({"id":")" + kUuid + R"(","session":)" + over + "}", {}, "", std::nullopt,
       "err This backtest is too large to save"},
  };
  run_signed_in(cases);
}

// There is no sign_in() here on purpose. A signed-out call with good arguments answers a "Sign in
// to ..." text, so getting the argument's own message proves that the check runs first.
TEST_F(BacktestTest, IdsAndSizesAreCheckedBeforeTheSignIn) {
  const std::string over = session_of_size(1'048'577);
  EXPECT_EQ(call("cloud_backtest_get", R"({"id":"x"})").show(), "err Unknown backtest");
  // The id is valid and the session one byte over, which leaves the size as the one reason to
  // refuse.
  EXPECT_EQ(call("cloud_backtest_save", R"({"id":")" + kUuid + R"(","session":)" + over + "}").show(),
            "err This backtest is too large to save");
  // The entry is a bare number, yet the answer names the trade: position 0 is refused, not the
  // shape of the entry.
  EXPECT_EQ(call("cloud_backtest_journal_save", R"({"id":")" + kUuid + R"(","positionId":0,"entry":1})").show(),
            "err Unknown trade");
  EXPECT_EQ(call("cloud_journal_save", R"({"account":5,"positionId":0,"entry":1})").show(), "err Unknown trade");
  EXPECT_EQ(call("cloud_journal_image", R"({"id":"x"})").show(), "err Unknown screenshot");
  // The unfiltered count can be used because no call here gave the application the fake service's
  // address, so sync's own loops cannot add to it.
  EXPECT_EQ(cloud_.request_count(), 0u);
}

}  // namespace
}  // namespace cloud_commands_test
