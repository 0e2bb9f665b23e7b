#pragma once
// Reads the newest MQL5 log of a terminal and turns the failures we know
// into short instructions for the trader.
#include <string>
#include <string_view>
#include <vector>

#include "mt5_bridge_core/base/json.hpp"
#include "setup/system.hpp"

namespace vantorix_desktop {

struct Mt5Diagnosis {
  std::vector<std::string> hints;
  std::string bundled_ea_version;
};

// {"hints":[...],"bundledEaVersion":"..."}
std::string to_json(const Mt5Diagnosis& diagnosis);

inline constexpr std::string_view kHintLocalBlocked =
    "MT5 is blocking ZeziziVE's connection to Vantorix. In MT5 open Tools \u2192 Options \u2192 Expert Advisors, "
    "tick \"Allow WebRequest for listed URL\" and add 127.0.0.1.";
// {} is the relay host found in the log.
inline constexpr std::string_view kHintCloudBlocked =
    "MT5 is blocking ZeziziVE's connection to Vantorix Web. In MT5 open Tools \u2192 Options \u2192 Expert Advisors, "
    "tick \"Allow WebRequest for listed URL\" and add {}.";
inline constexpr std::string_view kHintAlgoTradingOff =
    "Algo Trading is switched off in MT5. Click the \"Algo Trading\" button on MT5's toolbar so it turns green.";
inline constexpr std::string_view kHintNotLoaded = "MT5 could not load ZeziziVE. Press Connect again to reinstall it.";

// Never fails: anything missing gives no hints.
std::vector<std::string> diagnose_ea_logs(const std::string& id);
std::vector<std::string> diagnose_ea_logs(const std::string& id, const SetupDeps& deps);

// The hints of a log's text (the steps after the log is chosen).
std::vector<std::string> diagnose_log_text(std::string_view log_text);

bool lines_contain_lowercase(const std::vector<std::string_view>& lines, std::string_view pattern);

// The VANTORIX_EA_VERSION of the carried source, "unknown" without one.
std::string embedded_ea_version();
std::string ea_source_version(std::string_view source);

}  // namespace vantorix_desktop
