/*
 * Stores each release record as JSON text in one row per channel, platform and version. The
 * table's unique key decides whether a release exists, so add() makes no lookup beforehand and
 * turns the constraint failure into ReleaseExists. latest() chooses among the rows that list()
 * returns, and withdraw() sets a flag without deleting, so a withdrawn version still occupies its
 * key and cannot be added again.
 */
#include "account_service/release_store.hpp"

#include "account_service/database.hpp"
#include "updater/manifest.hpp"

namespace kivo::account_service {

void ReleaseStore::add(const core::Json& record, const std::string& at) {
  const std::string channel = record.at("channel").get<std::string>();
  const std::string platform = record.at("platform").get<std::string>();
  const std::string version = record.at("version").get<std::string>();
  try {
    db_.run("INSERT INTO releases (channel, platform, version, record, created_at) VALUES (?, ?, ?, ?, ?)",
            {channel, platform, version, core::dumps(record), at});
  } catch (const DatabaseError& error) {
    if (error.is_constraint()) throw ReleaseExists(version);
    throw;
  }
}

std::optional<core::Json> ReleaseStore::latest(const std::string& channel, const std::string& platform) {
  std::optional<updater::VersionKey> best_key;
  std::optional<core::Json> best;
  for (const auto& entry : list(channel, platform)) {
    if (entry.withdrawn) continue;
    updater::VersionKey key;
    try {
      key = updater::version_key(entry.version);
    } catch (const updater::UpdateError&) {
      continue;  // never offered: the client would refuse it
    }
    // The strict comparison keeps the first of two equal keys, and as list() returns the highest
    // id first, that is the row added last.
    if (!best_key || key > *best_key) {
      best_key = key;
      best = entry.record;
    }
  }
  return best;
}

std::vector<ReleaseEntry> ReleaseStore::list(const std::string& channel, const std::string& platform) {
  // Declared before the statement, so the lock is released only after all rows are read and the
  // statement is gone.
  auto guard = db_.lock();
  auto statement = db_.prepare(
      "SELECT channel, platform, version, record, created_at, withdrawn FROM releases "
      "WHERE (? = '' OR channel = ?) AND (? = '' OR platform = ?) ORDER BY id DESC");
  // Each filter is bound twice: once for the test against '' that switches it off, once for the
  // comparison.
  statement.bind({channel, channel, platform, platform});
  std::vector<ReleaseEntry> entries;
  while (statement.step()) {
    ReleaseEntry entry;
    entry.channel = statement.text(0);
    entry.platform = statement.text(1);
    entry.version = statement.text(2);
    entry.record = core::try_parse_json(statement.text(3)).value_or(core::Json::object());
    entry.created_at = statement.text(4);
    entry.withdrawn = statement.integer(5) != 0;
    entries.push_back(std::move(entry));
  }
  return entries;
}

bool ReleaseStore::withdraw(const std::string& channel, const std::string& platform, const std::string& version) {
  auto guard = db_.lock();
  return db_.run("UPDATE releases SET withdrawn = 1 WHERE channel = ? AND platform = ? AND version = ?",
                 {channel, platform, version}) > 0;
}

}  // namespace kivo::account_service
