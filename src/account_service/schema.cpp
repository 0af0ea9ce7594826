#include "account_service/schema.hpp"

#include <string>
#include <vector>

#include "account_service/sqlite_db.hpp"
#include "account_service/user_store.hpp"

namespace kivo::account_service {

namespace {

// One step from a schema version to the next. `fill` defaults to null, so entries that SQL alone
// completes can leave it out.
struct Migration {
  const char* description;
  // May hold several statements. SQLite's ALTER TABLE cannot add a UNIQUE column, which is why the
  // login_key entry adds a plain column and then a separate unique index; existing rows start with
  // NULL there, which the index allows any number of times.
  const char* sql;
  // Work SQL cannot express, run after `sql` in the same transaction.
  void (*fill)(Database&) = nullptr;
};

// Older accounts get their NFKC key in order of registration. Two existing accounts whose names only
// now count as one keep working: the later one keeps no key and is found by its exact case-folded name,
// and no new account can take the shared key.
void fill_login_keys(Database& db) {
  // All rows are copied out first, so the SELECT is finished before the loop below updates the
  // same table.
  std::vector<std::pair<std::string, std::string>> users;
  {
    // rowid breaks ties between accounts with the same created_at, so it is always settled which
    // of them gets a contested key.
    auto statement = db.prepare("SELECT id, username FROM users ORDER BY created_at, rowid");
    while (statement.step()) users.emplace_back(statement.text(0), statement.text(1));
  }
  for (const auto& [id, username] : users) {
    std::string key = login_key(username);
    // This sees the keys written by earlier rounds. If two accounts yield the same key, the first
    // finds no row and stores it; the second then finds that row and keeps NULL.
    auto taken = db.prepare("SELECT 1 FROM users WHERE login_key = ?");
    taken.bind({key});
    // Without this skip the unique index users_login_key would refuse the UPDATE, and that failure
    // would end the whole migration.
    if (taken.step()) continue;
    db.run("UPDATE users SET login_key = ? WHERE id = ?", {key, id});
  }
}

// Append only: a released migration is never edited, later changes become new entries.
const std::vector<Migration>& migrations() {
  // Some rules live only in these constraints. org_members.user_id is unique on its own, so a user
  // belongs to at most one organisation. org_uploads_source covers only rows with a non-empty
  // source_id: an uploader may have many uploads without a source, but one per source within an
  // organisation. With foreign keys enforced, deleting a session removes its tokens but keeps its
  // key bindings with session_id set to NULL, and a user who has diagnostic reports cannot be
  // deleted, because that reference has no cascade.
  static const std::vector<Migration> list = {
      {"users, legal acceptances, sign-in sessions, tokens, key bindings", R"sql(
CREATE TABLE users (
  id TEXT PRIMARY KEY,
  username TEXT NOT NULL,
  username_key TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  created_at TEXT NOT NULL,
  legal_version TEXT,
  user_agreement_accepted_at TEXT,
  privacy_policy_accepted_at TEXT,
  enterprise_data_notice_accepted_at TEXT,
  disabled INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE legal_acceptances (
  id INTEGER PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  document TEXT NOT NULL,
  legal_version TEXT NOT NULL,
  accepted INTEGER NOT NULL,
  recorded_at TEXT NOT NULL,
  client_address TEXT NOT NULL DEFAULT ''
);
CREATE INDEX legal_acceptances_user ON legal_acceptances(user_id);
CREATE TABLE sessions (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  device_name TEXT NOT NULL,
  client_address TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  last_seen_at TEXT NOT NULL,
  last_seen_unix REAL NOT NULL,
  revoked_at TEXT,
  revoke_reason TEXT
);
CREATE INDEX sessions_user ON sessions(user_id);
CREATE TABLE refresh_tokens (
  token_hash TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  issued_unix REAL NOT NULL,
  expires_unix REAL NOT NULL,
  rotated_unix REAL
);
CREATE INDEX refresh_tokens_session ON refresh_tokens(session_id);
CREATE TABLE access_tokens (
  token_hash TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  expires_unix REAL NOT NULL
);
CREATE INDEX access_tokens_session ON access_tokens(session_id);
CREATE INDEX access_tokens_expiry ON access_tokens(expires_unix);
CREATE TABLE key_bindings (
  id INTEGER PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  session_id TEXT REFERENCES sessions(id) ON DELETE SET NULL,
  provider_id TEXT NOT NULL,
  model TEXT NOT NULL,
  key_fingerprint TEXT NOT NULL,
  key_last4 TEXT NOT NULL,
  first_reported_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE (user_id, provider_id, model, key_fingerprint)
);
)sql"},
      {"signed release records", R"sql(
CREATE TABLE releases (
  id INTEGER PRIMARY KEY,
  channel TEXT NOT NULL,
  platform TEXT NOT NULL,
  version TEXT NOT NULL,
  record TEXT NOT NULL,
  created_at TEXT NOT NULL,
  withdrawn INTEGER NOT NULL DEFAULT 0,
  UNIQUE (channel, platform, version)
);
CREATE INDEX releases_channel_platform ON releases(channel, platform);
)sql"},
      {"diagnostic reports uploaded by users", R"sql(
CREATE TABLE diagnostic_reports (
  id INTEGER PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id),
  session_id TEXT,
  client_version TEXT NOT NULL,
  device_name TEXT NOT NULL,
  report TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX diagnostic_reports_user ON diagnostic_reports(user_id);
)sql"},
      {"user names compared under NFKC case folding", R"sql(
ALTER TABLE users ADD COLUMN login_key TEXT;
CREATE UNIQUE INDEX users_login_key ON users(login_key);
)sql",
       fill_login_keys},
      {"failed sign-ins and the devices that signed in", R"sql(
CREATE TABLE login_failures (
  id INTEGER PRIMARY KEY,
  account_key TEXT NOT NULL,
  client_address TEXT NOT NULL,
  failed_unix REAL NOT NULL
);
CREATE INDEX login_failures_account ON login_failures(account_key, failed_unix);
CREATE INDEX login_failures_time ON login_failures(failed_unix);
CREATE TABLE known_devices (
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  device_hash TEXT NOT NULL,
  last_signed_in_unix REAL NOT NULL,
  PRIMARY KEY (user_id, device_hash)
);
CREATE INDEX known_devices_time ON known_devices(last_signed_in_unix);
)sql"},
      {"organisations, their members, spaces and uploads; the team workspace and the organisation's models",
       R"sql(
CREATE TABLE organizations (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  created_at TEXT NOT NULL
);
CREATE TABLE org_members (
  org_id TEXT NOT NULL REFERENCES organizations(id) ON DELETE CASCADE,
  user_id TEXT NOT NULL UNIQUE REFERENCES users(id) ON DELETE CASCADE,
  role TEXT NOT NULL CHECK (role IN ('owner', 'admin', 'member')),
  joined_at TEXT NOT NULL,
  recycled_at TEXT,
  PRIMARY KEY (org_id, user_id)
);
CREATE TABLE org_spaces (
  id TEXT PRIMARY KEY,
  org_id TEXT NOT NULL REFERENCES organizations(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  is_default INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  UNIQUE (org_id, name)
);
CREATE TABLE org_uploads (
  id TEXT PRIMARY KEY,
  org_id TEXT NOT NULL REFERENCES organizations(id) ON DELETE CASCADE,
  space_id TEXT NOT NULL REFERENCES org_spaces(id) ON DELETE CASCADE,
  uploader_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  title TEXT NOT NULL,
  source_id TEXT NOT NULL,
  content TEXT NOT NULL,
  consent INTEGER NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE UNIQUE INDEX org_uploads_source ON org_uploads(org_id, uploader_id, source_id) WHERE source_id <> '';
CREATE INDEX org_uploads_org ON org_uploads(org_id, updated_at);
CREATE TABLE team_projects (
  id TEXT PRIMARY KEY,
  org_id TEXT NOT NULL REFERENCES organizations(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  created_by TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX team_projects_org ON team_projects(org_id);
CREATE TABLE team_tasks (
  id TEXT PRIMARY KEY,
  org_id TEXT NOT NULL REFERENCES organizations(id) ON DELETE CASCADE,
  project_id TEXT NOT NULL REFERENCES team_projects(id) ON DELETE CASCADE,
  title TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL,
  assignee_id TEXT,
  created_by TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX team_tasks_org ON team_tasks(org_id, project_id);
CREATE TABLE team_brain (
  id TEXT PRIMARY KEY,
  org_id TEXT NOT NULL REFERENCES organizations(id) ON DELETE CASCADE,
  title TEXT NOT NULL,
  content TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('pending', 'accepted', 'rejected')),
  proposed_by TEXT NOT NULL,
  reviewed_by TEXT,
  created_at TEXT NOT NULL,
  reviewed_at TEXT
);
CREATE INDEX team_brain_org ON team_brain(org_id);
CREATE TABLE team_extensions (
  id TEXT PRIMARY KEY,
  org_id TEXT NOT NULL REFERENCES organizations(id) ON DELETE CASCADE,
  kind TEXT NOT NULL CHECK (kind IN ('agent', 'plugin')),
  name TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  settings TEXT NOT NULL,
  enabled INTEGER NOT NULL DEFAULT 1,
  created_by TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  deleted_at TEXT
);
CREATE INDEX team_extensions_org ON team_extensions(org_id, kind);
CREATE TABLE org_models (
  id TEXT PRIMARY KEY,
  org_id TEXT NOT NULL REFERENCES organizations(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  display_name TEXT NOT NULL,
  protocol TEXT NOT NULL,
  base_url TEXT NOT NULL,
  sealed_key TEXT NOT NULL,
  is_default INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE (org_id, name)
);
CREATE TABLE org_model_usage (
  id INTEGER PRIMARY KEY,
  org_id TEXT NOT NULL REFERENCES organizations(id) ON DELETE CASCADE,
  model_name TEXT NOT NULL,
  user_id TEXT NOT NULL,
  ok INTEGER NOT NULL,
  prompt_tokens INTEGER NOT NULL,
  completion_tokens INTEGER NOT NULL,
  at TEXT NOT NULL
);
CREATE INDEX org_model_usage_org ON org_model_usage(org_id, model_name, user_id);
)sql"},
  };
  return list;
}

}  // namespace

// The length of the list, so appending an entry raises the version with no other change; the six
// entries above give 6.
int64_t schema_version() { return static_cast<int64_t>(migrations().size()); }

// Must run before any code that uses the tables. A new SQLite file has user_version 0 and gets
// every entry; a file at 4 gets entries 5 and 6; a file at 6 is left alone.
void migrate(Database& db) {
  // Covers both reading the version and acting on it. Otherwise two threads sharing this Database
  // could both read 4 and both try to run entry 5.
  auto guard = db.lock();
  int64_t current = db.user_version();
  int64_t latest = schema_version();
  // Checked before anything is written. The loop alone would pass over a newer file silently,
  // because current + 1 is already above latest.
  if (current > latest) {
    throw DatabaseError("数据库结构版本 " + std::to_string(current) + " 高于本程序支持的版本 " +
                            std::to_string(latest) + "，请使用更新的账号服务程序",
                        0);
  }
  for (int64_t version = current + 1; version <= latest; ++version) {
    // A new transaction in each round keeps the versions finished earlier when a later one throws;
    // the next call resumes after the last committed one.
    Transaction transaction(db);
    // Versions count from 1 and the list from 0: version 5 is at index 4.
    const Migration& migration = migrations()[static_cast<size_t>(version - 1)];
    db.exec(migration.sql);
    // Has to follow the SQL, since fill_login_keys writes a column that the same entry's ALTER
    // TABLE has just added.
    if (migration.fill) migration.fill(db);
    // PRAGMA takes no bound parameters; the value is our own integer.
    db.exec("PRAGMA user_version = " + std::to_string(version));
    // SQLite rolls user_version back with the rest of a transaction, so setting it before the
    // commit means the number cannot claim a step whose tables are absent.
    transaction.commit();
  }
}

}  // namespace kivo::account_service
