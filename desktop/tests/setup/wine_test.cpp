/*
 * Builds small Wine prefixes out of plain folders, links and files below root_, then runs the
 * install search, the path mapping, the process listing, the connect and the log diagnosis against
 * them. add_prefix lays out one prefix with one terminal, and a test then renames, relinks or
 * rewrites parts of it before calling the code under test. The searches and the connect take their
 * outside world from the inherited deps_, whose process list, close and launch callbacks a test
 * may replace. Each search reads the disk afresh, so a test can change a file and search again.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "setup_fixtures.hpp"
#include "setup/wine.hpp"

namespace vantorix_desktop::testing {
namespace {

// The name add_prefix gives to the data folder. The search is expected to report it as the
// install's id, and the connect and diagnosis tests pass it back in to pick that install.
constexpr const char* kDefaultId = "D0E8209F77C8CF37AD8BF550E51FF075";

class WineTest : public SetupTest {
 protected:
  // Lies below root_, so .wine and the folders of the Wine launchers are made inside the test's
  // own tree.
  fs::path home() const { return root_ / "home"; }

  // A prefix as Wine lays it out, with one terminal installed at
  // C:\Program Files\MetaTrader 5 and its data folder for user "trader".
  // Names on disk are written as given, to show they match ignoring case.
  fs::path add_prefix(const fs::path& prefix, const std::string& appdata_path = "AppData/Roaming/MetaQuotes/Terminal",
                      const std::string& program_dir = "Program Files/MetaTrader 5") {
    fs::create_directories(prefix / "dosdevices");
    // A relative link target is resolved from the folder that holds the link, so this one leads
    // from dosdevices to the drive_c beside it, wherever the prefix stands.
    fs::create_symlink("../drive_c", prefix / "dosdevices" / "c:");
    put_file(prefix / "drive_c" / program_dir / "terminal64.exe", "MZ");
    const fs::path data = prefix / "drive_c/users/trader" / appdata_path / kDefaultId;
    // Ties the data folder to its program folder: a Windows path that the search has to map back
    // into the prefix. It ends in a line break, which must not end up in the install folder.
    put_utf16(data / "origin.txt", "C:\\Program Files\\MetaTrader 5\r\n");
    put_utf16(data / "config" / "common.ini", "[Common]\r\nLogin=5550001\r\nServer=Broker-Live\r\n");
    // A second user without any terminal data, so a walk over the users also meets a folder with
    // nothing to find.
    fs::create_directories(prefix / "drive_c/users/Public");
    return data;
  }

  // Runs a new search on each call and keeps its order and any duplicates, so a test can see when
  // a folder is listed twice.
  std::vector<std::string> data_dirs() {
    std::vector<std::string> out;
    for (const auto& i : find_mt5_installs(deps_)) out.push_back(i.data_dir);
    return out;
  }
};

TEST_F(WineTest, DataFolderInsidePrefixIsReadWithItsMappedInstallFolder) {
  const fs::path prefix = home() / ".wine";
  const fs::path data = add_prefix(prefix);
  const auto installs = find_mt5_installs(deps_);
  ASSERT_EQ(installs.size(), 1u);
  const std::string install = (prefix / "drive_c/Program Files/MetaTrader 5").native();
  // Compares the whole text, which fixes the order of the keys as well as their values. Login and
  // server come from common.ini. The ea flags are false because no Expert Advisor was put in the
  // data folder.
  EXPECT_EQ(to_json(installs[0]),
            std::string("{\"id\":\"") + kDefaultId + "\",\"dataDir\":\"" + data.native() + "\",\"installDir\":\"" +
                install + "\",\"name\":\"MetaTrader 5\",\"login\":5550001,\"server\":\"Broker-Live\",\"running\":false,"
                "\"eaInstalled\":false,\"eaUpToDate\":false,\"eaAttached\":false,\"eaWebReady\":false,\"wine\":true}");
}

TEST_F(WineTest, NamesInsideThePrefixMatchIgnoringCase) {
  const fs::path prefix = home() / ".wine";
  const fs::path data = add_prefix(prefix, "appdata/roaming/metaquotes/terminal", "program files/metatrader 5");
  // The program file gets a third spelling, matching neither the process entry below nor the name
  // add_prefix wrote.
  fs::rename(prefix / "drive_c/program files/metatrader 5/terminal64.exe",
             prefix / "drive_c/program files/metatrader 5/Terminal64.EXE");
  fs::rename(data / "origin.txt", data / "Origin.TXT");
  // The same text the connect test expects to find after an install, so this copy counts as up to
  // date and not merely as present.
  put_file(data / "mql5/experts/vantorix/zezizive.ex5", block_text(fixture_block()));
  // The chart names the expert in other letter case than the file on disk and carries a token. The
  // attached and web-ready flags expected below depend on this file.
  put_utf16(data / "mql5/profiles/charts/default/Chart01.chr",
            "symbol=EURUSD\r\n<expert>\r\npath=Experts\\Vantorix\\ZeziziVE.ex5\r\nInpCloudToken=t\r\n</expert>\r\n");
  // The process path differs from the disk in the case of its folder and its file name, yet the
  // terminal must count as running.
  processes_ = {{9, prefix / "drive_c/PROGRAM FILES/MetaTrader 5/terminal64.exe"}};

  const auto installs = find_mt5_installs(deps_);
  ASSERT_EQ(installs.size(), 1u);
  // origin.txt still says "Program Files"; the result has to carry the spelling found on disk.
  EXPECT_EQ(installs[0].install_dir, (prefix / "drive_c/program files/metatrader 5").native());
  EXPECT_EQ(installs[0].name, "metatrader 5") << "the folder's name on disk";
  EXPECT_TRUE(installs[0].ea_installed);
  EXPECT_TRUE(installs[0].ea_up_to_date);
  EXPECT_TRUE(installs[0].ea_attached);
  EXPECT_TRUE(installs[0].ea_web_ready);
  EXPECT_TRUE(installs[0].running);
}

TEST_F(WineTest, EveryKindOfPrefixIsSearchedAndEachFolderListedOnce) {
  // Outside the home folder, so these prefixes can be reached only because a Lutris file or
  // WINEPREFIX names them.
  const fs::path elsewhere = root_ / "prefixes";
  add_prefix(home() / ".wine");
  add_prefix(home() / ".mt5");
  add_prefix(home() / ".local/share/bottles/bottles/Trading");
  add_prefix(home() / ".var/app/com.usebottles.bottles/data/bottles/bottles/Flat");
  add_prefix(home() / ".PlayOnLinux/wineprefix/MetaTrader5");
  add_prefix(elsewhere / "lutris-mt5");
  add_prefix(elsewhere / "from-env");
  // The prefix value is in single quotes here and bare with a leading ~ in the second file, so
  // both forms have to be read.
  put_file(home() / ".config/lutris/games/metatrader-5-1700000000.yml",
           "game:\n  exe: drive_c/Program Files/MetaTrader 5/terminal64.exe\n  prefix: '" +
               (elsewhere / "lutris-mt5").native() + "'\nsystem: {}\n");
  // The same prefix reached again, through a link and through Lutris.
  fs::create_symlink(home() / ".wine", home() / "wine-link");
  put_file(home() / ".local/share/lutris/games/again.yml", "game:\n  prefix: ~/wine-link\n");
  EnvVar env("WINEPREFIX", (elsewhere / "from-env").native());

  const auto dirs = data_dirs();
  // Seven prefixes were made, but .wine can be reached in two ways. Eight results would mean that
  // the link was not recognised as the same folder.
  ASSERT_EQ(dirs.size(), 7u);
  std::set<std::string> unique(dirs.begin(), dirs.end());
  EXPECT_EQ(unique.size(), 7u);
  // Names the five prefixes below the home folder, and the check after the loop names the Lutris
  // one. The prefix from WINEPREFIX is covered by the counts: six named folders out of seven
  // different ones leave room for just that one.
  for (const char* p : {".wine", ".mt5", ".local/share/bottles/bottles/Trading",
                        ".var/app/com.usebottles.bottles/data/bottles/bottles/Flat", ".PlayOnLinux/wineprefix/MetaTrader5"})
    EXPECT_EQ(unique.count((home() / p / "drive_c/users/trader/AppData/Roaming/MetaQuotes/Terminal" / kDefaultId).native()), 1u) << p;
  EXPECT_EQ(unique.count((elsewhere / "lutris-mt5/drive_c/users/trader/AppData/Roaming/MetaQuotes/Terminal" / kDefaultId).native()), 1u);

  // All share one folder name; only the first keeps it, the others are
  // told apart by their data folder so a connect reaches the right one.
  std::set<std::string> ids;
  for (const auto& i : find_mt5_installs(deps_)) ids.insert(i.id);
  EXPECT_EQ(ids.size(), 7u);
  EXPECT_EQ(ids.count(kDefaultId), 1u);
}

TEST_F(WineTest, WindowsPathsMapThroughTheDriveDevices) {
  const fs::path prefix = root_ / "p";
  // Built by hand instead of with add_prefix, so there is no c: link here. The C: cases below must
  // therefore map to drive_c without one.
  fs::create_directories(prefix / "dosdevices");
  fs::create_directories(prefix / "drive_c/Program Files/MetaTrader 5");
  fs::create_directories(root_ / "disk d/MT5");
  fs::create_symlink(root_ / "disk d", prefix / "dosdevices/d:");
  fs::create_symlink("/", prefix / "dosdevices/z:");
  // An empty unix value means that the path must not map: a drive without a link, a network share,
  // a path without a drive, or a drive letter without a slash after it.
  struct Case {
    std::string windows;
    std::optional<fs::path> unix;
  } cases[] = {
      {"C:\\Program Files\\MetaTrader 5", prefix / "drive_c/Program Files/MetaTrader 5"},
      {"c:/program files/metatrader 5/", prefix / "drive_c/Program Files/MetaTrader 5"},
      {"D:\\mt5", root_ / "disk d/MT5"},
      {"D:\\MT5\\..\\MT5\\.\\New", root_ / "disk d/MT5/New"},
      {"Z:\\usr", fs::path("/usr")},
      {"\\\\?\\C:\\Program Files", prefix / "drive_c/Program Files"},
      {"E:\\MT5", std::nullopt},
      {"\\\\server\\share\\MT5", std::nullopt},
      {"Program Files\\MT5", std::nullopt},
      {"C:relative", std::nullopt},
  };
  // Existing parts take the spelling on disk, so D:\mt5 gives "disk d/MT5". Dot parts are
  // resolved, and a last part that does not exist is kept as given: D:\MT5\..\MT5\.\New gives
  // "disk d/MT5/New".
  for (const auto& c : cases) EXPECT_EQ(map_windows_path(prefix, c.windows), c.unix) << c.windows;
  // With or without the closing backslash, a bare drive is a root; one folder below it is not.
  EXPECT_TRUE(windows_path_is_drive_root("D:\\"));
  EXPECT_TRUE(windows_path_is_drive_root("D:"));
  EXPECT_FALSE(windows_path_is_drive_root("D:\\MT5"));
}

TEST_F(WineTest, TerminalOnADriveRootIsNamedMetaTrader5) {
  const fs::path prefix = home() / ".wine";
  const fs::path data = add_prefix(prefix);
  // The program lies outside the prefix and is reached only through the e: link. Its folder is
  // called "drive-e", which must not become the name shown.
  put_file(root_ / "drive-e/terminal64.exe", "MZ");
  fs::create_symlink(root_ / "drive-e", prefix / "dosdevices/e:");
  put_utf16(data / "origin.txt", "E:\\");
  const auto installs = find_mt5_installs(deps_);
  ASSERT_EQ(installs.size(), 1u);
  EXPECT_EQ(installs[0].name, "MetaTrader 5");
  // Points the same data folder at a drive without a link. The install then drops out of the list
  // altogether instead of being listed without a program folder.
  put_utf16(data / "origin.txt", "F:\\MT5");
  EXPECT_TRUE(find_mt5_installs(deps_).empty()) << "a drive the prefix does not map";
}

TEST_F(WineTest, ProcessTableMatchesNativeAndWineTerminals) {
  const fs::path proc = root_ / "proc";
  const fs::path prefix = home() / ".wine";
  add_prefix(prefix);
  const fs::path other_prefix = root_ / "other";
  add_prefix(other_prefix);
  // Writes one entry of a process table in the layout of /proc. An empty argument leaves that file
  // out, as for a process that can't be read. The exe link may point to a program that does not
  // exist, since creating a link does not check its target.
  auto process = [&](int pid, const std::string& exe, const std::string& cmdline, const std::string& environ) {
    const fs::path d = proc / std::to_string(pid);
    fs::create_directories(d);
    if (!exe.empty()) fs::create_symlink(exe, d / "exe");
    if (!cmdline.empty()) put_file(d / "cmdline", cmdline);
    if (!environ.empty()) put_file(d / "environ", environ);
  };
  using namespace std::string_literals;
  // A native path is taken as it is, with no prefix involved. The s suffix matters: it keeps the
  // zero bytes that end each argument, where a plain literal would stop at the first one.
  process(101, "/opt/mt5/terminal64.exe", "/opt/mt5/terminal64.exe\0"s, "HOME=/x\0"s);
  // WINEPREFIX in the process's own environment decides which C: is meant, so this lands in
  // other_prefix although the command line has the same path as the next ones.
  process(102, "/usr/lib/wine/wine64-preloader", "C:\\Program Files\\MetaTrader 5\\terminal64.exe\0"s,
          "PATH=/bin\0WINEPREFIX="s + other_prefix.native() + "\0"s);
  // No WINEPREFIX, so the prefix is .wine below the process's HOME. The upper-case path must come
  // back in the disk's spelling, and the extra argument must not disturb the match.
  process(103, "/usr/lib/wine/wine64-preloader", "C:\\PROGRAM FILES\\MetaTrader 5\\TERMINAL64.EXE\0/portable\0"s,
          "HOME="s + home().native() + "\0"s);
  // The terminal is the second argument here, after the loader's name. The environment can be read
  // but names no HOME, so the home folder passed in is used.
  process(104, "/usr/bin/wine64", "wine64\0C:\\Program Files\\MetaTrader 5\\terminal64.exe\0"s, "A=1\0"s);
  process(105, "/usr/lib/wine/wine64-preloader", "C:\\windows\\system32\\explorer.exe\0"s, "A=1\0"s);
  process(106, "", "", "");  // gone or unreadable
  // Like 104, but without an environ file. It is missing from the expected list: an environment
  // that can't be read is not treated like one that merely lacks HOME.
  process(107, "/usr/lib/wine/wine64-preloader", "C:\\Program Files\\MetaTrader 5\\terminal64.exe\0"s, "");
  // An entry whose name is not a number has to be passed over.
  fs::create_directories(proc / "self");

  const fs::path program = prefix / "drive_c/Program Files/MetaTrader 5/terminal64.exe";
  const auto listed = list_terminal_processes_in(proc, home());
  // The vectors are compared in order, so the list must come out by rising process id whatever
  // order the folder is read in.
  EXPECT_EQ(listed, (std::vector<TerminalProcess>{
                        {101, "/opt/mt5/terminal64.exe"},
                        {102, other_prefix / "drive_c/Program Files/MetaTrader 5/terminal64.exe"},
                        {103, program},
                        {104, program},
                    }))
      << "the default prefix comes from the process's HOME, else ours";

  deps_.list_processes = [&] { return list_terminal_processes_in(proc, home()); };
  for (const auto& i : find_mt5_installs(deps_)) EXPECT_TRUE(i.running) << i.data_dir;
}

// Wine's command line does not always name a drive, and the prefix may be
// reached through a link; the terminal still counts as running, and only
// processes of our own user count at all.
TEST_F(WineTest, ProcessTableFindsTheTerminalWithoutADriveOrThroughALinkAndOnlyOurs) {
  using namespace std::string_literals;
  const fs::path prefix = home() / ".wine";
  add_prefix(prefix);
  const fs::path folder = prefix / "drive_c/Program Files/MetaTrader 5";
  const fs::path program = folder / "terminal64.exe";
  fs::create_symlink(prefix, root_ / "linked-prefix");
  // Laid out like a line of /proc/<pid>/maps, where the mapped file's path comes last, after
  // padding. This path contains spaces, so it can't be cut off at the last space.
  const std::string maps_line = "7f0000400000-7f0000401000 r--p 00000000 08:01 1234                       " +
                                program.native() + "\n";
  // One process and the only clues it leaves. An empty maps, cwd or owner means that the entry is
  // made without it; counts says whether those clues are enough.
  struct Case {
    const char* name;
    std::string cmdline;
    std::string maps;
    std::optional<fs::path> cwd;
    std::optional<uint32_t> owner;
    bool counts;
  } cases[] = {
      {"bare name, image in maps", "terminal64.exe\0"s,
       "00400000-00401000 r--p 00000000 08:01 1 /usr/lib/wine/wine64-preloader\n" + maps_line, {}, {}, true},
      {"bare name after the loader, working folder", "wine\0terminal64.exe\0"s, "", folder, {}, true},
      {"relative name in another case, working folder", "Terminal64.EXE\0/portable\0"s, "", folder, {}, true},
      {"unix path through a linked prefix",
       (root_ / "linked-prefix/drive_c/Program Files/MetaTrader 5/terminal64.exe").native() + "\0"s, "", {}, {}, true},
      {"bare name with nothing to place it", "terminal64.exe\0"s, "", {}, {}, false},
      {"another user's terminal", "C:\\Program Files\\MetaTrader 5\\terminal64.exe\0"s, "", {}, 4242u, false},
  };
  // Raised before use, so the cases run as 201 to 206, each in a process table of its own. No case
  // can see the entry of another.
  int pid = 200;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path proc = root_ / ("proc-" + std::to_string(++pid));
    const fs::path d = proc / std::to_string(pid);
    fs::create_directories(d);
    // The exe link names the loader in each case, so it never gives the terminal away; the other
    // files have to.
    fs::create_symlink("/usr/lib/wine/wine64-preloader", d / "exe");
    put_file(d / "cmdline", c.cmdline);
    put_file(d / "environ", "HOME="s + home().native() + "\0"s);
    if (!c.maps.empty()) put_file(d / "maps", c.maps);
    if (c.cwd) fs::create_symlink(*c.cwd, d / "cwd");
    if (c.owner) {
      if (::geteuid() != 0) continue;  // only root can hand a folder to another user
      ASSERT_EQ(::lchown(d.c_str(), *c.owner, *c.owner), 0);
    }
    const auto listed = list_terminal_processes_in(proc, home());
    if (c.counts) {
      // Whichever clue placed it, the path must be the one through the real prefix, even for the
      // case whose command line goes through the link.
      EXPECT_EQ(listed, (std::vector<TerminalProcess>{{static_cast<uint32_t>(pid), program}}));
    } else {
      EXPECT_TRUE(listed.empty());
    }
    deps_.list_processes = [&] { return list_terminal_processes_in(proc, home()); };
    const auto installs = find_mt5_installs(deps_);
    // The install is listed in each case; a process that does not count changes only its running
    // flag.
    ASSERT_EQ(installs.size(), 1u);
    EXPECT_EQ(installs[0].running, c.counts);
  }
}

TEST_F(WineTest, ConnectInstallsIntoThePrefixAndNeverStartsTheTerminal) {
  const fs::path prefix = home() / ".wine";
  const fs::path data = add_prefix(prefix);
  // The terminal's folders in another case than we write them.
  fs::create_directories(data / "mql5/experts");
  const std::string chart = "symbol=EURUSD\r\n<expert>\r\npath=Experts\\Vantorix\\ZeziziVE.ex5\r\n</expert>\r\n";
  const fs::path chart_file = data / "mql5/profiles/charts/default/chart01.chr";
  put_utf16(chart_file, chart);
  // Both callbacks only record. They are checked after the second connect, so one pair of checks
  // covers a stopped and a running terminal.
  std::vector<uint32_t> closed;
  int launched = 0;
  deps_.request_close = [&](uint32_t pid) { closed.push_back(pid); };
  deps_.launch = [&](const fs::path&, const fs::path&) -> mt5_bridge_core::Status {
    ++launched;
    return {};
  };
  // Gives a host and a token only. The port 9443 in the files expected below is therefore a
  // default.
  const EaCloudSettings settings{"relay.example", "tok"};

  auto r = start_bridge_ea(kDefaultId, true, settings, deps_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Mt5ConnectStatus::Installed);
  EXPECT_EQ(to_json(*r), "\"installed\"");
  EXPECT_TRUE(file_bytes(data / "mql5/experts/Vantorix/ZeziziVE.ex5") == block_text(fixture_block()))
      << "into the folder that is there, whatever its case";
  // A second tree beside mql5 would be a different folder on a case-sensitive disk.
  EXPECT_FALSE(fs::exists(data / "MQL5"));
  const std::string preset = utf16_bytes("InpCloudToken=tok\r\nInpCloudHost=relay.example\r\nInpCloudPort=9443\r\n");
  // mql5 keeps the spelling it had, while Presets did not exist and is created with its usual
  // capital.
  EXPECT_EQ(file_bytes(data / "mql5/Presets/vantorix-zezizive.set"), preset);
  // The inputs block goes in just before the closing expert tag, and the rest of the chart stays
  // byte for byte the same.
  EXPECT_EQ(file_bytes(chart_file),
            utf16_bytes("symbol=EURUSD\r\n<expert>\r\npath=Experts\\Vantorix\\ZeziziVE.ex5\r\n<inputs>\r\n"
                        "InpCloudToken=tok\r\nInpCloudHost=relay.example\r\nInpCloudPort=9443\r\n</inputs>\r\n"
                        "</expert>\r\n"));
  EXPECT_FALSE(fs::exists(data / "vantorix-startup.ini"));

  // While the terminal runs it would write its charts back: only the preset.
  put_utf16(chart_file, chart);
  // The chart is back to its first text and the preset is gone, so what the second connect writes
  // can be told from what the first one left.
  fs::remove(data / "mql5/Presets/vantorix-zezizive.set");
  processes_ = {{77, prefix / "drive_c/Program Files/MetaTrader 5/terminal64.exe"}};
  r = start_bridge_ea(kDefaultId, true, settings, deps_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Mt5ConnectStatus::Installed);
  EXPECT_EQ(file_bytes(data / "mql5/Presets/vantorix-zezizive.set"), preset);
  // The preset alone is enough for the result to be Installed; the chart of a running terminal has
  // to stay as it was.
  EXPECT_EQ(file_bytes(chart_file), utf16_bytes(chart));
  EXPECT_TRUE(closed.empty());
  EXPECT_EQ(launched, 0);

  // Without cloud settings nothing but the Expert Advisor is written.
  fs::remove(data / "mql5/Presets/vantorix-zezizive.set");
  ASSERT_TRUE(start_bridge_ea(kDefaultId, false, std::nullopt, deps_));
  EXPECT_FALSE(fs::exists(data / "mql5/Presets/vantorix-zezizive.set"));
}

TEST_F(WineTest, DiagnosisReadsTheLogsInsideThePrefix) {
  const fs::path data = add_prefix(home() / ".wine");
  // The logs folder is reached through a lower-case mql5, so the diagnosis too has to ignore case.
  // The one matching line must give exactly one message.
  put_utf16(data / "mql5/logs/20240101.log", "ZeziziVE cannot load\r\n");
  EXPECT_EQ(diagnose_ea_logs(kDefaultId, deps_),
            std::vector<std::string>{"MT5 could not load ZeziziVE. Press Connect again to reinstall it."});
}

}  // namespace
}  // namespace vantorix_desktop::testing
