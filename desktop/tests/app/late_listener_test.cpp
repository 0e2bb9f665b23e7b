// A page that starts listening to the bridge's events after the Expert
// Advisor connected (a window opened later, a page loaded again) is told the
// bridge's status and the terminal's last snapshots at once, and only that
// page is told. A snapshot that changed nothing is not sent again.
#include <gtest/gtest.h>

#include "app/headless_process.hpp"
#include "fake_ea.hpp"

namespace {

using namespace headless_test;

const json::Value* payload_of_type(const json::Value& m, std::string_view type) {
  const json::Value* payload = m.find("payload");
  const json::Value* t = payload ? payload->find("type") : nullptr;
  return t && t->is_string() && t->text == type ? payload : nullptr;
}

// Starts a listener in `window` and returns every line up to its answer
// (the answer last).
std::vector<json::Value> listen(Headless& app, int64_t id, std::string_view window) {
  app.send(R"({"id":)" + std::to_string(id) + R"(,"window":")" + std::string(window) +
           R"(","cmd":"plugin:event|listen","args":{"event":"mt5:event","target":{"kind":"Any"},"handler":)" +
           std::to_string(id) + "}}");
  std::vector<json::Value> lines;
  for (;;) {
    auto line = app.next_line();
    if (!line) throw std::runtime_error("no answer to the listen");
    auto v = json::parse(*line);
    if (!v) continue;
    lines.push_back(*v);
    const json::Value* i = v->find("id");
    if (i && i->is_number() && i->text == std::to_string(id)) return lines;
  }
}

// The bridge-status lines among `lines`, as text.
std::vector<std::string> statuses(const std::vector<json::Value>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (payload_of_type(l, "BRIDGE_STATUS")) out.push_back(json::to_string(l));
  return out;
}

// Waits for the next bridge status, which must be `payload` to the windows `to`.
void expect_told(Headless& app, std::string_view to, std::string_view payload) {
  auto m = app.wait_for([](const json::Value& m) { return payload_of_type(m, "BRIDGE_STATUS") != nullptr; });
  ASSERT_TRUE(m) << "no bridge status for " << payload;
  EXPECT_EQ(json::to_string(*m), R"({"event":"mt5:event","to":)" + std::string(to) + R"(,"payload":)" + std::string(payload) + "}");
}

TEST(LateListener, IsToldTheBridgeStatusOfThatMomentAndNoOtherPageIsToldAgain) {
  uint16_t port = 0;
  Headless app(on_free_port(port));
  ASSERT_TRUE(app.wait_log("bridge core listening"));

  // Before any Expert Advisor there is nothing to tell: the page starts as
  // not connected anyway.
  auto lines = listen(app, 1, "main");
  EXPECT_EQ(json::to_string(lines.back()), R"({"id":1,"ok":1})");
  EXPECT_TRUE(statuses(lines).empty());

  fake_ea::FakeEa ea(port);
  ea.hello(5150, "0.8.0");
  expect_told(app, R"(["main"])", R"({"type":"BRIDGE_STATUS","mt5Connected":true,"eaVersion":null,"accountLogin":null})");
  expect_told(app, R"(["main"])", R"({"type":"BRIDGE_STATUS","mt5Connected":true,"eaVersion":"0.8.0","accountLogin":5150})");

  // A chart window opened now.
  ASSERT_EQ(app.invoke(2, "open_chart_window", R"({"symbol":"EURUSD","timeframe":"H1"})"), R"({"id":2,"ok":null})");
  lines = listen(app, 3, "chart-1");
  EXPECT_EQ(statuses(lines),
            std::vector<std::string>{
                R"({"event":"mt5:event","to":["chart-1"],"payload":{"type":"BRIDGE_STATUS","mt5Connected":true,"eaVersion":"0.8.0","accountLogin":5150}})"});

  // The main window's page loaded again (its listener went with the old page).
  ASSERT_EQ(app.invoke(4, "plugin:event|unlisten", R"({"event":"mt5:event","eventId":1})"), R"({"id":4,"ok":null})");
  lines = listen(app, 5, "main");
  EXPECT_EQ(statuses(lines),
            std::vector<std::string>{
                R"({"event":"mt5:event","to":["main"],"payload":{"type":"BRIDGE_STATUS","mt5Connected":true,"eaVersion":"0.8.0","accountLogin":5150}})"});

  // Once the Expert Advisor has gone, a page starting then hears that.
  ea.close();
  expect_told(app, R"(["main","chart-1"])", R"({"type":"BRIDGE_STATUS","mt5Connected":false,"eaVersion":null,"accountLogin":null})");
  ASSERT_EQ(app.invoke(6, "open_panel_window", R"({"panel":"ALERTS"})"), R"({"id":6,"ok":null})");
  auto panel = app.window("panel-alerts");
  ASSERT_TRUE(panel) << "no alerts panel window";
  lines = listen(app, 7, "panel-alerts");
  EXPECT_EQ(statuses(lines),
            std::vector<std::string>{
                R"({"event":"mt5:event","to":["panel-alerts"],"payload":{"type":"BRIDGE_STATUS","mt5Connected":false,"eaVersion":null,"accountLogin":null}})"});
}

