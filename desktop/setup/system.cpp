#include "setup/system.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <limits>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "setup/install.hpp"
#include "setup/text.hpp"
#include "setup/wine.hpp"

namespace vantorix_desktop {

namespace fs = std::filesystem;
using mt5_bridge_core::Status;

namespace {

constexpr std::string_view kProgramName = "terminal64.exe";

std::optional<uint32_t> parse_pid(const std::string& name) {
  uint32_t pid = 0;
  const auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || ptr != name.data() + name.size() || name.empty()) return std::nullopt;
  return pid;
}

std::vector<std::string_view> split_nul(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find('\0', start);
    if (end == std::string_view::npos) end = s.size();
    out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The file name of a Windows or Unix path.
std::string_view program_name(std::string_view p) {
  const size_t sep = p.find_last_of("\\/");
  return sep == std::string_view::npos ? p : p.substr(sep + 1);
}

std::optional<std::string> env_value(std::string_view environ_block, std::string_view name) {
  for (std::string_view kv : split_nul(environ_block))
    if (kv.size() > name.size() && kv.substr(0, name.size()) == name && kv[name.size()] == '=')
      return std::string(kv.substr(name.size() + 1));
  return std::nullopt;
}

// The Windows path of a Wine process's program mapped through the prefix
// its environment names (else the default one of its HOME, else ours).
std::optional<fs::path> mapped_through_prefix(const fs::path& proc_dir, const fs::path& home,
                                              std::string_view program) {
  const auto environ_block = text::read_file_bytes(proc_dir / "environ");
  if (!environ_block) return std::nullopt;
  fs::path prefix;
  if (auto wp = env_value(*environ_block, "WINEPREFIX"); wp && !wp->empty()) {
    prefix = *wp;
  } else if (auto h = env_value(*environ_block, "HOME"); h && !h->empty()) {
    prefix = fs::path(*h) / ".wine";
  } else if (!home.empty()) {
    prefix = home / ".wine";
  } else {
    return std::nullopt;
  }
  std::error_code ec;
  fs::path canon = fs::canonical(prefix, ec);
  if (ec) return std::nullopt;
  return map_windows_path(canon, program);
}

// The file terminal64.exe that the process has mapped (Wine maps the
// program's image from its Unix path), from /proc/PID/maps.
std::optional<fs::path> mapped_image(const fs::path& proc_dir) {
  const auto maps = text::read_file_bytes(proc_dir / "maps");
  if (!maps) return std::nullopt;
  for (std::string_view line : text::split_lines(*maps)) {
    // address perms offset device inode, then the path after spaces
    size_t pos = 0;
    for (int field = 0; field < 5 && pos != std::string_view::npos; ++field) {
      pos = line.find_first_not_of(' ', pos);
      if (pos != std::string_view::npos) pos = line.find(' ', pos);
    }
    if (pos == std::string_view::npos) continue;
    pos = line.find_first_not_of(' ', pos);
    if (pos == std::string_view::npos || line[pos] != '/') continue;
    std::string_view path = line.substr(pos);
    if (text::iequals_ascii(program_name(path), kProgramName)) return fs::path(std::string(path));
  }
  return std::nullopt;
}

// A Wine process shows the Windows path of its program as its first argument
// (or, while the loader starts, after "wine"/"wine64").
std::optional<fs::path> wine_program(const fs::path& proc_dir, const fs::path& home) {
  const auto cmdline = text::read_file_bytes(proc_dir / "cmdline");
  if (!cmdline) return std::nullopt;
  const auto args = split_nul(*cmdline);
  std::optional<std::string_view> program;
  for (size_t k = 0; k < args.size() && k < 2; ++k) {
    if (text::iequals_ascii(program_name(args[k]), kProgramName)) {
      program = args[k];
      break;
    }
    if (!text::starts_with(text::to_lower_ascii(program_name(args[k])), "wine")) break;
  }
  if (!program) return std::nullopt;
  if (!program->empty() && program->front() == '/') return fs::path(std::string(*program));
  if (auto mapped = mapped_through_prefix(proc_dir, home, *program)) return mapped;
  // Started by a name without a drive ("wine terminal64.exe" from its
  // folder): the program's image that Wine mapped, else the working folder.
  if (auto image = mapped_image(proc_dir)) return image;
  std::error_code ec;
  const fs::path cwd = fs::read_symlink(proc_dir / "cwd", ec);
  if (ec || !cwd.is_absolute()) return std::nullopt;
  std::vector<std::string_view> parts;
  std::string_view rest = *program;
  while (!rest.empty()) {
    const size_t sep = rest.find_first_of("\\/");
    parts.push_back(rest.substr(0, sep));
    rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 1);
  }
  return join_path(cwd, parts, true);
}

// Only processes of our own user count: another user's terminal is not ours
// to close, nor may we signal it.
bool owned_by_us(const fs::path& proc_dir) {
  struct stat st {};
  return ::stat(proc_dir.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

// Compared by canonical path where it resolves: a process reached through a
// symbolic link (a linked prefix) is the same program.
fs::path canonical_or_same(fs::path p) {
  std::error_code ec;
  fs::path canon = fs::canonical(p, ec);
  return ec ? p : canon;
}

}  // namespace

std::vector<TerminalProcess> list_terminal_processes_in(const fs::path& proc_root, const fs::path& home) {
  std::vector<std::pair<uint32_t, fs::path>> dirs;
  std::error_code ec;
  fs::directory_iterator it(proc_root, ec);
  if (ec) return {};
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (auto pid = parse_pid(it->path().filename().native())) dirs.emplace_back(*pid, it->path());
  }
  std::sort(dirs.begin(), dirs.end());
  std::vector<TerminalProcess> out;
  for (const auto& [pid, dir] : dirs) {
    if (!owned_by_us(dir)) continue;
    std::error_code lec;
    const fs::path exe = fs::read_symlink(dir / "exe", lec);
    if (!lec && text::iequals_ascii(exe.filename().native(), kProgramName)) {
      out.push_back({pid, canonical_or_same(exe)});
      continue;
    }
    if (auto program = wine_program(dir, home)) out.push_back({pid, canonical_or_same(std::move(*program))});
  }
  return out;
}

std::vector<TerminalProcess> list_terminal_processes() {
  const char* home = std::getenv("HOME");
  return list_terminal_processes_in("/proc", home ? fs::path(home) : fs::path());
}

void request_process_close(uint32_t pid) {
  if (pid == 0 || pid > static_cast<uint32_t>(std::numeric_limits<pid_t>::max())) return;
  ::kill(static_cast<pid_t>(pid), SIGTERM);
}

Status spawn_detached(const fs::path& program, const std::vector<std::string>& args) {
  // Everything the children touch is prepared here: after fork only
  // async-signal-safe calls are allowed (other threads may hold locks).
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const char* path = program.c_str();

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return mt5_bridge_core::err(text::os_error_text(errno));

  const pid_t middle = ::fork();
  if (middle < 0) {
    const int e = errno;
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return mt5_bridge_core::err(text::os_error_text(e));
  }
  if (middle == 0) {
    // The middle child starts a new session and hands the program to init by
    // exiting, so we neither wait for it nor leave it a zombie of ours.
    ::close(pipe_fds[0]);
    ::setsid();
    const pid_t child = ::fork();
    if (child < 0) {
      int e = errno;
      (void)!::write(pipe_fds[1], &e, sizeof e);
      ::_exit(1);
    }
    if (child == 0) {
      // The terminal has no business with our standard streams: its output
      // would land in ours, and a write to a reader that went away would end
      // it.
      const int null_fd = ::open("/dev/null", O_RDWR);
      if (null_fd < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(null_fd, 1) < 0 || ::dup2(null_fd, 2) < 0) {
        int e = errno;
        (void)!::write(pipe_fds[1], &e, sizeof e);
        ::_exit(127);
      }
      if (null_fd > 2) ::close(null_fd);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      ::sigaction(SIGPIPE, &dfl, nullptr);
      // We ignore the file-size signal; the terminal starts with the default.
      ::sigaction(SIGXFSZ, &dfl, nullptr);
      ::sigaction(SIGTERM, &dfl, nullptr);
      ::sigaction(SIGINT, &dfl, nullptr);
      ::sigaction(SIGHUP, &dfl, nullptr);
      // Our sockets and files must not live on in the terminal.
      if (::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) != 0) {
        const long max_fd = ::sysconf(_SC_OPEN_MAX);
        for (long fd = 3; fd < (max_fd > 0 ? max_fd : 1024); ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
      }
      ::execv(path, argv.data());
      int e = errno;
      (void)!::write(pipe_fds[1], &e, sizeof e);
      ::_exit(127);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(pipe_fds[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  ::close(pipe_fds[0]);
  if (n == static_cast<ssize_t>(sizeof child_errno)) return mt5_bridge_core::err(text::os_error_text(child_errno));
  return {};
}

SetupDeps::SetupDeps()
    : sleep([](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }),
      launch([](const fs::path& program, const fs::path& config) { return launch_terminal(program, config); }) {}

}  // namespace vantorix_desktop
