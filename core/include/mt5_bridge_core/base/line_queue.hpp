#pragma once
// An unbounded first-in-first-out queue of outgoing lines with one sending
// and one receiving end.
//
// Senders never wait, however slowly the other side reads. Each end can tell
// when the other is gone: sending fails once the receiving end is closed or
// destroyed (its writer has ended), and receiving reports the end once the
// sending end is destroyed and the queue is drained.
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace mt5_bridge_core {

namespace detail {
struct LineQueueState;
}

class LineSender {
 public:
  LineSender(LineSender&&) noexcept = default;
  LineSender& operator=(LineSender&& o) noexcept;
  LineSender(const LineSender&) = delete;
  ~LineSender();

  // Appends one complete line; false (and the line is dropped) when the
  // receiving end is gone.
  bool send(std::string line) const;
  bool receiver_gone() const;

 private:
  friend std::pair<LineSender, class LineReceiver> make_line_queue();
  explicit LineSender(std::shared_ptr<detail::LineQueueState> s) : s_(std::move(s)) {}
  void release();
  std::shared_ptr<detail::LineQueueState> s_;
};

class LineReceiver {
 public:
  LineReceiver(LineReceiver&&) noexcept = default;
  LineReceiver& operator=(LineReceiver&& o) noexcept;
  LineReceiver(const LineReceiver&) = delete;
  ~LineReceiver();

  // The next line, waiting while the queue is empty; nothing once the sending
  // end is gone and every queued line was taken, or after close(). A
  // cancelled wait throws boost::system::system_error (operation_aborted).
  boost::asio::awaitable<std::optional<std::string>> recv();
  std::optional<std::string> try_recv();
  // Gives up the receiving end: queued lines are discarded, later sends fail,
  // and a waiting recv() returns nothing. Safe from any thread.
  void close();
  std::size_t queued() const;

 private:
  friend std::pair<LineSender, LineReceiver> make_line_queue();
  explicit LineReceiver(std::shared_ptr<detail::LineQueueState> s) : s_(std::move(s)) {}
  std::shared_ptr<detail::LineQueueState> s_;
};

std::pair<LineSender, LineReceiver> make_line_queue();

}  // namespace mt5_bridge_core
