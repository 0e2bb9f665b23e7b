#pragma once
// The application's configuration, fixed when it is built, and the context
// that start-up builds from it once: identity, the main window, the two
// content-security policies, the embedded front end, the default window
// icon, the package information and the command table of the plugins.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/assets.hpp"
#include "mt5_bridge_core/base/result.hpp"
#include "shell/acl.hpp"
#include "shell/shell.hpp"

namespace vantorix_desktop {

inline constexpr std::string_view kAppIdentifier = "app.vantorix.desktop";
inline constexpr std::string_view kProductName = "Vantorix";
inline constexpr std::string_view kAppVersion = "0.1.14";
inline constexpr std::string_view kPackageName = "vantorix-desktop";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainWindowTitle = "Vantorix MT5 Terminal";

inline constexpr std::string_view kProductionCsp =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "font-src 'self' data:; connect-src ipc: http://ipc.localhost https://api.anthropic.com "
    "https://generativelanguage.googleapis.com https://api.openai.com; worker-src 'self' blob:; "
    "frame-src 'none'; object-src 'none'; base-uri 'self'; form-action 'self'";

inline constexpr std::string_view kDevelopmentCsp =
    "default-src 'self' http://localhost:1420 ws://localhost:1420; "
    "script-src 'self' 'unsafe-inline' 'unsafe-eval' http://localhost:1420; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost "
    "http://localhost:1420 ws://localhost:1420 https://api.anthropic.com https://generativelanguage.googleapis.com "
    "https://api.openai.com; worker-src 'self' blob:";

inline constexpr std::string_view kDevelopmentUrl = "http://localhost:1420/";
inline constexpr std::string_view kFrontendDist = "../dist";

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // pre-release part, empty when none
  std::string build;  // build part, empty when none
  bool operator==(const SemVer&) const = default;
};
mt5_bridge_core::Result<SemVer> parse_semver(std::string_view text);

struct PackageInfo {
  std::string name;
  SemVer version;
  std::vector<std::string> authors;
  std::string description;
  std::string package_name;
};

struct AppConfig {
  std::string identifier;
  std::string product_name;
  std::string version;
  std::string package_name;
  WindowConfig main_window;
  std::string production_csp;
  std::string development_csp;
  // Directives the shell never adds sources to.
  std::vector<std::string> preserved_directives;
  std::string development_url;  // parsed when the context is built
  std::string frontend_dist;
  std::vector<std::string> icons;
};

AppConfig app_config();

// The permission sets of the shell's plugins that the context carries: each
// set's name and the commands its permissions allow.
struct PermissionManifest {
  std::string plugin;  // "core:window", "notification", ...
  std::vector<std::string> default_set;  // command names, or for "core" the names of sets
};

struct AppContext {
  AppConfig config;
  const EmbeddedAssets* assets = nullptr;
  std::optional<Icon> default_window_icon;
  PackageInfo package;
  std::shared_ptr<const CommandAuthority> authority;
  std::vector<PermissionManifest> manifests;
};

// Builds the context; `icon_size` is what the desktop reports (each side
// taken as 32 below 1). Fails only when a constant does not parse.
// `icon_pngs` are the images the default window icon is made from; when it
// cannot be made a warning is logged and the context has none.
mt5_bridge_core::Result<std::shared_ptr<const AppContext>> generate_app_context(
    const EmbeddedAssets& assets, std::pair<uint32_t, uint32_t> icon_size, std::span<const std::string> icon_pngs);

// The window icon at the given size from PNG images: the smallest image at
// least that large, else the largest, scaled to the size. Fails with the
// reason when there is no image or one does not decode.
mt5_bridge_core::Result<Icon> load_window_icon(std::span<const std::string> pngs, uint32_t width, uint32_t height);
// The application's own icon images, carried in the program.
std::vector<std::string> carried_icon_pngs();

}  // namespace vantorix_desktop
