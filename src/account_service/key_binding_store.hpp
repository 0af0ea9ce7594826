#pragma once
// The key-binding table family: which provider, model and key (by fingerprint) an account uses.
#include <string>
#include <vector>

#include "core/json.hpp"

namespace kivo::account_service {

class Database;

struct KeyBinding {
  std::string provider_id;
  std::string model;
  std::string key_fingerprint;
  std::string key_last4;
  std::string session_id;
  std::string first_reported_at;
  std::string updated_at;
};

core::Json key_binding_json(const KeyBinding& binding);

class KeyBindingStore {
 public:
  explicit KeyBindingStore(Database& db) : db_(db) {}
  // One row per provider, model and key of a user; a repeated report refreshes its time and device.
  KeyBinding upsert(const std::string& user_id, const KeyBinding& binding, const std::string& at);
  std::vector<KeyBinding> for_user(const std::string& user_id);

 private:
  Database& db_;
};

}  // namespace kivo::account_service
