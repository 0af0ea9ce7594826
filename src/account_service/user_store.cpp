/*
 * Maps account rows to UserRecord values and JSON, and writes accounts and their legal acceptances
 * through Database. The account queries share one column list and one positional reader, so those
 * two must change together. Registration stores two keys derived from the name, and lookup by name
 * derives the same keys again and tries the plain case-folded one before the NFKC one. Queries
 * that step through rows hold the database lock while they do so, and recording an acceptance
 * groups its writes in one transaction.
 */
#include "account_service/user_store.hpp"

#include <utf8proc.h>

#include <cstdlib>

#include "account_service/database.hpp"
#include "core/random.hpp"
#include "core/text.hpp"

namespace kivo::account_service {

namespace {

// The order is a contract with read_user, which reads these columns by index 0 to 9. username_key
// and login_key are absent because they serve only as search conditions.
constexpr const char* USER_COLUMNS =
    "id, username, display_name, password_hash, created_at, legal_version, user_agreement_accepted_at, "
    "privacy_policy_accepted_at, enterprise_data_notice_accepted_at, disabled";

// The statement must already stand on a row, so callers check step() first.
UserRecord read_user(const Statement& row) {
  UserRecord user;
  user.id = row.text(0);
  user.username = row.text(1);
  user.display_name = row.text(2);
  user.password_hash = row.text(3);
  user.created_at = row.text(4);
  user.legal_version = row.optional_text(5);
  user.user_agreement_accepted_at = row.optional_text(6);
  user.privacy_policy_accepted_at = row.optional_text(7);
  user.enterprise_data_notice_accepted_at = row.optional_text(8);
  user.disabled = row.integer(9) != 0;
  return user;
}

// An absent value becomes an explicit null, so the key is still present in the JSON.
core::Json optional_json(const std::optional<std::string>& value) {
  return value ? core::Json(*value) : core::Json(nullptr);
}

std::string username_key(const std::string& username) { return core::text::casefold(username); }

}  // namespace

// Compatibility mapping merges look-alike forms, so a name with the single character "ﬁ" gets the
// same key as one with "fi". The result is stored at registration and recomputed at lookup; with
// other options, stored keys would no longer match.
std::string login_key(std::string_view username) {
  std::string clean = core::text::sanitize(username);
  utf8proc_uint8_t* result = nullptr;
  constexpr int kOptions = UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT | UTF8PROC_CASEFOLD | UTF8PROC_IGNORE;
  // The length is passed explicitly, so no terminator is needed. The library allocates the result
  // with malloc, and it must be released with free.
  utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(clean.data()), static_cast<utf8proc_ssize_t>(clean.size()),
                   &result, static_cast<utf8proc_option_t>(kOptions));
  // A negative count is an error code, for example for invalid UTF-8. The name then still gets a
  // key, by case folding alone.
  if (n < 0) {
    std::free(result);
    return core::text::casefold(clean);
  }
  std::string out(reinterpret_cast<const char*>(result), static_cast<size_t>(n));
  std::free(result);
  return out;
}

// The accepted_* flags are derived from whether a timestamp is present. The disabled state is left
// out as well.
core::Json user_json(const UserRecord& user) {
  core::Json out = core::Json::object();
  out["id"] = user.id;
  out["username"] = user.username;
  out["display_name"] = user.display_name;
  out["legal_version"] = optional_json(user.legal_version);
  out["accepted_user_agreement"] = user.user_agreement_accepted_at.has_value();
  out["accepted_privacy_policy"] = user.privacy_policy_accepted_at.has_value();
  out["accepted_enterprise_data_notice"] = user.enterprise_data_notice_accepted_at.has_value();
  out["user_agreement_accepted_at"] = optional_json(user.user_agreement_accepted_at);
  out["privacy_policy_accepted_at"] = optional_json(user.privacy_policy_accepted_at);
  out["enterprise_data_notice_accepted_at"] = optional_json(user.enterprise_data_notice_accepted_at);
  out["created_at"] = user.created_at;
  return out;
}

