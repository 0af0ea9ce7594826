// The PostgreSQL engine: a pool of connections, one bound to each thread that holds the database, so
// that a unit of work runs on one connection while other threads (and other instances) run theirs.
// Statements are prepared once per connection; parameters are sent as text with their types, never
// spliced into the SQL.
#include <libpq-fe.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "account_service/database_backend.hpp"

namespace kivo::account_service {

namespace {

// The service's advisory locks (two numbers no other user of the database takes): one held while the
// schema is migrated, one by every serial transaction.
#define KIVO_MIGRATION_LOCK "4849890625011601"
#define KIVO_WRITE_LOCK "4849890625011602"
// Connections per instance; several instances share the server's max_connections.
constexpr size_t POOL_SIZE = 16;

constexpr Oid INT8_OID = 20;
constexpr Oid FLOAT8_OID = 701;

using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

[[noreturn]] void fail(PGconn* conn, const PGresult* result, std::string_view what) {
  std::string message(what);
  message += ": ";
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  std::string text = result ? PQresultErrorMessage(result) : "";
  if (text.empty() && conn) text = PQerrorMessage(conn);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  message += text;
  // Class 23: integrity constraint violations (unique, foreign key, check, not null).
  bool constraint = state && state[0] == '2' && state[1] == '3';
  throw DatabaseError(message, 0, constraint);
}

Result check(PGconn* conn, PGresult* raw, std::string_view what) {
  Result result(raw, &PQclear);
  ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail(conn, result.get(), what);
  return result;
}

// `?` placeholders become $1, $2, …; quoted text and identifiers are left alone.
std::string numbered_placeholders(const std::string& sql) {
  std::string out;
  out.reserve(sql.size() + 16);
  int next = 1;
  char quote = 0;
  for (char c : sql) {
    if (quote) {
      if (c == quote) quote = 0;
      out += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      out += c;
    } else if (c == '?') {
      out += '$';
      out += std::to_string(next++);
    } else {
      out += c;
    }
  }
  return out;
}

class PgCursor final : public Cursor {
 public:
  explicit PgCursor(Result result) : result_(std::move(result)), rows_(PQntuples(result_.get())) {}
  bool step() override { return ++row_ < rows_; }
  bool is_null(int column) const override { return PQgetisnull(result_.get(), row_, column) != 0; }
  int64_t integer(int column) const override {
    const char* value = PQgetvalue(result_.get(), row_, column);
    if (value[0] == 't' || value[0] == 'f') return value[0] == 't';  // a boolean expression
    char* end = nullptr;
    long long number = std::strtoll(value, &end, 10);
    // A float column read as an integer: truncated, as SQLite does.
    if (*end == '.' || *end == 'e' || *end == 'E') return static_cast<int64_t>(std::strtod(value, nullptr));
    return number;
  }
  double real(int column) const override { return std::strtod(PQgetvalue(result_.get(), row_, column), nullptr); }
  std::string text(int column) const override {
    return std::string(PQgetvalue(result_.get(), row_, column),
                       static_cast<size_t>(PQgetlength(result_.get(), row_, column)));
  }
  Value value(int column) const override {
    if (is_null(column)) return nullptr;
    return text(column);
  }

 private:
  Result result_;
  int rows_;
  int row_ = -1;
};

struct PgConnection {
  PGconn* conn = nullptr;
  int depth = 0;
  bool from_pool = false;                                 // taken idle from the pool and not yet used in this hold
  std::unordered_map<std::string, std::string> prepared;  // SQL and parameter types → statement name
  ~PgConnection() { PQfinish(conn); }
};

std::string format_double(double value) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

class PostgresBackend final : public Backend {
 public:
  explicit PostgresBackend(std::string connection_string) : connection_string_(std::move(connection_string)) {
    // Connect once now, so that a wrong address or password stops the start rather than the first request.
    hold();
    release();
  }
  ~PostgresBackend() override = default;
  PostgresBackend(const PostgresBackend&) = delete;
  PostgresBackend& operator=(const PostgresBackend&) = delete;

