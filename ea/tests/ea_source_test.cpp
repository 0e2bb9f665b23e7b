// The Expert Advisor's sources as MetaEditor reads them: plain ASCII with CR
// LF line ends, the version the desktop application reports, the inputs that
// presets and chart files name, and the fixed values the bridge relies on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kEaDir = VANTORIX_EA_DIR;

// Binary mode keeps every CR and LF as stored, which the line-end test depends on. A file that
// cannot be opened yields an empty string rather than an error, so callers have to notice that
// themselves.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The main file comes first, then the .mqh files directly inside Include, in whatever order the
// directory yields them. Subfolders are not searched, and a missing Include directory throws.
std::vector<fs::path> mql_sources() {
  std::vector<fs::path> files{kEaDir / "ZeziziVE.mq5"};
  for (const auto& e : fs::directory_iterator(kEaDir / "Include"))
    if (e.path().extension() == ".mqh") files.push_back(e.path());
  return files;
}

// Lines of the main file without their CR LF.
std::vector<std::string> main_lines() {
  std::vector<std::string> lines;
  std::istringstream in(read_bytes(kEaDir / "ZeziziVE.mq5"));
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(l);
  }
  return lines;
}

TEST(EaSource, EveryFileIsAsciiWithCrLfLineEnds) {
  const auto files = mql_sources();
  // One main file plus five includes makes 6, so adding or removing an .mqh file means changing
  // this number too.
  ASSERT_EQ(files.size(), 6u) << "the main file and its five includes";
  for (const auto& f : files) {
    const std::string bytes = read_bytes(f);
    ASSERT_FALSE(bytes.empty()) << f;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      // Where char is signed, a byte such as 0xE9 would be negative and pass the < 0x80 test
      // without this cast.
      const auto c = static_cast<unsigned char>(bytes[i]);
      ASSERT_TRUE(c < 0x80 && c != 0) << f << ": byte " << i << " is not plain ASCII";
      if (c == '\n') {
        // Checking i > 0 first keeps the look-back inside the string when the file starts with LF.
        ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << f << ": bare LF at byte " << i;
      }
      if (c == '\r') {
        ASSERT_TRUE(i + 1 < bytes.size() && bytes[i + 1] == '\n') << f << ": bare CR at byte " << i;
      }
    }
    EXPECT_TRUE(bytes.ends_with("\r\n")) << f;
  }
}

TEST(EaSource, MainFileIncludesItsFiveFilesAndTheTradeClass) {
  const std::string text = read_bytes(kEaDir / "ZeziziVE.mq5");
  EXPECT_NE(text.find("#include <Trade\\Trade.mqh>"), std::string::npos);
  for (const char* name : {"JsonCodec", "SocketClient", "TradeExecutor", "RiskNet", "AlertEngine"}) {
    // MetaEditor's form, and the same file for the test build.
    EXPECT_NE(text.find(std::string("#include \"Include\\") + name + ".mqh\""), std::string::npos) << name;
    EXPECT_NE(text.find(std::string("#include \"Include/") + name + ".mqh\""), std::string::npos) << name;
    EXPECT_TRUE(fs::exists(kEaDir / "Include" / (std::string(name) + ".mqh"))) << name;
  }
}

TEST(EaSource, VersionsInputsAndFixedValues) {
  std::map<std::string, std::string> defines;
  std::vector<std::vector<std::string>> inputs;
  std::string property_version;
  // The lazy second group stops before trailing blanks, so "#define RATES_RETRY_MS 250  " gives
  // "250". A define without a value does not match, and a trailing comment would count as part of
  // the value.
  const std::regex define(R"(^#define\s+(\w+)\s+(.+?)\s*$)");
  const std::regex input(R"(^input\s+(\w+)\s+(\w+)\s*=\s*([^;]+?)\s*;)");
  // The pattern itself contains )" and would end a plain raw string early, hence the re delimiter.
  const std::regex version(R"re(^#property\s+version\s+"([^"]*)"\s*$)re");
  for (const auto& line : main_lines()) {
    std::smatch m;
    if (std::regex_search(line, m, define)) defines[m[1]] = m[2];
    if (std::regex_search(line, m, input)) inputs.push_back({m[1], m[2], m[3]});
    if (std::regex_search(line, m, version)) property_version = m[1];
  }
  // The quotes belong to the captured value here, unlike property_version, whose group sits inside
  // them.
  EXPECT_EQ(defines["VANTORIX_EA_VERSION"], "\"0.8.0\"");
  EXPECT_EQ(property_version, "1.30");

  const std::vector<std::vector<std::string>> expected = {
      {"string", "InpBridgeHost", "\"127.0.0.1\""},
      {"int", "InpBridgePort", "9002"},
      {"string", "InpCloudToken", "\"\""},
      {"string", "InpCloudHost", "\"relay.vantorix.example\""},
      {"int", "InpCloudPort", "9443"},
      {"int", "InpTickPollMs", "50"},
      {"int", "InpHeartbeatMs", "200"},
      {"ulong", "InpMagicNumber", "770011"},
  };
  // Compares type, name, default and order together, so an added, dropped or moved input fails as
  // well.
  EXPECT_EQ(inputs, expected);

  const std::map<std::string, std::string> fixed = {
      {"MAX_SUBSCRIPTIONS", "64"},        {"CLOUD_REJECTED_RETRY_MS", "300000"},
      {"TRADE_STATUS_CHECK_MS", "1000"},  {"RATES_RETRY_MS", "250"},
      {"RATES_MAX_ATTEMPTS", "120"},      {"MAX_PENDING_RATES", "16"},
      {"SYMBOLS_CHUNK_SIZE", "400"},      {"MAX_QUEUED_ALERTS", "100"},
      {"PRICE_DEVIATION_POINTS", "20"},   {"MAX_INBOUND_PER_TICK", "32"},
      {"LINK_LOCAL", "0"},                {"LINK_CLOUD", "1"},
  };
  // Indexing a missing name inserts an empty string, so an absent define shows up as a mismatch.
  // Defines outside this table are not checked.
  for (const auto& [name, value] : fixed) EXPECT_EQ(defines[name], value) << name;
}

}  // namespace
