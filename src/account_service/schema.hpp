#pragma once
// The database schema as an ordered list of migrations; PRAGMA user_version records how many ran.
#include <cstdint>

namespace kivo::account_service {

class Database;

// The schema version this build writes.
int64_t schema_version();
// Applies every migration the file has not seen, each in its own transaction. Refuses a file written
// by a newer build (its tables may mean something this build does not know).
void migrate(Database& db);

}  // namespace kivo::account_service
