#include "mt5_bridge_core/base/async_mutex.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <cassert>

#include "mt5_bridge_core/base/detail/parking.hpp"

namespace mt5_bridge_core {

namespace asio = boost::asio;

namespace detail {

// Lives in the waiting coroutine's frame; linked into the mutex's queue while
// it waits. If the frame goes away (cancellation, shutdown) it unlinks itself,
// and passes the lock on when it had already been handed the lock.
struct MutexWaiter {
  MutexWaiter(AsyncMutex& m, const asio::any_io_executor& ex) : mutex(m), parking(ex) {}
  ~MutexWaiter() {
    std::unique_lock lk(mutex.mu_);
    if (linked) {
      unlink();
      return;
    }
    if (parking.woken() && !taken) {
      lk.unlock();
      mutex.unlock();
    }
  }
  void unlink() {
    if (prev) prev->next = next; else mutex.head_ = next;
    if (next) next->prev = prev; else mutex.tail_ = prev;
    prev = next = nullptr;
    linked = false;
    --mutex.waiters_;
  }

  AsyncMutex& mutex;
  Parking parking;
  MutexWaiter* prev = nullptr;
  MutexWaiter* next = nullptr;
  bool linked = false;
  bool taken = false;  // the coroutine has turned the hand-over into a Guard
};

}  // namespace detail

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lk(mu_);
  if (locked_) return std::nullopt;
  locked_ = true;
  return Guard(this);
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  if (auto g = try_lock()) co_return std::move(*g);
  detail::MutexWaiter w(*this, co_await asio::this_coro::executor);
  bool queued = false;
  co_await w.parking.park(mu_, [&] {
    if (!locked_) {
      locked_ = true;  // freed meanwhile: ours without waiting
      return false;
    }
    w.prev = tail_;
    if (tail_) tail_->next = &w; else head_ = &w;
    tail_ = &w;
    w.linked = true;
    ++waiters_;
    queued = true;
    return true;
  });
  bool granted;
  {
    std::lock_guard lk(mu_);
    granted = !queued || w.parking.woken();
    if (granted) w.taken = true;
  }
  // Cancelled while still queued: the waiter's destructor takes us out.
  if (!granted) throw boost::system::system_error(asio::error::operation_aborted);
  co_return Guard(this);
}

void AsyncMutex::unlock() {
  std::lock_guard lk(mu_);
  assert(locked_);
  if (head_ == nullptr) {
    locked_ = false;
    return;
  }
  detail::MutexWaiter* w = head_;
  w->unlink();
  w->parking.wake();  // the lock stays taken: it now belongs to w
}

bool AsyncMutex::is_locked() const {
  std::lock_guard lk(mu_);
  return locked_;
}

std::size_t AsyncMutex::waiter_count() const {
  std::lock_guard lk(mu_);
  return waiters_;
}

}  // namespace mt5_bridge_core
