/*
 * Decides from a stored record whether its skill may take part in a run. The granted ids come from
 * the record and the required ids from the catalog on each call; permissions_review_required
 * compares them, and skill_takes_part adds the enabled flag.
 */
#include "app/skill_state.hpp"

#include <algorithm>

#include "skills/catalog.hpp"

namespace kivo::app {

using core::Json;

std::vector<std::string> granted_permission_ids(const Json& record) {
  std::vector<std::string> ids;
  const Json* granted = core::json::find(record, "granted_permissions");
  // A missing or malformed list counts as no grants, so a single required id is then enough to
  // demand a review.
  if (granted == nullptr || !granted->is_array()) return ids;
  for (const Json& id : *granted) ids.push_back(id.is_string() ? id.get<std::string>() : core::json::to_text(id));
  return ids;
}

std::vector<std::string> current_required_ids(const Json& record) {
  auto entry = skills::get_catalog_skill(core::json::text(record, "id"));
  if (!entry) return {};
  return skills::required_permission_ids(*entry);
}

bool permissions_review_required(const Json& record) {
  std::vector<std::string> granted = granted_permission_ids(record);
  for (const auto& id : current_required_ids(record)) {
    if (std::find(granted.begin(), granted.end(), id) == granted.end()) return true;
  }
  return false;
}

bool skill_takes_part(const Json& record) {
  const Json* enabled = core::json::find(record, "enabled");
  if (enabled != nullptr && !core::json::truthy(*enabled)) return false;
  return required_permissions_granted(record);
}

}  // namespace kivo::app
