/*
 * Checks how MT5 log text becomes hints for the user, first on plain strings and then on log files
 * in a made-up terminal folder. The text tests feed diagnose_log_text and its helpers directly,
 * covering which lines match, how far back they count and in which order hints come out. The file
 * tests go through diagnose_ea_logs, which picks one day's log and reads a limited part of its
 * end. Both compare with the same four hint texts, so a change of wording has to be made here too.
 */
#include <gtest/gtest.h>

#include "setup_fixtures.hpp"

namespace vantorix_desktop::testing {
namespace {

const std::string kLocalFailed =
    "KR\t0\t12:00:01.100\tZeziziVE (EURUSD,M15)\tVantorix desktop: connect 127.0.0.1:9002 failed: 4014";
const std::string kRelayFailed =
    "KR\t0\t12:00:00.900\tZeziziVE (EURUSD,M15)\tVantorix Web: connect relay.example.net:9443 failed: 4014";
const std::string kHintA =
    "MT5 is blocking ZeziziVE's connection to Vantorix. In MT5 open Tools \u2192 Options \u2192 Expert Advisors, tick "
    "\"Allow WebRequest for listed URL\" and add 127.0.0.1.";
const std::string kHintB =
    "MT5 is blocking ZeziziVE's connection to Vantorix Web. In MT5 open Tools \u2192 Options \u2192 Expert Advisors, "
    "tick \"Allow WebRequest for listed URL\" and add relay.example.net.";
const std::string kHintC =
    "Algo Trading is switched off in MT5. Click the \"Algo Trading\" button on MT5's toolbar so it turns green.";
const std::string kHintD = "MT5 could not load ZeziziVE. Press Connect again to reinstall it.";

// Joins lines with CR LF, including after the last one. Cases that need another ending or none
// pass their text directly.
std::string lines(std::initializer_list<std::string> ls) {
  std::string out;
  for (const auto& l : ls) out += l + "\r\n";
  return out;
}

TEST(DiagnosisText, HintsFromTheRecentLines) {
  std::string old_failure = kLocalFailed + "\r\n";
  // 500 quiet lines push the failure out of the range of recent lines that are searched, so it
  // must give no hint.
  for (int i = 0; i < 500; ++i) old_failure += "KR\t0\t12:00:02\tTerminal\tquiet line\r\n";
  // Hints come in the fixed order A, B, C, D, whatever the order of the lines: in the first case
  // the relay failure is older, yet its hint is second. Each hint appears once. The program's name
  // and the "not found" text may stand on different lines, while a connection failure without
  // ZeziziVE gives nothing.
  struct Case {
    const char* name;
    std::string log;
    std::vector<std::string> hints;
  } cases[] = {
      {"local newest, relay older", lines({kRelayFailed, kLocalFailed}), {kHintA, kHintB}},
      {"local only", lines({kLocalFailed}), {kHintA}},
      {"relay only, last line without line break", kRelayFailed, {kHintB}},
      {"failure 500 lines back", old_failure, {}},
      {"address without port or space",
       "ZeziziVE relay.example.net failed: 4014\n",
       {kHintB}},
      {"failure without ZeziziVE", "Other 127.0.0.1:9002 failed: 4014\n", {}},
      {"algo trading off in capitals", lines({"Terminal\tAUTOMATED Trading Is Disabled by user"}), {kHintC}},
      {"autotrading disabled", lines({"Experts\tautotrading disabled because of x"}), {kHintC}},
      {"not loaded across lines", lines({"ZeziziVE (EURUSD,M15)\tinitialized", "Experts\tfile Foo.ex5 NOT FOUND"}),
       {kHintD}},
      {"cannot load", lines({"Experts\tcannot load 'ZEZIZIVE.ex5'"}), {kHintD}},
      {"all four", lines({kRelayFailed, kLocalFailed, "algo trading is disabled", "zezizive cannot load"}),
       {kHintA, kHintB, kHintC, kHintD}},
      {"nothing matching", lines({"Terminal\tstarted", "Network\tconnected"}), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(diagnose_log_text(c.log), c.hints) << c.name;
}

// The text searched for is given in lower case already and only the lines are folded. The two
// UTF-8 forms of the umlaut differ in a byte outside ASCII, so they do not match.
TEST(DiagnosisText, LinesContainLowercaseFoldsAsciiOnly) {
  const std::vector<std::string_view> ls = {"Alpha", "BETA gamma", "\xC3\x84rger"};
  EXPECT_TRUE(lines_contain_lowercase(ls, "beta g"));
  EXPECT_FALSE(lines_contain_lowercase(ls, "\xC3\xA4rger"));
  EXPECT_FALSE(lines_contain_lowercase({}, "a"));
}

TEST(DiagnosisText, SourceVersionLine) {
  // The first matching #define wins, spaces around it are ignored, and the #property version does
  // not count.
  EXPECT_EQ(ea_source_version("//+----+\r\n#property version \"1.30\"\r\n  #define VANTORIX_EA_VERSION  \"0.8.0\"  \r\n"
                              "#define VANTORIX_EA_VERSION \"9.9.9\"\r\n"),
            "0.8.0");
  // Quotes are optional, a tab separates as well as a space, and repeated quotes are stripped. A
  // name that is only the beginning of the expected one gives "unknown".
  EXPECT_EQ(ea_source_version("#define VANTORIX_EA_VERSION 0.9"), "0.9");
  EXPECT_EQ(ea_source_version("#define VANTORIX_EA_VERSION\t\"\"\"1.0\"\r\n"), "1.0");
  EXPECT_EQ(ea_source_version("#define VANTORIX_EA\n"), "unknown");
  EXPECT_EQ(ea_source_version(""), "unknown");
}

TEST(DiagnosisText, JsonForm) {
  EXPECT_EQ(to_json(Mt5Diagnosis{{kHintD}, "0.8.0"}),
            "{\"hints\":[\"MT5 could not load ZeziziVE. Press Connect again to reinstall it.\"],"
            "\"bundledEaVersion\":\"0.8.0\"}");
  EXPECT_EQ(to_json(Mt5Diagnosis{{}, "0.8.0"}), "{\"hints\":[],\"bundledEaVersion\":\"0.8.0\"}");
}

class DiagnosisTest : public SetupTest {};

TEST_F(DiagnosisTest, ReadsOnlyTheNewestDaysLog) {
  TerminalFixture t = add_terminal("T", "MT5");
  EXPECT_TRUE(diagnose_ea_logs("T", deps_).empty()) << "no logs folder";
  const fs::path logs = t.data / "MQL5" / "Logs";
  put_utf16(logs / "20240101.log", lines({"algo trading is disabled"}));
  put_utf16(logs / "20240102.LOG", lines({kLocalFailed}));
  put_utf16(logs / "20240103.txt", lines({"zezizive cannot load"}));
  // Written last but with the oldest name, so the day in the file name decides and not the time of
  // writing. The .txt file has a later name but the wrong extension, and .LOG in capitals is
  // accepted.
  put_utf16(logs / "20240100.log", lines({"zezizive cannot load"}));
  EXPECT_EQ(diagnose_ea_logs("T", deps_), std::vector<std::string>{kHintA});
  EXPECT_TRUE(diagnose_ea_logs("Nope", deps_).empty());

  // A folder with the newest log's name cannot be read as a file. The result is empty; the log of
  // the 2nd is not used in its place.
  fs::create_directories(logs / "20240104.log");
  EXPECT_TRUE(diagnose_ea_logs("T", deps_).empty()) << "the newest log cannot be read";
}

// A terminal whose Expert Advisor keeps failing writes a large log of the
// day, the very case the diagnosis is for: its newest lines still count.
TEST_F(DiagnosisTest, ALogLargerThanTheReadLimitIsDiagnosedByItsNewestLines) {
  TerminalFixture t = add_terminal("T", "MT5");
  // Long lines, so that fewer than 400 are read and the line the read cuts
  // would count: cut inside its host, it would name "ple.net".
  const std::string cut_line =
      "KR\t0\t11:59:59.000\tVantorix Web: connect relay.example.net:9443 failed: 4014 (ZeziziVE)\r\n";
  // The read begins in the middle of the host, after "relay.exam".
  const std::size_t cut_at = cut_line.find("ple.net");
  // Characters after the cut line, so that the last kMaxReadBytes bytes
  // begin at `cut_at` within it (two bytes a character).
  const std::size_t after = text::kMaxReadBytes / 2 - (cut_line.size() - cut_at);
  std::string newest = lines({kLocalFailed});
  std::string tail;
  // Fills the space with lines of 20,002 characters and then one exact remainder. With 50,000 to
  // fill, two long lines leave 9,996 characters of "y". These run into the start of the newest
  // line, which still contains its failure text.
  while (tail.size() + newest.size() < after) {
    const std::size_t room = after - tail.size() - newest.size();
    tail += room > 20'002 ? std::string(20'000, 'x') + "\r\n" : std::string(room, 'y');
  }
  tail += newest;
  ASSERT_EQ(tail.size(), after);
  put_utf16(t.data / "MQL5" / "Logs" / "20240105.log", lines({"algo trading is disabled"}) + cut_line + tail);
  // Hint C would mean that text before the limit was read, and a second connection hint would mean
  // that the cut line was counted.
  EXPECT_EQ(diagnose_ea_logs("T", deps_), std::vector<std::string>{kHintA});
}

}  // namespace
}  // namespace vantorix_desktop::testing