  Engine engine() const override { return Engine::Postgresql; }

  void hold() override {
    for (auto& binding : bindings()) {
      if (binding.backend == this) {
        ++binding.count;
        return;
      }
    }
    PgConnection* connection = acquire();
    bindings().push_back({this, connection, 1});
  }

  void release() noexcept override {
    auto& list = bindings();
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->backend != this) continue;
      if (--it->count > 0) return;
      PgConnection* connection = it->connection;
      list.erase(it);
      give_back(connection);
      return;
    }
  }

  void exec(std::string_view sql) override {
    PgConnection& connection = current();
    const std::string text(sql);
    attempt(
        connection, [&] { return Result(PQexec(connection.conn, text.c_str()), &PQclear); }, "exec");
  }

  std::unique_ptr<Cursor> query(const std::string& sql, const std::vector<Value>& values) override {
    return std::make_unique<PgCursor>(execute(sql, values));
  }

  int run(const std::string& sql, const std::vector<Value>& values) override {
    Result result = execute(sql, values);
    const char* changed = PQcmdTuples(result.get());
    return changed[0] ? std::atoi(changed) : 0;
  }

  int& transaction_depth() override { return current().depth; }

  void begin(Transaction::Order order) override {
    // READ COMMITTED: every statement sees what was committed before it began, so once a transaction
    // holds its lock (advisory or row), what it reads next includes the previous holder's writes.
    if (order == Transaction::Order::Serial) {
      exec("BEGIN ISOLATION LEVEL READ COMMITTED; SELECT pg_advisory_xact_lock(" KIVO_WRITE_LOCK ")");
    } else {
      exec("BEGIN ISOLATION LEVEL READ COMMITTED");
    }
  }

  int64_t user_version() override {
    Result result = execute("SELECT version FROM schema_version", {});
    return PQntuples(result.get()) > 0 ? std::atoll(PQgetvalue(result.get(), 0, 0)) : 0;
  }

  void set_user_version(int64_t version) override {
    execute("DELETE FROM schema_version", {});
    execute("INSERT INTO schema_version (version) VALUES (?)", {version});
  }

  void lock_migrations() override {
    exec("SELECT pg_advisory_lock(" KIVO_MIGRATION_LOCK ")");
    exec("CREATE TABLE IF NOT EXISTS schema_version (version BIGINT NOT NULL)");
  }

  void unlock_migrations() noexcept override {
    try {
      exec("SELECT pg_advisory_unlock(" KIVO_MIGRATION_LOCK ")");
    } catch (...) {
      // The connection is gone, and the server released its session lock with it.
    }
  }

 private:
  struct Binding {
    PostgresBackend* backend;
    PgConnection* connection;
    int count;
  };
  // The connections this thread holds, one per backend.
  static std::vector<Binding>& bindings() {
    thread_local std::vector<Binding> list;
    return list;
  }

  PgConnection& current() {
    for (auto& binding : bindings()) {
      if (binding.backend == this) return *binding.connection;
    }
    throw DatabaseError("内部错误：未持有数据库连接", 0);
  }

  PgConnection* acquire() {
    {
      std::unique_lock lock(mutex_);
      available_.wait(lock, [&] { return !idle_.empty() || open_ < POOL_SIZE; });
      if (!idle_.empty()) {
        PgConnection* connection = idle_.back().release();
        idle_.pop_back();
        connection->from_pool = true;
        return connection;
      }
      ++open_;
    }
    try {
      return connect();
    } catch (...) {
      std::lock_guard lock(mutex_);
      --open_;
      available_.notify_one();
      throw;
    }
  }

  PgConnection* connect() {
    auto connection = std::make_unique<PgConnection>();
    connection->conn = PQconnectdb(connection_string_.c_str());
    if (PQstatus(connection->conn) != CONNECTION_OK) {
      std::string message = PQerrorMessage(connection->conn);
      while (!message.empty() && message.back() == '\n') message.pop_back();
      throw DatabaseError("无法连接 PostgreSQL 数据库：" + message, 0);
    }
    // Notices (such as "relation already exists, skipping") are not the service's log.
    PQsetNoticeProcessor(
        connection->conn, [](void*, const char*) {}, nullptr);
    set_up(*connection);
    return connection.release();
  }

