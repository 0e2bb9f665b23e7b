// Arbitrary bytes as the terminal's own files: a chart file of a profile
// (UTF-16LE with its mark, or anything else read as lossy UTF-8), its ini
// file and its MQL5 log. Besides the sanitizers' checks: the text
// conversions are stable, giving ZeziziVE its cloud inputs keeps every
// symbol and attachment the scan saw, leaves each attached ZeziziVE with its
// token, and rewriting an already rewritten profile changes nothing.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "setup/diagnosis.hpp"
#include "setup/discovery.hpp"
#include "setup/terminal_files.hpp"
#include "setup/text.hpp"

using namespace vantorix_desktop;
namespace fs = std::filesystem;

namespace {

// Made once and removed at exit; never destroyed before that.
const fs::path& profile_folder() {
  static const fs::path* folder = [] {
    // Files are replaced with a sync to disk; in memory that costs nothing.
    std::error_code ec;
    const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string tmpl = (base / "vantorix-fuzz-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    auto* made = new fs::path(tmpl);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(profile_folder(), ignored);
    });
    return made;
  }();
  return *folder;
}

void check_text(std::string_view bytes) {
  const std::string text = text::lossy_utf8(bytes);
  if (text::lossy_utf8(text) != text) std::abort();
  if (text::utf16le_to_utf8(text::utf8_to_utf16le(text)) != text) std::abort();
  const std::string from_utf16 = text::utf16le_to_utf8(bytes);
  if (text::lossy_utf8(from_utf16) != from_utf16) std::abort();
  const std::string_view trimmed = text::trim(text);
  if (text::trim(trimmed) != trimmed) std::abort();

  if (auto login = ini_get(text, "Common", "Login")) (void)parse_login(*login);
  (void)ini_get(text, "Common", "Server");
  (void)diagnose_log_text(text);
  (void)ea_source_version(text);
}

void check_chart_profile(std::string_view bytes) {
  const fs::path chart = profile_folder() / "chart01.chr";
  if (!text::write_file_bytes(chart, bytes)) std::abort();
  const ChartProfileScan before = scan_chart_profile(profile_folder());

  const EaCloudSettings settings{"relay.example.com", "tok-123"};
  if (!set_ea_inputs(profile_folder(), settings)) std::abort();
  const ChartProfileScan after = scan_chart_profile(profile_folder());
  if (after.symbols != before.symbols || after.ea_attached != before.ea_attached) std::abort();
  if (after.ea_attached && !after.ea_web_ready) std::abort();

  const auto once = text::read_file_bytes(chart);
  if (!set_ea_inputs(profile_folder(), settings)) std::abort();
  if (text::read_file_bytes(chart) != once) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_text(bytes);
  check_chart_profile(bytes);
  return 0;
}
