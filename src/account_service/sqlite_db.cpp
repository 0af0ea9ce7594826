/*
 * Wraps one SQLite connection and turns its error codes into exceptions. Statements are prepared,
 * bound, then stepped, and are finalized by their destructor. Opening the database sets the
 * connection up and migrates the schema before anyone can use it. Transactions hold the
 * connection's recursive lock for their whole lifetime and share a depth counter that decides
 * between a real transaction and a savepoint.
 */
#include "account_service/sqlite_db.hpp"

#include <sqlite3.h>

#include <filesystem>

#include "account_service/schema.hpp"
#include "platform/files.hpp"

namespace kivo::account_service {

namespace {

// Call this directly after the failing call, since sqlite3_errmsg describes the connection's most
// recent one.
[[noreturn]] void fail(sqlite3* db, int code, std::string_view what) {
  std::string message(what);
  message += ": ";
  message += db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  throw DatabaseError(message, code);
}

}  // namespace

// The low byte is the primary code: the extended code 2067 for a UNIQUE violation gives 2067 &
// 0xff = 19, SQLITE_CONSTRAINT.
bool DatabaseError::is_constraint() const { return (code_ & 0xff) == SQLITE_CONSTRAINT; }

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (rc != SQLITE_OK) fail(db_, rc, "prepare");
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

// Bind before the first step(), as SQLite refuses to bind a running statement. Parameters count
// from 1, while result columns count from 0. SQLITE_TRANSIENT makes SQLite copy the text, so
// `values` may be a temporary.
Statement& Statement::bind(const std::vector<Value>& values) {
  int index = 1;
  for (const auto& value : values) {
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::nullptr_t>(value)) {
      rc = sqlite3_bind_null(stmt_, index);
    } else if (const auto* i = std::get_if<int64_t>(&value)) {
      rc = sqlite3_bind_int64(stmt_, index, *i);
    } else if (const auto* d = std::get_if<double>(&value)) {
      rc = sqlite3_bind_double(stmt_, index, *d);
    } else {
      const auto& s = std::get<std::string>(value);
      rc = sqlite3_bind_text(stmt_, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) fail(db_, rc, "bind");
    ++index;
  }
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_, sqlite3_extended_errcode(db_), "step");
}

void Statement::run() {
  while (step()) {
  }
}

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::text(int column) const {
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // NULL reads as an empty string here; optional_text() keeps the two apart.
  if (!data) return {};
  return std::string(data, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> Statement::optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

Database::Database(const std::string& path) {
  // A first start may name a data folder that does not exist yet.
  std::error_code ec;
  auto parent = platform::files::path_from_utf8(path).parent_path();
  // Errors are not reported here; if the folder is still missing, the open below fails and throws.
  if (!parent.empty() && !std::filesystem::exists(parent, ec)) std::filesystem::create_directories(parent, ec);
  int rc =
      sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string message =
        std::string("无法打开数据库 ") + path + ": " + (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
    // SQLite can hand back a connection even when opening fails, so it is closed, after its
    // message has been read.
    sqlite3_close(db_);
    db_ = nullptr;
    throw DatabaseError(message, rc);
  }
  try {
    sqlite3_busy_timeout(db_, 5000);
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
    exec("PRAGMA foreign_keys=ON");
    migrate(*this);
  } catch (...) {
    // The destructor does not run when a constructor throws, so the connection has to be closed
    // here.
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

Database::~Database() {
  if (db_) sqlite3_close(db_);
}

void Database::exec(std::string_view sql) {
  // sqlite3_exec needs a terminated string, which a string_view does not promise.
  std::string text(sql);
  char* error = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    std::string message = error ? error : sqlite3_errstr(rc);
    sqlite3_free(error);
    throw DatabaseError(message, rc);
  }
}

// The change count belongs to the connection, so the lock is held until it is read.
int Database::run(std::string_view sql, const std::vector<Value>& values) {
  auto guard = lock();
  Statement statement(db_, sql);
  statement.bind(values).run();
  return sqlite3_changes(db_);
}

int64_t Database::user_version() {
  auto guard = lock();
  Statement statement(db_, "PRAGMA user_version");
  return statement.step() ? statement.integer(0) : 0;
}

// Depth 0 issues BEGIN IMMEDIATE, and a transaction nested directly inside it issues SAVEPOINT
// sp1. The counter rises only after the statement succeeded, so a failed start leaves it
// unchanged.
Transaction::Transaction(Database& db) : db_(db), lock_(db.lock()), depth_(db.transaction_depth_) {
  db_.exec(depth_ == 0 ? std::string("BEGIN IMMEDIATE") : "SAVEPOINT sp" + std::to_string(depth_));
  ++db_.transaction_depth_;
}

Transaction::~Transaction() {
  if (done_) return;
  --db_.transaction_depth_;
  try {
    if (depth_ == 0) {
      db_.exec("ROLLBACK");
    } else {
      // ROLLBACK TO undoes the changes but leaves the savepoint open, so it is released as well.
      db_.exec("ROLLBACK TO sp" + std::to_string(depth_));
      db_.exec("RELEASE sp" + std::to_string(depth_));
    }
  } catch (...) {
  }
}

// If the statement throws, done_ stays false and the destructor rolls back. A nested commit only
// releases its savepoint; the outermost one decides whether the changes last.
void Transaction::commit() {
  db_.exec(depth_ == 0 ? std::string("COMMIT") : "RELEASE sp" + std::to_string(depth_));
  done_ = true;
  --db_.transaction_depth_;
}

}  // namespace kivo::account_service
