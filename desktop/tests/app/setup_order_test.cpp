// The set-up's order on a recording shell: the tray comes first and a step
// that fails ends the set-up before anything after it exists.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/config.hpp"
#include "app/fake_shell.hpp"
#include "app/headless_process.hpp"
#include "app/startup.hpp"

namespace vantorix_desktop {
// Declared by hand instead of through a header, so the name, parameters and namespace must match
// the definition or the test program does not link.
const EmbeddedAssets& fixture_frontend();
}

namespace {

using namespace vantorix_desktop;
using fake_shell::FakeShell;

// Each test runs setup_app against a data folder of its own, so what the set-up left on disk can
// be checked as well as the calls the shell recorded.
class SetupOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = headless_test::temp_dir();
    // The variable belongs to the whole process, so it has to be set before setup_app looks for
    // the data folder.
    setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    auto ctx = generate_app_context(fixture_frontend(), {0, 0}, carried_icon_pngs());
    // A fatal failure here skips the test's body, so no test runs with an empty context_; TearDown
    // still runs.
    ASSERT_TRUE(ctx);
    context_ = *ctx;
    // Port 0 lets the system pick a free port, so tests running side by side do not collide.
    options_.listen_addr = "127.0.0.1:0";
  }
  void TearDown() override {
    // Stopped before the folder is removed, so that work still on the runtime does not meet
    // vanishing files.
    runtime_.stop();
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path dir_;
  std::shared_ptr<const AppContext> context_;
  Runtime runtime_{1, 1};
  mt5_bridge_core::MemoryCredentialStore credentials_;
  DesktopOptions options_;
};

TEST_F(SetupOrder, ATrayThatCannotBeMadeEndsTheSetUpBeforeTheDataFolder) {
  FakeShell shell;
  shell.failing = {"tray"};
  App app{shell, runtime_, credentials_, context_};
  auto r = setup_app(app, options_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "refused: tray");
  // The missing folder proves the order: had the data step run before the tray, it would exist
  // although the set-up failed.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "app.vantorix.desktop"));
  EXPECT_FALSE(shell.state().get<AppState>());
}

TEST_F(SetupOrder, TheTrayCarriesTheDefaultIconAndTheStateIsRegisteredLast) {
  FakeShell shell;
  App app{shell, runtime_, credentials_, context_};
  ASSERT_TRUE(setup_app(app, options_));
  EXPECT_EQ(shell.calls.front(), "tray");
  ASSERT_TRUE(shell.tray);
  ASSERT_TRUE(shell.tray->icon);
  EXPECT_EQ(shell.tray->icon->rgba, context_->default_window_icon->rgba);
  EXPECT_FALSE(shell.tray->menu_on_left_click);
  EXPECT_TRUE(shell.state().get<AppState>());
  EXPECT_TRUE(std::filesystem::exists(dir_ / "app.vantorix.desktop" / "risk_guard.sqlite3"));
}

// XDG_DATA_HOME names a regular file here, so making a folder below it fails with "Not a
// directory". A real process is started because the exit code is part of the result.
TEST(SetupFailure, AFileWhereTheDataFolderBelongsEndsTheStartWithItsError) {
  using namespace headless_test;
  const fs::path dir = temp_dir();
  { std::ofstream(dir / "blocker") << "x"; }
  uint16_t port = 0;
  HeadlessOptions o = on_free_port(port, {{}, {"XDG_DATA_HOME=" + (dir / "blocker").string()}});
  // Keeps the harness from setting its own folder, which would compete with the value passed in
  // the environment above.
  o.set_xdg_data_home = false;
  Headless app(o);
  EXPECT_EQ(app.wait_exit(), 101);
  EXPECT_NE(app.log().find("error while running Vantorix desktop application: cannot create " +
                           (dir / "blocker" / "app.vantorix.desktop").string() + ": Not a directory"),
            std::string::npos)
      << app.log();
  fs::remove_all(dir);
}

}  // namespace
