// The smoke tests' main.
#include <gtk/gtk.h>

#include <cstdio>

#include <gtest/gtest.h>

// GTK needs a display before any test runs; without one the run is a skip
// (exit 77, reason printed), never a silent pass.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::printf("SKIPPED: cannot open a display (DISPLAY=%s); run these tests through with-desktop-session\n",
                g_getenv("DISPLAY") ? g_getenv("DISPLAY") : "");
    return 77;
  }
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::printf("SKIPPED: no session bus; run these tests through with-desktop-session\n");
    return 77;
  }
  return RUN_ALL_TESTS();
}
