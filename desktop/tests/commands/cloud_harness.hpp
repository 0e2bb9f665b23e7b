#pragma once
// The headless application against the scripted fake cloud: invoke a cloud
// command, read its answer (JSON, bytes or a message), and see the requests
// the service received. A signed-in session comes from a real cloud_login
// against the fake service.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/headless_process.hpp"
#include "fake_cloud.hpp"
#include "mt5_bridge_core/base/json.hpp"
#include "shell/base64.hpp"

namespace cloud_commands_test {

using namespace headless_test;
using mt5_bridge_core::testing::FakeCloud;
using mt5_bridge_core::testing::FakeReply;
using mt5_bridge_core::testing::RecordedRequest;
namespace json = mt5_bridge_core::json;

inline const std::string kBridgeToken = "bridge-tok-7";
inline const std::string kEmail = "trader@example.com";
inline const std::string kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
// How long a test waits for something that must come.
inline constexpr std::chrono::milliseconds kPatience{20000};

// One answer: "ok <compact JSON>", "bytes <raw>" or "err <message>".
struct Answer {
  std::string kind;
  std::string text;

  bool ok() const { return kind == "ok"; }
  std::string show() const { return kind + " " + text; }
};

// Requests the service gets from cloud sync's own loops, not from commands.
inline bool background_request(const RecordedRequest& r) {
  const std::string p = r.path();
  return p == "/api/v1/risk-rules" || p == "/api/v1/discipline-rules" || p == "/api/v1/events/stream" ||
         p == "/api/v1/trades/sync";
}

// `got` equal to `want`, or starting with it when `want` ends with "...".
inline ::testing::AssertionResult matches(const std::string& got, const std::string& want) {
  const bool prefix = want.ends_with("...");
  const std::string w = prefix ? want.substr(0, want.size() - 3) : want;
  if (prefix ? got.starts_with(w) : got == w) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got   " << got << "\nwant  " << want;
}

// One command's exchange with the service: what it sends for its arguments
// and what it makes of the scripted reply.
struct Exchange {
  std::string cmd;
  std::string args;
  FakeReply reply;
  std::string sent;                 // "METHOD target"; "" when nothing may be sent
  std::optional<std::string> body;  // the exact body, when it matters
  std::string answer;               // Answer::show(), "..." for a prefix
};

class CloudCommandTest : public ::testing::Test {
 protected:
  CloudCommandTest() : app_(on_free_port(port_)) {}

  // Without its listener the application forwards no event to the pages, so
  // a test waiting for one would only time out; say so at once instead.
  void SetUp() override {
    ASSERT_TRUE(app_.wait_log("Vantorix bridge core listening on", kPatience)) << app_.log();
  }

  std::string api_url() const { return cloud_.base_url(); }

  Answer call(std::string_view cmd, std::string_view args = "{}") {
    const int64_t id = next_id_++;
    app_.send(R"({"id":)" + std::to_string(id) + R"(,"window":"main","cmd":")" + std::string(cmd) + R"(","args":)" +
              std::string(args) + "}");
    // Generous: a loaded machine, or a sanitizer build, is slow.
    auto line = app_.reply(id, kPatience);
    if (!line) return {"none", "no answer"};
    auto v = json::parse(*line);
    if (!v) return {"none", *line};
    if (const json::Value* ok = v->find("ok")) return {"ok", json::to_string(*ok)};
    if (const json::Value* b = v->find("ok64")) return {"bytes", vantorix_desktop::base64_decode(b->text).value_or("(bad base64)")};
    if (const json::Value* e = v->find("err")) return {"err", e->is_string() ? e->text : json::to_string(*e)};
    return {"none", *line};
  }

  // Signs in through cloud_login against `service` (the fake cloud unless
  // told), waits for the sign-in's calendar announcement, then forgets the
  // requests that took.
  void sign_in() { sign_in(cloud_); }
  void sign_in(FakeCloud& service) {
    service.route("POST", "/api/v1/auth/login", FakeReply::json(200, R"({"token":"session-1"})"));
    service.route("POST", "/api/v1/auth/bridge-token",
                  FakeReply::json(200, R"({"bridgeToken":")" + kBridgeToken + R"("})"));
    service.route("GET", "/api/v1/calendar", FakeReply::json(200, R"({"events":[]})"));
    auto a = call("cloud_login", args_of({{"apiUrl", service.base_url()}, {"email", kEmail}, {"password", "pw"}}));
    ASSERT_TRUE(a.ok()) << a.show();
    ASSERT_TRUE(next_calendar_event());
    service.clear_requests();
  }

  static bool is_calendar_event(const json::Value& m) {
    const json::Value* e = m.find("event");
    const json::Value* p = m.find("payload");
    const json::Value* t = p ? p->find("type") : nullptr;
    return e && e->text == "mt5:event" && t && t->text == "CALENDAR_UPDATED";
  }
  // Waits for the next CALENDAR_UPDATED event sent to the pages.
  bool next_calendar_event(std::chrono::milliseconds deadline = kPatience) {
    return app_.wait_for(is_calendar_event, deadline).has_value();
  }

  // The requests of commands (cloud sync's own loops left out), in order.
  std::vector<RecordedRequest> command_requests() const {
    std::vector<RecordedRequest> out;
    for (auto& r : cloud_.requests())
      if (!background_request(r)) out.push_back(r);
    return out;
  }

  // The one request a command sent; fails the test otherwise.
  std::optional<RecordedRequest> only_request() {
    auto got = command_requests();
    EXPECT_EQ(got.size(), 1u);
    cloud_.clear_requests();
    if (got.size() != 1) return std::nullopt;
    return got.front();
  }

  // "METHOD target" of the one request.
  std::string sent_line() {
    auto r = only_request();
    return r ? r->method + " " + r->target : "(none)";
  }

  // Runs the exchanges one after the other, signed in: every request carries
  // exactly the bridge token's header, and neither its target nor its body
  // the token.
  void run_signed_in(const std::vector<Exchange>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.cmd + " " + c.args);
      if (!c.sent.empty()) {
        const auto sp = c.sent.find(' ');
        const std::string target = c.sent.substr(sp + 1);
        cloud_.route(c.sent.substr(0, sp), target.substr(0, target.find('?')), c.reply);
      }
      EXPECT_TRUE(matches(call(c.cmd, c.args).show(), c.answer));
      auto got = command_requests();
      cloud_.clear_requests();
      if (c.sent.empty()) {
        EXPECT_TRUE(got.empty()) << got.front().target;
        continue;
      }
      ASSERT_EQ(got.size(), 1u);
      const auto& r = got.front();
      EXPECT_EQ(r.method + " " + r.target, c.sent);
      EXPECT_EQ(r.header_values("Authorization"), std::vector<std::string>{"Bridge " + kBridgeToken});
      EXPECT_EQ(r.target.find(kBridgeToken), std::string::npos);
      EXPECT_EQ(r.body.find(kBridgeToken), std::string::npos);
      if (c.body) {
        EXPECT_EQ(r.body, *c.body);
        if (!c.body->empty()) {
          EXPECT_EQ(r.header("Content-Type"), "application/json");
        }
      }
    }
  }

  static std::string args_of(std::initializer_list<std::pair<std::string_view, std::string_view>> texts) {
    json::Writer w;
    w.begin_object();
    for (const auto& [k, v] : texts) w.field(k, v);
    w.end_object();
    return w.take();
  }

  FakeCloud cloud_;
  uint16_t port_ = 0;
  Headless app_;
  int64_t next_id_ = 1;
};

}  // namespace cloud_commands_test
