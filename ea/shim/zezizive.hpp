#pragma once
// ZeziziVE's unchanged source as a C++ class: each object is one Expert
// Advisor attached to a chart of the current simulated terminal, with its own
// globals, so a test can stop one and start a fresh one on the same terminal
// (whose global variables outlive it, as the terminal's do).
//
// The source's globals become members and its functions member functions,
// so the one thing the terminal does that this cannot is share a function's
// static locals between two objects; the source keeps none.
#include "mql5.hpp"

namespace mql {

#pragma GCC diagnostic push
// The event handlers' signatures are the terminal's; not every one uses its
// parameters.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define input
struct ZeziziVE {
#include "../ZeziziVE.mq5"
};
#undef input
#pragma GCC diagnostic pop

}  // namespace mql
