#pragma once
// Signal dispositions every program of ours sets before anything else. Kept
// to this header so that programs which do not link the core library (the
// Expert Advisor simulator) share it too.
#include <signal.h>

namespace mt5_bridge_core {

// A write past the file-size limit (ulimit -f) then fails with EFBIG, as on
// a full disk, and the code that wrote handles it (its temporary file
// removed, the store's error reported) instead of SIGXFSZ ending the whole
// process, the Risk Guard with it. Called first in every main().
inline void ignore_file_size_signal() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace mt5_bridge_core
