/*
 * Records which provider keys a user has reported, identified by fingerprint and last characters,
 * and lists them. A binding is unique per user, provider, model and fingerprint, so reporting it
 * again refreshes the existing row. Both store methods return KeyBinding values that
 * key_binding_json can turn into an answer.
 */
#include "account_service/key_binding_store.hpp"

#include "account_service/database.hpp"

namespace kivo::account_service {

core::Json key_binding_json(const KeyBinding& binding) {
  core::Json out = core::Json::object();
  out["provider_id"] = binding.provider_id;
  out["model"] = binding.model;
  out["key_fingerprint"] = binding.key_fingerprint;
  out["key_last4"] = binding.key_last4;
  out["session_id"] = binding.session_id;
  out["first_reported_at"] = binding.first_reported_at;
  out["updated_at"] = binding.updated_at;
  return out;
}

// On a repeat report the update leaves first_reported_at alone: reported at T1 and again at T2,
// the row keeps T1 as first and gets T2 as updated.
KeyBinding KeyBindingStore::upsert(const std::string& user_id, const KeyBinding& binding, const std::string& at) {
  Transaction transaction(db_);
  db_.run(
      "INSERT INTO key_bindings (user_id, session_id, provider_id, model, key_fingerprint, key_last4, "
      "first_reported_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (user_id, provider_id, model, key_fingerprint) DO UPDATE SET "
      "session_id = excluded.session_id, key_last4 = excluded.key_last4, updated_at = excluded.updated_at",
      {user_id, binding.session_id.empty() ? Value(nullptr) : Value(binding.session_id), binding.provider_id,
       binding.model, binding.key_fingerprint, binding.key_last4, at, at});
  // Reads the first report time back inside the same transaction, since the insert may have hit an
  // older row whose time differs from at.
  auto statement = db_.prepare(
      "SELECT first_reported_at FROM key_bindings WHERE user_id = ? AND provider_id = ? AND model = ? "
      "AND key_fingerprint = ?");
  statement.bind({user_id, binding.provider_id, binding.model, binding.key_fingerprint});
  KeyBinding stored = binding;
  stored.first_reported_at = statement.step() ? statement.text(0) : at;
  stored.updated_at = at;
  transaction.commit();
  return stored;
}

std::vector<KeyBinding> KeyBindingStore::for_user(const std::string& user_id) {
  auto guard = db_.lock();
  // Ties on updated_at are broken by the higher id, which keeps the order stable. COALESCE turns a
  // NULL session into empty text, matching how upsert stores it.
  auto statement = db_.prepare(
      "SELECT provider_id, model, key_fingerprint, key_last4, COALESCE(session_id, ''), first_reported_at, "
      "updated_at FROM key_bindings WHERE user_id = ? ORDER BY updated_at DESC, id DESC");
  statement.bind({user_id});
  std::vector<KeyBinding> bindings;
  while (statement.step()) {
    // Filled by position, so the SELECT column order must match the field order of KeyBinding.
    bindings.push_back({statement.text(0), statement.text(1), statement.text(2), statement.text(3), statement.text(4),
                        statement.text(5), statement.text(6)});
  }
  return bindings;
}

}  // namespace kivo::account_service
