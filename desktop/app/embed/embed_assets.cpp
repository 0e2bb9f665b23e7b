// vantorix-embed-assets DIR OUTPUT.cpp FUNCTION
//
// Build step: turns the front end's build output into the table of embedded
// files. Every file becomes one entry under its path ("/" + its path below
// DIR), compressed by itself with brotli (window 22 bits); every script's
// SHA-256 goes into the sorted list of CSP hash sources; every page records
// the hashes of its inline scripts and styles. The table is written as a C++
// source defining `const EmbeddedAssets& FUNCTION()`.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "shell/base64.hpp"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "vantorix-embed-assets: %s\n", why.c_str());
  std::exit(1);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) die("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string compress(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    die("brotli could not compress a file");
  out.resize(size);
  return out;
}

std::string sha256_source(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr)) die("SHA-256 failed");
  return "'sha256-" + vantorix_desktop::base64_encode(std::string_view(reinterpret_cast<char*>(md), len)) + "'";
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Inline <script> (without a src attribute) and <style> bodies of a page.
void inline_hashes(const std::string& html, std::vector<std::string>& scripts, std::vector<std::string>& styles) {
  const std::string low = lower(html);
  for (const std::string tag : {"script", "style"}) {
    std::size_t pos = 0;
    for (;;) {
      pos = low.find("<" + tag, pos);
      if (pos == std::string::npos) break;
      const char after = pos + 1 + tag.size() < low.size() ? low[pos + 1 + tag.size()] : '>';
      if (after != '>' && after != ' ' && after != '\t' && after != '\n' && after != '\r' && after != '/') {
        pos += 1;
        continue;
      }
      const std::size_t open_end = low.find('>', pos);
      if (open_end == std::string::npos) break;
      const std::string attrs = low.substr(pos, open_end - pos);
      const std::size_t close = low.find("</" + tag, open_end);
      if (close == std::string::npos) break;
      const bool external = tag == "script" && attrs.find(" src") != std::string::npos;
      if (!external && close > open_end + 1) {
        auto& list = tag == "script" ? scripts : styles;
        list.push_back(sha256_source(std::string_view(html).substr(open_end + 1, close - open_end - 1)));
      }
      pos = close;
    }
  }
}

void write_bytes(std::ostream& out, const std::string& bytes) {
  out << "\"";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i && i % 48 == 0) out << "\"\n    \"";
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned>(static_cast<unsigned char>(bytes[i])));
    out << buf;
  }
  out << "\"";
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

struct Entry {
  std::string key;
  std::string compressed;
  std::size_t size;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) die("usage: vantorix-embed-assets DIR OUTPUT.cpp FUNCTION");
  const fs::path dir = argv[1];
  const fs::path output = argv[2];
  const std::string function = argv[3];
  if (!fs::is_directory(dir)) die(dir.string() + " is not a folder");

  std::vector<Entry> entries;
  std::vector<std::string> script_hashes;
  std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> pages;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const std::string key = "/" + fs::relative(e.path(), dir).generic_string();
    const std::string data = read_file(e.path());
    if (key.ends_with(".js") || key.ends_with(".mjs")) script_hashes.push_back(sha256_source(data));
    if (key.ends_with(".html")) inline_hashes(data, pages[key].first, pages[key].second);
    entries.push_back({key, compress(data), data.size()});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  std::sort(script_hashes.begin(), script_hashes.end());
  if (entries.empty()) die(dir.string() + " holds no files");

  std::ostringstream out;
  out << "// Generated from " << dir.generic_string() << " by vantorix-embed-assets; do not edit.\n"
      << "#include \"app/assets.hpp\"\n\nnamespace vantorix_desktop {\n\nnamespace {\n\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out << "const char kFile" << i << "[] =\n    ";
    write_bytes(out, entries[i].compressed);
    out << ";\n";
  }
  out << "\nconst EmbeddedFile kFiles[] = {\n";
  for (std::size_t i = 0; i < entries.size(); ++i)
    out << "    {" << quoted(entries[i].key) << ", std::string_view(kFile" << i << ", " << entries[i].compressed.size()
        << "), " << entries[i].size << "},\n";
  out << "};\n\n";
  out << "const std::string_view kScriptHashes[] = {\n";
  for (const auto& h : script_hashes) out << "    " << quoted(h) << ",\n";
  if (script_hashes.empty()) out << "    \"\",\n";
  out << "};\n\n";
  std::size_t p = 0;
  for (const auto& [key, hashes] : pages) {
    for (int kind = 0; kind < 2; ++kind) {
      const auto& list = kind == 0 ? hashes.first : hashes.second;
      out << "const std::string_view kPage" << p << (kind == 0 ? "Scripts" : "Styles") << "[] = {";
      for (const auto& h : list) out << quoted(h) << ", ";
      if (list.empty()) out << "\"\"";
      out << "};\n";
    }
    ++p;
  }
  out << "\nconst PageHashes kPages[] = {\n";
  p = 0;
  for (const auto& [key, hashes] : pages) {
    out << "    {" << quoted(key) << ", std::span<const std::string_view>(kPage" << p << "Scripts, "
        << hashes.first.size() << "), std::span<const std::string_view>(kPage" << p << "Styles, "
        << hashes.second.size() << ")},\n";
    ++p;
  }
  if (pages.empty()) out << "    {\"\", {}, {}},\n";
  out << "};\n\n}  // namespace\n\n"
      << "const EmbeddedAssets& " << function << "() {\n"
      << "  static const EmbeddedAssets assets{std::span<const EmbeddedFile>(kFiles),\n"
      << "                                     std::span<const std::string_view>(kScriptHashes, "
      << script_hashes.size() << "),\n"
      << "                                     std::span<const PageHashes>(kPages, " << pages.size() << ")};\n"
      << "  return assets;\n}\n\n}  // namespace vantorix_desktop\n";

  // Rewritten only when it changed, so an unchanged front end costs no
  // recompilation.
  const std::string text = out.str();
  std::error_code ec;
  if (fs::exists(output, ec) && read_file(output) == text) return 0;
  fs::create_directories(output.parent_path(), ec);
  std::ofstream f(output, std::ios::binary);
  if (!(f << text)) die("cannot write " + output.string());
  return 0;
}
