/*
 * Wraps SQLite connections and prepared statements in types that report failures as returned
 * errors. A Connection and the Statements made from it share one ConnectionState, so the database
 * stays open until the last of them lets go. A cached statement leaves the idle map when it is
 * prepared and goes back, reset, when its handle is released. Rows are read by column, and the
 * first type mismatch is kept until check() reports it. The database is opened without SQLite's
 * own mutex and the shared state has no lock, so a connection and its statements must not be used
 * from two threads at once.
 */
#include "mt5_bridge_core/base/sqlite.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <charconv>
#include <unordered_map>

namespace mt5_bridge_core::sqlite {

struct ConnectionState {
  sqlite3* db = nullptr;
  // Idle prepared statements by their SQL text. A borrowed statement is out
  // of the map until its handle gives it back.
  std::unordered_map<std::string, sqlite3_stmt*> idle;
  // Counts statements compiled for the cache; neither a reuse from idle nor a plain prepare()
  // raises it.
  size_t prepared = 0;

  // The idle statements are finalized first, so that the close below is not held open by them.
  ~ConnectionState() {
    for (auto& [sql, stmt] : idle) sqlite3_finalize(stmt);
    idle.clear();
    // close_v2 defers the close while a statement of a stray handle is alive.
    if (db) sqlite3_close_v2(db);
  }
};

namespace {

// SQLite leaves a null handle when it could not allocate the connection. The message is copied at
// once, because the next call on the handle may overwrite it.
Error db_error(sqlite3* db) { return store_error(db ? sqlite3_errmsg(db) : "out of memory"); }

std::string_view type_name(int t) {
  switch (t) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    case SQLITE_NULL: return "Null";
  }
  return "Unknown";
}

// Every parameter must be written ?N and the numbers must run 1..count, so
// bind() can take values in order and nothing is left unbound.
bool numbered_parameters_only(sqlite3_stmt* stmt) {
  // This is the largest parameter number, not how many are written. With ?1 and ?3 it is 3, index
  // 2 has no name, and the statement is refused. A bare ? has no name either.
  const int count = sqlite3_bind_parameter_count(stmt);
  for (int i = 1; i <= count; ++i) {
    const char* name = sqlite3_bind_parameter_name(stmt, i);
    if (!name || name[0] != '?') return false;
    int n = 0;
    std::string_view digits(name + 1);
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || p != digits.data() + digits.size() || n != i) return false;
  }
  return true;
}

}  // namespace

Error store_error(std::string_view message) { return err(fmt::format("sqlite error: {}", message)); }

// ---- Row ------------------------------------------------------------------------

void Row::fault(int col, int found) const {
  // Keeps the first mismatch; later ones in the same row are often only its consequences.
  if (fault_) return;
  const char* name = sqlite3_column_name(stmt_, col);
  fault_ = fmt::format("sqlite error: invalid column type {} at index: {}, name: {}", type_name(found), col,
                       name ? name : "?");
}

bool Row::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

// Strict: a real, a text or NULL is a fault and yields 0, so callers need check() before they rely
// on the value.
int64_t Row::i64(int col) const {
  const int t = sqlite3_column_type(stmt_, col);
  if (t != SQLITE_INTEGER) {
    fault(col, t);
    return 0;
  }
  return sqlite3_column_int64(stmt_, col);
}

double Row::f64(int col) const {
  const int t = sqlite3_column_type(stmt_, col);
  if (t == SQLITE_FLOAT) return sqlite3_column_double(stmt_, col);
  // Integers are accepted and widened; beyond 2^53 the result may be rounded.
  if (t == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(stmt_, col));
  fault(col, t);
  return 0.0;
}

std::string Row::text(int col) const {
  const int t = sqlite3_column_type(stmt_, col);
  if (t != SQLITE_TEXT) {
    fault(col, t);
    return {};
  }
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  // Asked after sqlite3_column_text, which may convert the value and so change its length. Using
  // the length keeps embedded zero bytes.
  const int n = sqlite3_column_bytes(stmt_, col);
  return p ? std::string(p, static_cast<size_t>(n)) : std::string();
}

// Only NULL becomes none; any other wrong type is still recorded as a fault by i64().
std::optional<int64_t> Row::opt_i64(int col) const {
  if (is_null(col)) return std::nullopt;
  return i64(col);
}

std::optional<std::string> Row::opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}

Status Row::check() const {
  if (fault_) return err(*fault_);
  return ok_status();
}

// ---- Statement --------------------------------------------------------------------

Statement::Statement(std::shared_ptr<ConnectionState> conn, std::string sql, sqlite3_stmt* stmt)
    : conn_(std::move(conn)), sql_(std::move(sql)), stmt_(stmt) {}

