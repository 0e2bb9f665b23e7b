#pragma once
// A tool binary run as a child: lines written to its standard input, lines
// read from its standard output with deadlines, and a stop by SIGTERM.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "free_port.hpp"
#include "piped_process.hpp"
#include "temp_dir.hpp"

namespace tools_test {

using namespace std::chrono_literals;

class ChildProcess {
 public:
  ChildProcess(std::string bin, const std::vector<std::string>& args, const std::vector<std::string>& env,
               const std::filesystem::path& stderr_path = {}, std::optional<rlim_t> open_files = std::nullopt)
      : process_(argv(std::move(bin), args), env, stderr_path, {.open_files = open_files}) {}

  void write_line(const std::string& line) {
    std::string l = line + "\n";
    ASSERT_EQ(write(process_.stdin_fd(), l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  void close_stdin() { process_.close_stdin(); }

  std::optional<std::string> read_line(std::chrono::milliseconds deadline = 5000ms) {
    return process_.read_line(deadline);
  }

  // Exit status after SIGTERM, or -1 when it did not end in time.
  int terminate(std::chrono::milliseconds deadline = 5000ms) { return process_.terminate(deadline); }

 private:
  static std::vector<std::string> argv(std::string bin, const std::vector<std::string>& args) {
    std::vector<std::string> all = {std::move(bin)};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }

  vantorix_testing::PipedProcess process_;
};

using vantorix_testing::free_port;

inline std::filesystem::path temp_dir() { return vantorix_testing::temp_dir("vantorix-host-"); }

}  // namespace tools_test
