#pragma once
// What the asynchronous commands share: blocking work handed to the blocking
// pool, and window work handed to the shell's main thread, each awaited by
// the command's task without holding a worker or a lock.
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "app/app.hpp"
#include "mt5_bridge_core/base/json.hpp"
#include "mt5_bridge_core/base/result.hpp"
#include "shell/shell.hpp"

namespace vantorix_desktop {

// A reply of one JSON string.
inline Reply string_reply(std::string_view text) {
  mt5_bridge_core::json::Writer w;
  w.value(text);
  return Reply::json_text(w.take());
}

// The runtime's text for a blocking job that could not complete.
inline std::string blocking_job_failed(std::string_view what) { return fmt::format("task failed: {}", what); }

namespace detail {

// Hands `job` to `post` (which runs it somewhere else) and resumes the
// awaiting task on its own executor once the job is done.
template <class Post, class Job>
boost::asio::awaitable<void> run_elsewhere(Post post, Job job) {
  auto ex = co_await boost::asio::this_coro::executor;
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
      [&post, &job, ex](auto handler) {
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        post([h, job = std::move(job), ex]() mutable {
          job();
          boost::asio::post(ex, [h] { std::move (*h)(); });
        });
      },
      boost::asio::use_awaitable);
}

}  // namespace detail

// Runs `work` (returning a Result) on the blocking pool and resumes the
// caller on its own executor with the result; an exception escaping the job
// becomes the runtime's failure text.
//
// Pass the job as a named variable: g++ 12 mishandles a closure with
// captures built inside a co_await expression. A job passed with std::move
// is moved, not copied, onto the pool (a screenshot's job holds its image).
template <class F>
auto run_blocking(Runtime& runtime, F&& work) -> boost::asio::awaitable<std::invoke_result_t<std::decay_t<F>&>> {
  using Job = std::decay_t<F>;
  using R = std::invoke_result_t<Job&>;
  auto slot = std::make_shared<std::optional<R>>();
  auto failure = std::make_shared<std::string>();
  // Read when the task starts, inside the caller's co_await, while the
  // caller's job still lives.
  auto job = [slot, failure, work = std::make_shared<Job>(std::forward<F>(work))] {
    try {
      slot->emplace((*work)());
    } catch (const std::exception& ex) {
      *failure = ex.what();
    } catch (...) {
      *failure = "unknown exception";
    }
  };
  auto blocking = runtime.blocking_executor();
  co_await detail::run_elsewhere([blocking](auto fn) { boost::asio::post(blocking, std::move(fn)); }, std::move(job));
  if (!*slot) co_return mt5_bridge_core::err(blocking_job_failed(*failure));
  co_return std::move(**slot);
}

// Runs `work` on the shell's main thread (where window calls belong) and
// resumes the caller on its own executor with what it returned.
template <class F>
auto on_main_thread(Shell& shell, const F& work) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  auto slot = std::make_shared<std::optional<R>>();
  auto job = [slot, work = std::make_shared<F>(work)] { slot->emplace((*work)()); };
  // The shell's queue holds copyable functions.
  co_await detail::run_elsewhere(
      [&shell](auto fn) { shell.post_main([fn = std::make_shared<decltype(fn)>(std::move(fn))] { (*fn)(); }); },
      std::move(job));
  co_return std::move(**slot);
}

}  // namespace vantorix_desktop
