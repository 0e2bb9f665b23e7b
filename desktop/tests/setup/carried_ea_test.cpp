/*
 * Runs the CMake embedding script as a child process on small input files and searches the C++
 * text it generates, then checks what was built into this test program. The first test covers a
 * full input, an input with nothing to carry and a refused one, each with its own output file. The
 * second compares the carried source with the file in the tree and follows its version through to
 * the diagnosis JSON.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "setup/diagnosis.hpp"
#include "setup_fixtures.hpp"

extern char** environ;

namespace vantorix_desktop::testing {
namespace {

// Runs the build's embedding script the way the build does; its exit code.
int run_embed(const fs::path& ex5, const fs::path& mq5, const fs::path& out) {
  std::vector<std::string> args = {VANTORIX_CMAKE_COMMAND, "-DEX5=" + ex5.native(), "-DMQ5=" + mq5.native(),
                                   "-DOUTPUT=" + out.native(), "-P", VANTORIX_EMBED_SCRIPT};
  // The pointers refer into args, which must stay unchanged until the spawn. The list ends with a
  // null pointer, as posix_spawn requires.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The script's error output is dropped, since one run is meant to fail.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return -1;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  // -1 stands for a child that was not started or did not exit normally, so it differs from any
  // real exit code.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class CarriedEaTest : public SetupTest {};

TEST_F(CarriedEaTest, EmbeddingScriptCarriesTheBlockAndTheSource) {
  put_file(root_ / "ZeziziVE.ex5", block_text(fixture_block()));
  put_file(root_ / "ZeziziVE.mq5", "#define VANTORIX_EA_VERSION \"0.8.0\"\r\n");
  ASSERT_EQ(run_embed(root_ / "ZeziziVE.ex5", root_ / "ZeziziVE.mq5", root_ / "a.cpp"), 0);
  const std::string generated = file_bytes(root_ / "a.cpp");
  EXPECT_NE(generated.find("kBlock[111864] = {\n0x45,0x58,0x35,"), std::string::npos);
  EXPECT_NE(generated.find("CarriedEa{true, std::span<const unsigned char>(kBlock, 111864)}"), std::string::npos);
  // The #define line is 35 characters plus CR and LF, so 37 bytes: the line break is carried
  // unchanged. The first two bytes are "#" and "d".
  EXPECT_NE(generated.find("kSource[37] = {\n0x23,0x64,"), std::string::npos);

  // An empty program path and a missing source are no error; the script still writes a file, with
  // nothing carried.
  ASSERT_EQ(run_embed("", root_ / "absent.mq5", root_ / "b.cpp"), 0);
  const std::string none = file_bytes(root_ / "b.cpp");
  EXPECT_NE(none.find("return CarriedEa{};"), std::string::npos);
  EXPECT_NE(none.find("kSourceSize = 0;"), std::string::npos);

  put_file(root_ / "other.ex5", "MZ\x90");
  EXPECT_NE(run_embed(root_ / "other.ex5", "", root_ / "c.cpp"), 0) << "only a compiled program is carried";
  // A refused program leaves no output behind that a build could pick up.
  EXPECT_FALSE(fs::exists(root_ / "c.cpp"));
}

// The build carries the Expert Advisor's main file as it is in the tree, and
// the version the diagnosis reports is read from it.
TEST(CarriedEaSourceTest, TheTreesMainFileIsCarriedWithItsVersion) {
  // Three steps up from the script: its folder, that folder's parent, then the directory that
  // holds "ea".
  const fs::path main_file = fs::path(VANTORIX_EMBED_SCRIPT).parent_path().parent_path().parent_path() / "ea" /
                             "ZeziziVE.mq5";
  ASSERT_TRUE(fs::exists(main_file));
  EXPECT_EQ(carried_ea_source(), file_bytes(main_file));
  EXPECT_EQ(embedded_ea_version(), "0.8.0");
  EXPECT_EQ(to_json(Mt5Diagnosis{{}, embedded_ea_version()}), "{\"hints\":[],\"bundledEaVersion\":\"0.8.0\"}");
}

}  // namespace
}  // namespace vantorix_desktop::testing
