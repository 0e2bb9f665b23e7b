/*
 * Converts the terminal's text files to UTF-8 and back to marked UTF-16LE, and reads or edits them
 * line by line. Scanning and rewriting a profile walk the same sorted list of chart files and
 * recognise our block by its path= line, so both must agree on names_zezizive. Chart files that
 * cannot be read are skipped, while a failed write ends the rewrite.
 */
#include "setup/terminal_files.hpp"

#include <algorithm>
#include <system_error>

#include "setup/text.hpp"

namespace vantorix_desktop {

namespace fs = std::filesystem;
using mt5_bridge_core::Status;

namespace {

// Must stay in lower case, since it is compared with a lowered path. Matching only the end accepts
// whatever folders come before it.
constexpr std::string_view kEaChartPathSuffix = "vantorix\\zezizive.ex5";

bool names_zezizive(std::string_view path_rest) {
  return !path_rest.empty() && text::ends_with(text::to_lower_ascii(path_rest), kEaChartPathSuffix);
}

// The text after the last "."; a name that only begins with a dot has none.
bool has_extension_ignore_case(const std::string& name, std::string_view ext) {
  // "chart01.CHR" matches chr, "a.chr.bak" has the extension bak, and ".chr" has none.
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return text::iequals_ascii(std::string_view(name).substr(dot + 1), ext);
}

}  // namespace

namespace {

bool utf16_marked(std::string_view bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) == 0xFE;
}

std::string text_of(std::string_view bytes) {
  // The two mark bytes are cut off so that they do not turn into a character of the text.
  if (utf16_marked(bytes)) return text::utf16le_to_utf8(bytes.substr(2));
  return text::lossy_utf8(bytes);
}

}  // namespace

std::optional<std::string> read_text_file(const fs::path& path) {
  auto bytes = text::read_file_bytes(path);
  if (!bytes) return std::nullopt;
  return text_of(*bytes);
}

std::optional<std::string> read_text_file_end(const fs::path& path, std::size_t max_bytes) {
  // The file's first two bytes are asked for as well, because the mark that decides the encoding
  // is not in a tail that starts further on.
  auto tail = text::read_file_tail(path, max_bytes, 2);
  if (!tail) return std::nullopt;
  // The tail is the whole file here, so its first line is complete and must be kept.
  if (tail->from == 0) return text_of(tail->bytes);
  std::string_view bytes = tail->bytes;
  std::string out;
  if (utf16_marked(tail->head)) {
    // UTF-16 code units begin at even offsets, the mark's two bytes first.
    if (tail->from % 2 != 0) bytes.remove_prefix(1);
    out = text::utf16le_to_utf8(bytes);
  } else {
    out = text::lossy_utf8(bytes);
  }
  // The first line read is the end of a longer one: it is not a line.
  const size_t first_end = out.find('\n');
  // With no line break at all the result is an empty text, not nullopt, which is kept for a file
  // that could not be read.
  out.erase(0, first_end == std::string::npos ? out.size() : first_end + 1);
  return out;
}

Status write_utf16_file(const fs::path& path, std::string_view content, text::Readers readers) {
  // The mark has to come first: read_text_file chooses its decoding by it.
  std::string bytes = "\xFF\xFE";
  bytes += text::utf8_to_utf16le(content);
  return text::write_file_bytes(path, bytes, readers);
}

// The first match wins, and a key above the first section header is never found. A line "a=b=c"
// gives "b=c", and a key with nothing after its "=" gives an empty string, not nullopt.
std::optional<std::string> ini_get(std::string_view ini_text, std::string_view section, std::string_view key) {
  bool inside = false;
  for (std::string_view raw : text::split_lines(ini_text)) {
    const std::string_view line = text::trim(raw);
    if (!line.empty() && line.front() == '[') {
      // For Common the line must have 6 + 2 characters. Testing the length first also keeps substr
      // in range for a lone "[".
      inside = line.size() == section.size() + 2 && line.back() == ']' &&
               text::iequals_ascii(line.substr(1, section.size()), section);
      continue;
    }
    if (!inside) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (text::iequals_ascii(text::trim(line.substr(0, eq)), key))
      return std::string(text::trim(line.substr(eq + 1)));
  }
  return std::nullopt;
}

std::vector<fs::path> list_chart_files(const fs::path& folder) {
  std::vector<std::pair<std::string, fs::path>> found;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return {};
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().native();
    if (has_extension_ignore_case(name, "chr")) found.emplace_back(std::move(name), it->path());
  }
  // Directory order is unspecified; sorting by the bytes of the name makes the order of the
  // symbols, and so the start-up chart, repeatable.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<fs::path> out;
  out.reserve(found.size());
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

