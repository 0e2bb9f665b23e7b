// vantorix-headless with a driver that stops reading its output for a
// while: the driver's next lines are still handled, and the bridge inside
// goes on handling the Expert Advisor.
#include <gtest/gtest.h>

#include <memory>

#include "app/headless_process.hpp"
#include "fake_ea.hpp"

namespace {

using namespace headless_test;

bool is_event_of_type(const json::Value& m, std::string_view type) {
  const json::Value* payload = m.find("payload");
  const json::Value* t = payload ? payload->find("type") : nullptr;
  return t && t->is_string() && t->text == type;
}

TEST(HeadlessOutput, ADriverThatStopsReadingHoldsUpNeitherItsNextLinesNorTheBridge) {
  uint16_t port = 0;
  Headless app(on_free_port(port));
  ASSERT_TRUE(app.wait_log("bridge core listening"));
  fake_ea::FakeEa ea(port);
  ea.hello(5150);
  ASSERT_TRUE(app.wait_for([](const json::Value& m) { return is_event_of_type(m, "BRIDGE_STATUS"); }));

  // From here on the driver reads nothing: far more than the pipe holds is
  // produced (in batches the event stream keeps up with), then a control
  // line's answer waits to go out too.
  for (int batch = 0; batch < 40; ++batch) {
    std::string ticks;
    for (int i = 0; i < 100; ++i) ticks += fake_ea::tick_line("XAUUSD", 2000.5, 2000.7, 20, batch * 100 + i) + "\n";
    ea.send(ticks);
    std::this_thread::sleep_for(5ms);
  }
  app.send(R"({"control":"windows"})");
  app.send(R"({"id":1,"window":"main","cmd":"send_bridge_command","args":{"command":{"type":"SUBSCRIBE_SYMBOL","symbol":"EURUSD"}}})");
  EXPECT_TRUE(ea.read_line_starting(R"({"type":"SUBSCRIBE_SYMBOL","symbol":"EURUSD"})"))
      << "the next line was not handled";
  const int64_t server_time =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  ea.send_line(fake_ea::heartbeat_line(5150, server_time, 10000, 10000));
  EXPECT_TRUE(ea.read_line_starting(R"({"accountLogin":5150,)")) << "the heartbeat was not handled";

  // The driver reads again: the answers and the account's state are there.
  EXPECT_TRUE(app.wait_for([](const json::Value& m) { return m.find("windows") != nullptr; }, 10s));
  EXPECT_EQ(app.reply(1, 10s), R"({"id":1,"ok":null})");
  EXPECT_TRUE(app.wait_for([](const json::Value& m) { return is_event_of_type(m, "ACCOUNT_STATE"); }, 10s));
}

}  // namespace