// The returned record is built from the arguments, not read back: its legal fields are empty and
// disabled is false, as for a fresh account. No lookup comes first; the insert itself detects a
// taken name, which leaves no gap between check and write.
UserRecord UserStore::create(const std::string& username, const std::string& display_name,
                             const std::string& password_hash, const std::string& created_at) {
  UserRecord user;
  user.id = core::new_id();
  user.username = username;
  user.display_name = display_name;
  user.password_hash = password_hash;
  user.created_at = created_at;
  try {
    db_.run(
        "INSERT INTO users (id, username, username_key, login_key, display_name, password_hash, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        {user.id, username, username_key(username), login_key(username), display_name, password_hash, created_at});
  } catch (const DatabaseError& error) {
    // Any constraint failure of this insert is reported as a taken name; other database errors
    // pass on unchanged.
    if (error.is_constraint()) throw UsernameTaken();
    throw;
  }
  return user;
}

// Built by appending: GCC 12 reports a false out-of-bounds copy for the chained operator+ form.
static std::string user_query(std::string_view tail) {
  std::string query;
  query.reserve(256);
  query += "SELECT ";
  query += USER_COLUMNS;
  // The tail must begin with a space, since the column list ends directly in "disabled".
  query += tail;
  return query;
}

std::optional<UserRecord> UserStore::find_by_username(const std::string& username) {
  auto guard = db_.lock();
  {
    // The inner block ends this statement before the second one is prepared.
    auto exact = db_.prepare(user_query(" FROM users WHERE username_key = ?"));
    exact.bind({username_key(username)});
    if (exact.step()) return read_user(exact);
  }
  // For an account "bob", typing "ＢＯＢ" folds to full-width "ｂｏｂ" and misses above; its login_key
  // is "bob", which matches here.
  auto folded = db_.prepare(user_query(" FROM users WHERE login_key = ?"));
  folded.bind({login_key(username)});
  if (!folded.step()) return std::nullopt;
  return read_user(folded);
}

std::optional<UserRecord> UserStore::find_by_id(const std::string& id) {
  // Declared before the statement, the guard is destroyed after it, so the lock covers the
  // statement's whole life.
  auto guard = db_.lock();
  auto statement = db_.prepare(user_query(" FROM users WHERE id = ?"));
  statement.bind({id});
  if (!statement.step()) return std::nullopt;
  return read_user(statement);
}

std::vector<UserRecord> UserStore::list() {
  auto guard = db_.lock();
  // The username settles the order of accounts with equal creation times. Disabled accounts are
  // listed too.
  auto statement = db_.prepare(user_query(" FROM users ORDER BY created_at, username"));
  std::vector<UserRecord> users;
  while (statement.step()) users.push_back(read_user(statement));
  return users;
}

// Example: with only the user agreement accepted at T2, its timestamp becomes T2, a privacy
// timestamp of T1 stays, and the history gains one row with accepted 1 and two with 0. The legal
// version is replaced in every case.
void UserStore::record_legal(const std::string& user_id, const LegalAcceptance& acceptance, const std::string& at,
                             const std::string& client_address) {
  Transaction transaction(db_);
  // A document not accepted this time keeps its earlier acceptance, if any.
  db_.run(
      "UPDATE users SET legal_version = ?, "
      "user_agreement_accepted_at = CASE WHEN ? <> 0 THEN ? ELSE user_agreement_accepted_at END, "
      "privacy_policy_accepted_at = CASE WHEN ? <> 0 THEN ? ELSE privacy_policy_accepted_at END, "
      "enterprise_data_notice_accepted_at = CASE WHEN ? <> 0 THEN ? ELSE enterprise_data_notice_accepted_at END "
      "WHERE id = ?",
      {acceptance.legal_version, int64_t{acceptance.user_agreement}, at, int64_t{acceptance.privacy_policy}, at,
       int64_t{acceptance.enterprise_data_notice}, at, user_id});
  // These names are stored as text in the history, and legal_history returns them unchanged.
  const std::pair<const char*, bool> documents[] = {{"user_agreement", acceptance.user_agreement},
                                                    {"privacy_policy", acceptance.privacy_policy},
                                                    {"enterprise_data_notice", acceptance.enterprise_data_notice}};
  for (const auto& [document, accepted] : documents) {
    db_.run(
        "INSERT INTO legal_acceptances (user_id, document, legal_version, accepted, recorded_at, client_address) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {user_id, std::string(document), acceptance.legal_version, int64_t{accepted}, at, client_address});
  }
  // Committing last makes the account's timestamps and the history rows take effect together.
  transaction.commit();
}

// Gives an empty array, not null, when the user has no history. The recorded client address is not
// part of the result.
core::Json UserStore::legal_history(const std::string& user_id) {
  auto guard = db_.lock();
  auto statement = db_.prepare(
      "SELECT document, legal_version, accepted, recorded_at FROM legal_acceptances WHERE user_id = ? ORDER BY id");
  statement.bind({user_id});
  core::Json items = core::Json::array();
  while (statement.step()) {
    items.push_back({{"document", statement.text(0)},
                     {"legal_version", statement.text(1)},
                     {"accepted", statement.integer(2) != 0},
                     {"recorded_at", statement.text(3)}});
  }
  return items;
}

// False means that no account has this id.
bool UserStore::set_password_hash(const std::string& user_id, const std::string& password_hash) {
  return db_.run("UPDATE users SET password_hash = ? WHERE id = ?", {password_hash, user_id}) > 0;
}

// The flag is bound as 0 or 1, which read_user turns back into a bool.
bool UserStore::set_disabled(const std::string& user_id, bool disabled) {
  return db_.run("UPDATE users SET disabled = ? WHERE id = ?", {int64_t{disabled}, user_id}) > 0;
}

}  // namespace kivo::account_service
