#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <future>

#include "mt5_bridge_core/base/process_signals.hpp"
#include "setup_fixtures.hpp"

namespace vantorix_desktop::testing {
namespace {

class TerminalFilesTest : public SetupTest {};

TEST_F(TerminalFilesTest, ReadTextFileDecodesBothEncodings) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"only the mark", "\xFF\xFE", ""},
      {"utf16 with crlf", std::string("\xFF\xFE" "a\0\r\0\n\0", 8), "a\r\n"},
      {"utf16 odd last byte ignored", std::string("\xFF\xFE" "A\0B", 5), "A"},
      {"utf16 surrogate pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},
      {"utf16 unpaired surrogate", std::string("\xFF\xFE\x3D\xD8" "x\0", 6), "\xEF\xBF\xBDx"},
      {"utf8 invalid byte", "ab\xFF" "c", "ab\xEF\xBF\xBD" "c"},
      {"utf8 truncated sequence then ascii", "\xE2\x82" "x", "\xEF\xBF\xBDx"},
      {"utf8 bom kept", "\xEF\xBB\xBFhi", "\xEF\xBB\xBFhi"},
      {"big endian not recognised", std::string("\xFE\xFF\0a", 4), std::string("\xEF\xBF\xBD\xEF\xBF\xBD\0a", 8)},
      {"empty file", "", ""},
  };
  for (const auto& c : cases) {
    const fs::path p = root_ / "f.txt";
    put_file(p, c.bytes);
    EXPECT_EQ(read_text_file(p), std::optional<std::string>(c.text)) << c.name;
  }
  EXPECT_EQ(read_text_file(root_ / "missing.txt"), std::nullopt);
  EXPECT_EQ(read_text_file(root_), std::nullopt) << "a folder is not readable as a file";
}

TEST_F(TerminalFilesTest, WriteUtf16FileWritesMarkAndLittleEndianUnits) {
  const fs::path p = root_ / "out.ini";
  ASSERT_TRUE(write_utf16_file(p, "A\r\n\xE2\x86\x92\xF0\x9F\x98\x80"));
  EXPECT_EQ(file_bytes(p), std::string("\xFF\xFE" "A\0\r\0\n\0\x92\x21\x3D\xD8\x00\xDE", 14));
  ASSERT_TRUE(write_utf16_file(p, "B"));
  EXPECT_EQ(file_bytes(p), std::string("\xFF\xFE" "B\0", 4)) << "replaced, not appended";

  fs::create_directories(root_ / "dir.ini");
  auto failed = write_utf16_file(root_ / "dir.ini", "x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Is a directory (os error 21)");

  // A link in the file's place is replaced, never written through.
  put_file(root_ / "elsewhere.ini", "keep");
  fs::create_symlink(root_ / "elsewhere.ini", root_ / "link.ini");
  ASSERT_TRUE(write_utf16_file(root_ / "link.ini", "C"));
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(root_ / "link.ini")));
  EXPECT_EQ(file_bytes(root_ / "link.ini"), std::string("\xFF\xFE" "C\0", 4));
  EXPECT_EQ(file_bytes(root_ / "elsewhere.ini"), "keep");
}

TEST_F(TerminalFilesTest, IniGetFollowsSectionsAndKeys) {
  const std::string ini =
      "ProfileLast=BeforeAnyHeader\r\n"
      "[charts ]\r\nProfileLast=SpaceInside\r\n"
      "[Charts] ; comment\r\nProfileLast=Commented\r\n"
      "[charts]\r\n"
      "; ProfileLast=comment\r\n"
      "   ProfileLast   =   Trading  \r\n"
      "ProfileLast=Second\r\n"
      "[Common]\r\nLogin=123\r\nServer=a=b\r\n"
      "[Charts]\r\nMaxBars=100";
  EXPECT_EQ(ini_get(ini, "Charts", "ProfileLast"), "Trading");
  EXPECT_EQ(ini_get(ini, "CHARTS", "profilelast"), "Trading");
  EXPECT_EQ(ini_get(ini, "Common", "Server"), "a=b");
  EXPECT_EQ(ini_get(ini, "Charts", "MaxBars"), "100") << "the section may occur twice";
  EXPECT_EQ(ini_get(ini, "Common", "ProfileLast"), std::nullopt);
  EXPECT_EQ(ini_get(ini, "Missing", "Login"), std::nullopt);
  EXPECT_EQ(ini_get("Login=1\n", "Common", "Login"), std::nullopt);
  EXPECT_EQ(ini_get("[Common]\nLogin=\"7\"\n", "Common", "Login"), "\"7\"") << "no quotes removed";
}

