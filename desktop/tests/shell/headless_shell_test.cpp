// The headless backend in-process, with a stand-in for the application: how
// invocation lines become invocations (raw bodies, headers, windows) and how
// answers and byte replies go out.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "shell/base64.hpp"
#include "shell/headless/headless_shell.hpp"

namespace {

using namespace vantorix_desktop;
namespace json = mt5_bridge_core::json;
using namespace std::chrono_literals;

// Collects the shell's output lines and lets the test wait for the one at a given place, since
// answers may come from another thread.
class Lines {
 public:
  void add(std::string_view l) {
    std::lock_guard lk(mu_);
    // Copies the text, because the view need not outlive the call.
    lines_.emplace_back(l);
    cv_.notify_all();
  }
  std::optional<std::string> at(std::size_t i) {
    std::unique_lock lk(mu_);
    // The condition is tested before waiting, so a line that has already come is returned at once.
    // After five seconds the result is empty, and a missing answer fails the test instead of
    // hanging it.
    if (!cv_.wait_for(lk, 5s, [&] { return lines_.size() > i; })) return std::nullopt;
    return lines_[i];
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

class HeadlessInProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ShellHooks hooks;
    // The only window. Requests that name none are expected to run as "main", and any other label
    // is refused.
    hooks.windows = {WindowConfig{"main", "index.html", "Main", 800, 600, std::nullopt, std::nullopt, true, true}};
    // The stand-in knows two commands: "echo" answers what it was given,
    // "bytes" answers its raw body back as bytes.
    hooks.invoke = [this](Invocation& inv) {
      seen_ = inv;
      if (inv.command == "echo") {
        json::Writer w;
        w.begin_object().field("window", inv.window).key("headers").begin_object();
        for (const auto& [k, v] : inv.headers) w.field(k, v);
        w.end_object();
        // Only a JSON body gives an "args" key, so its absence from an answer shows that the body
        // arrived as raw bytes.
        if (auto* args = std::get_if<json::Value>(&inv.body)) w.key("args").value(*args);
        w.end_object();
        inv.responder->resolve(Reply::json_text(w.take()));
        return true;
      }
      if (inv.command == "bytes") {
        auto* raw = std::get_if<mt5_bridge_core::RawPayload>(&inv.body);
        inv.responder->resolve(Reply::bytes(raw ? raw->bytes : std::string()));
        inv.responder->reject("answered twice");  // ignored: an invocation answers once
        return true;
      }
      // Tells the shell that no such command exists, which it has to turn into an error answer.
      return false;
    };
    // hooks is captured by copy because the local one ends with SetUp while run goes on in the
    // thread.
    loop_ = std::thread([this, hooks] { (void)shell_.run(hooks); });
  }
  void TearDown() override {
    // Must come before the join, which waits for run to return. Destroying a thread that was not
    // joined would end the program.
    shell_.exit(0);
    loop_.join();
  }

  Lines out_;
  // Declared after out_, so it is destroyed first and its callback never writes to a list that is
  // gone.
  HeadlessShell shell_{[this](std::string_view l) { out_.add(l); }};
  std::thread loop_;
  std::optional<Invocation> seen_;
};

TEST_F(HeadlessInProcess, InvocationLinesBecomeInvocationsAndAnswersGoOutOnce) {
  struct Case {
    std::string in, out;
  };
  // The explicit length of 10 keeps the zero byte and the 0xff after it, which shows that the
  // bytes pass through unchanged.
  const std::string png = std::string("\x89PNG\r\n\x1a\n\0\xff", 10);
  // The cases also fix smaller rules: missing args become an empty object, the last of two equal
  // keys wins, header names become lower case, and an empty "body64" is still a raw body.
  const std::vector<Case> cases = {
      {R"({"id":1,"cmd":"echo"})", R"({"id":1,"ok":{"window":"main","headers":{},"args":{}}})"},
      {R"({"id":"s","cmd":"echo","args":{"b":1,"a":[true],"b":2}})",
       R"({"id":"s","ok":{"window":"main","headers":{},"args":{"a":[true],"b":2}}})"},
      {R"({"id":2,"cmd":"echo","body64":"","headers":{"X-File-Name":"a.png","x-kind":"entry"}})",
       R"({"id":2,"ok":{"window":"main","headers":{"x-file-name":"a.png","x-kind":"entry"}}})"},
      {R"({"id":3,"cmd":"bytes","body64":")" + base64_encode(png) + "\"}",
       R"({"id":3,"ok64":")" + base64_encode(png) + "\"}"},
      {R"({"id":4,"cmd":"unknown"})", R"({"id":4,"err":"Command unknown not found"})"},
      {R"({"id":5,"window":"chart-1","cmd":"echo"})", R"({"id":5,"err":"no window labelled chart-1"})"},
      {R"({"id":6,"cmd":"bytes","body64":"not base64!"})", R"({"id":6,"err":"\"body64\" must be Base64 text"})"},
      {R"({"id":7})", R"({"id":7,"err":"\"cmd\" must be a string"})"},
      {R"({"id":8,"cmd":"plugin:event|listen"})", R"({"id":8,"err":"Command plugin:event|listen not allowed by ACL"})"},
      {R"(not json)", ""},
  };
  // Each input must give exactly one line, so n stays in step with the cases. Waiting for each
  // answer before feeding the next line keeps the order fixed.
  std::size_t n = 0;
  for (const auto& c : cases) {
    shell_.feed_line(c.in);
    auto line = out_.at(n++);
    ASSERT_TRUE(line) << c.in;
    if (!c.out.empty()) EXPECT_EQ(*line, c.out) << c.in;
    else EXPECT_TRUE(line->starts_with(R"({"id":null,"err":")")) << *line;
  }
  // Nothing further went out for the second answer of "bytes".
  shell_.feed_line(R"({"control":"tray-info"})");
  // n is 10 here. An extra line from any case would take this place, and the comparison would
  // fail.
  EXPECT_EQ(out_.at(n), R"({"control":"tray-info","id":null})");
}

TEST(Base64, RoundTripsAndRefusesWhatIsNotCanonical) {
  // Lengths 0, 1, 2 and 3 cover each amount of padding; the last text adds a zero byte and 0xff.
  for (std::string s : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                        std::string("foob\0\xff", 6)})
    EXPECT_EQ(base64_decode(base64_encode(s)), s);
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
  // Padding that is missing, short or in the middle is refused, and so is a space. "Zh==" has the
  // right shape, but the bits left over after its one byte are not zero; "Zg==" is the accepted
  // form of "f".
  for (const char* bad : {"Zg", "Zg=", "Zh==", "Z===", "Zm9v YmFy", "Zm=v"}) EXPECT_FALSE(base64_decode(bad)) << bad;
}

}  // namespace
