#pragma once
// The releases table family: signed release records per channel and platform, as the update check
// receives them.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace kivo::account_service {

class Database;

struct ReleaseEntry {
  std::string channel;
  std::string platform;
  std::string version;
  core::Json record;  // the whole signed record, `signature` included
  std::string created_at;
  bool withdrawn = false;
};

class ReleaseExists : public std::runtime_error {
 public:
  explicit ReleaseExists(const std::string& version) : std::runtime_error("该渠道和平台已有版本 " + version) {}
};

class ReleaseStore {
 public:
  explicit ReleaseStore(Database& db) : db_(db) {}

  // The record must carry `channel`, `platform` and `version` texts. Throws ReleaseExists.
  void add(const core::Json& record, const std::string& at);
  // The offered release with the greatest version key; withdrawn releases are not offered.
  std::optional<core::Json> latest(const std::string& channel, const std::string& platform);
  // Newest first; empty filters match everything.
  std::vector<ReleaseEntry> list(const std::string& channel = "", const std::string& platform = "");
  bool withdraw(const std::string& channel, const std::string& platform, const std::string& version);

 private:
  Database& db_;
};

}  // namespace kivo::account_service
