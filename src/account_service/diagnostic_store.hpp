#pragma once
// The diagnostic-report table family: reports users chose to upload, kept as they arrived.
#include <cstdint>
#include <string>

namespace kivo::account_service {

class Database;

struct DiagnosticUpload {
  std::string user_id;
  std::string session_id;
  std::string client_version;
  std::string device_name;
  std::string report;  // the report object as JSON text
};

class DiagnosticStore {
 public:
  explicit DiagnosticStore(Database& db) : db_(db) {}
  // Returns the new report's id.
  int64_t add(const DiagnosticUpload& upload, const std::string& at);
  int64_t count_for_user(const std::string& user_id);

 private:
  Database& db_;
};

}  // namespace kivo::account_service
