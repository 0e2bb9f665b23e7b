// The tray, the main window's close and the events to the pages, driven
// through vantorix-headless's control lines.
#include <gtest/gtest.h>

#include <memory>

#include "app/headless_process.hpp"
#include "fake_ea.hpp"

namespace {

using namespace headless_test;
using fake_ea::connect_when_listening;

// Compared as a whole, so a step that sets the right flag but disturbs another one still fails.
struct WindowFlags {
  bool visible, minimized, focused;
  bool operator==(const WindowFlags&) const = default;
};
// GoogleTest prints values through this operator, so a failed comparison names the flags.
std::ostream& operator<<(std::ostream& os, const WindowFlags& f) {
  return os << "{visible " << f.visible << ", minimized " << f.minimized << ", focused " << f.focused << "}";
}

// A missing window reads as all false, the same as one that is hidden and not focused. A test
// expecting that value needs a later step, such as the window coming back, to show that it still
// exists.
WindowFlags flags(Headless& app) {
  auto w = app.window("main");
  if (!w) return {false, false, false};
  return {w->find("visible")->boolean, w->find("minimized")->boolean, w->find("focused")->boolean};
}

// Takes the next message that has an "event" member, so answers to control lines are not mistaken
// for events. Successive calls give successive events, and the result is empty when none comes in
// time.
std::optional<json::Value> next_event(Headless& app) {
  return app.wait_for([](const json::Value& m) { return m.find("event") != nullptr; });
}

// One process is driven through the whole sequence, so each expectation builds on the state the
// step before it left behind.
TEST(Tray, TheMainWindowHidesOnCloseAndOnlyALeftReleaseOrShowBringsItBack) {
  uint16_t port = 0;
  Headless app(on_free_port(port));
  auto closed = app.control(R"({"control":"close","window":"main"})");
  ASSERT_TRUE(closed);
  // "closed":false is the application's refusal of the close: the window is hidden, not destroyed.
  EXPECT_EQ(json::to_string(*closed), R"({"control":"close","window":"main","closed":false})");
  EXPECT_EQ(flags(app), (WindowFlags{false, false, false}));

  // Presses and right clicks leave it hidden; the right click opens the
  // menu, the left button never does.
  struct Step {
    const char* event;
    bool menu;
    WindowFlags after;
  };
  // The order matters: the window stays hidden through the first two steps, and only the last one
  // shows it. With left-up first, the other two would find it visible.
  const Step steps[] = {
      {"left-down", false, {false, false, false}},
      {"right-click", true, {false, false, false}},
      {"left-up", false, {true, false, true}},
  };
  for (const auto& s : steps) {
    auto r = app.control(std::string(R"({"control":"tray","event":")") + s.event + "\"}");
    ASSERT_TRUE(r) << s.event;
    EXPECT_EQ(r->find("menuOpened")->boolean, s.menu) << s.event;
    EXPECT_EQ(flags(app), s.after) << s.event;
  }

  // Minimized and hidden: one left release brings it back whole.
  ASSERT_TRUE(app.control(R"({"control":"minimize","window":"main"})"));
  ASSERT_TRUE(app.control(R"({"control":"close","window":"main"})"));
  // Hiding keeps the minimized flag, so the release that follows has two states to undo, not one.
  EXPECT_EQ(flags(app), (WindowFlags{false, true, false}));
  ASSERT_TRUE(app.control(R"({"control":"tray","event":"left-up"})"));
  EXPECT_EQ(flags(app), (WindowFlags{true, false, true}));

  // The menu's "show" does the same; an unknown item does nothing.
  ASSERT_TRUE(app.control(R"({"control":"minimize","window":"main"})"));
  ASSERT_TRUE(app.control(R"({"control":"menu","id":"nothing"})"));
  // Visible and minimized at once: the window was minimized without being closed, and the unknown
  // item changed neither flag.
  EXPECT_EQ(flags(app), (WindowFlags{true, true, false}));
  ASSERT_TRUE(app.control(R"({"control":"menu","id":"show"})"));
  EXPECT_EQ(flags(app), (WindowFlags{true, false, true}));
  // Still one window after all the hiding and showing, so the old one was brought back and no
  // second one was made.
  EXPECT_EQ(app.window_count(), 1u);
}

TEST(Tray, QuitEndsTheProcessWithCodeZero) {
  uint16_t port = 0;
  Headless app(on_free_port(port));
  // The window is hidden first, to show that quitting does not depend on it being visible.
  ASSERT_TRUE(app.control(R"({"control":"close","window":"main"})"));
  // Sent without waiting for the control's own answer; the next message of interest is the exit
  // line, which comes before the process ends.
  app.send(R"({"control":"menu","id":"quit"})");
  auto exit = app.wait_for([](const json::Value& m) { return m.find("exit") != nullptr; });
  ASSERT_TRUE(exit);
  EXPECT_EQ(json::to_string(*exit), R"({"exit":0})");
  EXPECT_EQ(app.wait_exit(), 0);
}

TEST(Events, ReachEveryListeningWindowHiddenOrNotAndStopAfterUnlisten) {
  uint16_t port = 0;
  Headless app(on_free_port(port));
  // The port is open only once this line is logged, so the terminal connects after it.
  ASSERT_TRUE(app.wait_log("bridge core listening"));
  auto ea = connect_when_listening(port);
  // Two statuses are expected in this order: connected with version and login still null, then the
  // same with the values of this hello.
  ea->hello(5150, "1.2.3");
  // Nobody listens yet: the events still go out, to no window.
  for (const char* payload :
       {R"({"type":"BRIDGE_STATUS","mt5Connected":true,"eaVersion":null,"accountLogin":null})",
        R"({"type":"BRIDGE_STATUS","mt5Connected":true,"eaVersion":"1.2.3","accountLogin":5150})"}) {
    auto e = next_event(app);
    ASSERT_TRUE(e);
    EXPECT_EQ(json::to_string(*e), std::string(R"({"event":"mt5:event","to":[],"payload":)") + payload + "}");
  }

  // The number in the reply's "ok" identifies this listener; the unlisten call below must pass it
  // back as eventId.
  auto listened = app.invoke(1, "plugin:event|listen", R"({"event":"mt5:event","target":{"kind":"Any"},"handler":7})");
  ASSERT_TRUE(listened);
  auto reply = json::parse(*listened);
  const json::Value* id = reply->find("ok");
  // The pointer leads into reply, which therefore has to live until id->text is used for the
  // unlisten call.
  ASSERT_TRUE(id && id->is_number()) << *listened;
  // The page that just started listening is told the status it missed.
  auto missed = next_event(app);
  ASSERT_TRUE(missed);
  // Only the newest status is handed over. If the earlier one with the nulls came too, it would
  // turn up where the tick is expected next.
  EXPECT_EQ(json::to_string(*missed),
            R"({"event":"mt5:event","to":["main"],"payload":{"type":"BRIDGE_STATUS","mt5Connected":true,"eaVersion":"1.2.3","accountLogin":5150}})");

  // Hidden, the main window still gets them.
  ASSERT_TRUE(app.control(R"({"control":"close","window":"main"})"));
  ea->send_line(fake_ea::tick_line("XAUUSD", 2000.5, 2000.7, 20, 9));
  auto tick = next_event(app);
  ASSERT_TRUE(tick);
  EXPECT_EQ(json::to_string(*tick),
            R"({"event":"mt5:event","to":["main"],"payload":{"type":"TICK","symbol":"XAUUSD","bid":2000.5,"ask":2000.7,"spread":20,"ts":9}})");

  // id->text is the number as the reply spelled it, so it goes into the arguments without a
  // conversion.
  EXPECT_EQ(app.invoke(2, "plugin:event|unlisten", R"({"event":"mt5:event","eventId":)" + id->text + "}"),
            R"({"id":2,"ok":null})");
  ea->send_line(fake_ea::tick_line("XAUUSD", 2000.6, 2000.8, 20, 10));
  auto after = next_event(app);
  ASSERT_TRUE(after);
  // The event is still emitted after the unlisten, but its list of receivers is empty again, as it
  // was before the page listened.
  EXPECT_EQ(json::to_string(*after->find("to")), "[]");
}

TEST(Plugins, TheTableDecidesThenTheThreeCommandsOfThePagesAnswer) {
  uint16_t port = 0;
  Headless app(on_free_port(port));
  // Opens the window chart-1 that later cases use as the calling window, so it has to succeed
  // before the table is run.
  ASSERT_EQ(app.invoke(100, "open_chart_window", R"({"symbol":"EURUSD","timeframe":"H1"})"),
            R"({"id":100,"ok":null})");
  struct Case {
    const char* window;
    const char* cmd;
    const char* args;
    const char* reply;
  };
  // The refusals come in two kinds: "not found" for title and tray|new, "not allowed by ACL" for
  // commands such as close and hide. The listen case without an event gets past both and fails on
  // its arguments.
  const Case cases[] = {
      {"main", "plugin:window|set_title", R"({"label":"main","value":"EURUSD · H1"})", R"("ok":null)"},
      {"main", "plugin:window|title", "{}", R"("err":"Command plugin:window|title not found")"},
      {"main", "plugin:tray|new", "{}", R"("err":"Command plugin:tray|new not found")"},
      {"main", "plugin:window|close", "{}", R"("err":"Command plugin:window|close not allowed by ACL")"},
      {"main", "plugin:window|hide", "{}", R"("err":"Command plugin:window|hide not allowed by ACL")"},
      {"main", "plugin:window|start_dragging", "{}",
       R"("err":"Command plugin:window|start_dragging not allowed by ACL")"},
      {"main", "plugin:window|set_size", "{}", R"("err":"Command plugin:window|set_size not allowed by ACL")"},
      {"main", "plugin:notification|notify", "{}",
       R"("err":"Command plugin:notification|notify not allowed by ACL")"},
      {"main", "plugin:event|listen", R"({"target":{"kind":"Any"},"handler":1})",
       R"("err":"invalid args `event` for command `listen`: command listen missing required key event")"},
      // A window titles itself only, whatever label its page passes.
      {"chart-1", "plugin:window|set_title", R"({"label":"main","value":"taken over"})",
       R"("err":"window chart-1 may set only its own title, not that of main")"},
      {"main", "plugin:window|set_title", R"({"label":"chart-1","value":"taken over"})",
       R"("err":"window main may set only its own title, not that of chart-1")"},
      {"main", "plugin:window|set_title", R"({"label":"nowhere","value":"x"})",
       R"("err":"window main may set only its own title, not that of nowhere")"},
      {"chart-1", "plugin:window|set_title", R"({"label":"chart-1","value":"Vantorix — GBPUSD · M5"})",
       R"("ok":null)"},
  };
  int id = 0;
  for (const auto& c : cases) {
    // The ids run from 1 and are part of the expected reply, so an answer to another call cannot
    // pass for this one; the call that opened the chart used 100 to stay clear of them.
    ++id;
    EXPECT_EQ(app.invoke(id, c.cmd, c.args, c.window), "{\"id\":" + std::to_string(id) + "," + c.reply + "}")
        << c.window << " " << c.cmd << " " << c.args;
  }
  // Read after all the cases, so these also show that the refused "taken over" calls changed
  // neither title.
  EXPECT_EQ(app.window("main")->find("title")->text, "EURUSD · H1");
  EXPECT_EQ(app.window("chart-1")->find("title")->text, "Vantorix — GBPUSD · M5");
}

}  // namespace
