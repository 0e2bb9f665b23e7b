#pragma once
// Lines read from a pipe or a socket with a deadline, so that a test waiting
// for a program's output fails instead of hanging. Bytes after the last line
// feed are kept for the next call. The owner keeps the descriptor and passes
// it in (a closed socket's is -1, which is never readable).
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>

namespace vantorix_testing {

class LineReader {
 public:
  // True once the other end closed (or the descriptor failed).
  bool closed() const { return closed_; }

  // The next line without its line feed, or nothing when the deadline passed
  // or the other end closed.
  std::optional<std::string> read_line(int fd, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      const auto nl = pending_.find('\n');
      if (nl != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return line;
      }
      if (!read_more(fd, until, true)) return std::nullopt;
    }
  }

  // True when the other end closed within the deadline; what it sent in the
  // meantime is dropped.
  bool wait_closed(int fd, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!closed_)
      if (!read_more(fd, until, false)) return closed_;
    return true;
  }

 private:
  // One read once the descriptor is readable, kept or dropped; false when
  // the deadline passed or the other end closed.
  bool read_more(int fd, std::chrono::steady_clock::time_point until, bool keep) {
    for (;;) {
      if (closed_) return false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      char buf[65536];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        closed_ = true;
        return false;
      }
      if (keep) pending_.append(buf, static_cast<std::size_t>(n));
      return true;
    }
  }

  std::string pending_;
  bool closed_ = false;
};

}  // namespace vantorix_testing
