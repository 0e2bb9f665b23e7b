// Chart windows (up to sixteen, one per call) and tool panels (one window
// per kind, brought to the front when open), each showing the embedded
// front end with a fragment that names its view.
#include "commands/windows.hpp"

#include <algorithm>
#include <array>

#include "app/tray.hpp"
#include "commands/command_support.hpp"
#include "commands/dispatcher.hpp"
#include "mt5_bridge_core/base/text.hpp"

namespace vantorix_desktop {

namespace core = mt5_bridge_core;
using core::err;

namespace {

// find_panel hands out pointers into this table, and they stay valid for the whole run because it
// has static storage. A key is matched against the command's argument, turned into the window
// label and put into the address unescaped, so a new one has to be unique and keep to capitals and
// underscores.
constexpr std::array<PanelKind, 11> kPanels{{
    {"POSITIONS", "Open Positions", 960, 440},
    {"PENDING", "Pending Orders", 960, 440},
    {"HISTORY", "History", 960, 440},
    {"CALENDAR", "Calendar", 960, 440},
    {"ANALYTICS", "Analytics", 960, 440},
    {"JOURNAL", "Trade Journal", 1100, 640},
    {"ALERTS", "Alerts", 960, 440},
    {"RISK_RULES", "Risk Guard Rules", 960, 440},
    {"DISCIPLINE", "Discipline", 960, 440},
    {"COMMUNITY", "Community", 960, 440},
    {"TICKET", "Order Ticket", 340, 760},
}};

// The match is exact, so "h1" is refused. chart_url puts the timeframe into the fragment
// unescaped, which works because these entries are letters and digits only.
constexpr std::array<std::string_view, 9> kTimeframes{"M1", "M5", "M15", "M30", "H1", "H4", "D1", "W1", "MN1"};

constexpr double kChartWidth = 1200, kChartHeight = 760, kChartMinWidth = 640, kChartMinHeight = 360;
constexpr double kPanelMinWidthCap = 520, kPanelMinHeight = 240;

}  // namespace

std::span<const PanelKind> panel_kinds() { return kPanels; }

// Case counts: "TICKET" is found, "ticket" gives null.
const PanelKind* find_panel(std::string_view key) {
  for (const auto& p : kPanels)
    if (p.key == key) return &p;
  return nullptr;
}

// Works on bytes, not characters: "EUR/USD" becomes "EUR%2FUSD" and a two-byte letter becomes two
// %XX groups. Without it a "&", "=" or "#" in a symbol would break up the fragment that chart_url
// builds.
std::string percent_encode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because a byte above 0x7F held in a signed char would make c >> 4 a negative index
  // into kHex.
  for (unsigned char c : text) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

// RISK_RULES gives "panel-risk-rules". Keys that differ only in case, or in "_" against "-", would
// share a label and so a window.
std::string panel_label_slug(std::string_view key) {
  std::string out = "panel-";
  for (char c : key) {
    if (c >= 'A' && c <= 'Z') out.push_back(static_cast<char>(c - 'A' + 'a'));
    else if (c == '_') out.push_back('-');
    else out.push_back(c);
  }
  return out;
}

bool is_chart_symbol(std::string_view symbol) {
  // Trimming serves the blank test only. The size limit counts the untrimmed bytes, and a symbol
  // with spaces around it passes with them kept.
  if (core::trim_unicode_whitespace(symbol).empty() || symbol.size() > kChartSymbolMaxBytes) return false;
  for (std::size_t i = 0; i < symbol.size(); ++i) {
    const auto c = static_cast<unsigned char>(symbol[i]);
    // Bytes from 0x80 up get past this test, so symbols with letters outside ASCII are accepted.
    if (c < 0x20 || c == 0x7F) return false;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < symbol.size()) {
      // Only the second byte separates a control character from a printable one: C2 85 is refused,
      // C2 A9 passes.
      const auto next = static_cast<unsigned char>(symbol[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

bool is_chart_timeframe(std::string_view timeframe) {
  return std::find(kTimeframes.begin(), kTimeframes.end(), timeframe) != kTimeframes.end();
}

std::string chart_label(int n) { return fmt::format("chart-{}", n); }

std::string chart_url(std::string_view symbol, std::string_view timeframe, std::string_view label) {
  return fmt::format("index.html#chart={}&tf={}&id={}", percent_encode_component(symbol), timeframe, label);
}

std::string chart_title(std::string_view symbol, std::string_view timeframe) {
  return fmt::format("Vantorix \u2014 {} \u00B7 {}", symbol, timeframe);
}

namespace {

namespace asio = boost::asio;

// Both arguments are checked before the hop to the main thread, so bad input is answered without
// it. The request is taken by value, which keeps it in the coroutine's frame across the co_await.
asio::awaitable<CommandResult> open_chart_window(CommandRequest request) {
  auto args = request.args();
  auto symbol = args.text("symbol");
  if (!symbol) co_return std::move(symbol).take_error();
  auto timeframe = args.text("timeframe");
  if (!timeframe) co_return std::move(timeframe).take_error();
  if (!is_chart_symbol(*symbol)) co_return err(fmt::format("Invalid symbol: {}", *symbol));
  if (!is_chart_timeframe(*timeframe)) co_return err(fmt::format("Unknown timeframe: {}", *timeframe));

  Shell& shell = request.app->shell;
  // The free label is chosen and taken in one step on the main thread, so
  // two calls at once get two numbers.
  const auto open = [&shell, symbol = *symbol, timeframe = *timeframe]() -> CommandResult {
    std::optional<std::string> label;
    // Takes the lowest free number, so closed windows free theirs: with chart-1 and chart-3 open
    // the next is chart-2. The label also goes into the address as id, so the page knows which
    // window it is in.
    for (int n = 1; n <= kMaxChartWindows && !label; ++n)
      if (!shell.has_window(chart_label(n))) label = chart_label(n);
    if (!label) return err(fmt::format("At most {} chart windows can be open", kMaxChartWindows));
    WindowConfig config;
    config.label = *label;
    config.url = chart_url(symbol, timeframe, *label);
    config.title = chart_title(symbol, timeframe);
    config.width = kChartWidth;
    config.height = kChartHeight;
    config.min_width = kChartMinWidth;
    config.min_height = kChartMinHeight;
    auto created = shell.create_window(config);
    if (!created) return err(fmt::format("Could not open a chart window: {}", created.error()));
    return Reply::null();
  };
  co_return co_await on_main_thread(shell, open);
}

asio::awaitable<CommandResult> open_panel_window(CommandRequest request) {
  auto key = request.args().text("panel");
  if (!key) co_return std::move(key).take_error();
  const PanelKind* panel = find_panel(*key);
  if (!panel) co_return err(fmt::format("Unknown panel: {}", *key));

  Shell& shell = request.app->shell;
  // The look for an open window and the creation run in one main-thread step, so two requests for
  // the same panel do not both find it missing. The panel pointer is copied and points into
  // kPanels.
  const auto open = [&shell, panel]() -> CommandResult {
    const std::string label = panel_label_slug(panel->key);
    if (shell.has_window(label)) {
      show_window(shell, label);
      return Reply::null();
    }
    WindowConfig config;
    config.label = label;
    config.url = fmt::format("index.html#panel={}", panel->key);
    config.title = fmt::format("Vantorix \u2014 {}", panel->title);
    config.width = panel->width;
    config.height = panel->height;
    // The minimum must not exceed the opening width: a 960 wide panel gets 520, the 340 wide order
    // ticket gets 340.
    config.min_width = std::min(panel->width, kPanelMinWidthCap);
    config.min_height = kPanelMinHeight;
    auto created = shell.create_window(config);
    if (!created) return err(fmt::format("Could not open the {} window: {}", panel->title, created.error()));
    return Reply::null();
  };
  co_return co_await on_main_thread(shell, open);
}

// Both handlers are local to this file and are reached through the pointers given here.
const CommandGroup kWindowCommands{{
    {"open_chart_window", nullptr, &open_chart_window},
    {"open_panel_window", nullptr, &open_panel_window},
}};

}  // namespace

}  // namespace vantorix_desktop
