#pragma once
// The built-in skill catalog ("技能市场") and the permissions skills declare. Constant data: nothing is
// added at run time. The lookups return fresh copies that callers may extend into installed records.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace kivo::skills {

struct PermissionDefinition {
  std::string_view id;
  std::string_view name;
  std::string_view description;
  std::string_view risk;  // "low", "medium" or "high"
};

// The six values a catalog entry is built from; version, author and the verified mark are the same for all.
struct CatalogEntry {
  std::string_view id;
  std::string_view name;
  std::string_view category;
  std::string_view icon;
  std::string_view description;
  std::string_view instructions;
};

inline constexpr std::string_view SKILL_VERSION = "1.0.0";
inline constexpr std::string_view SKILL_AUTHOR = "Kivo 官方";
inline constexpr std::string_view MARKET_SOURCE = "official";
// The one skill whose permissions are not all required: only this one of them is.
inline constexpr std::string_view SCHEDULED_TASKS_SKILL = "scheduled-tasks";
inline constexpr std::string_view SCHEDULE_RUN_PERMISSION = "schedule.run";

extern const std::array<PermissionDefinition, 9> PERMISSION_DEFINITIONS;
extern const std::array<CatalogEntry, 53> SKILL_CATALOG;

// The definition with that id, or nullptr.
const PermissionDefinition* find_permission(std::string_view id);

// The skill's permission ids in order: its own list, else its category's, else none.
std::vector<std::string_view> permission_ids(const CatalogEntry& entry);

// The entry as a record: id, name, category, icon, description, instructions, version, author, verified.
core::Json skill_record(const CatalogEntry& entry);
// The record followed by `permissions` (definitions with `required`), `market_source` and
// `signature_verified`.
core::Json with_permissions(const CatalogEntry& entry);

// Every entry with permissions, in catalog order.
core::Json skill_catalog();
// The entry whose id equals `id` exactly, or nullopt.
std::optional<core::Json> get_catalog_skill(std::string_view id);

// The ids of the permission objects of an entry (or installed record) that are required; an object
// without `required` counts as required.
std::vector<std::string> required_permission_ids(const core::Json& entry);
// Every permission id an entry (or installed record) lists.
std::vector<std::string> listed_permission_ids(const core::Json& entry);

}  // namespace kivo::skills
