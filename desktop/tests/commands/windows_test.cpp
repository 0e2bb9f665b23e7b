// Chart and panel windows through the headless application's window table;
// the encoding, the labels and the symbol rule as tables.
#include <gtest/gtest.h>

#include "commands/command_harness.hpp"
#include "commands/windows.hpp"

namespace {

using namespace command_test;
using namespace vantorix_desktop;

TEST(WindowNames, PercentEncodingKeepsOnlyTheUnreservedBytes) {
  // Encoding works on bytes, not characters: the two UTF-8 bytes of "é" become %C3%A9. A space
  // becomes %20 and never "+", and "%" itself is encoded, so the text can be decoded without
  // doubt.
  const std::pair<std::string, std::string> cases[] = {
      {"EURUSD", "EURUSD"},      {"BTC/USD", "BTC%2FUSD"},   {" US30", "%20US30"},
      {"caf\xC3\xA9", "caf%C3%A9"}, {"a-b.c_d~e", "a-b.c_d~e"}, {"#&=?%+", "%23%26%3D%3F%25%2B"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_encode_component(in), out) << in;
}

TEST(WindowNames, PanelLabelsLowerTheKeyAndTurnUnderscoresToHyphens) {
  EXPECT_EQ(panel_label_slug("RISK_RULES"), "panel-risk-rules");
  EXPECT_EQ(panel_label_slug("TICKET"), "panel-ticket");
  EXPECT_EQ(panel_label_slug("A_b-9\xC3\x89"), "panel-a-b-9\xC3\x89");  // only A-Z change
  // Adding or removing a panel kind changes this count and has to be done here too.
  EXPECT_EQ(panel_kinds().size(), 11u);
}

TEST(WindowNames, ASymbolIsNotBlankAtMostSixtyFourBytesAndFreeOfControls) {
  // Length is counted in bytes of UTF-8: 62 letters and a two-byte "é" make 64 and pass, 63
  // letters and "é" make 65 and fail. Blank means Unicode white space too, yet a leading space
  // before other text is allowed. Controls are refused anywhere, including DEL.
  const std::pair<std::string, bool> cases[] = {
      {"EURUSD", true},
      {std::string(64, 'X'), true},
      {std::string(65, 'X'), false},
      {std::string(62, 'X') + "\xC3\xA9", true},  // 64 bytes
      {std::string(63, 'X') + "\xC3\xA9", false},
      {"   ", false},
      {"\xE3\x80\x80", false},  // an ideographic space only
      {"", false},
      {" EURUSD", true},
      {"EUR\tUSD", false},
      {"EUR\x7FUSD", false},
      {"EUR\xC2\x85USD", false},   // U+0085
      {"EUR\xC2\xA0USD", true},    // U+00A0 is not a control
  };
  for (const auto& [symbol, valid] : cases) EXPECT_EQ(is_chart_symbol(symbol), valid) << symbol;
}

TEST(ChartWindows, OpenAtTheFirstFreeNumberUpToSixteen) {
  Headless app(isolated());
  EXPECT_EQ(app.invoke(1, "open_chart_window", R"({"symbol":"EURUSD","timeframe":"H1"})"), ok(1, "null"));
  auto chart = app.window("chart-1");
  ASSERT_TRUE(chart);
  // The whole record is compared, so field order and the decimal form of the sizes count as well.
  // The URL carries the window's own label as id, so the page can tell which chart it is.
  EXPECT_EQ(json::to_string(*chart),
            "{\"label\":\"chart-1\",\"url\":\"index.html#chart=EURUSD&tf=H1&id=chart-1\","
            "\"title\":\"Vantorix \u2014 EURUSD \u00B7 H1\",\"width\":1200.0,\"height\":760.0,"
            "\"minWidth\":640.0,\"minHeight\":360.0,\"visible\":true,\"minimized\":false,\"focused\":true}");

  EXPECT_EQ(app.invoke(2, "open_chart_window", R"({"symbol":" BTC/USD","timeframe":"MN1"})"), ok(2, "null"));
  chart = app.window("chart-2");
  ASSERT_TRUE(chart);
  // The symbol is percent-encoded in the URL, where "/" and spaces would be ambiguous, but stands
  // unchanged in the title. Its leading space is why the title has two spaces after the dash.
  EXPECT_EQ(chart->find("url")->text, "index.html#chart=%20BTC%2FUSD&tf=MN1&id=chart-2");
  EXPECT_EQ(chart->find("title")->text, "Vantorix \u2014  BTC/USD \u00B7 MN1");

  // A number freed by a close is taken again first.
  EXPECT_EQ(app.invoke(3, "open_chart_window", R"({"symbol":"XAUUSD","timeframe":"M1"})"), ok(3, "null"));
  // chart-3 is still open when chart-2 closes, so the next window shows that the gap is filled
  // before number 4 is used.
  ASSERT_TRUE(app.control(R"({"control":"close","window":"chart-2"})"));
  EXPECT_EQ(app.invoke(4, "open_chart_window", R"({"symbol":"GBPUSD","timeframe":"D1"})"), ok(4, "null"));
  EXPECT_EQ(app.window("chart-2")->find("title")->text, "Vantorix \u2014 GBPUSD \u00B7 D1");

  // Three charts are open at this point, and 13 more reach the limit of 16.
  for (int id = 5; id < 5 + 13; ++id)
    EXPECT_EQ(app.invoke(id, "open_chart_window", R"({"symbol":"EURUSD","timeframe":"M5"})"), ok(id, "null"));
  EXPECT_TRUE(app.window("chart-16"));
  EXPECT_EQ(app.invoke(30, "open_chart_window", R"({"symbol":"EURUSD","timeframe":"M5"})"),
            failure(30, "At most 16 chart windows can be open"));
  // The 16 charts and the main window. The refused call added nothing.
  EXPECT_EQ(app.window_count(), 17u);
}

TEST(ChartWindows, ABadSymbolOrTimeframeOpensNothing) {
  Headless app(isolated());
  const std::string long_symbol(65, 'X');
  struct Case {
    std::string args;
    std::string message;
  };
  // Messages repeat the symbol exactly as sent, blanks and line break included. Timeframes are
  // matched by exact case, so "h1" is as unknown as "H2". In the last row both arguments are at
  // fault and the missing symbol is reported, since arguments are read before any value is
  // checked.
  const Case cases[] = {
      {R"({"symbol":")" + long_symbol + R"(","timeframe":"H1"})", "Invalid symbol: " + long_symbol},
      {R"({"symbol":"   ","timeframe":"H1"})", "Invalid symbol:    "},
      {R"({"symbol":"EUR\nUSD","timeframe":"H1"})", "Invalid symbol: EUR\nUSD"},
      {R"({"symbol":"EURUSD","timeframe":"h1"})", "Unknown timeframe: h1"},
      {R"({"symbol":"EURUSD","timeframe":"H2"})", "Unknown timeframe: H2"},
      {R"({"timeframe":"H2"})",
       "invalid args `symbol` for command `open_chart_window`: command open_chart_window missing required key symbol"},
  };
  int id = 0;
  for (const auto& c : cases) {
    ++id;
    EXPECT_EQ(app.invoke(id, "open_chart_window", c.args), failure(id, c.message)) << c.args;
  }
  // Only the main window is left, so no refused call created a window before its check.
  EXPECT_EQ(app.window_count(), 1u);
}

TEST(PanelWindows, OneWindowPerPanelBroughtBackWhenOpen) {
  Headless app(isolated());
  EXPECT_EQ(app.invoke(1, "open_panel_window", R"({"panel":"RISK_RULES"})"), ok(1, "null"));
  auto panel = app.window("panel-risk-rules");
  ASSERT_TRUE(panel);
  // The label is the lowered slug while the URL keeps the key as it was sent, so the two are not
  // interchangeable.
  EXPECT_EQ(json::to_string(*panel),
            "{\"label\":\"panel-risk-rules\",\"url\":\"index.html#panel=RISK_RULES\","
            "\"title\":\"Vantorix \u2014 Risk Guard Rules\",\"width\":960.0,\"height\":440.0,"
            "\"minWidth\":520.0,\"minHeight\":240.0,\"visible\":true,\"minimized\":false,\"focused\":true}");

  // Minimized and behind another window: the second call brings it back.
  ASSERT_TRUE(app.control(R"({"control":"minimize","window":"panel-risk-rules"})"));
  // Opening another panel takes the focus away, so the focus seen later must come from the third
  // call.
  EXPECT_EQ(app.invoke(2, "open_panel_window", R"({"panel":"TICKET"})"), ok(2, "null"));
  EXPECT_EQ(app.invoke(3, "open_panel_window", R"({"panel":"RISK_RULES"})"), ok(3, "null"));
  panel = app.window("panel-risk-rules");
  EXPECT_FALSE(panel->find("minimized")->boolean);
  EXPECT_TRUE(panel->find("focused")->boolean);
  // Main, risk rules and ticket: the repeated call reused its window instead of adding a fourth.
  EXPECT_EQ(app.window_count(), 3u);

  auto ticket = app.window("panel-ticket");
  ASSERT_TRUE(ticket);
  // The ticket panel is narrower than the 520 minimum of the other panels checked here, so its
  // minimum width is its own width of 340.
  EXPECT_EQ(ticket->find("width")->text + "x" + ticket->find("height")->text + " min " +
                ticket->find("minWidth")->text + "x" + ticket->find("minHeight")->text,
            "340.0x760.0 min 340.0x240.0");
  EXPECT_EQ(app.invoke(4, "open_panel_window", R"({"panel":"JOURNAL"})"), ok(4, "null"));
  auto journal = app.window("panel-journal");
  ASSERT_TRUE(journal);
  EXPECT_EQ(journal->find("title")->text, "Vantorix \u2014 Trade Journal");
  EXPECT_EQ(journal->find("width")->text + " min " + journal->find("minWidth")->text, "1100.0 min 520.0");

  // Panel keys are matched by exact case, although the labels made from them are in lower case.
  EXPECT_EQ(app.invoke(5, "open_panel_window", R"({"panel":"risk_rules"})"), failure(5, "Unknown panel: risk_rules"));
  // A closed panel closes for good and opens anew.
  auto closed = app.control(R"({"control":"close","window":"panel-ticket"})");
  ASSERT_TRUE(closed);
  // The reply says whether the window really closed, as opposed to staying in the table hidden.
  EXPECT_TRUE(closed->find("closed")->boolean);
  EXPECT_FALSE(app.window("panel-ticket"));
}

}  // namespace
