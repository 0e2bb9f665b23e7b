/*
 * Builds terminal data folders on disk and checks the records that discovery makes of them.
 * find_mt5_installs lists the folders, takes the running programs from processes_ through deps_,
 * and sorts the result; read_mt5_install reads a single folder and is used where only its contents
 * matter. Each call reads the disk again, so the tests change a file and simply call once more.
 * The order in which a directory is listed is not fixed, so tests with several records rely on the
 * sorting.
 */
#include <gtest/gtest.h>

#include "setup_fixtures.hpp"

namespace vantorix_desktop::testing {
namespace {

class DiscoveryTest : public SetupTest {};

TEST_F(DiscoveryTest, InstallationJsonHasTwelveKeysInOrder) {
  TerminalFixture t = add_terminal("D0E8209F77C8CF37AD8BF550E51FF075", "MetaTrader 5");
  t.common_ini("[Common]\r\nLogin=12345678\r\nServer=Broker-Demo\r\n[Charts]\r\nProfileLast=Trading\r\n");
  // The chart lies in the profile that common.ini names and has both the Expert Advisor's path and
  // a filled InpCloudToken, and eaAttached and eaWebReady are both expected to be true.
  t.chart("Trading", "chart01.chr",
          "<chart>\r\nsymbol=XAUUSD\r\n<expert>\r\npath=Experts\\Vantorix\\ZeziziVE.ex5\r\n<inputs>\r\n"
          "InpCloudToken=tok\r\n</inputs>\r\n</expert>\r\n</chart>\r\n");
  t.install_ea(fixture_block());
  // The path equals the terminal's own program, which makes the record running.
  processes_ = {{4242, t.program()}};

  const auto installs = find_mt5_installs(deps_);
  ASSERT_EQ(installs.size(), 1u);
  const std::string data = t.data.native(), install = t.install.native();
  EXPECT_EQ(to_json(installs),
            "[{\"id\":\"D0E8209F77C8CF37AD8BF550E51FF075\",\"dataDir\":\"" + data + "\",\"installDir\":\"" + install +
                "\",\"name\":\"MetaTrader 5\",\"login\":12345678,\"server\":\"Broker-Demo\",\"running\":true,"
                "\"eaInstalled\":true,\"eaUpToDate\":true,\"eaAttached\":true,\"eaWebReady\":true,\"wine\":false}]");

  // A record with nothing found still writes all twelve keys: missing login and server become
  // null, the other texts stay empty strings.
  Mt5Installation empty;
  empty.id = "x";
  EXPECT_EQ(to_json(empty),
            "{\"id\":\"x\",\"dataDir\":\"\",\"installDir\":\"\",\"name\":\"\",\"login\":null,\"server\":null,"
            "\"running\":false,\"eaInstalled\":false,\"eaUpToDate\":false,\"eaAttached\":false,\"eaWebReady\":false,"
            "\"wine\":false}");
}

TEST_F(DiscoveryTest, LoginAndServerParsing) {
  // A login is one optional sign and digits that fit in 64 bits, both limits included. Anything
  // else gives no value at all: "12a4" is not cut to 12, and a number too large is not clamped.
  // Spaces around the server are trimmed, an empty value counts as missing, and keys outside
  // [Common] are ignored.
  struct Case {
    const char* ini;
    std::optional<int64_t> login;
    std::optional<std::string> server;
  } cases[] = {
      {"[Common]\nLogin=12345678\nServer=S1", 12345678, "S1"},
      {"[Common]\nLogin=+5\nServer= S2 ", 5, "S2"},
      {"[Common]\nLogin=-7", -7, std::nullopt},
      {"[Common]\nLogin=\nServer=", std::nullopt, std::nullopt},
      {"[Common]\nLogin=-", std::nullopt, std::nullopt},
      {"[Common]\nLogin=12a4", std::nullopt, std::nullopt},
      {"[Common]\nLogin=99999999999999999999", std::nullopt, std::nullopt},
      {"[Common]\nLogin=9223372036854775807", INT64_MAX, std::nullopt},
      {"[Common]\nLogin=-9223372036854775808", INT64_MIN, std::nullopt},
      {"[Common]\nLogin=+-1", std::nullopt, std::nullopt},
      {"[Charts]\nLogin=1\nServer=S", std::nullopt, std::nullopt},
  };
  TerminalFixture t = add_terminal("T1", "MT5");
  for (const auto& c : cases) {
    // The same folder is used for each case, with its common.ini written anew.
    t.common_ini(c.ini);
    const auto rec = read_mt5_install(t.data, {}, deps_.ea);
    ASSERT_TRUE(rec) << c.ini;
    EXPECT_EQ(rec->login, c.login) << c.ini;
    EXPECT_EQ(rec->server, c.server) << c.ini;
  }
  fs::remove(t.data / "config" / "common.ini");
  const auto rec = read_mt5_install(t.data, {}, deps_.ea);
  ASSERT_TRUE(rec) << "an unreadable common.ini only empties the values";
  EXPECT_EQ(rec->login, std::nullopt);
}

TEST_F(DiscoveryTest, OriginTxtInEitherEncodingLosesMarkAndLineBreak) {
  TerminalFixture a = add_terminal("A", "Alpha");
  // The byte order mark is part of the text here, and would become part of the path if it were not
  // removed.
  put_utf16(a.data / "origin.txt", "\xEF\xBB\xBF" + a.install.native() + "\r\n");
  TerminalFixture b = add_terminal("B", "Beta");
  put_file(b.data / "origin.txt", "\xEF\xBB\xBF" + b.install.native() + "\n");
  const auto installs = find_mt5_installs(deps_);
  ASSERT_EQ(installs.size(), 2u);
  EXPECT_EQ(installs[0].install_dir, a.install.native());
  EXPECT_EQ(installs[0].name, "Alpha");
  EXPECT_EQ(installs[1].install_dir, b.install.native());
}

TEST_F(DiscoveryTest, FoldersThatAreNoUsableDataFolderGiveNoRecord) {
  // Runs before the first terminal is added, while the folder to list does not exist yet.
  EXPECT_TRUE(find_mt5_installs(deps_).empty()) << "no MetaQuotes folder";
  add_terminal("Good", "MT5");
  fs::create_directories(terminal_root() / "NoOrigin");
  // From here each entry has one defect: no origin.txt, a program that is gone, a folder in the
  // program's place, a plain file among the folders, and a relative install path. Only "Good" may
  // remain.
  TerminalFixture gone = add_terminal("Uninstalled", "Gone");
  fs::remove(gone.program());
  TerminalFixture dir_program = add_terminal("ProgramIsFolder", "Odd");
  fs::remove(dir_program.program());
  fs::create_directories(dir_program.program());
  put_file(terminal_root() / "plain-file", "x");
  TerminalFixture relative = add_terminal("Relative", "Rel");
  put_utf16(relative.data / "origin.txt", "programs/Rel");

  const auto installs = find_mt5_installs(deps_);
  ASSERT_EQ(installs.size(), 1u);
  EXPECT_EQ(installs[0].id, "Good");

  // Without APPDATA there is no place to look, and the answer is an empty list even though "Good"
  // is still on disk.
  EnvVar no_appdata("APPDATA", std::nullopt);
  EXPECT_TRUE(find_mt5_installs(deps_).empty());
}

TEST_F(DiscoveryTest, ExpertAdvisorFileAgainstTheCarriedBlock) {
  TerminalFixture t = add_terminal("T", "MT5");
  // Reads the folder anew on each call, so it reflects the file installed just before.
  auto rec = [&] { return *read_mt5_install(t.data, {}, deps_.ea); };
  EXPECT_FALSE(rec().ea_installed);
  EXPECT_FALSE(rec().ea_up_to_date);

  // One byte short: installed, but not up to date.
  std::vector<unsigned char> shorter(fixture_block().begin(), fixture_block().end() - 1);
  t.install_ea(shorter);
  EXPECT_TRUE(rec().ea_installed);
  EXPECT_FALSE(rec().ea_up_to_date);

  std::vector<unsigned char> changed = fixture_block();
  // Same length with a single bit changed in the middle, so comparing sizes or the first bytes
  // would not be enough.
  changed[50000] ^= 1;
  t.install_ea(changed);
  EXPECT_TRUE(rec().ea_installed);
  EXPECT_FALSE(rec().ea_up_to_date);

  t.install_ea(fixture_block());
  EXPECT_TRUE(rec().ea_up_to_date);
  EXPECT_FALSE(read_mt5_install(t.data, {}, CarriedEa{})->ea_up_to_date) << "a build without a block";

  // File and block are both empty here, and a plain comparison would call them equal.
  t.install_ea({});
  EXPECT_FALSE(read_mt5_install(t.data, {}, CarriedEa{})->ea_up_to_date)
      << "an empty file never matches a missing block";
}

TEST_F(DiscoveryTest, ProfileLastChoosesTheScannedProfile) {
  TerminalFixture t = add_terminal("T", "MT5");
  const std::string ea_chart = "<expert>\r\npath=Experts\\Vantorix\\ZeziziVE.ex5\r\n</expert>\r\n";
  t.chart("Default", "chart01.chr", ea_chart);
  t.common_ini("[Common]\r\nLogin=1\r\n");
  EXPECT_TRUE(read_mt5_install(t.data, {}, deps_.ea)->ea_attached) << "no ProfileLast: Default";
  // The chart in Default still exists, but a named profile replaces the default and is not added
  // to it.
  t.common_ini("[Charts]\r\nProfileLast=Other\r\n");
  EXPECT_FALSE(read_mt5_install(t.data, {}, deps_.ea)->ea_attached);
  // A profile name that would lead out of the profiles folder reads nothing.
  put_utf16(t.data / "MQL5" / "Profiles" / "chart01.chr", ea_chart);
  // ".." would lead to the folder above the profiles, where the chart just written would be found.
  t.common_ini("[Charts]\r\nProfileLast=..\r\n");
  EXPECT_FALSE(read_mt5_install(t.data, {}, deps_.ea)->ea_attached);
  // This path leads back to Default, whose chart does hold the Expert Advisor, so true would mean
  // that the name had been followed as a path.
  t.common_ini("[Charts]\r\nProfileLast=../Charts/Default\r\n");
  EXPECT_FALSE(read_mt5_install(t.data, {}, deps_.ea)->ea_attached);
}

TEST_F(DiscoveryTest, RunningMatchesTheProgramPathIgnoringCase) {
  TerminalFixture t = add_terminal("T", "MetaTrader 5");
  std::string upper = t.program().native();
  // toupper is undefined for negative values, hence the cast to unsigned char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  processes_ = {{7, fs::path(upper)}};
  EXPECT_TRUE(find_mt5_installs(deps_).at(0).running);
  // The same program name in another folder does not count, since the whole path is compared.
  processes_ = {{7, t.install / "sub" / "terminal64.exe"}};
  EXPECT_FALSE(find_mt5_installs(deps_).at(0).running);

  EXPECT_TRUE(paths_equal_ignore_case("/A/b", "/a/B"));
  // The comparison works on the text of the path, so a trailing separator makes a difference.
  EXPECT_FALSE(paths_equal_ignore_case("/a/b", "/a/b/"));
  EXPECT_FALSE(paths_equal_ignore_case("/\xC3\xA4", "/\xC3\x84")) << "only ASCII letters fold";
}

TEST_F(DiscoveryTest, SortPutsRunningFirstThenNameByBytes) {
  TerminalFixture mt5 = add_terminal("H1", "MetaTrader 5");
  TerminalFixture alpha = add_terminal("H2", "Alpha");
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& i : find_mt5_installs(deps_)) out.push_back(i.name);
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "MetaTrader 5"}));
  // Running outranks the name, so MetaTrader 5 moves ahead of Alpha.
  processes_ = {{1, mt5.program()}};
  EXPECT_EQ(names(), (std::vector<std::string>{"MetaTrader 5", "Alpha"}));
  processes_.clear();

  TerminalFixture lower = add_terminal("H3", "alpha");
  TerminalFixture longer = add_terminal("H4", "Alpha2");
  // Capital letters sort before small ones by byte value, which puts "alpha" after "MetaTrader 5".
  // "Alpha" comes before "Alpha2" because it is its beginning.
  EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "Alpha2", "MetaTrader 5", "alpha"}));

  // Equal names keep the listing order, and a second look gives the same.
  put_utf16(lower.data / "origin.txt", alpha.install.native());
  const auto first = find_mt5_installs(deps_);
  const auto second = find_mt5_installs(deps_);
  ASSERT_EQ(to_json(first), to_json(second));
  std::vector<std::string> listed;
  // The file system chooses the listing order, so the expected order is read from it and not
  // written down.
  for (const auto& e : fs::directory_iterator(terminal_root())) {
    const std::string id = e.path().filename().native();
    if (id == "H2" || id == "H3") listed.push_back(id);
  }
  std::vector<std::string> got;
  for (const auto& i : first)
    if (i.name == "Alpha") got.push_back(i.id);
  EXPECT_EQ(got, listed);
}

TEST_F(DiscoveryTest, InstallFolderWithTrailingSeparatorKeepsItsName) {
  TerminalFixture t = add_terminal("T", "Broker MT5");
  // The last component of a path ending in a separator is empty in std::filesystem, so the name
  // has to be taken from the folder before it.
  put_utf16(t.data / "origin.txt", t.install.native() + "/");
  EXPECT_EQ(read_mt5_install(t.data, {}, deps_.ea)->name, "Broker MT5");
}

TEST_F(DiscoveryTest, HelpersGiveFixedNames) {
  EXPECT_EQ(bridge_ea_path("/d"), fs::path("/d/MQL5/Experts/Vantorix/ZeziziVE.ex5"));
  EXPECT_EQ(default_profile_name(), "Default");
}

}  // namespace
}  // namespace vantorix_desktop::testing
