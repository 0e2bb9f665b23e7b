/*
 * Answers page requests from Brotli-compressed files embedded in the program. A path is looked up
 * in a sorted table, its file is decompressed on first use and kept, and HTML pages also get a
 * Content-Security-Policy that lists their script hashes. decode_ahead fills the same cache before
 * requests arrive. The cache may be used from several threads at once.
 */
#include "app/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace vantorix_desktop {

const EmbeddedFile* EmbeddedAssets::find(std::string_view key) const {
  // Needs files sorted by key in plain byte order. lower_bound gives the insertion point for an
  // unknown key, hence the equality check afterwards.
  auto it = std::lower_bound(files.begin(), files.end(), key,
                             [](const EmbeddedFile& f, std::string_view k) { return f.key < k; });
  return it != files.end() && it->key == key ? &*it : nullptr;
}

const PageHashes* EmbeddedAssets::page(std::string_view key) const {
  for (const auto& p : pages)
    if (p.key == key) return &p;
  return nullptr;
}

// Slots are keyed by the address of the table entry, so entries must not move while this lives. No
// slot is removed here, which keeps pointers returned by bytes() valid.
struct DecodedFiles {
  struct Slot {
    std::once_flag once;
    std::optional<std::string> bytes;
  };
  std::mutex mu;
  std::map<const EmbeddedFile*, std::unique_ptr<Slot>> slots;
  // Atomic because it is raised outside mu, where two files can finish at the same time.
  std::atomic<std::size_t> decodes{0};
};

std::shared_ptr<DecodedFiles> new_decoded_files() { return std::make_shared<DecodedFiles>(); }

// Concurrent callers for one file wait for a single decode. A failed decode is remembered as well,
// so later calls return null without trying again.
const std::string* EmbeddedAssets::bytes(const EmbeddedFile& file) const {
  DecodedFiles::Slot* slot = nullptr;
  {
    std::lock_guard lk(decoded->mu);
    auto& held = decoded->slots[&file];
    if (!held) held = std::make_unique<DecodedFiles::Slot>();
    slot = held.get();
  }
  // Decoded outside the table's lock: one large file must not hold up
  // requests for the others.
  std::call_once(slot->once, [&] {
    slot->bytes = decode_file(file);
    ++decoded->decodes;
  });
  return slot->bytes ? &*slot->bytes : nullptr;
}

std::size_t EmbeddedAssets::decode_count() const { return decoded->decodes; }

std::optional<std::string> decode_file(const EmbeddedFile& file) {
  std::string out(file.size, '\0');
  // Holds the buffer's capacity going in and the number of bytes written coming out.
  std::size_t decoded = file.size;
  // An empty file still has a one-byte stream; the output pointer must be
  // valid even then.
  char dummy = 0;
  auto* dst = reinterpret_cast<uint8_t*>(file.size ? out.data() : &dummy);
  const auto r = BrotliDecoderDecompress(file.compressed.size(),
                                         reinterpret_cast<const uint8_t*>(file.compressed.data()), &decoded, dst);
  // A stream longer than file.size fails for lack of room; a shorter one succeeds, and only the
  // size comparison catches it.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.size) return std::nullopt;
  return out;
}

std::string_view content_type_for(std::string_view key) {
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html"},         {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".css", "text/css"},           {".png", "image/png"},        {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},        {".webp", "image/webp"},      {".gif", "image/gif"},
      {".svg", "image/svg+xml"},      {".ico", "image/x-icon"},     {".json", "application/json"},
      {".map", "application/json"},   {".woff", "font/woff"},       {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},           {".wasm", "application/wasm"}, {".txt", "text/plain"},
  };
  // The leading dot keeps suffixes distinct: "a.mjs" does not match ".js", and "a.js.map" is
  // served as JSON. Matching is case-sensitive.
  for (const auto& t : kTypes)
    if (key.ends_with(t.ext)) return t.type;
  return "application/octet-stream";
}

