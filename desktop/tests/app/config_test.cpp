// The application's configuration and the context built from it: identity,
// policies as their directive tables give them, the icon, the plugin table.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "app/capabilities.hpp"
#include "app/config.hpp"
#include "mt5_bridge_core/base/log.hpp"

namespace vantorix_desktop {
// Declared by hand and outside the anonymous namespace, so the name keeps external linkage and the
// linker can bind it to a definition in another source file.
const EmbeddedAssets& fixture_frontend();
}

namespace {

using namespace vantorix_desktop;
namespace log = mt5_bridge_core::log;

using Directives = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Splits a policy at each "; " and every piece at single spaces, taking the first word as the
// directive's name and the rest as its sources: "img-src 'self' data:; base-uri 'self'" gives
// {"img-src", {"'self'", "data:"}} and {"base-uri", {"'self'"}}. Nothing is trimmed or skipped, so
// a doubled space shows up as an empty source and a final "; " as a directive with an empty name,
// and either one makes the comparison with an expected table fail.
Directives parse_policy(std::string_view policy) {
  Directives out;
  std::string text(policy);
  std::size_t start = 0;
  // The bound is inclusive so that the empty piece after a final separator is still parsed rather
  // than dropped.
  while (start <= text.size()) {
    auto end = text.find("; ", start);
    std::string d = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::vector<std::string> words;
    std::size_t p = 0;
    while (p <= d.size()) {
      auto sp = d.find(' ', p);
      words.push_back(d.substr(p, sp == std::string::npos ? std::string::npos : sp - p));
      if (sp == std::string::npos) break;
      p = sp + 1;
    }
    // The inner loop pushes at least one word even for an empty piece, so front() has something to
    // return.
    out.emplace_back(words.front(), std::vector<std::string>(words.begin() + 1, words.end()));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return out;
}

// Both policies end their connect-src with these hosts, in this order; the tables are compared as
// vectors, so reordering them here fails both checks.
const std::vector<std::string> kAiHosts = {"https://api.anthropic.com", "https://generativelanguage.googleapis.com",
                                           "https://api.openai.com"};

TEST(Config, PoliciesHoldTheirDirectivesInOrderWithTheirSources) {
  std::vector<std::string> connect = {"ipc:", "http://ipc.localhost"};
  connect.insert(connect.end(), kAiHosts.begin(), kAiHosts.end());
  const Directives production = {
      {"default-src", {"'self'"}},
      {"script-src", {"'self'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"img-src", {"'self'", "data:", "blob:"}},
      {"font-src", {"'self'", "data:"}},
      {"connect-src", connect},
      {"worker-src", {"'self'", "blob:"}},
      {"frame-src", {"'none'"}},
      {"object-src", {"'none'"}},
      {"base-uri", {"'self'"}},
      {"form-action", {"'self'"}},
  };
  // Vector equality covers names, sources, their order and the absence of extra directives, so any
  // change to the policy string has to be mirrored in the table above.
  EXPECT_EQ(parse_policy(kProductionCsp), production);

  // The development list starts with 'self' and adds the local server on port 1420 over both http
  // and ws, none of which the production list has.
  std::vector<std::string> dev_connect = {"'self'", "ipc:", "http://ipc.localhost", "http://localhost:1420",
                                          "ws://localhost:1420"};
  dev_connect.insert(dev_connect.end(), kAiHosts.begin(), kAiHosts.end());
  // This table stops at worker-src: adding frame-src, object-src, base-uri or form-action to the
  // development policy would fail the comparison.
  const Directives development = {
      {"default-src", {"'self'", "http://localhost:1420", "ws://localhost:1420"}},
      {"script-src", {"'self'", "'unsafe-inline'", "'unsafe-eval'", "http://localhost:1420"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"img-src", {"'self'", "data:", "blob:"}},
      {"font-src", {"'self'", "data:"}},
      {"connect-src", dev_connect},
      {"worker-src", {"'self'", "blob:"}},
  };
  EXPECT_EQ(parse_policy(kDevelopmentCsp), development);
  EXPECT_FALSE(kProductionCsp.ends_with(";"));
  EXPECT_EQ(app_config().preserved_directives, std::vector<std::string>{"style-src"});
}

TEST(Config, TheContextCarriesIdentityMainWindowIconAndPackage) {
  // The size {0, 0} stands for a desktop that reports none, which leads to the 32 by 32 icon
  // checked at the end.
  auto ctx = generate_app_context(fixture_frontend(), {0, 0}, carried_icon_pngs());
  ASSERT_TRUE(ctx) << ctx.error();
  // The first star opens the result and the second follows the pointer inside it, so the assertion
  // above has to come first; c refers into ctx and is valid only while ctx lives.
  const AppContext& c = **ctx;
  EXPECT_EQ(c.config.identifier, "app.vantorix.desktop");
  EXPECT_EQ(c.config.product_name, "Vantorix");
  EXPECT_EQ(c.package.name, "Vantorix");
  EXPECT_EQ(c.package.package_name, "vantorix-desktop");
  EXPECT_EQ(c.package.version, (SemVer{0, 1, 14, "", ""}));
  EXPECT_TRUE(c.package.authors.empty());
  const WindowConfig& w = c.config.main_window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Vantorix MT5 Terminal");
  EXPECT_EQ(w.width, 1440);
  EXPECT_EQ(w.height, 900);
  EXPECT_EQ(w.min_width, 1080);
  EXPECT_EQ(w.min_height, 720);
  // A desktop that reports no icon size gets 32 by 32.
  ASSERT_TRUE(c.default_window_icon);
  EXPECT_EQ(c.default_window_icon->width, 32u);
  EXPECT_EQ(c.default_window_icon->height, 32u);
  // Four bytes per pixel, so 32 x 32 x 4 = 4096 bytes.
  EXPECT_EQ(c.default_window_icon->rgba.size(), 32u * 32u * 4u);
}

TEST(Config, AnIconThatCannotBeHadIsAWarningNotAFailure) {
  // The capture has to exist before the context is built, or the warning would be logged with
  // nobody collecting it.
  log::LogCapture capture;
  // Two ways to have no icon: no image at all, and an image whose bytes do not decode. Both must
  // still produce a context, with the icon left empty.
  for (const std::vector<std::string>& pngs : {std::vector<std::string>{}, std::vector<std::string>{"not a png"}}) {
    // Drops the previous round's warning, so the count of one below refers to this round alone.
    capture.clear();
    auto ctx = generate_app_context(fixture_frontend(), {48, 48}, pngs);
    ASSERT_TRUE(ctx);
    EXPECT_FALSE((*ctx)->default_window_icon);
    auto lines = capture.lines_for(log::kDesktop);
    // Fatal on purpose, because the checks that follow index lines[0].
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Warn);
    EXPECT_TRUE(lines[0].message.starts_with(
        "failed to load the default window icon from the application icon resource: "))
        << lines[0].message;
  }
}

TEST(Config, IconsAreTakenAtTheAskedSizeFromTheNearestLargerImage) {
  const auto pngs = carried_icon_pngs();
  ASSERT_EQ(pngs.size(), 3u);
  for (uint32_t size : {16u, 32u, 48u, 256u, 300u}) {
    auto icon = load_window_icon(pngs, size, size);
    ASSERT_TRUE(icon) << size;
    EXPECT_EQ(icon->width, size);
    // The height has no check of its own: with the width known, the byte count settles it. For 300
    // that is 300 x 300 x 4 = 360000 bytes.
    EXPECT_EQ(icon->rgba.size(), std::size_t(size) * size * 4);
  }
}

TEST(Config, VersionsParseAsSemanticVersions) {
  struct Case {
    const char* text;
    std::optional<SemVer> want;
  };
  // The refused texts each break one rule: a missing patch number, a leading zero, a part that is
  // not a number, and a hyphen with no pre-release after it. In the second accepted text the
  // hyphen opens the pre-release "rc.1" and the plus sign the build "b5".
  for (const Case& c : {Case{"0.1.14", SemVer{0, 1, 14, "", ""}}, Case{"1.2.3-rc.1+b5", SemVer{1, 2, 3, "rc.1", "b5"}},
                        Case{"1.2", std::nullopt}, Case{"01.2.3", std::nullopt}, Case{"1.2.x", std::nullopt},
                        Case{"1.2.3-", std::nullopt}}) {
    auto v = parse_semver(c.text);
    EXPECT_EQ(v.has_value(), c.want.has_value()) << c.text;
    // A disagreement about whether the text parses was already reported above; this guard only
    // keeps the loop from opening an empty optional.
    if (v && c.want) {
      EXPECT_EQ(*v, *c.want) << c.text;
    }
  }
}

TEST(Capabilities, TheTableHoldsNinetyEightKeysOfNinePluginsEachForTheThreePatterns) {
  auto authority = resolve_capability(app_capability(), plugin_manifests());
  ASSERT_TRUE(authority) << authority.error();
  const auto& table = (*authority)->allowed();
  EXPECT_EQ(table.size(), 98u);
  std::map<std::string, int> per_plugin;
  for (const auto& [key, entries] : table) {
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    // "plugin:" is 7 characters long, so the plugin's name runs from index 7 up to the bar: in
    // "plugin:tray|show_menu" the bar is at 11, which leaves 4 characters, "tray".
    per_plugin[key.substr(7, key.find('|') - 7)]++;
    // One entry carries all three window patterns, rather than one entry for each pattern.
    ASSERT_EQ(entries.size(), 1u) << key;
    std::vector<std::string> patterns;
    for (const auto& p : entries[0].windows) patterns.push_back(p.text());
    EXPECT_EQ(patterns, (std::vector<std::string>{"chart-*", "main", "panel-*"})) << key;
    EXPECT_TRUE(entries[0].webviews.empty());
    EXPECT_EQ(entries[0].context, ExecutionContext::Local);
  }
  // These counts add up to the 98 keys above, so granting or removing a command means changing
  // both numbers.
  EXPECT_EQ(per_plugin, (std::map<std::string, int>{{"app", 8}, {"event", 4}, {"image", 5}, {"menu", 22},
                                                    {"path", 9}, {"resources", 1}, {"tray", 16}, {"webview", 4},
                                                    {"window", 29}}));
  // With nothing denied explicitly, a command is refused because no allowed entry covers it.
  EXPECT_TRUE((*authority)->denied().empty());
  std::vector<std::string> manifests;
  for (const auto& m : plugin_manifests()) manifests.push_back(m.plugin);
  // The notification plugin has a manifest here but no key in the table, since the capability
  // grants none of its commands.
  EXPECT_EQ(manifests, (std::vector<std::string>{"core", "core:app", "core:event", "core:image", "core:menu",
                                                 "core:path", "core:resources", "core:tray", "core:webview",
                                                 "core:window", "notification"}));
}

TEST(Capabilities, NamingTheCoreDefaultSetGivesTheSameTable) {
  Capability c = app_capability();
  // Replaces the whole permission list of a local copy, leaving the capability's windows and other
  // settings as the application has them.
  c.permissions = {"core:default", "core:window:allow-set-title"};
  // "core:default" stands for the nine sets the core manifest names.
  auto manifests = plugin_manifests();
  auto a = resolve_capability(c, manifests);
  auto b = resolve_capability(app_capability(), manifests);
  ASSERT_TRUE(a && b);
  // Only the keys are compared, in the order each table yields them.
  std::vector<std::string> ka, kb;
  for (const auto& [k, v] : (*a)->allowed()) ka.push_back(k);
  for (const auto& [k, v] : (*b)->allowed()) kb.push_back(k);
  EXPECT_EQ(ka, kb);
}

TEST(Capabilities, LabelsMatchWholeAndCaseSensitively) {
  auto authority = resolve_capability(app_capability(), plugin_manifests());
  ASSERT_TRUE(authority);
  const CommandAuthority& acl = **authority;
  struct Case {
    const char* key;
    const char* label;
    bool allowed;
  };
  // The star in "chart-*" may match nothing, so "chart-" passes while "chart" lacks the hyphen.
  // "main2" and "xchart-1" fail because a pattern must cover the label from its first character to
  // its last. The refusals from close onwards use labels that do match a pattern, so there it is
  // the command that is not granted.
  for (const Case& c : {
           Case{"plugin:window|title", "chart-16", true},
           Case{"plugin:window|set_title", "chart-16", true},
           Case{"plugin:window|set_title", "panel-risk-rules", true},
           Case{"plugin:window|set_title", "main", true},
           Case{"plugin:window|title", "chart-", true},
           Case{"plugin:window|title", "Main", false},
           Case{"plugin:window|title", "chart", false},
           Case{"plugin:window|title", "main2", false},
           Case{"plugin:window|title", "xchart-1", false},
           Case{"plugin:tray|show_menu", "panel-alerts", true},
           Case{"plugin:menu|popup", "main", true},
           Case{"plugin:window|close", "main", false},
           Case{"plugin:window|hide", "main", false},
           Case{"plugin:window|start_dragging", "chart-1", false},
           Case{"plugin:window|set_size", "panel-ticket", false},
           Case{"plugin:notification|notify", "main", false},
           Case{"plugin:notification|request_permission", "main", false},
       })
    EXPECT_EQ(acl.allows(c.key, c.label), c.allowed) << c.key << " from " << c.label;
  // Our pages are local; a remote page would match no entry.
  EXPECT_FALSE(acl.allows("plugin:window|title", "main", ExecutionContext::Remote));
}

TEST(Capabilities, StarsMatchAnyRunIncludingNone) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  // "aXbYc!" fails because the text after the last star must end the label. A star inside a label
  // is an ordinary character, which "chart-*" happens to match, and a trailing space counts as
  // part of the label.
  for (const Case& c : {Case{"*", "", true}, Case{"a*b*c", "abc", true}, Case{"a*b*c", "aXbYbZc", true},
                        Case{"a*b*c", "aXbYc!", false}, Case{"**", "x", true}, Case{"chart-*", "chart-*", true},
                        Case{"main", "main ", false}}) {
    auto p = LabelPattern::compile(c.pattern);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->matches(c.label), c.matches) << c.pattern << " ~ " << c.label;
  }
}

}  // namespace
