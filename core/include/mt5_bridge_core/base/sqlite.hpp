#pragma once
// A thin RAII layer over SQLite 3: a connection with a busy time-out, a cache
// of prepared statements, and statements that take numbered parameters only
// (?1, ?2, ... bound in order), so no statement is ever assembled from input.
//
// Every failure reads "sqlite error: {}" with the library's own message.
// A connection is not thread-safe: its owner uses it under its own lock.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "mt5_bridge_core/base/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace mt5_bridge_core::sqlite {

// How long a statement waits for another connection's lock on the file.
inline constexpr std::chrono::milliseconds kDefaultBusyTimeout{5000};

// "sqlite error: {message}"
Error store_error(std::string_view message);

// One bound value. Text is copied by SQLite while binding.
class Param {
 public:
  Param(std::nullptr_t) : v_(nullptr) {}                      // NOLINT
  Param(int64_t v) : v_(v) {}                                 // NOLINT
  Param(int v) : v_(int64_t{v}) {}                            // NOLINT
  Param(bool v) : v_(int64_t{v ? 1 : 0}) {}                   // NOLINT
  Param(double v) : v_(v) {}                                  // NOLINT
  Param(std::string_view v) : v_(v) {}                        // NOLINT
  Param(const char* v) : v_(std::string_view(v)) {}           // NOLINT
  Param(const std::string& v) : v_(std::string_view(v)) {}    // NOLINT
  template <class T>
  Param(const std::optional<T>& v) : Param(nullptr) {         // NOLINT
    if (v) *this = Param(*v);
  }

  using Storage = std::variant<std::nullptr_t, int64_t, double, std::string_view>;
  const Storage& storage() const { return v_; }

 private:
  Storage v_;
};

// The current row of a statement. Reading a column of the wrong type (or a
// NULL where a value is needed) records the first such fault; check() then
// reports it, so a reader can take all columns and test once.
class Row {
 public:
  bool is_null(int col) const;
  int64_t i64(int col) const;
  double f64(int col) const;  // INTEGER values convert
  bool boolean(int col) const { return i64(col) != 0; }
  std::string text(int col) const;
  std::optional<int64_t> opt_i64(int col) const;
  std::optional<std::string> opt_text(int col) const;
  Status check() const;

 private:
  friend class Statement;
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}
  void fault(int col, int found) const;
  sqlite3_stmt* stmt_;
  mutable std::optional<std::string> fault_;
};

struct ConnectionState;

// A prepared statement borrowed from its connection's cache. It goes back to
// the cache, reset and unbound, when this handle is destroyed.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Resets the statement and binds ?1..?n in order; the count must match.
  Status bind(std::initializer_list<Param> params);
  // true: a row is ready (read it with row()); false: the statement is done.
  Result<bool> step();
  Row row() const { return Row(stmt_); }
  // bind, then step until done (rows, if any, are skipped).
  Status execute(std::initializer_list<Param> params);

 private:
  friend class Connection;
  Statement(std::shared_ptr<ConnectionState> conn, std::string sql, sqlite3_stmt* stmt);
  void release();
  std::shared_ptr<ConnectionState> conn_;
  std::string sql_;
  sqlite3_stmt* stmt_ = nullptr;
};

class Connection {
 public:
  // Opens read-write, creating the file when missing.
  static Result<Connection> open(const std::filesystem::path& path,
                                 std::chrono::milliseconds busy_timeout = kDefaultBusyTimeout);

  Connection() = default;  // closed
  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  bool is_open() const { return state_ != nullptr; }
  void close();

  // Runs statements that take no parameters, one after another (schema work).
  Status execute_batch(std::string_view sql);
  // Prepares `sql` once per connection and hands out the cached statement.
  // Statements with named (:x, @x, $x) or bare (?) parameters are refused.
  Result<Statement> prepare_cached(std::string_view sql);
  // A statement prepared for this call only (not cached).
  Result<Statement> prepare(std::string_view sql);

  // Number of statements prepared so far through the cache.
  size_t prepared_count() const;
  sqlite3* raw() const;

 private:
  explicit Connection(std::shared_ptr<ConnectionState> state) : state_(std::move(state)) {}
  Result<Statement> prepare_impl(std::string_view sql, bool cached);
  std::shared_ptr<ConnectionState> state_;
};

}  // namespace mt5_bridge_core::sqlite
