#pragma once
// A broadcast channel with a fixed number of slots.
//
// Every receiver gets every value published after it subscribed, in order.
// Publishing never waits: when a receiver falls more than `capacity` values
// behind, the oldest values are overwritten, and that receiver's next receive
// reports how many it missed and then goes on with the oldest value still
// held. Once every sender is gone, a receiver drains what is left and then
// learns that the channel is closed. A value published while nobody listens
// is dropped.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "mt5_bridge_core/base/detail/parking.hpp"

namespace mt5_bridge_core {

enum class RecvStatus { Value, Lagged, Closed, Empty };

template <class T>
struct BroadcastRecv {
  RecvStatus status = RecvStatus::Empty;
  std::optional<T> value;  // status Value
  uint64_t missed = 0;     // status Lagged

  bool has_value() const { return status == RecvStatus::Value; }
};

template <class T>
class Broadcast {
  struct Waiter;
  struct State {
    explicit State(std::size_t cap) : slots(cap) {}
    std::mutex mu;
    std::vector<std::shared_ptr<const T>> slots;  // value of seq s at s % capacity
    uint64_t tail = 0;                            // seq of the next value
    std::size_t senders = 0;
    std::size_t receivers = 0;
    std::vector<Waiter*> waiting;
  };
  struct Waiter {
    Waiter(State& s, const boost::asio::any_io_executor& ex) : state(s), parking(ex) {}
    ~Waiter() {
      std::lock_guard lk(state.mu);
      std::erase(state.waiting, this);
    }
    State& state;
    detail::Parking parking;
  };

 public:
  class Receiver;

  class Sender {
   public:
    Sender(const Sender& o) : s_(o.s_) { add(); }
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender o) noexcept {
      std::swap(s_, o.s_);
      return *this;
    }
    ~Sender() { release(); }

    // Hands the value to every current receiver; never waits. Returns the
    // number of receivers it reached (0: dropped).
    std::size_t publish(T value) const {
      auto v = std::make_shared<const T>(std::move(value));
      std::lock_guard lk(s_->mu);
      if (s_->receivers == 0) return 0;
      s_->slots[s_->tail % s_->slots.size()] = std::move(v);
      ++s_->tail;
      for (Waiter* w : s_->waiting) w->parking.wake();
      s_->waiting.clear();
      return s_->receivers;
    }
    Receiver subscribe() const { return Receiver(s_); }
    std::size_t receiver_count() const {
      std::lock_guard lk(s_->mu);
      return s_->receivers;
    }

   private:
    friend class Broadcast;
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) { add(); }
    void add() {
      std::lock_guard lk(s_->mu);
      ++s_->senders;
    }
    void release() {
      if (!s_) return;
      std::lock_guard lk(s_->mu);
      if (--s_->senders == 0) {
        for (Waiter* w : s_->waiting) w->parking.wake();
        s_->waiting.clear();
      }
    }
    std::shared_ptr<State> s_;
  };

  class Receiver {
   public:
    Receiver(Receiver&& o) noexcept : s_(std::move(o.s_)), next_(o.next_) {}
    Receiver& operator=(Receiver&& o) noexcept {
      if (this != &o) {
        drop();
        s_ = std::move(o.s_);
        next_ = o.next_;
      }
      return *this;
    }
    Receiver(const Receiver&) = delete;
    ~Receiver() { drop(); }

    // Never Empty. One receive at a time per receiver.
    boost::asio::awaitable<BroadcastRecv<T>> recv() {
      for (;;) {
        auto r = try_recv();
        if (r.status != RecvStatus::Empty) co_return r;
        Waiter w(*s_, co_await boost::asio::this_coro::executor);
        co_await w.parking.park(s_->mu, [&] {
          if (s_->tail != next_ || s_->senders == 0) return false;
          s_->waiting.push_back(&w);
          return true;
        });
        bool cancelled;
        {
          std::lock_guard lk(s_->mu);
          cancelled = std::find(s_->waiting.begin(), s_->waiting.end(), &w) != s_->waiting.end();
        }
        if (cancelled) throw boost::system::system_error(boost::asio::error::operation_aborted);
      }
    }

    BroadcastRecv<T> try_recv() {
      std::shared_ptr<const T> v;
      {
        std::lock_guard lk(s_->mu);
        const uint64_t cap = s_->slots.size();
        if (s_->tail > cap && next_ < s_->tail - cap) {
          BroadcastRecv<T> r;
          r.status = RecvStatus::Lagged;
          r.missed = s_->tail - cap - next_;
          next_ = s_->tail - cap;
          return r;
        }
        if (next_ == s_->tail) {
          BroadcastRecv<T> r;
          r.status = s_->senders == 0 ? RecvStatus::Closed : RecvStatus::Empty;
          return r;
        }
        v = s_->slots[next_ % cap];
        ++next_;
      }
      BroadcastRecv<T> r;
      r.status = RecvStatus::Value;
      r.value.emplace(*v);  // the copy happens outside the lock
      return r;
    }

   private:
    friend class Sender;
    friend class Broadcast;
    explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {
      std::lock_guard lk(s_->mu);
      ++s_->receivers;
      next_ = s_->tail;
    }
    void drop() {
      auto s = std::move(s_);
      if (!s) return;
      std::lock_guard lk(s->mu);
      --s->receivers;
    }
    std::shared_ptr<State> s_;
    uint64_t next_ = 0;
  };

  // The receiver made with the channel; drop it to lose values published
  // while nobody else listens.
  static std::pair<Sender, Receiver> channel(std::size_t capacity) {
    assert(capacity > 0);
    auto s = std::make_shared<State>(capacity);
    Sender tx(s);
    Receiver rx(s);
    return {std::move(tx), std::move(rx)};
  }
};

}  // namespace mt5_bridge_core
