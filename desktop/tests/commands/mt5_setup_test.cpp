// The terminal set-up commands: the installations of an APPDATA fixture and
// a Wine prefix through the headless program, and the Expert Advisor's token
// (asked for once per account, reused, never failing the connect) against
// the fake cloud with the application in-process.
#include <gtest/gtest.h>

#include "commands/command_harness.hpp"
#include "commands/in_process_app.hpp"
#include "commands/mt5_setup.hpp"
#include "fake_cloud.hpp"
#include "mt5_bridge_core/base/log.hpp"
#include "setup/setup_fixtures.hpp"

namespace {

using namespace command_test;
namespace core = mt5_bridge_core;
namespace log = mt5_bridge_core::log;
using core::testing::FakeCloud;
using core::testing::FakeReply;
using vantorix_desktop::testing::put_file;
using vantorix_desktop::testing::put_utf16;

TEST(EaToken, AStoredTokenIsReusedOnlyForTheSameAccount) {
  using vantorix_desktop::reusable_ea_token;
  // The stored text is the account, a blank and the token. The split is at the first blank, so the
  // token may hold blanks itself.
  EXPECT_EQ(reusable_ea_token("a@x.example tok 2", "a@x.example"), "tok 2");
  // The account is compared with case. The rows after this one have an empty token, no blank at
  // all, and nothing stored; each yields no token, which makes the caller ask for a new one.
  EXPECT_FALSE(reusable_ea_token("A@x.example tok", "a@x.example"));
  EXPECT_FALSE(reusable_ea_token("a@x.example ", "a@x.example"));
  EXPECT_FALSE(reusable_ea_token("a@x.example", "a@x.example"));
  EXPECT_FALSE(reusable_ea_token("", "a@x.example"));
}

TEST(Mt5SetupCommands, InstallationsNativeAndUnderWineAndAnUnknownIdsDiagnosis) {
  const fs::path root = temp_dir("vantorix-appdata-");
  // The folder's name is the installation's id, and origin.txt inside it names the folder where
  // the program lies.
  const fs::path native = root / "appdata" / "MetaQuotes" / "Terminal" / "ABC123";
  put_utf16(native / "origin.txt", (root / "programs" / "MT5").native());
  put_file(root / "programs" / "MT5" / "terminal64.exe", "MZ");
  Headless app(isolated({"APPDATA=" + (root / "appdata").string(), "WINEPREFIX"}));
  // The prefix is built after the program has started, because its home folder is known only from
  // app. The command must therefore search when it is called.
  const fs::path prefix = app.home() / ".wine";
  fs::create_directories(prefix / "dosdevices");
  // The link is relative to dosdevices, so c: leads to the prefix's own drive_c. Without it the
  // Windows path in origin.txt would have no drive to be resolved through.
  fs::create_symlink("../drive_c", prefix / "dosdevices" / "c:");
  put_file(prefix / "drive_c/Program Files/MetaTrader 5/terminal64.exe", "MZ");
  put_utf16(prefix / "drive_c/users/trader/AppData/Roaming/MetaQuotes/Terminal/W1/origin.txt",
            "C:\\Program Files\\MetaTrader 5\r\n");

  auto listed = app.invoke(1, "mt5_installations");
  ASSERT_TRUE(listed);
  auto v = json::parse(*listed);
  ASSERT_TRUE(v && v->find("ok")) << *listed;
  std::vector<std::string> found;
  for (const auto& i : v->find("ok")->items)
    found.push_back(i.find("id")->text + (i.find("wine")->boolean ? " wine" : " native"));
  // The order of the list is not part of what is checked, so it is sorted before the comparison.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"ABC123 native", "W1 wine"}));

  // Diagnosing an unknown id is a success with no hints, whereas connecting to one further down is
  // a failure.
  EXPECT_EQ(app.invoke(2, "mt5_diagnose", R"({"id":"nothing-here"})"),
            ok(2, R"({"hints":[],"bundledEaVersion":)" + json_string(vantorix_desktop::embedded_ea_version()) + "}"));
  EXPECT_EQ(app.invoke(3, "mt5_connect", R"({"id":"nothing-here"})"),
            failure(3, "invalid args `restart` for command `mt5_connect`: command mt5_connect missing required key "
                       "restart"));
  EXPECT_EQ(app.invoke(4, "mt5_connect", R"({"id":"nothing-here","restart":false})"),
            failure(4, "That MetaTrader 5 installation was not found any more."));
  fs::remove_all(root);
}

const core::CredentialEntry kEaEntry{"app.vantorix.desktop", "cloud-ea-token"};
// The id matches no installation, so the connect ends in the same failure each time. What the
// tests observe is the token handling that happens on the way there.
constexpr std::string_view kConnect = R"({"id":"nothing-here","restart":false})";
constexpr std::string_view kWarn = "no Vantorix Web token for ZeziziVE: ";

// Collects only warnings of the desktop's log; other levels are passed over, so extra information
// lines do not upset the comparisons.
std::vector<std::string> warnings(const log::LogCapture& capture) {
  std::vector<std::string> out;
  for (const auto& l : capture.lines_for(log::kDesktop))
    if (l.level == log::Level::Warn) out.push_back(l.message);
  return out;
}

TEST(Mt5SetupCommands, SignedOutTheConnectAsksForNothingAndLogsNothing) {
  // Declared before the application so that it outlives it: the application's destructor joins its
  // thread first, and what is logged until then still finds the capture.
  log::LogCapture capture;
  InProcessApp app;
  EXPECT_EQ(app.invoke(1, "mt5_connect", kConnect), failure(1, "That MetaTrader 5 installation was not found any more."));
  EXPECT_TRUE(warnings(capture).empty());
  EXPECT_FALSE(app.credentials.stored(kEaEntry));
}

TEST(Mt5SetupCommands, ATokenIsAskedForOncePerAccountAndKept) {
  log::LogCapture capture;
  FakeCloud cloud;
  // The replies are served in order: the first request gets ea-1 and the second ea-2, which lets
  // the stored token tell which request it came from.
  cloud.route("POST", "/api/v1/ea-tokens",
              {FakeReply::json(201, R"({"token":"ea-1","id":"x"})"), FakeReply::json(201, R"({"token":"ea-2"})")});
  InProcessApp app(cloud.base_url());
  EXPECT_EQ(app.invoke(1, "mt5_connect", kConnect), failure(1, "That MetaTrader 5 installation was not found any more."));
  // The request was made although the connect itself failed, so the token does not depend on the
  // installation being found.
  ASSERT_EQ(cloud.request_count(), 1u);
  const auto request = cloud.requests()[0];
  EXPECT_EQ(request.header("authorization"), "Bridge bridge-tok");
  EXPECT_EQ(request.body, R"x({"label":"MetaTrader 5 (Vantorix desktop)"})x");
  EXPECT_EQ(app.credentials.stored(kEaEntry), std::string(kSignedInEmail) + " ea-1");

  ASSERT_TRUE(app.invoke(2, "mt5_connect", kConnect));
  // The count is unchanged: the second connect took the stored token, whose account is still the
  // signed-in one.
  EXPECT_EQ(cloud.request_count(), 1u);

  // A token of another account is replaced by a fresh one.
  ASSERT_TRUE(app.credentials.write(kEaEntry, "someone@else.example ea-old"));
  ASSERT_TRUE(app.invoke(3, "mt5_connect", kConnect));
  EXPECT_EQ(cloud.request_count(), 2u);
  EXPECT_EQ(app.credentials.stored(kEaEntry), std::string(kSignedInEmail) + " ea-2");
  EXPECT_TRUE(warnings(capture).empty());
}

TEST(Mt5SetupCommands, CloudProblemsAreLoggedAndTheConnectGoesOn) {
  struct Case {
    // Prepares the cloud's replies or the credential store for one case.
    std::string name;
    std::function<void(FakeCloud&, core::MemoryCredentialStore&)> arrange;
    bool hostless = false;
    std::string warning;
  };
  const Case cases[] = {
      {"refusal", [](FakeCloud& c, core::MemoryCredentialStore&) { c.route("POST", "/api/v1/ea-tokens", FakeReply::json(500, R"({"error":"nope"})")); },
       false, "Cloud API error (500): nope"},
      // A token that cannot be kept is not used.
      {"keychain write",
       [](FakeCloud& c, core::MemoryCredentialStore& creds) {
         // The service does grant a token here; it is the store that refuses it, and the warning
         // carries the store's own text.
         c.route("POST", "/api/v1/ea-tokens", FakeReply::json(201, R"({"token":"ea-1"})"));
         creds.set_write_failure("OS keychain write failed: locked");
       },
       false, "OS keychain write failed: locked"},
      {"no host", [](FakeCloud&, core::MemoryCredentialStore&) {}, true, "The cloud address has no host name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::LogCapture capture;
    FakeCloud cloud;
    // An address with a port but no host fails before a request can be sent, so that case needs no
    // route.
    InProcessApp app(c.hostless ? std::string("http://:1") : cloud.base_url());
    // This has to follow the application's construction, which writes the sign-in's token to the
    // same store and would throw if writes already failed. No request is missed, since requests
    // come only from commands.
    c.arrange(cloud, app.credentials);
    EXPECT_EQ(app.invoke(1, "mt5_connect", kConnect),
              failure(1, "That MetaTrader 5 installation was not found any more."));
    // Comparing the whole list also proves that each problem is logged once and not repeated.
    EXPECT_EQ(warnings(capture), (std::vector<std::string>{std::string(kWarn) + c.warning}));
  }
}

}  // namespace
