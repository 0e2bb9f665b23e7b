#pragma once
// An asynchronous mutex for coroutines on Boost.Asio.
//
// A task that waits for the lock suspends instead of blocking its worker
// thread: the holder of the Risk Guard may sit in an SQLite busy wait, and the
// other tasks on that thread must go on meanwhile. Waiters are served first
// come, first served; unlocking hands the lock straight to the oldest waiter
// and posts its resumption to that waiter's executor.
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>

namespace mt5_bridge_core {

namespace detail {
struct MutexWaiter;
}

class AsyncMutex {
 public:
  class [[nodiscard]] Guard {
   public:
    Guard() = default;
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        unlock();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    ~Guard() { unlock(); }
    bool owns_lock() const { return m_ != nullptr; }
    // Releases early; the guard then owns nothing.
    void unlock() {
      if (m_) std::exchange(m_, nullptr)->unlock();
    }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    AsyncMutex* m_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;
  ~AsyncMutex() = default;

  // Suspends until the lock is ours. A cancelled wait throws
  // boost::system::system_error (operation_aborted) and leaves the queue.
  boost::asio::awaitable<Guard> lock();
  std::optional<Guard> try_lock();

  // For tests and diagnostics.
  bool is_locked() const;
  std::size_t waiter_count() const;

 private:
  friend struct detail::MutexWaiter;
  void unlock();

  mutable std::mutex mu_;
  bool locked_ = false;
  detail::MutexWaiter* head_ = nullptr;  // oldest waiter
  detail::MutexWaiter* tail_ = nullptr;
  std::size_t waiters_ = 0;
};

// A value that is only reached through an AsyncMutex.
template <class T>
class AsyncLocked {
 public:
  class [[nodiscard]] Ref {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }
    T& get() const { return *value_; }
    void unlock() { guard_.unlock(); }

   private:
    friend class AsyncLocked;
    Ref(AsyncMutex::Guard g, T* v) : guard_(std::move(g)), value_(v) {}
    AsyncMutex::Guard guard_;
    T* value_;
  };

  template <class... Args>
  explicit AsyncLocked(Args&&... args) : value_(std::forward<Args>(args)...) {}

  boost::asio::awaitable<Ref> lock() {
    auto g = co_await mutex_.lock();
    co_return Ref(std::move(g), &value_);
  }
  std::optional<Ref> try_lock() {
    auto g = mutex_.try_lock();
    if (!g) return std::nullopt;
    return Ref(std::move(*g), &value_);
  }
  AsyncMutex& mutex() { return mutex_; }

 private:
  AsyncMutex mutex_;
  T value_;
};

}  // namespace mt5_bridge_core
