#pragma once
// The terminal's own text files: reading them in either of its encodings,
// writing them the way the terminal does (UTF-16LE with FF FE, CR LF),
// looking keys up in its ini files, and scanning or rewriting the chart files
// of a chart profile for ZeziziVE and its cloud inputs.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mt5_bridge_core/base/result.hpp"
#include "setup/text.hpp"

namespace vantorix_desktop {

struct ChartProfileScan {
  std::vector<std::string> symbols;  // distinct, in order of first appearance
  bool ea_attached = false;
  bool ea_web_ready = false;
  bool operator==(const ChartProfileScan&) const = default;
};

// What the Expert Advisor needs for its second link, to the cloud relay.
struct EaCloudSettings {
  std::string host;
  std::string token;
};

using EaInput = std::pair<std::string, std::string>;

inline constexpr std::string_view kEaCloudPort = "9443";

// The text of a UTF-16LE file with FF FE in front, else the bytes as lossy
// UTF-8 (a UTF-8 byte-order mark stays as U+FEFF). Nothing when unreadable.
std::optional<std::string> read_text_file(const std::filesystem::path& path);
// The same for the end of a file too large to be read whole: its last
// `max_bytes` bytes, without the line they begin inside of.
std::optional<std::string> read_text_file_end(const std::filesystem::path& path, std::size_t max_bytes);
// FF FE and the text as UTF-16LE, line ends untouched; the error is the
// operating system's text. `readers` as for text::write_file_bytes.
mt5_bridge_core::Status write_utf16_file(const std::filesystem::path& path, std::string_view text,
                                         text::Readers readers = text::Readers::AsBefore);

std::optional<std::string> ini_get(std::string_view ini_text, std::string_view section, std::string_view key);

// Chart files (extension chr in any case) of the folder, sorted by name.
std::vector<std::filesystem::path> list_chart_files(const std::filesystem::path& folder);

ChartProfileScan scan_chart_profile(const std::filesystem::path& profile_folder);

// InpCloudToken, InpCloudHost, InpCloudPort, in this order.
std::vector<EaInput> ea_cloud_inputs(const EaCloudSettings& settings);

// Gives every ZeziziVE on a chart of the profile the cloud inputs; chart
// files without ZeziziVE are left alone. The error is the first failed
// write's operating-system text; files rewritten before it stay rewritten.
mt5_bridge_core::Status set_ea_inputs(const std::filesystem::path& profile_folder,
                                      const EaCloudSettings& settings);

}  // namespace vantorix_desktop
