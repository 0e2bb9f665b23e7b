#include "mt5_bridge_core/base/line_writer.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "mt5_bridge_core/base/log.hpp"

namespace mt5_bridge_core {

namespace {

constexpr std::string_view kTarget = LineWriter::kLogTarget;

// False when the output failed (its reader is gone, the disk is full).
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {  // an output shared with someone who made it non-blocking
        pollfd p{fd, POLLOUT, 0};
        (void)::poll(&p, 1, -1);
        continue;
      }
      log::error(kTarget, "cannot write standard output: {}", std::strerror(errno));
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

LineWriter::LineWriter(int fd, std::size_t max_queued_bytes)
    : fd_(fd), max_queued_bytes_(max_queued_bytes), thread_([this] { run(); }) {}

LineWriter::~LineWriter() { finish(); }

void LineWriter::line(std::string_view text) {
  std::string l;
  l.reserve(text.size() + 1);
  l.append(text);
  l.push_back('\n');
  {
    std::lock_guard lk(mu_);
    if (finishing_) return;
    if (queued_bytes_ + l.size() > max_queued_bytes_) {
      ++dropped_;
    } else {
      queued_bytes_ += l.size();
      queue_.push_back(std::move(l));
    }
  }
  cv_.notify_one();
}

void LineWriter::finish() {
  {
    std::lock_guard lk(mu_);
    finishing_ = true;
  }
  cv_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void LineWriter::run() {
  bool failed = false;
  std::unique_lock lk(mu_);
  for (;;) {
    cv_.wait(lk, [&] { return !queue_.empty() || dropped_ != 0 || finishing_; });
    std::deque<std::string> batch;
    batch.swap(queue_);
    const uint64_t dropped = std::exchange(dropped_, 0);
    if (batch.empty() && dropped == 0) return;  // finishing, and all is written
    lk.unlock();
    // One write for the whole batch; the queue still counts these bytes
    // until they are out, so the bound covers what waits here too.
    std::size_t bytes = 0;
    for (const auto& l : batch) bytes += l.size();
    std::string joined;
    joined.reserve(bytes);
    for (const auto& l : batch) joined += l;
    if (!failed) {
      failed = !write_all(fd_, joined);
      if (!failed && dropped != 0)
        log::warn(kTarget, "standard output fell behind: {} lines were dropped", dropped);
    }
    lk.lock();
    queued_bytes_ -= bytes;
  }
}

}  // namespace mt5_bridge_core
