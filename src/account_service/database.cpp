/*
 * Implements the engine-neutral database layer on top of Backend, which does the engine-specific
 * work. Database picks the backend from the location string and migrates the schema before its
 * constructor returns. Statements, transactions and the migration lock each keep a DatabaseHold
 * for their lifetime, so their calls stay on one held connection. Transactions share the backend's
 * depth counter, which decides between a real transaction and a savepoint.
 */
#include "account_service/database.hpp"

#include "account_service/database_backend.hpp"
#include "account_service/schema.hpp"

namespace kivo::account_service {

bool is_postgresql_location(std::string_view location) {
  return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

DatabaseHold::DatabaseHold(Backend& backend) : backend_(&backend) { backend_->hold(); }

DatabaseHold::~DatabaseHold() {
  // A moved-from hold has a null pointer, so each hold is released once.
  if (backend_) backend_->release();
}

Statement::Statement(Backend& backend, std::string_view sql) : backend_(backend), hold_(backend), sql_(sql) {}

Statement::~Statement() = default;

Statement& Statement::bind(const std::vector<Value>& values) {
  values_ = values;
  return *this;
}

// The query is sent on the first step, not in the constructor. Bind before that, since later
// values do not reach the open cursor, and step before reading columns, since cursor_ is null
// until then.
bool Statement::step() {
  if (!cursor_) cursor_ = backend_.query(sql_, values_);
  return cursor_->step();
}

void Statement::run() {
  while (step()) {
  }
}

bool Statement::is_null(int column) const { return cursor_->is_null(column); }
int64_t Statement::integer(int column) const { return cursor_->integer(column); }
double Statement::real(int column) const { return cursor_->real(column); }
std::string Statement::text(int column) const { return cursor_->text(column); }
Value Statement::value(int column) const { return cursor_->value(column); }

std::optional<std::string> Statement::optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

Database::Database(const std::string& location)
    : backend_(is_postgresql_location(location) ? open_postgresql(location) : open_sqlite(location)) {
  migrate(*this);
}

// Defined here because the header only forward-declares Backend, and unique_ptr needs the complete
// type to delete it.
Database::~Database() = default;

Engine Database::engine() const { return backend_->engine(); }

void Database::exec(std::string_view sql) {
  auto guard = lock();
  backend_->exec(sql);
}

int Database::run(std::string_view sql, const std::vector<Value>& values) {
  auto guard = lock();
  return backend_->run(std::string(sql), values);
}

int64_t Database::user_version() {
  auto guard = lock();
  return backend_->user_version();
}

void Database::set_user_version(int64_t version) {
  auto guard = lock();
  backend_->set_user_version(version);
}

Database::MigrationLock::MigrationLock(Database& db) : db_(db), hold_(db.lock()) { db_.backend_->lock_migrations(); }

// Unlocks in the destructor body, before the hold_ member is released, so the lock is dropped
// while the backend is still held.
Database::MigrationLock::~MigrationLock() { db_.backend_->unlock_migrations(); }

// depth_ is the number of levels already open. The outermost sees 0 and begins a transaction; one
// nested inside it sees 1, issues SAVEPOINT sp1 and raises the counter to 2. The order argument
// has no effect on a nested level.
Transaction::Transaction(Database& db, Order order)
    : backend_(db.backend()), hold_(db.lock()), depth_(backend_.transaction_depth()) {
  if (depth_ == 0) {
    backend_.begin(order);
  } else {
    backend_.exec("SAVEPOINT sp" + std::to_string(depth_));
  }
  ++backend_.transaction_depth();
}

Transaction::~Transaction() {
  if (done_) return;
  // Lowered before the rollback, so the counter is right even if the rollback throws. That error
  // is swallowed because a destructor must not throw.
  --backend_.transaction_depth();
  try {
    if (depth_ == 0) {
      backend_.exec("ROLLBACK");
    } else {
      backend_.exec("ROLLBACK TO sp" + std::to_string(depth_));
      // ROLLBACK TO undoes the work but leaves the savepoint in place, so it has to be released as
      // well.
      backend_.exec("RELEASE sp" + std::to_string(depth_));
    }
  } catch (...) {
  }
}

void Transaction::commit() {
  backend_.exec(depth_ == 0 ? std::string("COMMIT") : "RELEASE sp" + std::to_string(depth_));
  // Set only after the statement succeeds; if COMMIT throws, the destructor still rolls back and
  // lowers the counter.
  done_ = true;
  --backend_.transaction_depth();
}

#ifndef KIVO_HAS_POSTGRESQL
std::unique_ptr<Backend> open_postgresql(const std::string&) {
  throw DatabaseError("此版本的账号服务不支持 PostgreSQL，请使用 SQLite 数据库文件", 0);
}
#endif

std::string for_update(const Database& db, std::string_view table) {
  std::string clause;
  if (db.engine() == Engine::Postgresql) {
    clause = " FOR UPDATE OF ";
    clause += table;
  }
  return clause;
}

}  // namespace kivo::account_service
