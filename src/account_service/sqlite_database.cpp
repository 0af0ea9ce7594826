// The SQLite engine: one connection shared by every request thread under one lock; a transaction
// (BEGIN IMMEDIATE) holds the file's write lock, so writers run one at a time.
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "account_service/database_backend.hpp"
#include "platform/files.hpp"

namespace kivo::account_service {

namespace {

[[noreturn]] void fail(sqlite3* db, int code, std::string_view what) {
  std::string message(what);
  message += ": ";
  message += db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  throw DatabaseError(message, code, (code & 0xff) == SQLITE_CONSTRAINT);
}

class SqliteCursor final : public Cursor {
 public:
  SqliteCursor(sqlite3* db, const std::string& sql, const std::vector<Value>& values) : db_(db) {
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK) fail(db_, rc, "prepare");
    int index = 1;
    for (const auto& value : values) {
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
      if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        fail(db_, rc, "bind");
      }
      ++index;
    }
  }
  ~SqliteCursor() override { sqlite3_finalize(stmt_); }
  SqliteCursor(const SqliteCursor&) = delete;
  SqliteCursor& operator=(const SqliteCursor&) = delete;

  bool step() override {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_, sqlite3_extended_errcode(db_), "step");
  }
  bool is_null(int column) const override { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  int64_t integer(int column) const override { return sqlite3_column_int64(stmt_, column); }
  double real(int column) const override { return sqlite3_column_double(stmt_, column); }
  std::string text(int column) const override {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (!data) return {};
    return std::string(data, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
  }
  Value value(int column) const override {
    switch (sqlite3_column_type(stmt_, column)) {
      case SQLITE_NULL:
        return nullptr;
      case SQLITE_INTEGER:
        return integer(column);
      case SQLITE_FLOAT:
        return real(column);
      default:
        return text(column);
    }
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class SqliteBackend final : public Backend {
 public:
  explicit SqliteBackend(const std::string& path) {
    // A first start may name a data folder that does not exist yet.
    std::error_code ec;
    auto parent = platform::files::path_from_utf8(path).parent_path();
    if (!parent.empty() && !std::filesystem::exists(parent, ec)) std::filesystem::create_directories(parent, ec);
    int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
      std::string message =
          std::string("无法打开数据库 ") + path + ": " + (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
      sqlite3_close(db_);
      db_ = nullptr;
      throw DatabaseError(message, rc);
    }
    try {
      sqlite3_busy_timeout(db_, 5000);
      use_write_ahead_log();
      exec("PRAGMA synchronous=NORMAL");
      exec("PRAGMA foreign_keys=ON");
    } catch (...) {
      sqlite3_close(db_);
      db_ = nullptr;
      throw;
    }
  }
  ~SqliteBackend() override { sqlite3_close(db_); }
  SqliteBackend(const SqliteBackend&) = delete;
  SqliteBackend& operator=(const SqliteBackend&) = delete;

  Engine engine() const override { return Engine::Sqlite; }

  // Switching a new file to WAL needs it to itself, and SQLite answers "locked" at once rather than
  // waiting when another process opens the file at the same moment; so that is retried for a while.
  void use_write_ahead_log() {
    for (int attempt = 0;; ++attempt) {
      try {
        exec("PRAGMA journal_mode=WAL");
        return;
      } catch (const DatabaseError& error) {
        if ((error.code() & 0xff) != SQLITE_BUSY || attempt >= 100) throw;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  }
  void hold() override { mutex_.lock(); }
  void release() noexcept override { mutex_.unlock(); }

  void exec(std::string_view sql) override {
    std::string text(sql);
    char* error = nullptr;
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
      std::string message = error ? error : sqlite3_errstr(rc);
      sqlite3_free(error);
      throw DatabaseError(message, rc, (rc & 0xff) == SQLITE_CONSTRAINT);
    }
  }

  std::unique_ptr<Cursor> query(const std::string& sql, const std::vector<Value>& values) override {
    return std::make_unique<SqliteCursor>(db_, sql, values);
  }

  int run(const std::string& sql, const std::vector<Value>& values) override {
    SqliteCursor cursor(db_, sql, values);
    while (cursor.step()) {
    }
    return sqlite3_changes(db_);
  }

  int& transaction_depth() override { return transaction_depth_; }
  void begin(Transaction::Order) override { exec("BEGIN IMMEDIATE"); }

  int64_t user_version() override {
    SqliteCursor cursor(db_, "PRAGMA user_version", {});
    return cursor.step() ? cursor.integer(0) : 0;
  }
  // PRAGMA takes no bound parameters; the value is our own integer.
  void set_user_version(int64_t version) override { exec("PRAGMA user_version = " + std::to_string(version)); }
  // The connection's lock already keeps this process's threads apart, and each migration's
  // BEGIN IMMEDIATE keeps other processes on the file apart; the version is read again inside it.
  void lock_migrations() override {}
  void unlock_migrations() noexcept override {}

 private:
  sqlite3* db_ = nullptr;
  std::recursive_mutex mutex_;
  int transaction_depth_ = 0;  // guarded by mutex_
};

}  // namespace

std::unique_ptr<Backend> open_sqlite(const std::string& path) { return std::make_unique<SqliteBackend>(path); }

}  // namespace kivo::account_service
