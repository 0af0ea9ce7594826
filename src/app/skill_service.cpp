/*
 * Joins the skill catalog with the account's stored skill records. Install copies a catalog entry
 * into a new record; the other changes read a record, edit the JSON in memory and save it whole.
 * Refusals are thrown before the save, so a refused change leaves the stored record as it was.
 * Permission checks go back to the current catalog entry, partly through skill_state, rather than
 * relying on the copy made at install time.
 */
#include "app/skill_service.hpp"

#include <algorithm>
#include <set>

#include "app/skill_state.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "skills/catalog.hpp"
#include "storage/local_store.hpp"

namespace kivo::app {

using core::Json;

namespace {

constexpr size_t NOTE_CHARS = 4000;
constexpr size_t LEARNING_ITEMS = 50;

// Sorting comes first because std::unique drops only neighbouring duplicates: {"b", "a", "b"}
// becomes {"a", "b"}.
std::vector<std::string> sorted_unique(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// Refuses ids the catalog entry does not list; an empty grant passes. Missing required ids are the
// caller's concern: install refuses them, update_permissions switches the skill off.
void check_declared(const Json& entry, const std::vector<std::string>& granted) {
  std::vector<std::string> declared = skills::listed_permission_ids(entry);
  for (const auto& id : granted) {
    if (std::find(declared.begin(), declared.end(), id) == declared.end())
      throw core::InvalidInput("技能权限清单中包含未知权限");
  }
}

Json installed_or_fail(storage::LocalStore& store, const std::string& skill_id) {
  auto record = store.get_skill(skill_id);
  if (!record) throw core::InvalidInput("尚未安装该技能");
  return *record;
}

}  // namespace

Json SkillService::list() {
  auto store = store_();
  Json installed = Json::array();
  std::set<std::string> installed_ids;
  // Taken by value, so the edits below shape only the answer and nothing is saved.
  for (Json record : store->list_skills()) {
    std::string id = core::json::text(record, "id");
    installed_ids.insert(id);
    // A skill that has left the catalog keeps its stored permissions and gets no review flag.
    if (auto entry = skills::get_catalog_skill(id)) {
      record["permissions"] = (*entry)["permissions"];
      bool review = permissions_review_required(record);
      record["permissions_review_required"] = review;
      // Shown as off while the stored flag may still be true; skill_takes_part reaches the same
      // verdict for runs.
      if (review) record["enabled"] = false;
    }
    installed.push_back(std::move(record));
  }
  Json catalog = Json::array();
  for (Json entry : skills::skill_catalog()) {
    entry["installed"] = installed_ids.count(entry["id"].get<std::string>()) > 0;
    catalog.push_back(std::move(entry));
  }
  return Json{{"catalog", std::move(catalog)}, {"installed", std::move(installed)}};
}

Json SkillService::install(const std::string& skill_id, const std::vector<std::string>& granted_permissions) {
  auto store = store_();
  // A repeated install returns the stored record before looking at the grants, so it cannot change
  // them; update_permissions does that.
  if (auto existing = store->get_skill(skill_id)) return *existing;
  auto entry = skills::get_catalog_skill(skill_id);
  if (!entry) throw core::InvalidInput("技能市场中找不到该技能");
  std::vector<std::string> granted = sorted_unique(granted_permissions);
  check_declared(*entry, granted);
  for (const auto& id : skills::required_permission_ids(*entry)) {
    if (std::find(granted.begin(), granted.end(), id) == granted.end())
      throw core::InvalidInput("必须逐项同意该技能所需权限后才能安装");
  }
  const std::string now = core::now_iso();
  // The whole catalog entry becomes the record, and `entry` must not be read after this move.
  Json record = std::move(*entry);
  record["enabled"] = true;
  record["installed_at"] = now;
  record["learned_count"] = 0;
  record["learning"] = Json::array();
  record["granted_permissions"] = granted;
  record["permissions_reviewed_at"] = now;
  store->save_skill(record);
  return record;
}

Json SkillService::toggle(const std::string& skill_id, bool enabled) {
  auto store = store_();
  Json record = installed_or_fail(*store, skill_id);
  // Only switching on needs the grants; switching off works whatever the catalog now requires.
  if (enabled && !required_permissions_granted(record)) throw core::InvalidInput("请先审核并同意该技能的全部必要权限");
  record["enabled"] = enabled;
  store->save_skill(record);
  return record;
}

Json SkillService::update_permissions(const std::string& skill_id,
                                      const std::vector<std::string>& granted_permissions) {
  auto store = store_();
  auto record = store->get_skill(skill_id);
  auto entry = skills::get_catalog_skill(skill_id);
  // The catalog entry is needed too, as the grants are checked against it. A skill no longer
  // offered can still be toggled or taught, but not re-granted.
  if (!record || !entry) throw core::InvalidInput("尚未安装该官方技能");
  std::vector<std::string> granted = sorted_unique(granted_permissions);
  check_declared(*entry, granted);
  (*record)["permissions"] = (*entry)["permissions"];
  (*record)["granted_permissions"] = granted;
  (*record)["permissions_reviewed_at"] = core::now_iso();
  // Reads the grants from the record, so it has to follow the assignments above.
  bool review = permissions_review_required(*record);
  // Restoring every consent does not switch the skill back on: the user does that.
  if (review) (*record)["enabled"] = false;
  store->save_skill(*record);
  // The flag is added after the save, so it is part of the answer but not of the stored record.
  Json answer = std::move(*record);
  answer["permissions_review_required"] = review;
  return answer;
}

Json SkillService::learn(const std::string& skill_id, const std::string& note) {
  auto store = store_();
  Json record = installed_or_fail(*store, skill_id);
  std::string content = core::text::trim(note);
  if (content.empty()) throw core::InvalidInput("请输入希望 Kivo 学习的规则或示例");
  Json learning = record.contains("learning") && record["learning"].is_array() ? record["learning"] : Json::array();
  learning.push_back(Json{{"content", core::text::cut(content, NOTE_CHARS)}, {"created_at", core::now_iso()}});
  // Drops the oldest notes: with 51 entries the range from begin to end - 50 covers exactly the
  // first.
  if (learning.size() > LEARNING_ITEMS) learning.erase(learning.begin(), learning.end() - LEARNING_ITEMS);
  // Counted after the trim and before the move below, so it gives the notes kept and stops at 50.
  record["learned_count"] = learning.size();
  record["learning"] = std::move(learning);
  store->save_skill(record);
  return record;
}

bool SkillService::uninstall(const std::string& skill_id) { return store_()->delete_skill(skill_id); }

}  // namespace kivo::app