namespace {

// The pieces are views into policy, which must outlive them. Empty pieces are dropped, so "a; ;b;"
// gives "a" and "b".
std::vector<std::string_view> split_directives(std::string_view policy) {
  std::vector<std::string_view> out;
  while (!policy.empty()) {
    auto semi = policy.find(';');
    std::string_view d = policy.substr(0, semi);
    while (!d.empty() && d.front() == ' ') d.remove_prefix(1);
    while (!d.empty() && d.back() == ' ') d.remove_suffix(1);
    if (!d.empty()) out.push_back(d);
    if (semi == std::string_view::npos) break;
    policy.remove_prefix(semi + 1);
  }
  return out;
}

std::string_view directive_name(std::string_view d) { return d.substr(0, d.find(' ')); }

}  // namespace

// Adds extra to script-src, so "script-src 'self'" with 'sha256-x' becomes "script-src 'self'
// 'sha256-x'". Sources are copied verbatim and must bring their own quotes. If script-src is
// listed in preserved, nothing is added or created.
std::string policy_with_script_sources(std::string_view policy, std::span<const std::string_view> extra,
                                       std::span<const std::string> preserved) {
  constexpr std::string_view kScriptSrc = "script-src";
  const bool script_src_preserved = std::find(preserved.begin(), preserved.end(), kScriptSrc) != preserved.end();
  std::string out;
  bool seen = false;
  for (auto d : split_directives(policy)) {
    if (!out.empty()) out += "; ";
    out += d;
    if (directive_name(d) == kScriptSrc && !script_src_preserved) {
      seen = true;
      for (auto s : extra) {
        out += ' ';
        out += s;
      }
    }
  }
  if (!seen && !script_src_preserved && !extra.empty()) {
    if (!out.empty()) out += "; ";
    out += kScriptSrc;
    for (auto s : extra) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

// Collects paths that directly follow a quote, up to the same quote: src="/assets/a.js" gives
// /assets/a.js. Duplicates are kept, and the results are views into text.
std::vector<std::string_view> named_assets(std::string_view text) {
  constexpr std::string_view kFolder = "/assets/";
  std::vector<std::string_view> out;
  for (std::size_t at = text.find(kFolder); at != std::string_view::npos; at = text.find(kFolder, at + 1)) {
    const char quote = at > 0 ? text[at - 1] : '\0';
    if (quote != '"' && quote != '\'' && quote != '`') continue;
    const std::size_t end = text.find(quote, at);
    if (end == std::string_view::npos) break;
    out.push_back(text.substr(at, end - at));
  }
  return out;
}

// Goes two levels deep: files the page names, then files named by its scripts. Those last are
// decoded but not searched. Repeated names cost little, since bytes() decodes once.
void decode_ahead(const EmbeddedAssets& assets, std::string_view page) {
  auto decode = [&assets](std::string_view key) -> const std::string* {
    const EmbeddedFile* file = assets.find(key);
    return file ? assets.bytes(*file) : nullptr;
  };
  const std::string* text = decode(page);
  if (!text) return;
  for (std::string_view name : named_assets(*text)) {
    const std::string* bytes = decode(name);
    if (!bytes || !name.ends_with(".js")) continue;
    for (std::string_view next : named_assets(*bytes)) decode(next);
  }
}

SchemeResponse serve_embedded(const EmbeddedAssets& assets, std::string_view production_csp,
                              std::span<const std::string> preserved, std::string_view path) {
  std::string key(path.empty() || path == "/" ? std::string_view("/index.html") : path);
  const EmbeddedFile* file = assets.find(key);
  const std::string* body = file ? assets.bytes(*file) : nullptr;
  // An unknown path and a file that failed to decode get the same answer.
  if (!body) return SchemeResponse{404, {{"Content-Type", "text/plain"}}, "Not Found"};

  SchemeResponse r;
  r.status = 200;
  // With a header map the engine drops a separately given type, so the type
  // always travels in the map.
  r.headers.emplace_back("Content-Type", std::string(content_type_for(key)));
  if (key.ends_with(".html")) {
    std::vector<std::string_view> sources(assets.script_hashes.begin(), assets.script_hashes.end());
    // Hashes shared by all pages come first, then those of this page's own scripts.
    if (const PageHashes* own = assets.page(key)) sources.insert(sources.end(), own->scripts.begin(), own->scripts.end());
    r.headers.emplace_back("Content-Security-Policy", policy_with_script_sources(production_csp, sources, preserved));
  }
  r.body = *body;
  return r;
}

}  // namespace vantorix_desktop
