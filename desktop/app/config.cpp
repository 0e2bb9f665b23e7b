/*
 * Fills the configuration from compile-time constants and builds the shared, read-only context
 * from it. The context builder checks the development address, makes the window icon, parses the
 * version, then resolves the plugin permissions. An icon that cannot be made costs only a warning,
 * while a failure in the other steps ends the build with an error. Icon images are decoded from
 * PNG to packed RGBA, and one of them is picked and scaled to the size asked for.
 */
#include "app/config.hpp"

#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <png.h>

#include <charconv>

#include "app/capabilities.hpp"
#include "mt5_bridge_core/base/log.hpp"

namespace vantorix_desktop {

namespace log = mt5_bridge_core::log;
using mt5_bridge_core::err;
using mt5_bridge_core::Result;

const EmbeddedAssets& carried_icons();  // generated from desktop/icons

AppConfig app_config() {
  AppConfig c;
  c.identifier = std::string(kAppIdentifier);
  c.product_name = std::string(kProductName);
  c.version = std::string(kAppVersion);
  c.package_name = std::string(kPackageName);
  c.main_window.label = std::string(kMainWindowLabel);
  c.main_window.url = "index.html";
  c.main_window.title = std::string(kMainWindowTitle);
  c.main_window.width = 1440;
  c.main_window.height = 900;
  c.main_window.min_width = 1080;
  c.main_window.min_height = 720;
  c.production_csp = std::string(kProductionCsp);
  c.development_csp = std::string(kDevelopmentCsp);
  // Under CSP a hash or nonce in style-src makes browsers ignore its 'unsafe-inline', so the
  // directive must stay as written for inline styles to keep working.
  c.preserved_directives = {"style-src"};
  c.development_url = std::string(kDevelopmentUrl);
  c.frontend_dist = std::string(kFrontendDist);
  c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
  return c;
}

Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view rest = text;
  // The build part is cut off first because it may hold a hyphen: "1.2.3+a-b" has build "a-b" and
  // no pre-release part.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
    if (v.build.empty()) return err(fmt::format("invalid version {}", text));
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(rest.substr(dash + 1));
    rest = rest.substr(0, dash);
    if (v.pre.empty()) return err(fmt::format("invalid version {}", text));
  }
  uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = rest.find('.');
    std::string_view n = i < 2 ? rest.substr(0, dot) : rest;
    // A lone "0" passes, as in "0.1.14", but "01" does not.
    if (n.empty() || (n.size() > 1 && n[0] == '0')) return err(fmt::format("invalid version {}", text));
    auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), *parts[i]);
    // `ec` catches a number too large for 64 bits, `p` catches characters after the digits.
    if (ec != std::errc() || p != n.data() + n.size()) return err(fmt::format("invalid version {}", text));
    if (i < 2) {
      if (dot == std::string_view::npos) return err(fmt::format("invalid version {}", text));
      rest = rest.substr(dot + 1);
    }
  }
  return v;
}

namespace {

Result<Icon> decode_png(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
    return err(fmt::format("cannot read the icon image: {}", image.message));
  // Set after the header is read, since that call fills in the file's own format. libpng then
  // converts to four bytes a pixel, and PNG_IMAGE_SIZE below depends on this choice.
  image.format = PNG_FORMAT_RGBA;
  Icon icon;
  icon.width = image.width;
  icon.height = image.height;
  icon.rgba.resize(PNG_IMAGE_SIZE(image));
  // Row stride 0 means rows without padding, which the index arithmetic in scale_nearest relies
  // on.
  if (!png_image_finish_read(&image, nullptr, icon.rgba.data(), 0, nullptr)) {
    std::string why = image.message;
    png_image_free(&image);
    return err(fmt::format("cannot decode the icon image: {}", why));
  }
  return icon;
}

Icon scale_nearest(const Icon& src, uint32_t w, uint32_t h) {
  if (src.width == w && src.height == h) return src;
  Icon out{w, h, std::vector<uint8_t>(std::size_t(w) * h * 4)};
  for (uint32_t y = 0; y < h; ++y) {
    // Rounding down keeps the index inside the source: from 32 rows to 48, row 47 reads row 31.
    // The product is taken in 64 bits so it cannot overflow.
    const uint32_t sy = uint32_t(uint64_t(y) * src.height / h);
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t sx = uint32_t(uint64_t(x) * src.width / w);
      std::copy_n(&src.rgba[(std::size_t(sy) * src.width + sx) * 4], 4, &out.rgba[(std::size_t(y) * w + x) * 4]);
    }
  }
  return out;
}

}  // namespace

Result<Icon> load_window_icon(std::span<const std::string> pngs, uint32_t width, uint32_t height) {
  if (pngs.empty()) return err("the program carries no icon image");
  std::vector<Icon> images;
  // Every image is decoded before one is picked, so a single bad one fails the call even if it
  // would not have been used.
  for (const auto& p : pngs) {
    auto icon = decode_png(p);
    if (!icon) return std::move(icon).take_error();
    images.push_back(std::move(*icon));
  }
  const Icon* pick = nullptr;
  for (const auto& i : images) {
    const bool large_enough = i.width >= width && i.height >= height;
    // With widths 32, 128 and 256 and 48 asked for, 128 wins, so the icon is scaled down rather
    // than up. On equal widths the earlier image stays.
    if (large_enough && (!pick || i.width < pick->width)) pick = &i;
  }
  // `images` is not empty here, so this leaves `pick` set; the vector no longer grows, so the
  // pointer stays valid.
  if (!pick)
    for (const auto& i : images)
      if (!pick || i.width > pick->width) pick = &i;
  return scale_nearest(*pick, width, height);
}

std::vector<std::string> carried_icon_pngs() {
  std::vector<std::string> out;
  // An image that does not decode is left out; if none remains, load_window_icon reports that
  // there is no image.
  for (const auto& f : carried_icons().files)
    if (f.key.ends_with(".png"))
      if (auto bytes = decode_file(f)) out.push_back(std::move(*bytes));
  return out;
}

Result<std::shared_ptr<const AppContext>> generate_app_context(const EmbeddedAssets& assets,
                                                               std::pair<uint32_t, uint32_t> icon_size,
                                                               std::span<const std::string> icon_pngs) {
  auto ctx = std::make_shared<AppContext>();
  ctx->config = app_config();
  // Only the address is kept, so the table must outlive the context.
  ctx->assets = &assets;
  if (auto dev = boost::urls::parse_absolute_uri(ctx->config.development_url); !dev)
    return err(fmt::format("invalid development address {}: {}", ctx->config.development_url, dev.error().message()));

  // Each side is replaced by itself: 0 by 48 becomes 32 by 48.
  const uint32_t w = icon_size.first < 1 ? 32 : icon_size.first;
  const uint32_t h = icon_size.second < 1 ? 32 : icon_size.second;
  if (auto icon = load_window_icon(icon_pngs, w, h)) {
    ctx->default_window_icon = std::move(*icon);
  } else {
    log::warn(log::kDesktop, "failed to load the default window icon from the application icon resource: {}",
              icon.error());
  }

  auto version = parse_semver(ctx->config.version);
  if (!version) return std::move(version).take_error();
  ctx->package = PackageInfo{ctx->config.product_name, std::move(*version), {}, "", ctx->config.package_name};

  // Stored before resolving, which reads the context's own copy.
  ctx->manifests = plugin_manifests();
  auto authority = resolve_capability(app_capability(), ctx->manifests);
  if (!authority) return std::move(authority).take_error();
  ctx->authority = std::move(*authority);
  return std::shared_ptr<const AppContext>(std::move(ctx));
}

}  // namespace vantorix_desktop
