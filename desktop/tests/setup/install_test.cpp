#include <gtest/gtest.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "setup_fixtures.hpp"

namespace vantorix_desktop::testing {
namespace {

using namespace std::chrono_literals;

const std::string kEaOnChart =
    "<chart>\r\nsymbol=EURUSD\r\n<expert>\r\nname=ZeziziVE\r\npath=Experts\\Vantorix\\ZeziziVE.ex5\r\n"
    "<inputs>\r\nInpMagicNumber=770011\r\n</inputs>\r\n</expert>\r\n</chart>\r\n";
const std::string kExpertsOnly = "[Experts]\r\nAllowLiveTrading=1\r\nEnabled=1\r\n";

bool wait_for_file(const fs::path& p, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (fs::exists(p)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::vector<uint32_t> pids_of(const fs::path& program) {
  std::vector<uint32_t> out;
  for (const auto& p : list_terminal_processes())
    if (p.exe == program) out.push_back(p.pid);
  return out;
}

class InstallTest : public SetupTest {
 protected:
  InstallTest() {
    deps_.request_close = [this](uint32_t pid) { closed_.push_back(pid); };
    deps_.launch = [this](const fs::path& program, const fs::path& config) -> mt5_bridge_core::Status {
      launched_.emplace_back(program, config);
      return {};
    };
    deps_.sleep = [this](std::chrono::milliseconds d) { sleeps_.push_back(d); };
  }
  ~InstallTest() override {
    // Fixture terminals left behind by a failed test.
    for (const auto& t : real_terminals_)
      for (uint32_t pid : pids_of(t)) ::kill(static_cast<pid_t>(pid), SIGKILL);
  }

  // Makes the fixture install folder's terminal64.exe the fixture program.
  void make_real(const TerminalFixture& t) {
    fs::copy_file(VANTORIX_FIXTURE_TERMINAL, t.program(), fs::copy_options::overwrite_existing);
    real_terminals_.push_back(t.program());
  }
  void use_real_processes() {
    deps_.list_processes = [] { return list_terminal_processes(); };
    deps_.request_close = request_process_close;
    deps_.launch = [](const fs::path& p, const fs::path& c) { return launch_terminal(p, c); };
    deps_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  }

  std::vector<uint32_t> closed_;
  std::vector<std::pair<fs::path, fs::path>> launched_;
  std::vector<std::chrono::milliseconds> sleeps_;
  std::vector<fs::path> real_terminals_;
};

TEST_F(InstallTest, UnknownIdFailsAndWritesNothing) {
  TerminalFixture t = add_terminal("T", "MT5");
  auto r = start_bridge_ea("Other", false, std::nullopt, deps_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "That MetaTrader 5 installation was not found any more.");
  EXPECT_FALSE(fs::exists(t.data / "MQL5"));
  EXPECT_FALSE(fs::exists(t.data / "vantorix-startup.ini"));
  EXPECT_TRUE(launched_.empty());
}

TEST_F(InstallTest, BuildWithoutBlockRefusesToInstall) {
  TerminalFixture t = add_terminal("T", "MT5");
  deps_.ea = CarriedEa{};
  auto r = start_bridge_ea("T", false, std::nullopt, deps_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kNoCarriedEaMessage);
  EXPECT_FALSE(fs::exists(t.data / "MQL5"));
  EXPECT_TRUE(launched_.empty());
}

TEST_F(InstallTest, NotRunningWithoutChartOrSettingsOpensEurusd) {
  TerminalFixture t = add_terminal("T", "MT5");
  auto r = start_bridge_ea("T", false, std::nullopt, deps_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Mt5ConnectStatus::Started);
  EXPECT_EQ(to_json(*r), "\"started\"");
  EXPECT_TRUE(file_bytes(bridge_ea_path(t.data)) == block_text(fixture_block()));
  EXPECT_EQ(file_bytes(t.data / "vantorix-startup.ini"),
            utf16_bytes("[Experts]\r\nAllowLiveTrading=1\r\nEnabled=1\r\n[StartUp]\r\nExpert=Vantorix\\ZeziziVE\r\n"
                        "Symbol=EURUSD\r\nPeriod=M15\r\n"));
  EXPECT_FALSE(fs::exists(t.data / "MQL5" / "Presets"));
  ASSERT_EQ(launched_.size(), 1u);
  EXPECT_EQ(launched_[0].first, t.program());
  EXPECT_EQ(launched_[0].second, t.data / "vantorix-startup.ini");
  EXPECT_TRUE(closed_.empty());
}

TEST_F(InstallTest, CloudSettingsWriteThePresetAndNameItInTheStartupChart) {
  TerminalFixture t = add_terminal("T", "MT5");
  t.chart("Default", "chart01.chr", "<chart>\r\nsymbol=XAUUSD\r\n</chart>\r\n");
  t.chart("Default", "chart02.chr", "<chart>\r\nsymbol=EURUSD\r\n</chart>\r\n");
  auto r = start_bridge_ea("T", false, EaCloudSettings{"relay.example", "tok"}, deps_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Mt5ConnectStatus::Started);
  EXPECT_EQ(file_bytes(t.data / "MQL5" / "Presets" / "vantorix-zezizive.set"),
            utf16_bytes("InpCloudToken=tok\r\nInpCloudHost=relay.example\r\nInpCloudPort=9443\r\n"));
  EXPECT_EQ(file_bytes(t.data / "vantorix-startup.ini"),
            utf16_bytes(kExpertsOnly + "[StartUp]\r\nExpert=Vantorix\\ZeziziVE\r\n"
                                       "ExpertParameters=vantorix-zezizive.set\r\nSymbol=XAUUSD\r\nPeriod=M15\r\n"));
}

// The preset and a chart that carry the cloud token are for our user's eyes
// only; the start-up settings carry none and stay as the umask makes them.
TEST_F(InstallTest, FilesThatCarryTheCloudTokenAreReadableByOurUserOnly) {
  const mode_t mask = ::umask(022);
  TerminalFixture preset = add_terminal("P", "MT5");
  TerminalFixture chart = add_terminal("C", "MT5b");
  chart.chart("Default", "chart01.chr", kEaOnChart);
  const fs::path chart_file = chart.data / "MQL5/Profiles/Charts/Default/chart01.chr";
  fs::permissions(chart_file, fs::perms(0664));
  for (const char* id : {"P", "C"}) {
    auto r = start_bridge_ea(id, false, EaCloudSettings{"relay.example", "tok"}, deps_);
    ASSERT_TRUE(r) << r.error();
  }
  ::umask(mask);
  auto mode = [](const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
  };
  EXPECT_EQ(mode(preset.data / "MQL5" / "Presets" / "vantorix-zezizive.set"), 0600u);
  EXPECT_EQ(mode(chart_file), 0620u) << "the replaced chart loses its group and other read bits";
  EXPECT_EQ(mode(preset.data / "vantorix-startup.ini"), 0644u);
}

TEST_F(InstallTest, StartupIniAndInputLinesHelpers) {
  EXPECT_EQ(build_startup_ini(std::nullopt), kExpertsOnly);
  EXPECT_EQ(build_startup_ini(std::nullopt).size(), 42u);
  EXPECT_EQ(format_ea_input_lines({}), "");
  EXPECT_EQ(format_ea_input_lines({{"A", "1"}, {"B", ""}}), "A=1\r\nB=\r\n");
}

TEST_F(InstallTest, IdenticalExpertAdvisorIsNotRewritten) {
  TerminalFixture t = add_terminal("T", "MT5");
  t.install_ea(fixture_block());
  const auto old_time = fs::file_time_type::clock::now() - 1h;
  fs::last_write_time(bridge_ea_path(t.data), old_time);
  ASSERT_TRUE(start_bridge_ea("T", false, std::nullopt, deps_));
  EXPECT_EQ(fs::last_write_time(bridge_ea_path(t.data)), old_time);

  std::vector<unsigned char> stale = fixture_block();
  stale[10] ^= 0xFF;
  t.install_ea(stale);
  ASSERT_TRUE(start_bridge_ea("T", false, std::nullopt, deps_));
  EXPECT_TRUE(file_bytes(bridge_ea_path(t.data)) == block_text(fixture_block())) << "a different file is replaced";
}

TEST_F(InstallTest, RunningWithZeziziveAttachedIsLeftAloneWithoutRestart) {
  TerminalFixture t = add_terminal("T", "MT5");
  t.chart("Default", "chart01.chr", kEaOnChart);
  processes_ = {{31, t.program()}};
  auto r = start_bridge_ea("T", false, EaCloudSettings{"relay.example", "tok"}, deps_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Mt5ConnectStatus::AlreadyRunning);
  EXPECT_EQ(to_json(*r), "\"alreadyRunning\"");
  EXPECT_TRUE(closed_.empty());
  EXPECT_TRUE(launched_.empty());
  EXPECT_TRUE(fs::exists(bridge_ea_path(t.data))) << "the file is still brought up to date";
  EXPECT_FALSE(fs::exists(t.data / "vantorix-startup.ini"));
  EXPECT_EQ(file_bytes(t.data / "MQL5/Profiles/Charts/Default/chart01.chr"), utf16_bytes(kEaOnChart));
}

TEST_F(InstallTest, RestartWithoutSettingsLeavesChartsAlone) {
  TerminalFixture t = add_terminal("T", "MT5");
  t.chart("Default", "chart01.chr", kEaOnChart);
  int looks = 0;
  deps_.list_processes = [&]() -> std::vector<TerminalProcess> {
    // Seen by discovery and by the close step, gone at the first look after.
    return ++looks <= 2 ? std::vector<TerminalProcess>{{31, t.program()}, {32, "/other/terminal64.exe"}}
                        : std::vector<TerminalProcess>{};
  };
  auto r = start_bridge_ea("T", true, std::nullopt, deps_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Mt5ConnectStatus::Restarted);
  EXPECT_EQ(closed_, std::vector<uint32_t>{31});
  EXPECT_TRUE(sleeps_.empty()) << "a terminal gone at the first look ends the wait at once";
  EXPECT_EQ(file_bytes(t.data / "MQL5/Profiles/Charts/Default/chart01.chr"), utf16_bytes(kEaOnChart));
  EXPECT_EQ(file_bytes(t.data / "vantorix-startup.ini"), utf16_bytes(kExpertsOnly));
}

TEST_F(InstallTest, RestartClosesTheRealTerminalRewritesChartsAndStartsItAgain) {
  TerminalFixture t = add_terminal("T", "Meta Trader");
  make_real(t);
  t.chart("Default", "chart01.chr", kEaOnChart);
  use_real_processes();

  ASSERT_TRUE(launch_terminal(t.program(), t.data / "first.ini"));
  ASSERT_TRUE(wait_for_file(t.install / "launch-args.txt"));
  fs::remove(t.install / "launch-args.txt");
  ASSERT_EQ(pids_of(t.program()).size(), 1u);
  ASSERT_TRUE(find_mt5_installs(deps_).at(0).running);

  auto r = start_bridge_ea("T", true, EaCloudSettings{"relay.example", "tok"}, deps_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Mt5ConnectStatus::Restarted);
  EXPECT_EQ(file_bytes(t.install / "terminated"), "SIGTERM\n") << "asked to close, not killed";
  EXPECT_EQ(file_bytes(t.data / "MQL5/Profiles/Charts/Default/chart01.chr"),
            utf16_bytes("<chart>\r\nsymbol=EURUSD\r\n<expert>\r\nname=ZeziziVE\r\npath=Experts\\Vantorix\\ZeziziVE.ex5\r\n"
                        "<inputs>\r\nInpMagicNumber=770011\r\nInpCloudToken=tok\r\nInpCloudHost=relay.example\r\n"
                        "InpCloudPort=9443\r\n</inputs>\r\n</expert>\r\n</chart>\r\n"));
  EXPECT_EQ(file_bytes(t.data / "vantorix-startup.ini"), utf16_bytes(kExpertsOnly));
  EXPECT_FALSE(fs::exists(t.data / "MQL5" / "Presets"));

  ASSERT_TRUE(wait_for_file(t.install / "launch-args.txt"));
  const std::string args = file_bytes(t.install / "launch-args.txt");
  const std::string expected_first = "/config:" + (t.data / "vantorix-startup.ini").native() + "\n";
  EXPECT_EQ(args.substr(0, expected_first.size()), expected_first);
  EXPECT_EQ(args.find("sid=" + std::to_string(::getsid(0))), std::string::npos) << "runs in a session of its own";
  EXPECT_EQ(std::count(args.begin(), args.end(), '\n'), 2) << "one argument, then the session line";
  EXPECT_EQ(file_bytes(t.install / "stdio.txt"), "/dev/null\n/dev/null\n/dev/null\n")
      << "the terminal is not tied to our input and output";
  for (uint32_t pid : pids_of(t.program())) request_process_close(pid);
}

TEST_F(InstallTest, TerminalThatIgnoresTheCloseRequestIsGivenUpAfterTwentySeconds) {
  TerminalFixture t = add_terminal("T", "MT5");
  make_real(t);
  put_file(t.install / "ignore-sigterm", "");
  use_real_processes();
  ASSERT_TRUE(launch_terminal(t.program(), t.data / "x.ini"));
  ASSERT_TRUE(wait_for_file(t.install / "launch-args.txt"));

  auto now = std::chrono::steady_clock::time_point{} + 1h;
  int looks = 0;
  deps_.now = [&] { return now; };
  deps_.sleep = [&](std::chrono::milliseconds d) {
    EXPECT_EQ(d, 300ms);
    now += d;
  };
  deps_.list_processes = [&] {
    ++looks;
    return list_terminal_processes();
  };
  auto r = start_bridge_ea("T", false, std::nullopt, deps_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "MetaTrader 5 did not close (it may be showing a dialog). Close it yourself, then press Connect again.");
  EXPECT_EQ(looks, 2 + 67) << "discovery, the close step, then one look per 300 ms until 20 s";
  EXPECT_FALSE(fs::exists(t.data / "vantorix-startup.ini"));
  EXPECT_EQ(pids_of(t.program()).size(), 1u) << "never killed";
  EXPECT_FALSE(fs::exists(t.install / "terminated"));
}

TEST_F(InstallTest, EachFailureHasItsMessage) {
  const EaCloudSettings settings{"relay.example", "tok"};
  struct Case {
    const char* name;
    std::function<void(const TerminalFixture&)> arrange;
    std::function<std::string(const TerminalFixture&)> message;
  } cases[] = {
      {"experts folder blocked by a file",
       [](const TerminalFixture& t) { put_file(t.data / "MQL5" / "Experts", "x"); },
       [](const TerminalFixture& t) {
         return "Could not create " + (t.data / "MQL5/Experts/Vantorix").native() + ": Not a directory (os error 20)";
       }},
      {"expert folder is a file",
       [](const TerminalFixture& t) { put_file(t.data / "MQL5" / "Experts" / "Vantorix", "x"); },
       [](const TerminalFixture& t) {
         return "Could not create " + (t.data / "MQL5/Experts/Vantorix").native() + ": File exists (os error 17)";
       }},
      {"expert file is a folder",
       [](const TerminalFixture& t) { fs::create_directories(bridge_ea_path(t.data)); },
       [](const TerminalFixture&) { return std::string("Could not install ZeziziVE: Is a directory (os error 21)"); }},
      {"presets folder is a file",
       [](const TerminalFixture& t) { put_file(t.data / "MQL5" / "Presets", "x"); },
       [](const TerminalFixture&) {
         return std::string("Could not save ZeziziVE's Vantorix Web settings: File exists (os error 17)");
       }},
      {"preset is a folder",
       [](const TerminalFixture& t) { fs::create_directories(t.data / "MQL5/Presets/vantorix-zezizive.set"); },
       [](const TerminalFixture&) {
         return std::string("Could not save ZeziziVE's Vantorix Web settings: Is a directory (os error 21)");
       }},
      {"start-up settings are a folder",
       [](const TerminalFixture& t) { fs::create_directories(t.data / "vantorix-startup.ini"); },
       [](const TerminalFixture&) {
         return std::string("Could not write MT5 start-up settings: Is a directory (os error 21)");
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "T" + std::to_string(++n);
    TerminalFixture t = add_terminal(id, "MT5-" + id);
    c.arrange(t);
    auto r = start_bridge_ea(id, false, settings, deps_);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.message(t)) << c.name;
  }
  EXPECT_TRUE(launched_.empty());
}

TEST_F(InstallTest, LaunchFailureCarriesTheSystemError) {
  TerminalFixture t = add_terminal("T", "MT5");
  fs::permissions(t.program(), fs::perms::owner_read | fs::perms::owner_write);
  use_real_processes();
  auto r = start_bridge_ea("T", false, std::nullopt, deps_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not start MetaTrader 5: Permission denied (os error 13)");
  EXPECT_TRUE(fs::exists(t.data / "vantorix-startup.ini")) << "written before the start was tried";
}

}  // namespace
}  // namespace vantorix_desktop::testing