TEST_F(TerminalFilesTest, ListChartFilesKeepsChrInAnyCaseSortedByName) {
  const fs::path dir = root_ / "profile";
  for (const char* name : {"b.chr", "A.CHR", "c.txt", ".chr", "a.chr", "chart03.Chr", "nochr"}) put_file(dir / name, "");
  std::vector<std::string> names;
  for (const auto& p : list_chart_files(dir)) names.push_back(p.filename().native());
  EXPECT_EQ(names, (std::vector<std::string>{"A.CHR", "a.chr", "b.chr", "chart03.Chr"}));
  EXPECT_TRUE(list_chart_files(root_ / "nothing").empty());
}

const char* kEaChart(const char* symbol, const char* token_line) {
  static std::string s;
  s = std::string("<chart>\r\nsymbol=") + symbol +
      "\r\n<expert>\r\nname=ZeziziVE\r\npath=Experts\\Vantorix\\ZeziziVE.ex5\r\n<inputs>\r\n" + token_line +
      "\r\n</inputs>\r\n</expert>\r\n</chart>\r\n";
  return s.c_str();
}

TEST_F(TerminalFilesTest, ScanChartProfileFindsSymbolsAttachmentAndToken) {
  const fs::path dir = root_ / "p";
  put_utf16(dir / "chart01.chr", "<chart>\r\nsymbol=EURUSD\r\n</chart>\r\n");
  put_utf16(dir / "chart02.chr", "symbol=EURUSD\r\nsymbol=\r\n");
  put_file(dir / "chart03.CHR", "symbol=GBPUSD\n");
  put_utf16(dir / "notes.txt", "symbol=USDJPY\r\n");
  EXPECT_EQ(scan_chart_profile(dir), (ChartProfileScan{{"EURUSD", "GBPUSD"}, false, false}));

  struct Case {
    const char* name;
    std::string chart;
    bool attached;
    bool web_ready;
  } cases[] = {
      {"token present", kEaChart("XAUUSD", "InpCloudToken=tok"), true, true},
      {"token empty", kEaChart("XAUUSD", "InpCloudToken="), true, false},
      {"path in capitals",
       "<expert>\r\npath=EXPERTS\\VANTORIX\\ZEZIZIVE.EX5\r\nInpCloudToken=abc\r\n</EXPERT>\r\n", true, true},
      {"block never closed", "<expert>\r\npath=Experts\\Vantorix\\ZeziziVE.ex5\r\nInpCloudToken=\r\n", true, true},
      {"other expert", "<expert>\r\npath=Experts\\Other.ex5\r\nInpCloudToken=x\r\n</expert>\r\n", false, false},
      {"token of another expert does not count",
       "<expert>\r\npath=Experts\\Vantorix\\ZeziziVE.ex5\r\n</expert>\r\n<expert>\r\npath=Experts\\Other.ex5\r\n"
       "InpCloudToken=x\r\n</expert>\r\n",
       true, false},
  };
  for (const auto& c : cases) {
    const fs::path d = root_ / c.name;
    put_utf16(d / "chart01.chr", c.chart);
    const auto scan = scan_chart_profile(d);
    EXPECT_EQ(scan.ea_attached, c.attached) << c.name;
    EXPECT_EQ(scan.ea_web_ready, c.web_ready) << c.name;
  }

  // One web-ready chart and one without a token: not web-ready.
  const fs::path mixed = root_ / "mixed";
  put_utf16(mixed / "a.chr", kEaChart("EURUSD", "InpCloudToken=t"));
  put_utf16(mixed / "b.chr", kEaChart("EURUSD", "InpCloudHost=h"));
  EXPECT_EQ(scan_chart_profile(mixed), (ChartProfileScan{{"EURUSD"}, true, false}));
  EXPECT_EQ(scan_chart_profile(root_ / "absent"), (ChartProfileScan{{}, false, false}));
}

TEST_F(TerminalFilesTest, EaCloudInputsAreTokenHostPort) {
  EXPECT_EQ(ea_cloud_inputs({"relay.example", "tok"}),
            (std::vector<EaInput>{{"InpCloudToken", "tok"}, {"InpCloudHost", "relay.example"}, {"InpCloudPort", "9443"}}));
}

