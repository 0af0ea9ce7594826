#pragma once
// A thin SQLite layer: one connection, statements with bound parameters only, and a lock that callers
// hold for a unit of work (the connection is shared by all request threads).
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace kivo::account_service {

class DatabaseError : public std::runtime_error {
 public:
  DatabaseError(const std::string& message, int code) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }
  // A UNIQUE or PRIMARY KEY constraint refused the write.
  bool is_constraint() const;

 private:
  int code_;
};

using Value = std::variant<std::nullptr_t, int64_t, double, std::string>;

class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Binds parameters 1..n in order.
  Statement& bind(const std::vector<Value>& values);
  // Advances to the next row; false when done.
  bool step();
  // Runs to completion (for writes).
  void run();

  bool is_null(int column) const;
  int64_t integer(int column) const;
  double real(int column) const;
  std::string text(int column) const;
  std::optional<std::string> optional_text(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class Database {
 public:
  // Opens (creating) the file, switches it to WAL and applies the schema migrations.
  explicit Database(const std::string& path);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Held by the stores around every unit of work.
  std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock(mutex_); }

  void exec(std::string_view sql);
  Statement prepare(std::string_view sql) { return Statement(db_, sql); }
  // Runs one statement with parameters to completion; returns the number of changed rows.
  int run(std::string_view sql, const std::vector<Value>& values = {});
  int64_t user_version();

  sqlite3* handle() { return db_; }

 private:
  friend class Transaction;
  sqlite3* db_ = nullptr;
  std::recursive_mutex mutex_;
  int transaction_depth_ = 0;  // guarded by mutex_
};

// BEGIN IMMEDIATE … COMMIT under the database lock; rolls back when left by an exception. Nested inside
// another transaction it becomes a savepoint, so store operations compose into one unit.
class Transaction {
 public:
  explicit Transaction(Database& db);
  ~Transaction();
  void commit();

 private:
  Database& db_;
  std::unique_lock<std::recursive_mutex> lock_;
  int depth_;
  bool done_ = false;
};

}  // namespace kivo::account_service
