// Work handed to the blocking pool: where it runs, what a job that throws
// answers, and that a job handed over with std::move is never copied (a
// screenshot's job carries its whole image).
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <optional>
#include <stdexcept>
#include <thread>

#include "commands/command_support.hpp"

namespace {

using namespace vantorix_desktop;
namespace asio = boost::asio;
namespace core = mt5_bridge_core;

struct CountedJob {
  int* copies;
  std::thread::id* ran_on;
  bool fail = false;
  CountedJob(int* c, std::thread::id* r, bool f) : copies(c), ran_on(r), fail(f) {}
  CountedJob(const CountedJob& o) : copies(o.copies), ran_on(o.ran_on), fail(o.fail) { ++*copies; }
  CountedJob(CountedJob&&) = default;
  core::Result<int> operator()() const {
    *ran_on = std::this_thread::get_id();
    if (fail) throw std::runtime_error("disk on fire");
    return 7;
  }
};

TEST(RunBlocking, AMovedJobRunsOnThePoolUncopiedAndAThrowBecomesTheFailureText) {
  Runtime runtime{1, 1};
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "throws" : "returns");
    int copies = 0;
    std::thread::id ran_on, resumed_on;
    std::optional<core::Result<int>> result;
    const auto task = [&]() -> asio::awaitable<void> {
      CountedJob job(&copies, &ran_on, fail);
      auto r = co_await run_blocking(runtime, std::move(job));
      resumed_on = std::this_thread::get_id();
      result.emplace(std::move(r));
    };
    asio::co_spawn(runtime.executor(), task(), asio::use_future).get();
    ASSERT_TRUE(result);
    const core::Result<int>& r = *result;
    EXPECT_EQ(copies, 0);
    EXPECT_NE(ran_on, resumed_on);  // the job left the worker; the task came back to it
    if (fail) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "task failed: disk on fire");
    } else {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, 7);
    }
  }
  runtime.stop();
}

}  // namespace
