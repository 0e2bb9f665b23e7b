/*
 * Exercises the line queue between a sender, which may live on another thread, and a coroutine
 * receiver. The two ends are watched as each one goes away or closes first.
 */
#include "mt5_bridge_core/base/line_queue.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <thread>
#include <vector>

namespace asio = boost::asio;
using mt5_bridge_core::LineReceiver;
using mt5_bridge_core::make_line_queue;

namespace {

// The references must outlive the coroutine. `ended` tells a finished queue from a receive that is
// still waiting.
asio::awaitable<void> collect(LineReceiver& rx, std::vector<std::string>& out, bool& ended) {
  for (;;) {
    auto line = co_await rx.recv();
    if (!line) break;
    out.push_back(*line);
  }
  ended = true;
}

TEST(LineQueue, ReceiverWaitsThenDrainsInOrderUntilTheSenderIsGone) {
  asio::io_context io;
  auto [tx, rx] = make_line_queue();
  std::vector<std::string> got;
  bool ended = false;
  asio::co_spawn(io, collect(rx, got, ended), asio::detached);
  // Runs the collector up to its first wait, so the lines sent later have to wake it. That wait
  // must count as work, or poll would leave the context stopped and run would return at once.
  io.poll();
  EXPECT_TRUE(got.empty());
  // The thread owns the sender, which is destroyed with the thread's function. That ends the queue
  // and lets io.run return.
  std::thread sender([tx = std::move(tx)]() mutable {
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(tx.send(std::to_string(i) + "\n"));
  });
  io.run();
  sender.join();
  ASSERT_TRUE(ended);
  ASSERT_EQ(got.size(), 1000u);
  EXPECT_EQ(got[0], "0\n");
  EXPECT_EQ(got[999], "999\n");
}

TEST(LineQueue, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = make_line_queue();
  EXPECT_TRUE(tx.send("a\n"));
  EXPECT_FALSE(tx.receiver_gone());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.receiver_gone());
  EXPECT_FALSE(tx.send("b\n"));
}

TEST(LineQueue, CloseDiscardsQueuedLinesAndEndsAWaitingReceive) {
  asio::io_context io;
  auto [tx, rx] = make_line_queue();
  std::vector<std::string> got;
  bool ended = false;
  asio::co_spawn(io, collect(rx, got, ended), asio::detached);
  io.poll();
  rx.close();
  io.run();
  EXPECT_TRUE(ended);
  EXPECT_FALSE(tx.send("late\n"));
  EXPECT_EQ(rx.try_recv(), std::nullopt);

  auto [tx2, rx2] = make_line_queue();
  ASSERT_TRUE(tx2.send("x\n"));
  rx2.close();
  // The line was queued before the close, so a count of zero shows that it was discarded.
  EXPECT_EQ(rx2.queued(), 0u);
}

}  // namespace
