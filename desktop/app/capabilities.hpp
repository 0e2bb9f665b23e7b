#pragma once
// The one capability of the application and the permission sets of the
// shell's plugins it names, carried as data; resolving them gives the table
// of plugin commands each window may call.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/config.hpp"
#include "mt5_bridge_core/base/result.hpp"
#include "shell/acl.hpp"

namespace vantorix_desktop {

struct Capability {
  std::vector<std::string> windows;   // label patterns
  std::vector<std::string> webviews;  // label patterns
  bool local = true;                  // the application's own pages
  std::vector<std::string> permissions;
};

Capability app_capability();

// The plugins' own permission data: each manifest's default set, and the
// single-command permissions the capability names beyond them.
std::vector<PermissionManifest> plugin_manifests();

// Expands the capability's permission sets into allowed keys
// ("plugin:window|title"), each with one entry carrying the capability's
// context and compiled label patterns.
mt5_bridge_core::Result<std::shared_ptr<const CommandAuthority>> resolve_capability(
    const Capability& capability, const std::vector<PermissionManifest>& manifests);

}  // namespace vantorix_desktop
