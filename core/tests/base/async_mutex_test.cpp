/*
 * Drives AsyncMutex and AsyncLocked through coroutines, mostly on a single-threaded io_context
 * that the tests step by hand. Those tests take the lock with try_lock first, so that each spawned
 * coroutine has to queue, and poll() then runs it up to that wait. Releasing the held guard starts
 * the hand-over, and run() or the destruction of the context decides whether the waiter gets to
 * use the lock. One test uses a thread pool instead, to look for real overlap.
 */
#include "mt5_bridge_core/base/async_mutex.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
#include <future>
#include <vector>

namespace asio = boost::asio;
using mt5_bridge_core::AsyncLocked;
using mt5_bridge_core::AsyncMutex;

namespace {

// The guard lives until the coroutine ends, so finishing releases the lock and lets the next
// waiter in. Mutex and vector are taken by reference and must outlive the suspended coroutine.
asio::awaitable<void> lock_and_record(AsyncMutex& m, std::vector<int>& order, int id) {
  auto g = co_await m.lock();
  order.push_back(id);
}

TEST(AsyncMutex, WaitersGetTheLockInArrivalOrder) {
  asio::io_context io;
  AsyncMutex m;
  auto held = m.try_lock();
  ASSERT_TRUE(held);
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) {
    asio::co_spawn(io, lock_and_record(m, order, i), asio::detached);
    io.poll();  // each one queues before the next arrives
  }
  EXPECT_EQ(m.waiter_count(), 5u);
  EXPECT_TRUE(order.empty());
  // One release is enough for all five: each coroutine drops its guard as it finishes, which hands
  // the lock to the next.
  held->unlock();
  io.run();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(m.is_locked());
}

TEST(AsyncMutex, UnlockPostsTheWaiterInsteadOfRunningItInline) {
  asio::io_context io;
  AsyncMutex m;
  auto held = m.try_lock();
  std::vector<int> order;
  asio::co_spawn(io, lock_and_record(m, order, 7), asio::detached);
  io.poll();
  held->unlock();
  // The lock already belongs to the waiter, which has not run yet.
  EXPECT_TRUE(m.is_locked());
  EXPECT_TRUE(order.empty());
  EXPECT_FALSE(m.try_lock());
  io.run();
  EXPECT_EQ(order, (std::vector<int>{7}));
}

TEST(AsyncMutex, ExcludesAcrossWorkerThreads) {
  asio::thread_pool pool(4);
  AsyncLocked<long> counter(0);
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  constexpr int kTasks = 2000;
  std::promise<void> done;
  std::atomic<int> finished{0};
  for (int i = 0; i < kTasks; ++i) {
    asio::co_spawn(
        pool,
        [&]() -> asio::awaitable<void> {
          auto ref = co_await counter.lock();
          // fetch_add returns the count before the increment, so anything but 0 means another task
          // is inside the locked section.
          if (inside.fetch_add(1) != 0) overlap = true;
          long v = *ref;
          // The suspension splits the read from the write. Without exclusion two tasks could both
          // read 41 and both store 42, and the total would fall short of kTasks.
          co_await asio::post(asio::use_awaitable);  // suspend while holding it
          *ref = v + 1;
          inside.fetch_sub(1);
        },
        [&](std::exception_ptr) {
          // Only the completion that brings the count to 2000 sets the promise, which may be set
          // just once.
          if (finished.fetch_add(1) + 1 == kTasks) done.set_value();
        });
  }
  done.get_future().wait();
  pool.join();
  EXPECT_FALSE(overlap);
  EXPECT_EQ(*counter.try_lock()->operator->(), kTasks);
}

TEST(AsyncMutex, CancelledWaiterLeavesTheQueue) {
  asio::io_context io;
  AsyncMutex m;
  auto held = m.try_lock();
  asio::cancellation_signal cancel;
  bool aborted = false;
  std::vector<int> order;
  asio::co_spawn(io,
                 [&]() -> asio::awaitable<void> {
                   try {
                     auto g = co_await m.lock();
                     order.push_back(1);
                   } catch (const boost::system::system_error&) {
                     aborted = true;
                   }
                 },
                 asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  asio::co_spawn(io, lock_and_record(m, order, 2), asio::detached);
  io.poll();
  ASSERT_EQ(m.waiter_count(), 2u);
  // Coroutines started by co_spawn react to terminal cancellation by default; the waiting lock()
  // then throws and the catch block records it.
  cancel.emit(asio::cancellation_type::terminal);
  io.poll();
  EXPECT_TRUE(aborted);
  EXPECT_EQ(m.waiter_count(), 1u);
  held->unlock();
  io.run();
  EXPECT_EQ(order, (std::vector<int>{2}));
  EXPECT_FALSE(m.is_locked());
}

TEST(AsyncMutex, ContextDestroyedWhileWaitingLeavesTheMutexConsistent) {
  AsyncMutex m;
  auto held = m.try_lock();
  {
    asio::io_context io;
    std::vector<int> order;
    asio::co_spawn(io, lock_and_record(m, order, 1), asio::detached);
    io.poll();
    EXPECT_EQ(m.waiter_count(), 1u);
  }
  EXPECT_EQ(m.waiter_count(), 0u);
  held->unlock();
  EXPECT_FALSE(m.is_locked());
}

TEST(AsyncMutex, WaiterDestroyedAfterTheHandOverPassesTheLockOn) {
  AsyncMutex m;
  auto held = m.try_lock();
  {
    asio::io_context io;
    std::vector<int> order;
    asio::co_spawn(io, lock_and_record(m, order, 1), asio::detached);
    io.poll();
    // If the destroyed waiter kept what it was handed, the mutex would stay locked with no owner
    // left to release it.
    held->unlock();  // handed over; the resumption is queued but never runs
  }
  EXPECT_FALSE(m.is_locked());
}

}  // namespace
