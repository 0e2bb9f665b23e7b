// Notifications through a daemon on the test bus and the desktop's opener.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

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

TEST(Notifications, WithoutADaemonTheFailureIsTheBusError) {
  pump_for(100ms);
  auto shown = show_notification("Vantorix", "title", "body");
  ASSERT_FALSE(shown);
  EXPECT_NE(shown.error().find("org.freedesktop.Notifications"), std::string::npos) << shown.error();
}

// Children of this process started as the opener, running or ended and
// never waited for.
int opener_children() {
  int children = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    char state = 0;
    long ppid = 0;
    if (stat.substr(open + 1, close - open - 1) == "xdg-open" &&
        std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == getpid())
      ++children;
  }
  return children;
}

class OpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(g_get_tmp_dir()) / "vantorix-opener";
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "bin");
    log_ = dir_ / "args";
    std::ofstream(dir_ / "bin" / "xdg-open") << "#!/bin/sh\n"
                                                  "{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \""
                                             << log_.string() << ".tmp\"\nmv \"" << log_.string() << ".tmp\" \""
                                             << log_.string() << "\"\n";
    std::filesystem::permissions(dir_ / "bin" / "xdg-open", std::filesystem::perms::owner_all);
    path_ = g_getenv("PATH") ? g_getenv("PATH") : "";
  }
  void TearDown() override { g_setenv("PATH", path_.c_str(), TRUE); }

  std::filesystem::path dir_, log_;
  std::string path_;
};

TEST_F(OpenerTest, TheArgumentReachesTheOpenerWholeAndUninterpreted) {
  g_setenv("PATH", ((dir_ / "bin").string() + ":" + path_).c_str(), TRUE);
  const std::string tricky = "https://t.me/vantorix?start=a b;$(touch " + (dir_ / "pwned").string() + ")'\"|&";
  ASSERT_TRUE(open_with_desktop_opener(tricky));
  ASSERT_TRUE(pump_until([&] { return std::filesystem::exists(log_); }));
  std::ifstream in(log_);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "1\n" + tricky + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "pwned"));
  // Detached, yet waited for once it ends: no zombie is left behind.
  EXPECT_TRUE(pump_until([] { return opener_children() == 0; })) << "the ended opener was not reaped";
}

TEST_F(OpenerTest, AMissingOpenerIsReportedNotIgnored) {
  g_setenv("PATH", (dir_ / "empty").string().c_str(), TRUE);
  auto opened = open_with_desktop_opener("/home/trader/Pictures/Vantorix");
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().find("xdg-open"), std::string::npos) << opened.error();
}

}  // namespace
}  // namespace vantorix_desktop::gtk
