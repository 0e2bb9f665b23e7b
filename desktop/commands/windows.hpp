#pragma once
// Chart and panel windows: their labels, addresses, titles and sizes.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantorix_desktop {

inline constexpr int kMaxChartWindows = 16;
inline constexpr std::size_t kChartSymbolMaxBytes = 64;

struct PanelKind {
  std::string_view key;
  std::string_view title;
  double width;
  double height;
};

// The eleven panels, in a fixed order.
std::span<const PanelKind> panel_kinds();
// By exact key.
const PanelKind* find_panel(std::string_view key);

// Letters, digits and - . _ ~ kept; every other byte as %XX (upper case).
std::string percent_encode_component(std::string_view text);
// "panel-" and the key with A-Z lowered and "_" made "-".
std::string panel_label_slug(std::string_view key);

// A symbol a chart can show: not blank, at most 64 bytes, no control
// character (U+0000..U+001F, U+007F..U+009F).
bool is_chart_symbol(std::string_view symbol);
bool is_chart_timeframe(std::string_view timeframe);

// "chart-{n}"
std::string chart_label(int n);
// "index.html#chart={}&tf={}&id={}" with the symbol percent-encoded.
std::string chart_url(std::string_view symbol, std::string_view timeframe, std::string_view label);
// "Vantorix — {symbol} · {timeframe}"
std::string chart_title(std::string_view symbol, std::string_view timeframe);

}  // namespace vantorix_desktop
