// Notifications through a daemon on the test bus and the desktop's opener.
#include <gtest/gtest.h>

#include <filesystem>

#include "session.hpp"
#include "shell/gtk/desktop_services.hpp"

namespace vantorix_desktop::gtk {
namespace {

using namespace testing;

TEST(Notifications, TitleAndBodyShowAsTypedWhateverTheDaemonReadsMarkupOrNot) {
  const std::string title = "Alert <EURUSD> & \"more\"";
  const std::string body = "Price crossed 1.0850 <b>now</b> & 5 < 6 — ok";
  struct Case {
    bool markup;
    std::string body_sent;
  };
  for (const Case& c : {Case{true, "Price crossed 1.0850 &lt;b&gt;now&lt;/b&gt; &amp; 5 &lt; 6 — ok"},
                        Case{false, body}}) {
    NotificationStub daemon(c.markup);
    // Let the client's view of who owns the name catch up with the new daemon.
    pump_for(100ms);
    auto shown = show_notification("Vantorix", title, body);
    ASSERT_TRUE(shown) << shown.error();
    auto seen = daemon.shown();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].summary, title) << "markup " << c.markup;
    EXPECT_EQ(seen[0].body, c.body_sent) << "markup " << c.markup;
  }
  // And empty texts are allowed.
  NotificationStub daemon(true);
  pump_for(100ms);
  ASSERT_TRUE(show_notification("Vantorix", "", ""));
  ASSERT_EQ(daemon.shown().size(), 1u);
  EXPECT_EQ(daemon.shown()[0].body, "");
}

// What the test without a daemon rests on: the test session's bus starts no
// service of the machine's on demand, so nothing answers that a test did not
// put there itself.
TEST(Notifications, TheTestBusStartsNoServiceOnDemand) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  auto reply = bus_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                        "ListActivatableNames", nullptr);
  g_object_unref(bus);
  ASSERT_TRUE(reply) << reply.error();
  std::vector<std::string> names;
  GVariantIter* it = nullptr;
  g_variant_get(*reply, "(as)", &it);
  for (const char* name = nullptr; g_variant_iter_next(it, "&s", &name);) names.emplace_back(name);
  g_variant_iter_free(it);
  g_variant_unref(*reply);
  EXPECT_EQ(names, std::vector<std::string>{"org.freedesktop.DBus"});
}

TEST(Notifications, WithoutADaemonTheFailureIsTheBusError) {
  pump_for(100ms);
  auto shown = show_notification("Vantorix", "title", "body");
  ASSERT_FALSE(shown);
  EXPECT_NE(shown.error().find("org.freedesktop.Notifications"), std::string::npos) << shown.error();
}

TEST(OpenerTest, TheArgumentReachesTheOpenerWholeAndUninterpreted) {
  OpenerStub opener;
  const auto marker = std::filesystem::path(g_get_tmp_dir()) / "vantorix-opener-pwned";
  std::filesystem::remove(marker);
  const std::string tricky = "https://t.me/vantorix?start=a b;$(touch " + marker.string() + ")'\"|&";
  ASSERT_TRUE(open_with_desktop_opener(tricky));
  ASSERT_TRUE(pump_until([&] { return !opener.calls().empty(); }));
  EXPECT_EQ(opener.calls(), std::vector<std::vector<std::string>>{{tricky}});
  EXPECT_FALSE(std::filesystem::exists(marker));
  // Detached, yet waited for once it ends: no zombie is left behind.
  EXPECT_TRUE(pump_until([] { return opener_children() == 0; })) << "the ended opener was not reaped";
}

TEST(OpenerTest, AMissingOpenerIsReportedNotIgnored) {
  const std::string path = g_getenv("PATH") ? g_getenv("PATH") : "";
  g_setenv("PATH", (std::filesystem::path(g_get_tmp_dir()) / "vantorix-no-such-folder").c_str(), TRUE);
  auto opened = open_with_desktop_opener("/home/trader/Pictures/Vantorix");
  g_setenv("PATH", path.c_str(), TRUE);
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().find("xdg-open"), std::string::npos) << opened.error();
}

}  // namespace
}  // namespace vantorix_desktop::gtk
