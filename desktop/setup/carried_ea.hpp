#pragma once
// The Expert Advisor this build carries: its compiled block, installed into
// terminals and compared with what they hold, and the source text of its main
// file. Both are fixed at build time (VANTORIX_EA_EX5 names the compiled
// file); a build made without one carries no block and cannot install it.
#include <cstddef>
#include <span>
#include <string_view>

namespace vantorix_desktop {

struct CarriedEa {
  bool present = false;
  std::span<const unsigned char> bytes;
};

// The block of this build.
CarriedEa carried_ea();
// The main source file of this build's Expert Advisor (empty when none).
std::string_view carried_ea_source();

inline constexpr std::string_view kNoCarriedEaMessage =
    "This build of Vantorix carries no compiled ZeziziVE. Compile ZeziziVE.mq5 into ZeziziVE.ex5, "
    "then rebuild Vantorix with -DVANTORIX_EA_EX5=<path to ZeziziVE.ex5>.";

}  // namespace vantorix_desktop
