#pragma once
// The front end carried inside the program: every file of its build output,
// each compressed by itself with brotli when the program is built, looked up
// by its path ("/index.html", "/assets/index-xxxxxxxx.js") and decoded at its
// first request (the first page's own files just before it), then kept:
// every window asks for the same files. Beside the files: the CSP hash of
// every script, added to the policy of each page served, and the hashes of
// each page's inline scripts and styles.
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"

namespace vantorix_desktop {

struct EmbeddedFile {
  std::string_view key;
  std::string_view compressed;
  std::size_t size = 0;  // decoded bytes
};

struct PageHashes {
  std::string_view key;
  std::span<const std::string_view> scripts;
  std::span<const std::string_view> styles;
};

struct DecodedFiles;
std::shared_ptr<DecodedFiles> new_decoded_files();

struct EmbeddedAssets {
  std::span<const EmbeddedFile> files;               // by key, byte order
  std::span<const std::string_view> script_hashes;   // "'sha256-…'", byte order
  std::span<const PageHashes> pages;
  // Each file's bytes once decoded; copies of the table share them.
  std::shared_ptr<DecodedFiles> decoded = new_decoded_files();

  const EmbeddedFile* find(std::string_view key) const;
  const PageHashes* page(std::string_view key) const;
  // The decoded bytes of one of `files`, decoded at the first call for it
  // (once, whichever threads ask at the same time) and kept for the table's
  // life; null when its stream does not decode.
  const std::string* bytes(const EmbeddedFile& file) const;
  // How many files were decoded so far.
  std::size_t decode_count() const;
};

// None when the stored stream does not decode to the recorded size.
std::optional<std::string> decode_file(const EmbeddedFile& file);

// By the key's extension; "application/octet-stream" when unknown.
std::string_view content_type_for(std::string_view key);

// The policy with `extra` sources appended to its script-src directive (one
// is added when the policy has none); directives in `preserved` are never
// touched.
std::string policy_with_script_sources(std::string_view policy, std::span<const std::string_view> extra,
                                       std::span<const std::string> preserved);

// One answer of app://localhost: "" and "/" serve "/index.html"; a page
// (".html") carries the production policy with the script hashes and its
// own; every answer names its Content-Type. A path that is no key (or whose
// bytes do not decode) is 404.
SchemeResponse serve_embedded(const EmbeddedAssets& assets, std::string_view production_csp,
                              std::span<const std::string> preserved, std::string_view path);

// The files of the build that `text` names as the build writes them: quoted
// absolute paths under "/assets/", in the order they appear.
std::vector<std::string_view> named_assets(std::string_view text);

// Decodes ahead of their first request the files a window asks for as soon
// as `page` opens: the page, the files it names, and the files its scripts
// name in turn (the entry chunk that the page's boot script starts). What
// those name (the chunks loaded on demand) waits for its own request.
void decode_ahead(const EmbeddedAssets& assets, std::string_view page);

// The table generated from the front end's build output.
const EmbeddedAssets& embedded_frontend();

}  // namespace vantorix_desktop
