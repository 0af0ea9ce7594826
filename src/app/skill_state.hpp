#pragma once
// What an installed skill record says about taking part in runs: judged against the skill's current
// catalog entry, so a record written by an earlier version cannot skip a permission added since.
#include <string>
#include <vector>

#include "core/json.hpp"

namespace kivo::app {

// The ids the user granted (each member taken as text).
std::vector<std::string> granted_permission_ids(const core::Json& record);
// The required ids of the skill's current catalog entry; none for a skill no longer in the catalog.
std::vector<std::string> current_required_ids(const core::Json& record);
// True when some required id is not granted.
bool permissions_review_required(const core::Json& record);
inline bool required_permissions_granted(const core::Json& record) { return !permissions_review_required(record); }
// Enabled (a record without `enabled` counts as enabled) with every required id granted.
bool skill_takes_part(const core::Json& record);

}  // namespace kivo::app
