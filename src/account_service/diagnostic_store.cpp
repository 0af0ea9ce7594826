/*
 * Stores uploaded diagnostic reports as rows and counts them per user. Each method works through
 * one prepared statement, which holds the database until it goes out of scope.
 */
#include "account_service/diagnostic_store.hpp"

#include "account_service/database.hpp"

namespace kivo::account_service {

int64_t DiagnosticStore::add(const DiagnosticUpload& upload, const std::string& at) {
  auto statement = db_.prepare(
      "INSERT INTO diagnostic_reports (user_id, session_id, client_version, device_name, report, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?) RETURNING id");
  // An empty session id is stored as NULL, not as an empty string.
  statement.bind({upload.user_id, upload.session_id.empty() ? Value(nullptr) : Value(upload.session_id),
                  upload.client_version, upload.device_name, upload.report, at});
  int64_t id = statement.step() ? statement.integer(0) : 0;
  // Steps past the returned id so that the insert runs to completion.
  statement.run();
  return id;
}

int64_t DiagnosticStore::count_for_user(const std::string& user_id) {
  auto guard = db_.lock();
  auto statement = db_.prepare("SELECT COUNT(*) FROM diagnostic_reports WHERE user_id = ?");
  statement.bind({user_id});
  return statement.step() ? statement.integer(0) : 0;
}

}  // namespace kivo::account_service
