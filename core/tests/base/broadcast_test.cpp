/*
 * Checks a broadcast channel whose receivers each read at their own pace from a bounded backlog.
 * Most tests publish and then poll with try_recv on one thread, so the expected status and values
 * are exact. The last one suspends a coroutine in recv() and publishes from a second thread.
 * Moving senders and receivers into inner scopes or lambdas controls when the last one goes away,
 * which is what closes the channel or leaves a value without a taker.
 */
#include "mt5_bridge_core/base/broadcast.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using mt5_bridge_core::Broadcast;
using mt5_bridge_core::RecvStatus;

namespace {

// Stops at the first result without a value, be it Empty, Closed or Lagged. A pending Lagged
// report must therefore be taken first, or the values behind it are not collected.
std::vector<int> drain(Broadcast<int>::Receiver& rx) {
  std::vector<int> got;
  for (;;) {
    auto r = rx.try_recv();
    if (!r.has_value()) break;
    got.push_back(*r.value);
  }
  return got;
}

TEST(Broadcast, EveryReceiverGetsEveryLaterValueInOrder) {
  auto [tx, first] = Broadcast<int>::channel(8);
  first.try_recv();
  tx.publish(0);  // before the others subscribed
  auto a = tx.subscribe();
  auto b = tx.subscribe();
  // The count of 3 is first, a and b; first still counts although it is never drained.
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(tx.publish(i), 3u);
  EXPECT_EQ(drain(a), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(drain(b), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(a.try_recv().status, RecvStatus::Empty);
}

TEST(Broadcast, ValueWithoutReceiverIsDropped) {
  auto [tx, rx0] = Broadcast<int>::channel(4);
  { auto gone = std::move(rx0); }
  EXPECT_EQ(tx.publish(1), 0u);
  auto rx = tx.subscribe();
  EXPECT_EQ(rx.try_recv().status, RecvStatus::Empty);
  tx.publish(2);
  EXPECT_EQ(drain(rx), (std::vector<int>{2}));
}

TEST(Broadcast, LaggingReceiverLosesTheOldestAndLearnsHowMany) {
  auto [tx, rx] = Broadcast<int>::channel(4);
  auto fast = tx.subscribe();
  for (int i = 0; i < 10; ++i) {
    tx.publish(i);
    ASSERT_EQ(*fast.try_recv().value, i);  // a receiver that keeps up loses nothing
  }
  auto r = rx.try_recv();
  ASSERT_EQ(r.status, RecvStatus::Lagged);
  // With room for 4, ten values leave 6 to 9 in the backlog, so 0 to 5 are the six missed. The
  // report uses up one try_recv, and reading then resumes at 6.
  EXPECT_EQ(r.missed, 6u);
  EXPECT_EQ(drain(rx), (std::vector<int>{6, 7, 8, 9}));
  tx.publish(10);
  EXPECT_EQ(drain(rx), (std::vector<int>{10}));
}

TEST(Broadcast, ClosedOnlyAfterTheLastSenderAndTheBacklog) {
  auto [tx, rx] = Broadcast<int>::channel(4);
  {
    auto tx2 = tx;
    // The moved-from tx stays in scope until the test ends, yet must not count as a sender, or
    // Closed would never show below.
    auto gone = std::move(tx);
    tx2.publish(5);
  }
  auto r = rx.try_recv();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r.value, 5);
  EXPECT_EQ(rx.try_recv().status, RecvStatus::Closed);
}

TEST(Broadcast, WaitingReceiverIsWokenFromAnotherThread) {
  asio::io_context io;
  // The capacity exceeds the 100 values sent, so the receiver cannot lag and the loop may read
  // r.value whenever the channel is not closed.
  auto [tx, rx] = Broadcast<std::string>::channel(512);
  std::vector<std::string> got;
  bool closed = false;
  asio::co_spawn(io,
                 [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
                   for (;;) {
                     auto r = co_await rx.recv();
                     if (r.status == RecvStatus::Closed) {
                       closed = true;
                       co_return;
                     }
                     got.push_back(*r.value);
                   }
                 },
                 asio::detached);
  // Brings the coroutine to its first recv() before the publisher starts, so that it really waits.
  io.poll();
  // The sender is moved, not copied: a copy left in the test would keep the channel open and run()
  // would not return.
  std::thread publisher([tx = std::move(tx)]() mutable {
    for (int i = 0; i < 100; ++i) tx.publish(std::to_string(i));
    // tx goes away here: the receiver sees the end after the backlog.
  });
  io.run();
  publisher.join();
  ASSERT_TRUE(closed);
  ASSERT_EQ(got.size(), 100u);
  EXPECT_EQ(got.front(), "0");
  EXPECT_EQ(got.back(), "99");
}

}  // namespace