ChartProfileScan scan_chart_profile(const fs::path& profile_folder) {
  ChartProfileScan scan;
  // Starts true because each of our blocks can only lower it: with two charts, one holding a token
  // and one not, the result is attached but not ready.
  scan.ea_web_ready = true;
  for (const fs::path& file : list_chart_files(profile_folder)) {
    const auto content = read_text_file(file);
    if (!content) continue;
    bool in_ea = false;
    bool has_token = false;
    for (std::string_view raw : text::split_lines(*content)) {
      const std::string_view line = text::trim(raw);
      if (line.size() >= 7 && text::starts_with(line, "symbol=")) {
        const std::string_view symbol = line.substr(7);
        // Symbols are kept once each, in the order first seen; the start-up chart takes the front
        // one.
        if (!symbol.empty() && std::find(scan.symbols.begin(), scan.symbols.end(), symbol) == scan.symbols.end())
          scan.symbols.emplace_back(symbol);
        continue;
      }
      // Each block starts afresh, so a token in one chart's block never counts for another.
      if (text::iequals_ascii(line, "<expert>")) {
        in_ea = false;
        has_token = false;
        continue;
      }
      if (line.size() < 5) continue;
      if (text::starts_with(line, "path=")) {
        const std::string_view rest = line.substr(5);
        if (rest.empty()) continue;
        if (names_zezizive(rest)) {
          scan.ea_attached = true;
          in_ea = true;
          continue;
        }
      }
      // 14 is the length of "InpCloudToken=", so a line of just that length has an empty value and
      // counts as no token. The closing tag has nine characters and therefore still reaches the
      // test below.
      if (in_ea && line.size() >= 14) {
        if (text::starts_with(line, "InpCloudToken=") && line.size() > 14) has_token = true;
        continue;
      }
      if (in_ea && text::iequals_ascii(line, "</expert>")) {
        scan.ea_web_ready = scan.ea_web_ready && has_token;
        in_ea = false;
      }
    }
  }
  // With no block of ours the flag would still be true from its start value.
  scan.ea_web_ready = scan.ea_web_ready && scan.ea_attached;
  return scan;
}

// These names must match the ones set_ea_inputs drops; a name missing there would be added again
// on each rewrite.
std::vector<EaInput> ea_cloud_inputs(const EaCloudSettings& settings) {
  return {
      {"InpCloudToken", settings.token},
      {"InpCloudHost", settings.host},
      {"InpCloudPort", std::string(kEaCloudPort)},
  };
}

// Copies each chart into `out`, dropping our three inputs where they stand and adding fresh ones
// at the end of the list. Other inputs keep their place, so a list of InpCloudHost=old and InpX=1
// becomes InpX=1 followed by the three. Running it twice gives the same inputs.
Status set_ea_inputs(const fs::path& profile_folder, const EaCloudSettings& settings) {
  const std::vector<EaInput> inputs = ea_cloud_inputs(settings);
  for (const fs::path& file : list_chart_files(profile_folder)) {
    const auto content = read_text_file(file);
    if (!content) continue;
    bool in_ea = false, in_inputs = false, inputs_done = false, changed = false;
    std::vector<std::string> out;
    auto write_inputs = [&] {
      for (const auto& [name, value] : inputs) out.push_back(name + "=" + value);
    };
    for (std::string_view raw : text::split_lines(*content)) {
      const std::string_view line = text::trim(raw);
      auto write_line = [&] {
        if (in_inputs) {
          const size_t eq = line.find('=');
          if (eq != std::string_view::npos) {
            const std::string_view name = line.substr(0, eq);
            // Returning leaves the old line out of the copy.
            if (name == "InpCloudToken" || name == "InpCloudHost" || name == "InpCloudPort") return;
          }
        }
        // The untrimmed line is kept for its indentation; only CRs go, as CR LF is added to every
        // line below.
        std::string_view kept = raw;
        while (!kept.empty() && kept.back() == '\r') kept.remove_suffix(1);
        out.emplace_back(kept);
      };
      // An inputs list ends with its block at the latest, so one left open
      // never takes lines of the next block for its own.
      if (text::iequals_ascii(line, "<expert>")) {
        in_ea = false;
        in_inputs = false;
        inputs_done = false;
        write_line();
      } else if (text::starts_with(line, "path=") && names_zezizive(line.substr(5))) {
        in_ea = true;
        // Set by the block being ours, not by a difference in values, so such a chart is always
        // written.
        changed = true;
        write_line();
      } else if (in_ea && text::iequals_ascii(line, "<inputs>")) {
        in_inputs = true;
        write_line();
      } else if (in_ea && in_inputs && text::iequals_ascii(line, "</inputs>")) {
        write_inputs();
        write_line();
        in_inputs = false;
        inputs_done = true;
      } else if (in_ea && !inputs_done && text::iequals_ascii(line, "</expert>")) {
        // The block ends without a finished inputs list, so one is added just before its closing
        // tag.
        out.emplace_back("<inputs>");
        write_inputs();
        out.emplace_back("</inputs>");
        in_inputs = false;
        write_line();
        in_ea = false;
      } else if (text::iequals_ascii(line, "</expert>")) {
        in_ea = false;
        in_inputs = false;
        write_line();
      } else {
        write_line();
      }
    }
    // Charts without our block keep their bytes and encoding exactly.
    if (!changed) continue;
    std::string rewritten;
    for (const auto& l : out) {
      rewritten += l;
      rewritten += "\r\n";
    }
    // The chart now carries the cloud token: for our user's eyes only.
    auto written = write_utf16_file(file, rewritten, text::Readers::Owner);
    // Charts written before the failure keep their new inputs.
    if (!written) return written;
  }
  return {};
}

}  // namespace vantorix_desktop
