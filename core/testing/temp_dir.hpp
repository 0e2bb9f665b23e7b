#pragma once
// A fresh folder under the system's temporary directory, named by a prefix
// and a random part, for one test's files.
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

namespace vantorix_testing {

inline std::filesystem::path temp_dir(std::string_view prefix) {
  std::random_device rd;
  auto d = std::filesystem::temp_directory_path() / (std::string(prefix) + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(d);
  return d;
}

}  // namespace vantorix_testing