TEST_F(TerminalFilesTest, SetEaInputsRewritesOnlyZeziziveBlocks) {
  const EaCloudSettings settings{"relay.example", "NEW"};
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"old cloud inputs replaced before the closing tag",
       "<chart>\r\nsymbol=EURUSD\r\n<expert>\r\npath=Experts\\Vantorix\\ZeziziVE.ex5\r\n<inputs>\r\n"
       "InpCloudToken=old\r\nInpMagicNumber=770011\r\nInpCloudHost=old.host\r\nInpCloudPort=1\r\n</inputs>\r\n"
       "</expert>\r\n</chart>",
       "<chart>\r\nsymbol=EURUSD\r\n<expert>\r\npath=Experts\\Vantorix\\ZeziziVE.ex5\r\n<inputs>\r\n"
       "InpMagicNumber=770011\r\nInpCloudToken=NEW\r\nInpCloudHost=relay.example\r\nInpCloudPort=9443\r\n"
       "</inputs>\r\n</expert>\r\n</chart>\r\n"},
      {"block without inputs gets one",
       "<expert>\n  path=Experts\\Vantorix\\ZeziziVE.ex5  \nexpertmode=1\r\r\n</expert>\n",
       "<expert>\r\n  path=Experts\\Vantorix\\ZeziziVE.ex5  \r\nexpertmode=1\r\n<inputs>\r\nInpCloudToken=NEW\r\n"
       "InpCloudHost=relay.example\r\nInpCloudPort=9443\r\n</inputs>\r\n</expert>\r\n"},
      {"other experts and near-miss names kept",
       "<expert>\r\npath=Experts\\Other.ex5\r\n<inputs>\r\nInpCloudToken=keep\r\n</inputs>\r\n</expert>\r\n"
       "<expert>\r\npath=Experts\\Vantorix\\ZeziziVE.ex5\r\n<INPUTS>\r\n  InpCloudToken=drop\r\nInpCloudToken =keep\r\n"
       "inpcloudtoken=keep\r\n</Inputs>\r\n</expert>\r\n",
       "<expert>\r\npath=Experts\\Other.ex5\r\n<inputs>\r\nInpCloudToken=keep\r\n</inputs>\r\n</expert>\r\n"
       "<expert>\r\npath=Experts\\Vantorix\\ZeziziVE.ex5\r\n<INPUTS>\r\nInpCloudToken =keep\r\ninpcloudtoken=keep\r\n"
       "InpCloudToken=NEW\r\nInpCloudHost=relay.example\r\nInpCloudPort=9443\r\n</Inputs>\r\n</expert>\r\n"},
      {"an inputs list left open ends with its block",
       "<expert>\r\npath=Experts\\Vantorix\\ZeziziVE.ex5\r\n<inputs>\r\nInpMagicNumber=1\r\n</expert>\r\n"
       "<expert>\r\npath=Experts\\Vantorix\\ZeziziVE.ex5\r\nInpCloudToken=outside\r\n</expert>\r\n",
       "<expert>\r\npath=Experts\\Vantorix\\ZeziziVE.ex5\r\n<inputs>\r\nInpMagicNumber=1\r\n<inputs>\r\n"
       "InpCloudToken=NEW\r\nInpCloudHost=relay.example\r\nInpCloudPort=9443\r\n</inputs>\r\n</expert>\r\n"
       "<expert>\r\npath=Experts\\Vantorix\\ZeziziVE.ex5\r\nInpCloudToken=outside\r\n<inputs>\r\n"
       "InpCloudToken=NEW\r\nInpCloudHost=relay.example\r\nInpCloudPort=9443\r\n</inputs>\r\n</expert>\r\n"},
  };
  for (const auto& c : cases) {
    const fs::path d = root_ / c.name;
    put_utf16(d / "chart01.chr", c.before);
    ASSERT_TRUE(set_ea_inputs(d, settings)) << c.name;
    EXPECT_EQ(file_bytes(d / "chart01.chr"), utf16_bytes(c.after)) << c.name;
    // Connecting again changes nothing more.
    ASSERT_TRUE(set_ea_inputs(d, settings)) << c.name;
    EXPECT_EQ(file_bytes(d / "chart01.chr"), utf16_bytes(c.after)) << c.name << ", rewritten twice";
  }
}

TEST_F(TerminalFilesTest, SetEaInputsLeavesProfilesWithoutZeziziveUntouched) {
  const fs::path d = root_ / "plain";
  const std::string chart = "<chart>\nsymbol=EURUSD\n<expert>\npath=Experts\\Other.ex5\n</expert>\n</chart>";
  put_file(d / "chart01.chr", chart);
  const auto before = fs::last_write_time(d / "chart01.chr");
  ASSERT_TRUE(set_ea_inputs(d, {"h", "t"}));
  EXPECT_EQ(file_bytes(d / "chart01.chr"), chart);
  EXPECT_EQ(fs::last_write_time(d / "chart01.chr"), before);
}

