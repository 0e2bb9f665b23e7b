/*
 * Turns the end of a terminal's newest Expert Advisor log into hints for the trader, and reads the
 * version out of the carried source. An installation id is looked up through find_mt5_installs,
 * the log is picked from that terminal's MQL5/Logs folder, and its text goes to diagnose_log_text,
 * which does the matching and touches no file. An unknown id, an unreadable folder or a missing
 * log ends the path early with an empty list.
 */
#include "setup/diagnosis.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "setup/discovery.hpp"
#include "setup/terminal_files.hpp"
#include "setup/text.hpp"

namespace vantorix_desktop {

namespace fs = std::filesystem;

namespace {

// A failure further back than this many lines gives no hint.
constexpr size_t kRecentLines = 400;
constexpr std::string_view kFailed4014 = " failed: 4014";
constexpr std::string_view kLocalHost = "127.0.0.1";

bool is_log_name(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && text::iequals_ascii(std::string_view(name).substr(dot + 1), "log");
}

bool contains(std::string_view s, std::string_view pattern) { return s.find(pattern) != std::string_view::npos; }

// The address before " failed: 4014" without its port.
std::string failed_host(std::string_view line) {
  const size_t at = line.find(kFailed4014);
  // The marker begins with a space, while the filter in diagnose_log_text looks for the text
  // without it, so a line can pass there and still give no host here.
  if (at == std::string_view::npos) return {};
  std::string_view before = line.substr(0, at);
  // Keeps the last word, then cuts at its last colon: "connect to relay:443 failed: 4014" gives
  // "relay:443" and then "relay".
  if (const size_t sp = before.rfind(' '); sp != std::string_view::npos) before = before.substr(sp + 1);
  if (const size_t colon = before.rfind(':'); colon != std::string_view::npos) before = before.substr(0, colon);
  return std::string(before);
}

}  // namespace

std::string to_json(const Mt5Diagnosis& d) {
  mt5_bridge_core::json::Writer w;
  w.begin_object().key("hints").begin_array();
  for (const auto& h : d.hints) w.value(h);
  w.end_array().field("bundledEaVersion", d.bundled_ea_version).end_object();
  return w.take();
}

// Only the lines are lowered, so the pattern has to be lower case already or it cannot match.
bool lines_contain_lowercase(const std::vector<std::string_view>& lines, std::string_view pattern) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](std::string_view l) { return contains(text::to_lower_ascii(l), pattern); });
}

std::vector<std::string> diagnose_log_text(std::string_view log_text) {
  const std::vector<std::string_view> all = text::split_lines(log_text);
  std::vector<std::string_view> recent;
  // With 1000 lines this is 600, with 400 or fewer it is 0. The comparison comes first because the
  // unsigned subtraction would wrap on a short log.
  const size_t first = all.size() > kRecentLines ? all.size() - kRecentLines : 0;
  // Fills recent from the newest line back. k stays one above the index, so the unsigned counter
  // can stop at 0.
  for (size_t k = all.size(); k > first; --k) recent.push_back(all[k - 1]);

  std::vector<std::string_view> failed;
  for (std::string_view l : recent)
    if (contains(l, "ZeziziVE") && contains(l, "failed: 4014")) failed.push_back(l);

  std::vector<std::string> hints;
  if (std::any_of(failed.begin(), failed.end(), [](std::string_view l) { return contains(l, kLocalHost); }))
    hints.emplace_back(kHintLocalBlocked);
  // The lines run newest first, so the break leaves one hint, for the host that failed last. The
  // local address is passed over because it has its own hint above.
  for (std::string_view l : failed) {
    const std::string host = failed_host(l);
    if (!host.empty() && host != kLocalHost) {
      hints.push_back(fmt::format(fmt::runtime(kHintCloudBlocked), host));
      break;
    }
  }
  if (lines_contain_lowercase(recent, "automated trading is disabled") ||
      lines_contain_lowercase(recent, "algo trading is disabled") ||
      lines_contain_lowercase(recent, "autotrading disabled"))
    hints.emplace_back(kHintAlgoTradingOff);
  if (lines_contain_lowercase(recent, "zezizive") &&
      (lines_contain_lowercase(recent, "cannot load") || lines_contain_lowercase(recent, "not found")))
    hints.emplace_back(kHintNotLoaded);
  return hints;
}

std::vector<std::string> diagnose_ea_logs(const std::string& id) { return diagnose_ea_logs(id, SetupDeps{}); }

std::vector<std::string> diagnose_ea_logs(const std::string& id, const SetupDeps& deps) {
  const auto installs = find_mt5_installs(deps);
  const auto found = std::find_if(installs.begin(), installs.end(), [&](const auto& i) { return i.id == id; });
  if (found == installs.end()) return {};
  const fs::path logs = data_file(found->data_path, found->wine, {"MQL5", "Logs"});
  std::error_code ec;
  fs::directory_iterator it(logs, ec);
  if (ec) return {};
  std::optional<fs::path> newest;
  // An error while stepping ends the loop, and the best log found up to then is still used.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (!is_log_name(it->path().filename().native())) continue;
    // The names decide, not the file times: MT5 names these logs by year, month and day in digits,
    // so the greatest name is the latest day.
    if (!newest || newest->native() < it->path().native()) newest = it->path();
  }
  if (!newest) return {};
  // Only the newest lines count, and a terminal whose Expert Advisor keeps
  // failing writes a large log: a log over the read limit gives its end.
  const auto content = read_text_file_end(*newest, text::kMaxReadBytes);
  if (!content) return {};
  return diagnose_log_text(*content);
}

std::string ea_source_version(std::string_view source) {
  constexpr std::string_view kDefine = "#define VANTORIX_EA_VERSION";
  for (std::string_view raw : text::split_lines(source)) {
    const std::string_view line = text::trim(raw);
    if (!text::starts_with(line, kDefine)) continue;
    // The first matching define wins, and quotes are optional: both "1.20" in quotes and a bare
    // 1.20 give 1.20.
    std::string_view v = text::trim(line.substr(kDefine.size()));
    while (!v.empty() && v.front() == '"') v.remove_prefix(1);
    while (!v.empty() && v.back() == '"') v.remove_suffix(1);
    return std::string(v);
  }
  return "unknown";
}

std::string embedded_ea_version() { return ea_source_version(carried_ea_source()); }

}  // namespace vantorix_desktop
