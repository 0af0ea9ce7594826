/*
 * Turns the built-in skill table into JSON records with their permissions, and reads permission
 * ids back out of such records. A skill's ids come from its own list or else its category's, and
 * each id is then expanded from PERMISSION_DEFINITIONS. skill_catalog and get_catalog_skill both
 * build through with_permissions, so a skill looks the same in the full list and on its own. The
 * tables are constant and each call builds fresh JSON, which callers may change freely.
 */
#include "skills/catalog.hpp"

#include <algorithm>
#include <utility>

namespace kivo::skills {

using core::Json;

namespace {

using Ids = std::vector<std::string_view>;

// Lists a skill declares itself; they take precedence over its category's.
const std::vector<std::pair<std::string_view, Ids>>& skill_permission_ids() {
  static const std::vector<std::pair<std::string_view, Ids>> lists = {
      {"web-search", {"network.access"}},
      {"research", {"network.access"}},
      {"browser-automation", {"network.access", "browser.control"}},
      {"local-automation", {"files.read", "files.write", "commands.run"}},
      {"devops", {"files.read", "files.write", "commands.run", "network.access"}},
      {"mcp-integrator", {"network.access", "commands.run"}},
      {"document-writer", {"files.read", "files.write", "office.control"}},
      {"spreadsheet", {"files.read", "files.write", "office.control"}},
      {"presentation", {"files.read", "files.write", "office.control"}},
      {"meeting-notes", {"files.read", "files.write", "memory.long_term"}},
      {"long-term-memory", {"memory.long_term"}},
      {"scheduled-tasks",
       {"schedule.run", "files.read", "files.write", "commands.run", "network.access", "computer.control"}},
  };
  return lists;
}

const std::vector<std::pair<std::string_view, Ids>>& category_permission_ids() {
  // The keys are compared byte for byte with the entry's category, so renaming a category means
  // renaming it here too, or its skills lose these permissions.
  static const std::vector<std::pair<std::string_view, Ids>> lists = {
      {"编程", {"files.read", "files.write", "commands.run"}},
      {"工程", {"files.read", "files.write", "commands.run"}},
      {"数据", {"files.read", "files.write"}},
      {"办公", {"files.read", "files.write"}},
  };
  return lists;
}

// Returns a pointer into a static table, valid for later use without a copy. The first matching
// name wins, so a second row with the same key would have no effect.
const Ids* lookup(const std::vector<std::pair<std::string_view, Ids>>& lists, std::string_view key) {
  for (const auto& [name, ids] : lists) {
    if (name == key) return &ids;
  }
  return nullptr;
}

std::vector<std::string> permission_id_texts(const Json& entry, bool required_only) {
  std::vector<std::string> ids;
  const Json* permissions = core::json::find(entry, "permissions");
  if (permissions == nullptr || !permissions->is_array()) return ids;
  for (const Json& permission : *permissions) {
    if (!permission.is_object()) continue;
    if (required_only) {
      const Json* required = core::json::find(permission, "required");
      // A permission is left out only when `required` is present and false by the truth rule. One
      // that lacks the member counts as required.
      if (required != nullptr && !core::json::truthy(*required)) continue;
    }
    ids.push_back(core::json::text(permission, "id"));
  }
  return ids;
}

}  // namespace

const PermissionDefinition* find_permission(std::string_view id) {
  for (const auto& definition : PERMISSION_DEFINITIONS) {
    if (definition.id == id) return &definition;
  }
  return nullptr;
}

// The two lists are never merged: "web-search" gets network.access alone, whatever its category
// grants. A skill found in neither table has no permissions.
std::vector<std::string_view> permission_ids(const CatalogEntry& entry) {
  // The test is on the pointer, not on the list's size, so an own list that is empty would still
  // keep the category's from applying.
  if (const Ids* own = lookup(skill_permission_ids(), entry.id)) return *own;
  if (const Ids* category = lookup(category_permission_ids(), entry.category)) return *category;
  return {};
}

// The entry holds views, so each text is copied into a std::string that the record owns.
Json skill_record(const CatalogEntry& entry) {
  Json record = Json::object();
  record["id"] = std::string(entry.id);
  record["name"] = std::string(entry.name);
  record["category"] = std::string(entry.category);
  record["icon"] = std::string(entry.icon);
  record["description"] = std::string(entry.description);
  record["instructions"] = std::string(entry.instructions);
  record["version"] = std::string(SKILL_VERSION);
  record["author"] = std::string(SKILL_AUTHOR);
  record["verified"] = true;
  return record;
}

Json with_permissions(const CatalogEntry& entry) {
  Json record = skill_record(entry);
  Json permissions = Json::array();
  for (std::string_view id : permission_ids(entry)) {
    const PermissionDefinition* definition = find_permission(id);
    if (definition == nullptr) continue;  // every listed id has a definition; the catalog test holds it so
    Json permission = Json::object();
    permission["id"] = std::string(definition->id);
    permission["name"] = std::string(definition->name);
    permission["description"] = std::string(definition->description);
    permission["risk"] = std::string(definition->risk);
    // False only for the scheduled-tasks skill's permissions other than SCHEDULE_RUN_PERMISSION:
    // these are offered as optional, while other skills have all of theirs marked required.
    // required_permission_ids later relies on this flag.
    permission["required"] = !(entry.id == SCHEDULED_TASKS_SKILL && id != SCHEDULE_RUN_PERMISSION);
    permissions.push_back(std::move(permission));
  }
  record["permissions"] = std::move(permissions);
  record["market_source"] = std::string(MARKET_SOURCE);
  record["signature_verified"] = true;
  return record;
}

// Keeps the order of SKILL_CATALOG.
Json skill_catalog() {
  Json entries = Json::array();
  for (const auto& entry : SKILL_CATALOG) entries.push_back(with_permissions(entry));
  return entries;
}

std::optional<Json> get_catalog_skill(std::string_view id) {
  auto it = std::find_if(SKILL_CATALOG.begin(), SKILL_CATALOG.end(),
                         [&](const CatalogEntry& entry) { return entry.id == id; });
  // An unknown id gives std::nullopt, so callers can tell it from a skill without permissions,
  // whose record holds an empty array.
  if (it == SKILL_CATALOG.end()) return std::nullopt;
  return with_permissions(*it);
}

// Works on a JSON record, not a CatalogEntry, and gives an empty list when `permissions` is
// missing or no array.
std::vector<std::string> required_permission_ids(const Json& entry) { return permission_id_texts(entry, true); }

// Includes the optional ones, so for the same record this holds at least the ids of
// required_permission_ids, in the same order.
std::vector<std::string> listed_permission_ids(const Json& entry) { return permission_id_texts(entry, false); }

}  // namespace kivo::skills
