/*
 * Passes text lines from a sender to a coroutine that awaits them, through an unbounded queue
 * guarded by one mutex. Both handles share a LineQueueState, and each marks its own side as gone
 * when it is destroyed or reassigned. Sending, or either side ending, wakes the waiting receiver,
 * which then looks at the state again.
 */
#include "mt5_bridge_core/base/line_queue.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "mt5_bridge_core/base/detail/parking.hpp"

namespace mt5_bridge_core {

namespace asio = boost::asio;

namespace detail {

struct LineQueueState {
  std::mutex mu;
  std::deque<std::string> lines;
  bool sender_alive = true;
  bool receiver_alive = true;
  Parking* waiting = nullptr;  // the receiver, while it waits

  // Call with mu held. Clearing the pointer also tells recv that it was woken rather than
  // cancelled.
  void wake_locked() {
    if (waiting) {
      waiting->wake();
      waiting = nullptr;
    }
  }
};

}  // namespace detail

std::pair<LineSender, LineReceiver> make_line_queue() {
  auto s = std::make_shared<detail::LineQueueState>();
  return {LineSender(s), LineReceiver(s)};
}

LineSender& LineSender::operator=(LineSender&& o) noexcept {
  if (this != &o) {
    release();
    s_ = std::move(o.s_);
  }
  return *this;
}

LineSender::~LineSender() { release(); }

void LineSender::release() {
  // The local pointer keeps the state, and with it the mutex, alive until the lock guard has
  // unlocked.
  auto s = std::move(s_);
  if (!s) return;
  std::lock_guard lk(s->mu);
  s->sender_alive = false;
  s->wake_locked();
}

bool LineSender::send(std::string line) const {
  std::lock_guard lk(s_->mu);
  if (!s_->receiver_alive) return false;
  s_->lines.push_back(std::move(line));
  s_->wake_locked();
  return true;
}

bool LineSender::receiver_gone() const {
  std::lock_guard lk(s_->mu);
  return !s_->receiver_alive;
}

LineReceiver& LineReceiver::operator=(LineReceiver&& o) noexcept {
  if (this != &o) {
    close();
    s_ = std::move(o.s_);
  }
  return *this;
}

LineReceiver::~LineReceiver() { close(); }

void LineReceiver::close() {
  if (!s_) return;
  // Declared before the lock so that it is destroyed after unlocking; the dropped lines are freed
  // without holding up a sender.
  std::deque<std::string> discarded;
  std::lock_guard lk(s_->mu);
  s_->receiver_alive = false;
  discarded.swap(s_->lines);
  s_->wake_locked();
}

std::size_t LineReceiver::queued() const {
  std::lock_guard lk(s_->mu);
  return s_->lines.size();
}

std::optional<std::string> LineReceiver::try_recv() {
  std::lock_guard lk(s_->mu);
  if (!s_->receiver_alive || s_->lines.empty()) return std::nullopt;
  std::string line = std::move(s_->lines.front());
  s_->lines.pop_front();
  return line;
}

asio::awaitable<std::optional<std::string>> LineReceiver::recv() {
  for (;;) {
    {
      std::lock_guard lk(s_->mu);
      if (!s_->receiver_alive) co_return std::nullopt;
      // Checked before sender_alive, so lines queued before the sender went away are still
      // delivered.
      if (!s_->lines.empty()) {
        std::string line = std::move(s_->lines.front());
        s_->lines.pop_front();
        co_return line;
      }
      if (!s_->sender_alive) co_return std::nullopt;
    }
    detail::Parking parking(co_await asio::this_coro::executor);
    // Declared after parking and so destroyed first, which removes the shared pointer before
    // parking dies, on exceptions too.
    struct Unpark {
      detail::LineQueueState& s;
      detail::Parking& p;
      ~Unpark() {
        std::lock_guard lk(s.mu);
        if (s.waiting == &p) s.waiting = nullptr;
      }
    } unpark{*s_, parking};
    co_await parking.park(s_->mu, [&] {
      // Checked again because the lock was released since the first look; a line sent in between
      // found no waiter to wake.
      if (!s_->receiver_alive || !s_->lines.empty() || !s_->sender_alive) return false;
      s_->waiting = &parking;
      return true;
    });
    bool cancelled;
    {
      std::lock_guard lk(s_->mu);
      // Every wake clears waiting, so a pointer still set means the wait ended without one.
      cancelled = s_->waiting == &parking;
    }
    if (cancelled) throw boost::system::system_error(asio::error::operation_aborted);
  }
}

}  // namespace mt5_bridge_core
