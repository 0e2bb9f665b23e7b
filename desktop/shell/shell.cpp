/*
 * Lets only the first answer to an invocation through, from whichever thread it comes: `done_` is
 * checked and set under the lock, and the delivery runs after the lock is released, so a backend's
 * deliver function may call `answered()` without deadlock.
 */
#include "shell/shell.hpp"

#include <fmt/format.h>

namespace vantorix_desktop {

namespace json = mt5_bridge_core::json;

void Responder::resolve(Reply reply) {
  {
    std::lock_guard lk(mu_);
    if (done_) return;
    done_ = true;
  }
  deliver_ok(std::move(reply));
}

void Responder::reject(std::string message) {
  {
    std::lock_guard lk(mu_);
    if (done_) return;
    done_ = true;
  }
  std::string text;
  json::append_escaped_string(text, message);
  deliver_err(std::move(text));
}

bool Responder::answered() const {
  std::lock_guard lk(mu_);
  return done_;
}

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

}  // namespace vantorix_desktop