  static void set_up(PgConnection& connection) {
    check(connection.conn, PQexec(connection.conn, "SET client_encoding = 'UTF8'; SET TIME ZONE 'UTC'"), "connect");
  }

  // Sends through `send`. A connection that waited in the pool may have been ended by the server
  // meanwhile (a restart, a fail-over, an administrator); then its first statement never ran, so the
  // connection is made again and the statement sent once more. Inside a transaction nothing is resent.
  static Result attempt(PgConnection& connection, const std::function<Result()>& send, std::string_view what) {
    Result result = send();
    const bool first = connection.from_pool;
    connection.from_pool = false;
    ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && first && connection.depth == 0 &&
        PQstatus(connection.conn) == CONNECTION_BAD) {
      PQreset(connection.conn);
      if (PQstatus(connection.conn) == CONNECTION_OK) {
        connection.prepared.clear();
        set_up(connection);
        result = send();
      }
    }
    status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail(connection.conn, result.get(), what);
    return result;
  }

  void give_back(PgConnection* raw) noexcept {
    std::unique_ptr<PgConnection> connection(raw);
    bool usable = PQstatus(connection->conn) == CONNECTION_OK;
    if (usable && PQtransactionStatus(connection->conn) != PQTRANS_IDLE) {
      // Left inside a transaction (it cannot be by the Transaction class; a guard against the next user
      // inheriting it).
      PQclear(PQexec(connection->conn, "ROLLBACK"));
      usable = PQtransactionStatus(connection->conn) == PQTRANS_IDLE;
      connection->depth = 0;
    }
    std::lock_guard lock(mutex_);
    if (usable) {
      idle_.push_back(std::move(connection));
    } else {
      --open_;
    }
    available_.notify_one();
  }

  Result execute(const std::string& sql, const std::vector<Value>& values) {
    PgConnection& connection = current();
    std::vector<Oid> types(values.size(), 0);
    std::vector<std::string> texts(values.size());
    std::vector<const char*> pointers(values.size(), nullptr);
    std::string key = sql;
    key += '\x01';
    for (size_t i = 0; i < values.size(); ++i) {
      const Value& value = values[i];
      if (const auto* n = std::get_if<int64_t>(&value)) {
        types[i] = INT8_OID;
        texts[i] = std::to_string(*n);
        key += 'i';
      } else if (const auto* d = std::get_if<double>(&value)) {
        types[i] = FLOAT8_OID;
        texts[i] = format_double(*d);
        key += 'd';
      } else if (const auto* s = std::get_if<std::string>(&value)) {
        texts[i] = *s;
        key += 's';
      } else {
        key += 'n';
        continue;
      }
      pointers[i] = texts[i].c_str();
    }
    return attempt(
        connection,
        [&] {
          auto found = connection.prepared.find(key);
          if (found == connection.prepared.end()) {
            std::string name = "k" + std::to_string(connection.prepared.size() + 1);
            Result prepared(PQprepare(connection.conn, name.c_str(), numbered_placeholders(sql).c_str(),
                                      static_cast<int>(types.size()), types.data()),
                            &PQclear);
            if (!prepared || PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) return prepared;
            found = connection.prepared.emplace(key, name).first;
          }
          return Result(PQexecPrepared(connection.conn, found->second.c_str(), static_cast<int>(pointers.size()),
                                       pointers.data(), nullptr, nullptr, 0),
                        &PQclear);
        },
        "step");
  }

  std::string connection_string_;
  std::mutex mutex_;
  std::condition_variable available_;
  std::vector<std::unique_ptr<PgConnection>> idle_;  // guarded by mutex_
  size_t open_ = 0;                                  // guarded by mutex_: idle and handed out
};

}  // namespace

std::unique_ptr<Backend> open_postgresql(const std::string& connection_string) {
  return std::make_unique<PostgresBackend>(connection_string);
}

}  // namespace kivo::account_service