Statement::Statement(Statement&& other) noexcept
    : conn_(std::move(other.conn_)), sql_(std::move(other.sql_)), stmt_(other.stmt_) {
  // Without this both objects would release the same statement.
  other.stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // Gives back the statement held so far, which would otherwise be lost when stmt_ is
    // overwritten.
    release();
    conn_ = std::move(other.conn_);
    sql_ = std::move(other.sql_);
    stmt_ = other.stmt_;
    other.stmt_ = nullptr;
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  if (!stmt_) return;
  // Ends a query left half read, so it no longer holds its read lock while the statement lies
  // idle.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  // Statements made by prepare() carry no SQL key and are not kept.
  if (conn_ && !sql_.empty() && conn_->idle.find(sql_) == conn_->idle.end()) {
    conn_->idle.emplace(std::move(sql_), stmt_);
  } else {
    // Also taken when two handles for the same SQL were out at once: the first one back is kept,
    // the second ends here.
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  // Dropped last: this may be the final reference, and the state's destructor then finalizes the
  // statement just put back.
  conn_.reset();
}

Status Statement::bind(std::initializer_list<Param> params) {
  // SQLite refuses to bind to a statement that was stepped and not reset.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  const int needed = sqlite3_bind_parameter_count(stmt_);
  if (static_cast<int>(params.size()) != needed) {
    return store_error(fmt::format("wrong number of parameters: got {}, needed {}", params.size(), needed));
  }
  int index = 1;
  for (const Param& p : params) {
    int rc = SQLITE_OK;
    // SQLITE_TRANSIENT makes SQLite copy the text, so the parameters need not outlive this call.
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::nullptr_t>) rc = sqlite3_bind_null(stmt_, index);
          else if constexpr (std::is_same_v<V, int64_t>) rc = sqlite3_bind_int64(stmt_, index, v);
          else if constexpr (std::is_same_v<V, double>) rc = sqlite3_bind_double(stmt_, index, v);
          else rc = sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        },
        p.storage());
    if (rc != SQLITE_OK) return db_error(sqlite3_db_handle(stmt_));
    ++index;
  }
  return ok_status();
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The error is read before the reset, which could replace it.
  Error e = db_error(sqlite3_db_handle(stmt_));
  sqlite3_reset(stmt_);
  return e;
}

// Runs the statement to its end and discards any rows. After a failed step no reset is needed
// here, because step() has already done it.
Status Statement::execute(std::initializer_list<Param> params) {
  MT5_TRY(bind(params));
  for (;;) {
    MT5_TRY_ASSIGN(bool row, step());
    if (!row) break;
  }
  sqlite3_reset(stmt_);
  return ok_status();
}

// ---- Connection -------------------------------------------------------------------

Result<Connection> Connection::open(const std::filesystem::path& path, std::chrono::milliseconds busy_timeout) {
  // Made before the open so that every early return below closes the handle through the
  // destructor.
  auto state = std::make_shared<ConnectionState>();
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.string().c_str(), &state->db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error e = state->db ? db_error(state->db) : store_error(sqlite3_errstr(rc));
    return e;  // the state's destructor closes the handle
  }
  sqlite3_extended_result_codes(state->db, 1);
  const auto ms = busy_timeout.count();
  // SQLite takes an int. Thirty days, 2592000000 ms, would not fit and is cut to 2147483647.
  if (sqlite3_busy_timeout(state->db, ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms)) != SQLITE_OK) {
    return db_error(state->db);
  }
  return Connection(std::move(state));
}

Connection::~Connection() = default;

// Drops only this object's reference; Statements still out keep the database open until they are
// released.
void Connection::close() { state_.reset(); }

sqlite3* Connection::raw() const { return state_ ? state_->db : nullptr; }

size_t Connection::prepared_count() const { return state_ ? state_->prepared : 0; }

// Runs the statements one by one and stops at the first failure. Those already run stay in effect
// unless the batch opened a transaction itself.
Status Connection::execute_batch(std::string_view sql) {
  if (!state_) return store_error("connection is closed");
  const char* tail = sql.data();
  const char* end = sql.data() + sql.size();
  while (tail < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* next = nullptr;
    if (sqlite3_prepare_v2(state_->db, tail, static_cast<int>(end - tail), &stmt, &next) != SQLITE_OK) {
      return db_error(state_->db);
    }
    // SQLite sets next just past the statement it compiled, so the loop moves on even when nothing
    // but a comment was there.
    tail = next;
    if (!stmt) continue;  // whitespace or a comment
    if (sqlite3_bind_parameter_count(stmt) != 0) {
      sqlite3_finalize(stmt);
      return store_error("a batch statement takes no parameters");
    }
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
      Error e = db_error(state_->db);
      sqlite3_finalize(stmt);
      return e;
    }
    sqlite3_finalize(stmt);
  }
  return ok_status();
}

Result<Statement> Connection::prepare_impl(std::string_view sql, bool cached) {
  if (!state_) return store_error("connection is closed");
  if (cached) {
    auto it = state_->idle.find(std::string(sql));
    if (it != state_->idle.end()) {
      sqlite3_stmt* stmt = it->second;
      std::string key = it->first;
      // Taken out while borrowed: a second request for the same SQL compiles a new statement
      // instead of sharing one cursor. The key was copied above because this erase destroys it.
      state_->idle.erase(it);
      return Statement(state_, std::move(key), stmt);
    }
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v3(state_->db, sql.data(), static_cast<int>(sql.size()), cached ? SQLITE_PREPARE_PERSISTENT : 0,
                         &stmt, &tail) != SQLITE_OK) {
    return db_error(state_->db);
  }
  if (!stmt) return store_error("empty statement");
  // Only white space and semicolons may follow: "SELECT 1;" passes, "SELECT 1; SELECT 2" does not,
  // and neither does a trailing comment.
  if (tail && tail != sql.data() + sql.size() && std::string_view(tail, static_cast<size_t>(sql.data() + sql.size() - tail)).find_first_not_of(" \t\r\n;") != std::string_view::npos) {
    sqlite3_finalize(stmt);
    return store_error("only one statement may be prepared at a time");
  }
  if (!numbered_parameters_only(stmt)) {
    sqlite3_finalize(stmt);
    return store_error("statements take numbered parameters (?1, ?2, ...) only");
  }
  if (cached) ++state_->prepared;
  // An empty SQL key marks the statement as uncached, and release() then finalizes it.
  return Statement(state_, cached ? std::string(sql) : std::string(), stmt);
}

Result<Statement> Connection::prepare_cached(std::string_view sql) { return prepare_impl(sql, true); }

Result<Statement> Connection::prepare(std::string_view sql) { return prepare_impl(sql, false); }

}  // namespace mt5_bridge_core::sqlite
