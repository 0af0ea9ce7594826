#pragma once
// What each storage engine provides to Database, Statement and Transaction. Everything but hold() and
// release() is called only by a thread that holds the backend.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "account_service/database.hpp"

namespace kivo::account_service {

class Backend {
 public:
  virtual ~Backend() = default;
  virtual Engine engine() const = 0;

  // Nests on one thread; the outermost hold picks the connection the thread's statements use.
  virtual void hold() = 0;
  virtual void release() noexcept = 0;

  virtual void exec(std::string_view sql) = 0;
  virtual std::unique_ptr<Cursor> query(const std::string& sql, const std::vector<Value>& values) = 0;
  virtual int run(const std::string& sql, const std::vector<Value>& values) = 0;

  // Open transactions and savepoints on the held connection.
  virtual int& transaction_depth() = 0;
  virtual void begin(Transaction::Order order) = 0;

  virtual int64_t user_version() = 0;
  virtual void set_user_version(int64_t version) = 0;
  virtual void lock_migrations() = 0;
  virtual void unlock_migrations() noexcept = 0;
};

std::unique_ptr<Backend> open_sqlite(const std::string& path);
std::unique_ptr<Backend> open_postgresql(const std::string& connection_string);

}  // namespace kivo::account_service
