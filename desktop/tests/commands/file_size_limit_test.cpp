// The program under a file-size limit (ulimit -f): a write past it fails
// with its error and the program lives on. It runs as a child under the
// limit with SIGXFSZ at its default action, so only its own signal set-up
// stands between such a write and the end of the whole process.
#include <gtest/gtest.h>
#include <signal.h>

#include "commands/command_harness.hpp"

namespace {

using namespace command_test;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8);

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FileSizeLimit, ASnapshotPastTheLimitFailsAndTheProgramLivesOn) {
  HeadlessOptions options = isolated();
  options.file_size_limit = 1 << 20;  // room for the start-up's files, not for the snapshot
  Headless app(options);
  write_user_dirs(app.home(), "XDG_PICTURES_DIR=\"$HOME/Pics\"\n");
  const fs::path folder = app.home() / "Pics" / "Vantorix";
  const auto named = [](std::string name) { return std::vector<std::pair<std::string, std::string>>{{"x-file-name", name}}; };

  EXPECT_EQ(invoke_raw(app, 1, "save_snapshot", kPng + std::string(2 << 20, 'n'), named("big.png")),
            failure(1, "File too large"));
  EXPECT_EQ(invoke_raw(app, 2, "save_snapshot", kPng, named("small.png")),
            ok(2, json_string((folder / "small.png").string())));
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"small.png"}) << "no temporary file is left";
}

TEST(FileSizeLimit, AStoreThatCannotBeMadeEndsTheStartUpWithItsError) {
  HeadlessOptions options = isolated();
  options.file_size_limit = 1024;  // less than one page of the database
  Headless app(options);
  const int status = app.wait_exit();
  EXPECT_NE(status, -1) << "the program waits on";
  EXPECT_NE(status, 128 + SIGXFSZ) << "ended by the signal";
  EXPECT_NE(status, 0);
  EXPECT_NE(app.log().find("sqlite error: "), std::string::npos) << app.log();
}

}  // namespace
