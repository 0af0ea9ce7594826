#pragma once
// The service's storage: one SQLite file, one store object per table family. Later families
// join here.
#include <string>

#include "account_service/diagnostic_store.hpp"
#include "account_service/key_binding_store.hpp"
#include "account_service/org_store.hpp"
#include "account_service/release_store.hpp"
#include "account_service/session_store.hpp"
#include "account_service/sqlite_db.hpp"
#include "account_service/team_store.hpp"
#include "account_service/user_store.hpp"

namespace kivo::account_service {

struct Store {
  Store(const std::string& path, TokenPolicy policy)
      : db(path),
        users(db),
        sessions(db, policy),
        key_bindings(db),
        releases(db),
        diagnostics(db),
        orgs(db),
        team(db) {}

  Database db;
  UserStore users;
  SessionStore sessions;
  KeyBindingStore key_bindings;
  ReleaseStore releases;
  DiagnosticStore diagnostics;
  OrgStore orgs;
  TeamStore team;
};

}  // namespace kivo::account_service
