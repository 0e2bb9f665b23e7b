#pragma once
// A place for a coroutine to wait until another thread wakes it.
//
// The wait is an ordinary timer wait that never expires, so it sits in the
// execution context's own queue: it is destroyed with the context at shutdown
// (no frame leaks behind a stored handler), a cancellation slot aborts it like
// any other I/O, and a wake posts the resumption to the waiter's executor
// rather than running the waiter inside the waker.
//
// The owner of a Parking (mutex, channel) guards it with its own std::mutex:
// park() arms the wait under that lock, and wake() is called under it, so the
// timer object is never touched by two threads at once.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <mutex>

namespace mt5_bridge_core::detail {

namespace asio = boost::asio;

class Parking {
 public:
  explicit Parking(const asio::any_io_executor& ex)
      : timer_(ex, asio::steady_timer::time_point::max()) {}
  Parking(const Parking&) = delete;
  Parking& operator=(const Parking&) = delete;

  // Runs `arm` under `mu`; when it returns true the coroutine waits until
  // wake() or a cancellation. Returns whether it was woken (false: cancelled
  // or never parked). Read woken() under the owner's lock for the final word.
  template <class Arm>
  asio::awaitable<void> park(std::mutex& mu, Arm arm) {
    auto token = asio::as_tuple(asio::use_awaitable);
    co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(
        [this, &mu, &arm](auto handler) {
          std::unique_lock lk(mu);
          if (!arm()) {
            lk.unlock();
            // Complete through the executor all the same: initiations must not
            // call their handler inline.
            timer_.expires_at(asio::steady_timer::time_point::min());
            timer_.async_wait(std::move(handler));
            return;
          }
          timer_.async_wait(std::move(handler));
        },
        token);
  }

  // Under the owner's lock.
  void wake() {
    woken_ = true;
    timer_.cancel();
  }
  bool woken() const { return woken_; }

 private:
  asio::steady_timer timer_;
  bool woken_ = false;
};

}  // namespace mt5_bridge_core::detail