// Root may write anywhere, so a write is made to fail by the file-size
// limit, which binds root too. The code runs in this process, so it takes
// the programs' own signal set-up.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    mt5_bridge_core::ignore_file_size_signal();
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lim = old_;
    lim.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &old_); }

 private:
  rlimit old_{};
};

TEST_F(TerminalFilesTest, SetEaInputsStopsAtTheFirstFailedWrite) {
  const fs::path d = root_ / "limited";
  const std::string big = std::string("<expert>\r\npath=Experts\\Vantorix\\ZeziziVE.ex5\r\n") +
                          std::string(3000, 'x') + "\r\n</expert>\r\n";
  const std::string small = "<expert>\r\npath=Experts\\Vantorix\\ZeziziVE.ex5\r\n</expert>\r\n";
  put_utf16(d / "a.chr", big);
  put_utf16(d / "b.chr", small);
  mt5_bridge_core::Status result;
  {
    FileSizeLimit limit(2048);
    result = set_ea_inputs(d, {"h", "t"});
  }
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "File too large (os error 27)");
  EXPECT_TRUE(file_bytes(d / "a.chr") == utf16_bytes(big)) << "the file whose write failed is left whole";
  EXPECT_EQ(file_bytes(d / "b.chr"), utf16_bytes(small)) << "nothing after the failed write is done";
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename().native());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.chr", "b.chr"})) << "no partial file is left behind";
}

// A file over the read limit (a runaway log, a sparse file) reads as
// unreadable, like a missing one, instead of being read whole.
TEST_F(TerminalFilesTest, AFileOverTheReadLimitReadsAsUnreadable) {
  TerminalFixture t = add_terminal("T", "MT5");
  t.common_ini("[Common]\r\nLogin=1\r\n");
  const fs::path ini = t.data / "config" / "common.ini";
  const std::pair<uintmax_t, std::optional<int64_t>> cases[] = {
      {text::kMaxReadBytes, 1},
      {text::kMaxReadBytes + 1, std::nullopt},
  };
  for (const auto& [size, login] : cases) {
    fs::resize_file(ini, size);
    const auto installs = find_mt5_installs(deps_);
    ASSERT_EQ(installs.size(), 1u);
    EXPECT_EQ(installs[0].login, login) << size;
    EXPECT_EQ(text::read_file_bytes(ini).has_value(), login.has_value()) << size;
  }
  // A smaller limit of the caller's own.
  EXPECT_EQ(text::read_file_bytes(t.data / "origin.txt", 4), std::nullopt);
}

// A FIFO (or device) under a name the set-up reads must read as unreadable
// at once: opening a FIFO for reading waits for a writer.
TEST_F(TerminalFilesTest, NamesThatAreNoRegularFileReadAsUnreadableWithoutWaiting) {
  TerminalFixture t = add_terminal("T", "MT5");
  t.common_ini("[Common]\r\nLogin=1\r\n");
  t.chart("Default", "chart01.chr", "symbol=EURUSD\r\n");
  TerminalFixture piped = add_terminal("Piped", "MT5b");
  const std::vector<fs::path> fifos = {
      piped.data / "origin.txt",
      t.data / "config" / "common.ini",
      t.data / "MQL5/Profiles/Charts/Default/chart02.chr",
      bridge_ea_path(t.data),
      t.data / "MQL5/Logs/20240101.log",
      root_ / "home/.config/lutris/games/mt5.yml",
  };
  for (const fs::path& f : fifos) {
    fs::create_directories(f.parent_path());
    fs::remove(f);
    ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0) << f;
  }
  auto work = std::async(std::launch::async, [&] {
    auto installs = find_mt5_installs(deps_);
    auto hints = diagnose_ea_logs("T", deps_);
    return std::make_pair(std::move(installs), std::move(hints));
  });
  if (work.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "a read waits on a FIFO";
    // Give every waiting reader its end of file so the test can finish.
    do {
      for (const fs::path& f : fifos)
        if (int fd = ::open(f.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
    } while (work.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready);
  }
  const auto [installs, hints] = work.get();
  ASSERT_EQ(installs.size(), 1u) << "a FIFO origin.txt is no data folder";
  EXPECT_EQ(installs[0].id, "T");
  EXPECT_EQ(installs[0].login, std::nullopt);
  EXPECT_FALSE(installs[0].ea_installed);
  EXPECT_TRUE(hints.empty());
  for (const fs::path& f : fifos) EXPECT_EQ(text::read_file_bytes(f), std::nullopt) << f;
}

}  // namespace
}  // namespace vantorix_desktop::testing
