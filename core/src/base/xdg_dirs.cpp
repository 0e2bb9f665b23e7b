/*
 * Builds an application's directory path from an environment variable or, failing that, from HOME,
 * without touching the disk.
 */
#include "mt5_bridge_core/base/xdg_dirs.hpp"

#include <cstdlib>

namespace mt5_bridge_core {

std::optional<std::filesystem::path> xdg_app_dir(const char* variable, std::string_view home_relative,
                                                 std::string_view app) {
  namespace fs = std::filesystem;
  const char* set = std::getenv(variable);
  // An empty or relative value counts as unset.
  if (set && *set && fs::path(set).is_absolute()) return fs::path(set) / app;
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return fs::path(home) / home_relative / app;
}

}  // namespace mt5_bridge_core
