#pragma once
// A loopback client run by another user: a child process that takes the
// unprivileged user "nobody", connects to a port, sends some bytes and then
// waits for the other side to close the connection. Only root can change
// its user, so tests skip when the child reports that it could not.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace vantorix_testing {

class OtherUserPeer {
 public:
  static constexpr uid_t kUser = 65534;  // "nobody"

  // How the child ended.
  enum class Outcome {
    Closed = 0,       // the other side closed the connection, having sent nothing
    GotData = 1,      // bytes came back: the connection was served
    TimedOut = 2,     // nothing happened for the child's whole wait
    CannotSwitch = 3, // the child could not take the other user (and connected as itself)
    NoConnect = 4,    // connecting failed
    Unknown = 5,
  };

  // Everything the child needs is made before the fork: between fork and
  // exit only async-signal-safe calls are sound in a threaded test.
  OtherUserPeer(uint16_t port, std::string bytes) : bytes_(std::move(bytes)) {
    pid_ = ::fork();
    if (pid_ == 0) ::_exit(static_cast<int>(run_child(port)));
  }
  OtherUserPeer(const OtherUserPeer&) = delete;
  OtherUserPeer& operator=(const OtherUserPeer&) = delete;
  ~OtherUserPeer() { (void)wait(); }

  // Waits for the child (which gives up on its own after its wait).
  Outcome wait() {
    if (pid_ <= 0) return Outcome::Unknown;
    int status = 0;
    const pid_t pid = pid_;
    pid_ = -1;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return outcome_ = Outcome::Unknown;
    const int code = WEXITSTATUS(status);
    return outcome_ = code <= 4 ? static_cast<Outcome>(code) : Outcome::Unknown;
  }
  Outcome outcome() const { return outcome_; }

 private:
  Outcome run_child(uint16_t port) {
    // Without the other user the child still connects, so that a test
    // waiting for it goes on, and then reports the failure.
    const bool switched = ::setgid(kUser) == 0 && ::setuid(kUser) == 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return Outcome::NoConnect;
    // Guards the test against a hang only; no outcome depends on it.
    timeval wait{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return Outcome::NoConnect;
    std::size_t sent = 0;
    while (sent < bytes_.size()) {
      const ssize_t n = ::send(fd, bytes_.data() + sent, bytes_.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;  // closed while sending: the read below tells
      sent += static_cast<std::size_t>(n);
    }
    char buf[256];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (!switched) return Outcome::CannotSwitch;
    if (n > 0) return Outcome::GotData;
    if (n == 0 || errno == ECONNRESET) return Outcome::Closed;
    return Outcome::TimedOut;
  }

  std::string bytes_;
  pid_t pid_ = -1;
  Outcome outcome_ = Outcome::Unknown;
};

}  // namespace vantorix_testing
