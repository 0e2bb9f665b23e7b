#pragma once
// Lines for an output the program does not control (its standard output),
// written by a thread of the writer's own. Whoever hands a line over only
// queues it: a reader that stops reading stalls that thread alone, never a
// worker of the runtime. Lines go out whole and in the order given.
//
// The queue holds at most `max_queued_bytes`; a line that would pass it is
// dropped and counted, and the count is logged once the output moves again,
// so a reader gone for good costs bounded memory.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace mt5_bridge_core {

class LineWriter {
 public:
  static constexpr std::size_t kDefaultMaxQueuedBytes = std::size_t{64} << 20;
  // Where a failed write and the count of dropped lines are logged.
  static constexpr std::string_view kLogTarget = "mt5_bridge_core::output";

  // Writes to `fd`, which stays open and owned by the caller.
  explicit LineWriter(int fd, std::size_t max_queued_bytes = kDefaultMaxQueuedBytes);
  // finish().
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Queues the text and a line feed; never waits on the output. Safe from
  // any thread. Ignored after finish().
  void line(std::string_view text);
  // Writes everything queued before it (waiting as long as the reader takes)
  // and ends the thread. After a failed write nothing more is written.
  void finish();

 private:
  void run();

  const int fd_;
  const std::size_t max_queued_bytes_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  std::size_t queued_bytes_ = 0;
  uint64_t dropped_ = 0;
  bool finishing_ = false;
  std::thread thread_;
};

}  // namespace mt5_bridge_core
