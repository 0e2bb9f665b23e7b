#pragma once
// A program run as a child for a test: its standard input and output are
// pipes to the test, its output read line by line with deadlines, and it is
// killed when the test lets go of it without having seen it end.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "line_reader.hpp"

extern char** environ;

namespace vantorix_testing {

// Resource limits for a child, set as both its soft and hard limit.
struct ChildLimits {
  // Open files (`ulimit -n`).
  std::optional<rlim_t> open_files = std::nullopt;
  // Bytes any one file may grow to (`ulimit -f`). SIGXFSZ then has its
  // default action in the child: the program must set its own, the test's
  // disposition is not handed on.
  std::optional<rlim_t> file_size = std::nullopt;
};

class PipedProcess {
 public:
  // `argv` starts with the program's path. `env` changes the test's own
  // environment in order: "NAME=value" sets, "NAME" alone unsets. Standard
  // error goes to `stderr_path` (created afresh) when one is given. The
  // child runs under `limits`.
  PipedProcess(std::vector<std::string> argv, const std::vector<std::string>& env,
               const std::filesystem::path& stderr_path = {}, ChildLimits limits = {}) {
    // Everything the child needs is made before the fork: between fork and
    // exec only async-signal-safe calls are sound in a threaded test.
    std::vector<std::string> environment = with_changes(env);
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    int err_fd = -1;
    if (!stderr_path.empty()) {
      err_fd = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (err_fd < 0) throw std::runtime_error("log file");
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      if (err_fd >= 0) dup2(err_fd, 2);
      if (limits.open_files) {
        const rlimit lim{*limits.open_files, *limits.open_files};
        if (setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(126);
      }
      if (limits.file_size) {
        signal(SIGXFSZ, SIG_DFL);
        const rlimit lim{*limits.file_size, *limits.file_size};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(126);
      }
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (err_fd >= 0) close(err_fd);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  PipedProcess(const PipedProcess&) = delete;
  PipedProcess& operator=(const PipedProcess&) = delete;
  ~PipedProcess() {
    close_stdin();
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(stdout_);
  }

  int stdin_fd() const { return stdin_; }
  void close_stdin() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
  }

  // The next output line, or nothing when the deadline passed or the
  // program closed its output.
  std::optional<std::string> read_line(std::chrono::milliseconds deadline) {
    return output_.read_line(stdout_, deadline);
  }

  // Exit status (128 + the signal when a signal ended it) once the program
  // ended, or -1 after the deadline.
  int wait_exit(std::chrono::milliseconds deadline) {
    using namespace std::chrono_literals;
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!status_) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > until) return -1;
      std::this_thread::sleep_for(5ms);
    }
    return *status_;
  }
  // SIGTERM, then the exit status as wait_exit gives it.
  int terminate(std::chrono::milliseconds deadline) {
    if (!status_) kill(pid_, SIGTERM);
    return wait_exit(deadline);
  }

 private:
  static std::vector<std::string> with_changes(const std::vector<std::string>& changes) {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    for (const auto& change : changes) {
      const std::string_view name = std::string_view(change).substr(0, change.find('='));
      std::erase_if(environment, [&](const std::string& e) {
        return e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=';
      });
      if (change.size() > name.size()) environment.push_back(change);
    }
    return environment;
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::optional<int> status_;
  LineReader output_;
};

}  // namespace vantorix_testing
