/*
 * Holds the outcome of a call as either a value or an Error, and passes failures up the call chain
 * by early return. A function returns a plain T or an Error, and the implicit constructors wrap
 * it. The caller tests the result before reading either side. The macros do that test and hand the
 * Error on, so it can cross between functions whose Results hold different value types.
 */
#pragma once
// Value-or-message result used at every module boundary. The message is a
// sentence for the user (or a log line) and is passed on unchanged.
#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace mt5_bridge_core {

struct Error {
  std::string message;
};

inline Error err(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  // Picks the alternative by index, so a T that converts to or from Error cannot land in the wrong
  // slot.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}      // NOLINT

  bool has_value() const { return v_.index() == 0; }
  bool ok() const { return has_value(); }
  // Tells success, not the held value: a Result<bool> holding false still tests true, so read the
  // flag with *.
  explicit operator bool() const { return has_value(); }

  T& value() & { assert(has_value()); return std::get<0>(v_); }
  const T& value() const& { assert(has_value()); return std::get<0>(v_); }
  T&& value() && { assert(has_value()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const { assert(!has_value()); return std::get<1>(v_).message; }
  Error take_error() && { return std::get<1>(std::move(v_)); }

  // Copies the held value, and the fallback argument is evaluated even on success.
  T value_or(T fallback) const& { return has_value() ? std::get<0>(v_) : std::move(fallback); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : e_(std::move(e)) {}  // NOLINT

  bool has_value() const { return !e_.has_value(); }
  bool ok() const { return has_value(); }
  explicit operator bool() const { return has_value(); }
  const std::string& error() const { assert(e_); return e_->message; }
  // Call only after a failed test; unlike error(), nothing asserts that an Error is present.
  Error take_error() && { return std::move(*e_); }

 private:
  // Empty means success; an Error with an empty message still counts as failure.
  std::optional<Error> e_;
};

using Status = Result<void>;

inline Status ok_status() { return Status{}; }

}  // namespace mt5_bridge_core

// Propagates the error of an expression yielding a Result, else binds its value.
#define MT5_TRY_ASSIGN(lhs, expr)                          \
  auto MT5_CONCAT_(res_, __LINE__) = (expr);               \
  if (!MT5_CONCAT_(res_, __LINE__))                        \
    return std::move(MT5_CONCAT_(res_, __LINE__)).take_error(); \
  lhs = std::move(MT5_CONCAT_(res_, __LINE__)).value()
// The loop makes this one statement, fit for an unbraced if; the assigning form expands to several
// and is not.
#define MT5_TRY(expr)                                         \
  do {                                                        \
    auto mt5_try_res_ = (expr);                               \
    if (!mt5_try_res_) return std::move(mt5_try_res_).take_error(); \
  } while (0)
// The same two inside a coroutine.
#define MT5_CO_TRY_ASSIGN(lhs, expr)                                 \
  auto MT5_CONCAT_(co_res_, __LINE__) = (expr);                      \
  if (!MT5_CONCAT_(co_res_, __LINE__))                               \
    co_return std::move(MT5_CONCAT_(co_res_, __LINE__)).take_error(); \
  lhs = std::move(MT5_CONCAT_(co_res_, __LINE__)).value()
#define MT5_CO_TRY(expr)                                                  \
  do {                                                                    \
    auto mt5_co_try_res_ = (expr);                                        \
    if (!mt5_co_try_res_) co_return std::move(mt5_co_try_res_).take_error(); \
  } while (0)
// The extra step expands __LINE__ to its number before ## joins it, giving names such as res_42.
#define MT5_CONCAT_(a, b) MT5_CONCAT2_(a, b)
#define MT5_CONCAT2_(a, b) a##b
