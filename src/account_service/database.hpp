#pragma once
// The service's storage engine behind one interface: an SQLite file (`--db PATH`, one process) or a
// PostgreSQL database (`--db postgresql://…`, any number of instances). Statements take bound
// parameters only, written with `?`; callers hold the database for a unit of work, which on SQLite is
// the one shared connection and on PostgreSQL a pooled connection bound to the calling thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kivo::account_service {

class DatabaseError : public std::runtime_error {
 public:
  // `constraint`: a UNIQUE, PRIMARY KEY or other integrity constraint refused the write.
  DatabaseError(const std::string& message, int code, bool constraint = false)
      : std::runtime_error(message), code_(code), constraint_(constraint) {}
  int code() const { return code_; }
  bool is_constraint() const { return constraint_; }

 private:
  int code_;
  bool constraint_;
};

using Value = std::variant<std::nullptr_t, int64_t, double, std::string>;

enum class Engine { Sqlite, Postgresql };

// Whether `location` names a PostgreSQL database (a postgresql:// or postgres:// connection string)
// rather than an SQLite file.
bool is_postgresql_location(std::string_view location);

// One engine's rows of one statement.
class Cursor {
 public:
  virtual ~Cursor() = default;
  virtual bool step() = 0;
  virtual bool is_null(int column) const = 0;
  virtual int64_t integer(int column) const = 0;
  virtual double real(int column) const = 0;
  virtual std::string text(int column) const = 0;
  // The column as stored, with its type (copying between engines).
  virtual Value value(int column) const = 0;
};

class Backend;

// Held by the stores around every unit of work; nests on one thread.
class DatabaseHold {
 public:
  explicit DatabaseHold(Backend& backend);
  ~DatabaseHold();
  DatabaseHold(DatabaseHold&& other) noexcept : backend_(other.backend_) { other.backend_ = nullptr; }
  DatabaseHold(const DatabaseHold&) = delete;
  DatabaseHold& operator=(const DatabaseHold&) = delete;
  DatabaseHold& operator=(DatabaseHold&&) = delete;

 private:
  Backend* backend_;
};

class Statement {
 public:
  Statement(Backend& backend, std::string_view sql);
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
  Value value(int column) const;

 private:
  Backend& backend_;
  DatabaseHold hold_;
  std::string sql_;
  std::vector<Value> values_;
  std::unique_ptr<Cursor> cursor_;
};

class Database {
 public:
  // Opens the SQLite file (creating it, in WAL mode) or connects to the PostgreSQL database, then
  // applies the schema migrations.
  explicit Database(const std::string& location);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  Engine engine() const;
  DatabaseHold lock() { return DatabaseHold(*backend_); }

  // Statements without parameters, several separated by semicolons (schema changes).
  void exec(std::string_view sql);
  Statement prepare(std::string_view sql) { return Statement(*backend_, sql); }
  // Runs one statement with parameters to completion; returns the number of changed rows.
  int run(std::string_view sql, const std::vector<Value>& values = {});

  // How many schema migrations the database has seen.
  int64_t user_version();
  void set_user_version(int64_t version);
  // Held across applying the migrations, so that instances starting together apply each once.
  class MigrationLock {
   public:
    explicit MigrationLock(Database& db);
    ~MigrationLock();
    MigrationLock(const MigrationLock&) = delete;
    MigrationLock& operator=(const MigrationLock&) = delete;

   private:
    Database& db_;
    DatabaseHold hold_;
  };

  Backend& backend() { return *backend_; }

 private:
  std::unique_ptr<Backend> backend_;
};

// A unit of work that commits or, left by an exception, rolls back. Nested inside another on the same
// thread it becomes a savepoint, so store operations compose into one unit.
//
// Serial (the default) orders it after every other serial transaction on the database: SQLite's
// BEGIN IMMEDIATE, and on PostgreSQL READ COMMITTED plus one transaction-scoped advisory lock, which is
// the same one-writer-at-a-time order, so a read-then-write inside sees what every earlier one wrote.
// RowLocks takes no such lock: the transaction orders itself against others by locking the rows it
// reads first (see for_update), for hot paths whose conflicts are confined to a few rows.
class Transaction {
 public:
  enum class Order { Serial, RowLocks };
  explicit Transaction(Database& db, Order order = Order::Serial);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Backend& backend_;
  DatabaseHold hold_;
  int depth_;
  bool done_ = false;
};

// " FOR UPDATE OF <table>" where the engine locks selected rows (PostgreSQL), "" where a transaction
// already holds the whole database (SQLite).
std::string for_update(const Database& db, std::string_view table);

}  // namespace kivo::account_service
