// The table of embedded files built from a small fixture folder, and what
// the application's scheme serves from it.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "app/assets.hpp"
#include "app/config.hpp"
#include "app/headless_process.hpp"
#include "shell/base64.hpp"

namespace vantorix_desktop {
const EmbeddedAssets& fixture_frontend();  // generated from tests/app/fixture_dist
}

namespace {

using namespace vantorix_desktop;
namespace fs = std::filesystem;

// From the build rather than __FILE__, which a compiler cache may make
// relative to a folder the tests do not run in.
const fs::path kFixture = VANTORIX_ASSETS_FIXTURE;

// Binary mode keeps line ends as they are on disk, which the byte-for-byte comparisons need. A
// file that cannot be opened reads as "", the same as an empty one.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Both texts include the single quotes a policy source is written with, so they can be joined into
// the expected policies as they stand. They change whenever the bytes of the hashed fixture
// scripts change.
const std::string kMainHash = "'sha256-XgzbyHVY/xhBdvyDlJIi4UoBektjRZWPDu7DXxRFHqo='";
const std::string kWorkerHash = "'sha256-AkxWopttAWsMJDQDvLZpCgPejbRetIbnauu9s8E52p4='";

std::string header(const SchemeResponse& r, std::string_view name) {
  for (const auto& [n, v] : r.headers)
    if (n == name) return v;
  return "<none>";
}

// Goes through the shared fixture table, so tests that check `decode_count` build a table of their
// own instead of calling this.
SchemeResponse serve(std::string_view path) {
  const AppConfig c = app_config();
  return serve_embedded(fixture_frontend(), c.production_csp, c.preserved_directives, path);
}

TEST(EmbeddedTable, HoldsEveryFileUnderItsKeyWithTheSortedScriptHashes) {
  const auto& t = fixture_frontend();
  std::vector<std::string> keys;
  for (const auto& f : t.files) keys.emplace_back(f.key);
  // Compared in the table's own order: each key is "/" plus the path below the fixture folder,
  // sorted by bytes, so "/assets/..." comes before "/favicon.png".
  EXPECT_EQ(keys, (std::vector<std::string>{"/assets/empty.txt", "/assets/main-Ab12Cd34.js",
                                            "/assets/main-Ef56Gh78.css", "/assets/worker-Zz99Yy88.js",
                                            "/favicon.png", "/index.html", "/inline.html"}));
  std::vector<std::string> hashes(t.script_hashes.begin(), t.script_hashes.end());
  // The worker's hash comes first because its text goes on with "A" after "sha256-" and the main
  // script's with "X"; the file names would sort the other way round.
  EXPECT_EQ(hashes, (std::vector<std::string>{kWorkerHash, kMainHash}));  // byte order of the texts
  // 2 quotes, 7 characters of "sha256-" and 44 of base64 for the 32 bytes of a SHA-256: 53.
  for (const auto& h : hashes) EXPECT_EQ(h.size(), 53u);

  for (const auto& f : t.files) {
    auto decoded = decode_file(f);
    ASSERT_TRUE(decoded) << f.key;
    // `substr(1)` drops the key's leading "/". With it the key would be an absolute path, and
    // joining that to `kFixture` would replace the fixture folder instead of extending it.
    EXPECT_EQ(*decoded, read(kFixture / std::string(f.key).substr(1))) << f.key;
  }
  // Incompressible bytes still go through brotli: a few bytes longer.
  const EmbeddedFile* icon = t.find("/favicon.png");
  ASSERT_TRUE(icon);
  EXPECT_GT(icon->compressed.size(), icon->size);

  // A page without inline code still has an entry, with both lists empty.
  const PageHashes* index = t.page("/index.html");
  ASSERT_TRUE(index);
  EXPECT_TRUE(index->scripts.empty());
  EXPECT_TRUE(index->styles.empty());
  const PageHashes* inline_page = t.page("/inline.html");
  ASSERT_TRUE(inline_page);
  ASSERT_EQ(inline_page->scripts.size(), 1u);
  // An inline script's hash is kept with its page and not in `script_hashes`, which held just the
  // two script files above.
  EXPECT_EQ(inline_page->scripts[0], "'sha256-g7sq2RbwbLEHSBobiM09D+ctI3iVsKqmfbqIiETF4t4='");
  ASSERT_EQ(inline_page->styles.size(), 1u);
  EXPECT_EQ(inline_page->styles[0], "'sha256-IAdwN3biDCQ3brrgp1m8kBEsPQYyqfREKOEfeoREopc='");
}

TEST(EmbeddedTable, AStreamThatDoesNotDecodeHasNoFile) {
  const EmbeddedFile* f = fixture_frontend().find("/index.html");
  ASSERT_TRUE(f);
  std::string broken(f->compressed);
  broken.resize(broken.size() / 2);
  EXPECT_FALSE(decode_file(EmbeddedFile{f->key, broken, f->size}));
  // This stream is whole but yields one byte less than the size given, so decoding has to check
  // the length as well as the stream.
  EXPECT_FALSE(decode_file(EmbeddedFile{f->key, f->compressed, f->size + 1}));
}

// Every window asks for the same files: each is decoded at its first request
// only, however many requests and threads ask for it at once, and every
// answer still carries the whole file. A stream that does not decode stays
// a 404 without being decoded again.
TEST(Scheme, DecodesEachFileOnceHoweverManyRequestsAndThreadsAskForIt) {
  const EmbeddedAssets& fixture = fixture_frontend();
  // A table of its own over the same files: its decode count starts at zero, whatever other tests
  // have already served from the shared one.
  const EmbeddedAssets table{fixture.files, fixture.script_hashes, fixture.pages};
  const AppConfig c = app_config();
  const std::string script = read(kFixture / "assets/main-Ab12Cd34.js");
  std::atomic<int> whole{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 4; ++i) {
        const auto r = serve_embedded(table, c.production_csp, c.preserved_directives, "/assets/main-Ab12Cd34.js");
        // The threads only count good answers; the check follows once all are joined. 8 threads
        // with 4 requests each make 32.
        if (r.status == 200 && r.body == script) ++whole;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(whole, 32);
  EXPECT_EQ(table.decode_count(), 1u);
  // "/" leads to the index page, so these two requests add one decode to the script's: 2 in all.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(serve_embedded(table, c.production_csp, c.preserved_directives, "/").body,
                                        read(kFixture / "index.html"));
  EXPECT_EQ(table.decode_count(), 2u);

  const EmbeddedFile* f = fixture.find("/index.html");
  ASSERT_TRUE(f);
  const std::string broken(f->compressed.substr(0, f->compressed.size() / 2));
  const EmbeddedFile broken_files[] = {{f->key, broken, f->size}};
  const EmbeddedAssets broken_table{broken_files, {}, {}};
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(serve_embedded(broken_table, c.production_csp, c.preserved_directives, "/index.html").status, 404);
  // The failed attempt counts as a decode too, hence 1 after two requests and not 0.
  EXPECT_EQ(broken_table.decode_count(), 1u);
}

// The build names its files as quoted absolute paths: in the page's markup,
// and in the boot script's template string for the entry chunk.
TEST(Scheme, NamedAssetsAreTheQuotedPathsUnderTheAssetsFolder) {
  const std::string text =
      "<script src=\"/assets/boot-1.js\"></script><link href='/assets/a.css'>"
      "e.src=`/assets/index-2.js`; /assets/bare.js \"/favicon.png\" \"/other/assets/x.js\" \"/assets/open";
  // The three taken show the three quote characters: double, single and backtick. Left out are a
  // path with no quote before it, a quoted path outside the folder, one with "/assets/" further
  // in, and one whose quote is never closed.
  EXPECT_EQ(named_assets(text),
            (std::vector<std::string_view>{"/assets/boot-1.js", "/assets/a.css", "/assets/index-2.js"}));
  EXPECT_TRUE(named_assets("").empty());
  // The path starts the text, so there is no character before it to be its opening quote.
  EXPECT_TRUE(named_assets("/assets/first.js").empty());
}

// What the page names is decoded before it is asked for, once: serving it
// later decodes nothing more. A file the page does not name (the worker) is
// left for its own request, and a page that is not there decodes nothing.
TEST(Scheme, DecodingAheadTakesThePageAndTheFilesItNamesOnce) {
  const EmbeddedAssets& fixture = fixture_frontend();
  const EmbeddedAssets table{fixture.files, fixture.script_hashes, fixture.pages};
  const AppConfig c = app_config();
  decode_ahead(table, "/missing.html");
  EXPECT_EQ(table.decode_count(), 0u);
  decode_ahead(table, "/index.html");
  // The index page, its script and its style sheet: 3.
  EXPECT_EQ(table.decode_count(), 3u);
  for (std::string_view path : {"/", "/assets/main-Ab12Cd34.js", "/assets/main-Ef56Gh78.css"})
    EXPECT_EQ(serve_embedded(table, c.production_csp, c.preserved_directives, path).status, 200) << path;
  EXPECT_EQ(table.decode_count(), 3u);
  EXPECT_EQ(serve_embedded(table, c.production_csp, c.preserved_directives, "/assets/worker-Zz99Yy88.js").status, 200);
  EXPECT_EQ(table.decode_count(), 4u);
}

TEST(Scheme, ServesTheEntryPageForTheRootWithThePolicyAndEveryOtherFileWithoutIt) {
  // The file hashes follow the sources script-src already has, in the table's order. The index
  // page has no inline script, so nothing comes after them.
  const std::string page_policy =
      "default-src 'self'; script-src 'self' " + kWorkerHash + " " + kMainHash +
      "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; connect-src ipc: "
      "http://ipc.localhost https://api.anthropic.com https://generativelanguage.googleapis.com "
      "https://api.openai.com; worker-src 'self' blob:; frame-src 'none'; object-src 'none'; base-uri 'self'; "
      "form-action 'self'";
  // An empty path and "/" both stand for the entry page.
  for (std::string_view path : {"", "/", "/index.html"}) {
    auto r = serve(path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body, read(kFixture / "index.html")) << path;
    EXPECT_EQ(header(r, "Content-Type"), "text/html") << path;
    EXPECT_EQ(header(r, "Content-Security-Policy"), page_policy) << path;
  }
  // A page's own inline script joins script-src; style-src stays as written.
  auto inline_page = serve("/inline.html");
  const std::string policy = header(inline_page, "Content-Security-Policy");
  // The text searched for runs on past style-src to its closing ";", so a style hash added there
  // would fail the test. That matters because browsers ignore 'unsafe-inline' in a directive that
  // also lists a hash.
  EXPECT_NE(policy.find("script-src 'self' " + kWorkerHash + " " + kMainHash +
                        " 'sha256-g7sq2RbwbLEHSBobiM09D+ctI3iVsKqmfbqIiETF4t4='; style-src 'self' 'unsafe-inline'; "),
            std::string::npos)
      << policy;

  struct Case {
    std::string_view path;
    int status;
    std::string_view type;
  };
  // The empty file is found and answers 200, unlike the missing one. "index.html" without its
  // leading "/" is no key, so it gets 404 although "" is served.
  for (const Case& c : {Case{"/assets/main-Ab12Cd34.js", 200, "text/javascript"},
                        Case{"/assets/main-Ef56Gh78.css", 200, "text/css"}, Case{"/favicon.png", 200, "image/png"},
                        Case{"/assets/empty.txt", 200, "text/plain"}, Case{"/missing.js", 404, "text/plain"},
                        Case{"index.html", 404, "text/plain"}}) {
    auto r = serve(c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(header(r, "Content-Type"), c.type) << c.path;
    EXPECT_EQ(header(r, "Content-Security-Policy"), "<none>") << c.path;
  }
  EXPECT_EQ(serve("/assets/worker-Zz99Yy88.js").body, read(kFixture / "assets/worker-Zz99Yy88.js"));
}

TEST(Scheme, PolicySourcesGoToScriptSrcOnlyAndNeverToAPreservedDirective) {
  const std::string_view extra[] = {"'sha256-A'", "'sha256-B'"};
  const std::vector<std::string> preserved = {"style-src"};
  struct Case {
    std::string_view policy, want;
  };
  // The second policy has no script-src, so one is appended with just the added sources; 'self' is
  // not copied from default-src. The third ends in ";", which must not leave an empty directive
  // behind.
  for (const Case& c : {
           Case{"default-src 'self'; script-src 'self'", "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B'"},
           Case{"default-src 'self'", "default-src 'self'; script-src 'sha256-A' 'sha256-B'"},
           Case{"style-src 'self' 'unsafe-inline'; script-src 'self';",
                "style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-A' 'sha256-B'"},
       })
    EXPECT_EQ(policy_with_script_sources(c.policy, extra, preserved), c.want) << c.policy;
  // When script-src itself is preserved, the added sources go nowhere and the policy comes back
  // unchanged.
  const std::vector<std::string> keep_scripts = {"script-src"};
  EXPECT_EQ(policy_with_script_sources("script-src 'self'", extra, keep_scripts), "script-src 'self'");
}

// The front end the program really carries, fetched as a window would.
TEST(Scheme, TheHeadlessApplicationServesTheBuiltFrontEnd) {
  using namespace headless_test;
  uint16_t port = 0;
  Headless app(on_free_port(port));
  const fs::path dist = VANTORIX_WEB_DIST;
  struct Case {
    std::string url;
    fs::path file;
  };
  // The second address shows that the query and the fragment play no part in finding the file.
  std::vector<Case> cases = {{"app://localhost/", dist / "index.html"},
                             {"app://localhost/index.html?x=1#chart=EURUSD", dist / "index.html"}};
  for (const auto& e : fs::recursive_directory_iterator(dist))
    if (e.is_regular_file() && e.path().extension() == ".js")
      cases.push_back({"app://localhost/" + fs::relative(e.path(), dist).generic_string(), e.path()});
  // More than the two fixed cases means the walk found at least one script; without this a folder
  // holding no scripts would go unnoticed.
  ASSERT_GT(cases.size(), 2u);
  for (const auto& c : cases) {
    // The address is put into the JSON unescaped, so it must hold no quote or backslash;
    // `generic_string` above gives forward slashes on every platform.
    auto r = app.control(R"({"control":"fetch","url":")" + c.url + "\"}");
    ASSERT_TRUE(r) << c.url;
    EXPECT_EQ(r->find("status")->text, "200") << c.url;
    auto body = base64_decode(r->find("body64")->text);
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, read(c.file)) << c.url;
    const bool page = c.file.extension() == ".html";
    // The policy header goes with pages only: it must be there for .html and absent for scripts.
    EXPECT_EQ(r->find("headers")->find("Content-Security-Policy") != nullptr, page) << c.url;
  }
  auto missing = app.control(R"({"control":"fetch","url":"app://localhost/nothing-here"})");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->find("status")->text, "404");
  // An address outside the application's scheme is answered with an "error" member, whereas an
  // unknown path within it is an ordinary answer with status 404.
  auto foreign = app.control(R"({"control":"fetch","url":"https://example.com/"})");
  ASSERT_TRUE(foreign);
  EXPECT_NE(foreign->find("error"), nullptr);
}

}  // namespace
