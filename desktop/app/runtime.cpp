/*
 * Runs io_ on worker threads kept alive by a work guard until stop(), which joins those workers
 * before it stops and joins the blocking pool.
 */
#include "app/runtime.hpp"

namespace vantorix_desktop {

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : work_(boost::asio::make_work_guard(io_)), blocking_(blocking_threads) {
  for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  if (stopped_) return;
  stopped_ = true;
  work_.reset();
  io_.stop();
  for (auto& t : threads_) t.join();
  blocking_.stop();
  blocking_.join();
}

}  // namespace vantorix_desktop
