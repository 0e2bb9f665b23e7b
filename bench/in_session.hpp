#pragma once
// The desktop benchmarks run in a session of their own (a private X server
// and session bus, through the same runner as the GTK tests): a benchmark
// started outside one starts itself again inside one.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vantorix_bench {

// Starts this program again under `runner` with `marker` set, which tells the
// new run that it is in its session. Returns only if that start failed, after
// saying "<what> skipped: ..."; the caller then ends with success.
inline void restart_in_session(const char* runner, const char* marker, const char* what, int argc, char** argv) {
  setenv(marker, "1", 1);
  std::vector<char*> args{const_cast<char*>(runner)};
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  execv(args[0], args.data());
  std::printf("%s skipped: cannot start %s: %s\n", what, runner, std::strerror(errno));
}

}  // namespace vantorix_bench
