#pragma once
// The users table family: accounts and the history of legal acceptances.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace kivo::account_service {

class Database;

struct UserRecord {
  std::string id;
  std::string username;
  std::string display_name;
  std::string password_hash;
  std::string created_at;
  std::optional<std::string> legal_version;
  std::optional<std::string> user_agreement_accepted_at;
  std::optional<std::string> privacy_policy_accepted_at;
  std::optional<std::string> enterprise_data_notice_accepted_at;
  bool disabled = false;
};

// The record as clients see it (never the password hash).
core::Json user_json(const UserRecord& user);

struct LegalAcceptance {
  bool user_agreement = false;
  bool privacy_policy = false;
  bool enterprise_data_notice = false;
  std::string legal_version;
};

class UsernameTaken : public std::runtime_error {
 public:
  UsernameTaken() : std::runtime_error("用户名已被注册") {}
};

// The key a name is compared by: NFKC with case folding, so "ＢＯＢ" and "bob" are one name.
std::string login_key(std::string_view username);

class UserStore {
 public:
  explicit UserStore(Database& db) : db_(db) {}

  // Names are unique under login_key. Throws UsernameTaken.
  UserRecord create(const std::string& username, const std::string& display_name, const std::string& password_hash,
                    const std::string& created_at);
  // The account a typed name means. A name registered before names were compared under NFKC may
  // share its key with an older account; it is found by its plain case-folded form first.
  std::optional<UserRecord> find_by_username(const std::string& username);
  std::optional<UserRecord> find_by_id(const std::string& id);
  std::vector<UserRecord> list();

  // Stamps the accepted documents with the time and version, and keeps a history row for each of the
  // three documents, accepted or not.
  void record_legal(const std::string& user_id, const LegalAcceptance& acceptance, const std::string& at,
                    const std::string& client_address);
  core::Json legal_history(const std::string& user_id);

  bool set_password_hash(const std::string& user_id, const std::string& password_hash);
  bool set_disabled(const std::string& user_id, bool disabled);

 private:
  Database& db_;
};

}  // namespace kivo::account_service
