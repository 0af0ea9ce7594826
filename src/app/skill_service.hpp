#pragma once
// The official skills of the account signed in: installing, enabling, re-granting, teaching, removing.
// Failures are core::InvalidInput with the message shown.
#include <string>
#include <vector>

#include "app/services.hpp"
#include "core/json.hpp"

namespace kivo::app {

class SkillService {
 public:
  explicit SkillService(StoreSource store) : store_(std::move(store)) {}

  core::Json list();  // {"catalog": [...], "installed": [...]}
  core::Json install(const std::string& skill_id, const std::vector<std::string>& granted_permissions);
  core::Json toggle(const std::string& skill_id, bool enabled);
  core::Json update_permissions(const std::string& skill_id, const std::vector<std::string>& granted_permissions);
  core::Json learn(const std::string& skill_id, const std::string& note);
  bool uninstall(const std::string& skill_id);

 private:
  StoreSource store_;
};

}  // namespace kivo::app