// The account, positions and pending-orders lines among `lines`, as
// "window TYPE [serverTime]" each.
std::vector<std::string> snapshots(const std::vector<json::Value>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    const json::Value* p = l.find("payload");
    const json::Value* t = p ? p->find("type") : nullptr;
    if (!t || !t->is_string()) continue;
    if (t->text != "ACCOUNT_STATE" && t->text != "POSITIONS" && t->text != "PENDING_ORDERS") continue;
    std::string s;
    for (const auto& to : l.find("to")->items) s += to.text + " ";
    s += t->text;
    if (const json::Value* st = p->find("serverTime")) s += " " + st->text;
    out.push_back(s);
  }
  return out;
}

// Every line up to and including the account line of `server_time`.
std::vector<json::Value> lines_until_account(Headless& app, int64_t server_time) {
  std::vector<json::Value> lines;
  for (;;) {
    auto line = app.next_line();
    if (!line) throw std::runtime_error("no account line of " + std::to_string(server_time));
    auto v = json::parse(*line);
    if (!v) continue;
    lines.push_back(*v);
    const json::Value* p = payload_of_type(*v, "ACCOUNT_STATE");
    if (p && p->find("serverTime")->text == std::to_string(server_time)) return lines;
  }
}

TEST(LateListener, SnapshotsThatChangedNothingAreNotSentAgainAndAPageStartingLaterGetsTheLastOnes) {
  uint16_t port = 0;
  Headless app(on_free_port(port));
  ASSERT_TRUE(app.wait_log("bridge core listening"));
  listen(app, 1, "main");

  auto ea = std::make_unique<fake_ea::FakeEa>(port);
  ea->hello(5150, "0.8.0");
  expect_told(app, R"(["main"])", R"({"type":"BRIDGE_STATUS","mt5Connected":true,"eaVersion":null,"accountLogin":null})");
  expect_told(app, R"(["main"])", R"({"type":"BRIDGE_STATUS","mt5Connected":true,"eaVersion":"0.8.0","accountLogin":5150})");
  // The Expert Advisor sends its snapshots again and again; only changes go out.
  for (int i = 0; i < 3; ++i) {
    ea->send_line(fake_ea::heartbeat_line(5150, 100, 10000, 10000));
    ea->send_line(R"({"type":"POSITIONS","items":[]})");
    ea->send_line(R"({"type":"PENDING_ORDERS","items":[]})");
  }
  ea->send_line(fake_ea::heartbeat_line(5150, 101, 10000, 10000));
  ea->send_line(R"({"type":"POSITIONS","items":[]})");
  ea->send_line(fake_ea::heartbeat_line(5150, 102, 10000, 9990));
  EXPECT_EQ(snapshots(lines_until_account(app, 102)),
            (std::vector<std::string>{"main ACCOUNT_STATE 100", "main POSITIONS", "main PENDING_ORDERS",
                                      "main ACCOUNT_STATE 101", "main ACCOUNT_STATE 102"}));

  // A chart window opened now is told the status, then the last snapshots.
  ASSERT_EQ(app.invoke(2, "open_chart_window", R"({"symbol":"EURUSD","timeframe":"H1"})"), R"({"id":2,"ok":null})");
  auto lines = listen(app, 3, "chart-1");
  EXPECT_EQ(statuses(lines).size(), 1u);
  EXPECT_EQ(snapshots(lines), (std::vector<std::string>{"chart-1 ACCOUNT_STATE 102", "chart-1 POSITIONS",
                                                        "chart-1 PENDING_ORDERS"}));
  ea->send_line(fake_ea::heartbeat_line(5150, 102, 10000, 9990));
  ea->send_line(fake_ea::heartbeat_line(5150, 103, 10000, 9990));
  EXPECT_EQ(snapshots(lines_until_account(app, 103)), std::vector<std::string>{"main chart-1 ACCOUNT_STATE 103"});

  // Once the Expert Advisor has gone, a page starting then is told only that.
  ea->close();
  expect_told(app, R"(["main","chart-1"])", R"({"type":"BRIDGE_STATUS","mt5Connected":false,"eaVersion":null,"accountLogin":null})");
  ASSERT_EQ(app.invoke(4, "open_panel_window", R"({"panel":"ALERTS"})"), R"({"id":4,"ok":null})");
  ASSERT_TRUE(app.window("panel-alerts")) << "no alerts panel window";
  lines = listen(app, 5, "panel-alerts");
  EXPECT_EQ(statuses(lines).size(), 1u);
  EXPECT_TRUE(snapshots(lines).empty());

  // The same snapshots again from a new connection go out again.
  fake_ea::FakeEa again(port);
  again.hello(5150, "0.8.0");
  again.send_line(fake_ea::heartbeat_line(5150, 103, 10000, 9990));
  EXPECT_EQ(snapshots(lines_until_account(app, 103)),
            std::vector<std::string>{"main chart-1 panel-alerts ACCOUNT_STATE 103"});
}

}  // namespace
