// The skill catalog: its entries, the permission lists they derive, and the lookups' copies.
#include <gtest/gtest.h>

#include <set>

#include "core/text.hpp"
#include "skills/catalog.hpp"

namespace kivo::skills {
namespace {

using core::Json;

// Keeps the order of the list, so a comparison with the result checks the order of the permissions
// as well as which ones are there.
std::vector<std::string> ids_of(const Json& permissions) {
  std::vector<std::string> ids;
  for (const Json& permission : permissions) ids.push_back(permission["id"].get<std::string>());
  return ids;
}

TEST(SkillCatalog, HoldsFiftyThreeOfficialEntriesEndingWithMemoryAndSchedules) {
  Json catalog = skill_catalog();
  // Fatal on a mismatch, because the lines below index entries up to 52.
  ASSERT_EQ(catalog.size(), 53u);
  EXPECT_EQ(catalog[0]["id"], "web-search");
  EXPECT_EQ(catalog[51]["id"], "long-term-memory");
  EXPECT_EQ(catalog[52]["id"], "scheduled-tasks");

  const std::set<std::string> categories = {"AI",   "编程", "工程", "数据", "办公",
                                            "产品", "内容", "业务", "营销", "教育"};
  std::set<std::string> seen;
  const std::vector<std::string> order = {"id",          "name",         "category",      "icon",
                                          "description", "instructions", "version",       "author",
                                          "verified",    "permissions",  "market_source", "signature_verified"};
  for (const Json& entry : catalog) {
    std::string id = entry["id"];
    // `insert` reports false for an id that is already in the set, which is how a duplicate shows
    // up.
    EXPECT_TRUE(seen.insert(id).second) << "duplicate " << id;
    std::vector<std::string> members;
    for (const auto& [member, value] : entry.items()) members.push_back(member);
    // Comparing the vectors checks names and order at once: a missing, extra or moved member
    // fails. Adding a member to the entries means adding it to `order` at the same place.
    EXPECT_EQ(members, order) << id;
    EXPECT_TRUE(categories.count(entry["category"].get<std::string>())) << id;
    // `size()` would not do here, as it counts UTF-8 bytes: a character such as 编 takes three.
    EXPECT_EQ(core::text::length(entry["icon"].get<std::string>()), 1u) << id;
    EXPECT_FALSE(entry["description"].get<std::string>().empty()) << id;
    EXPECT_FALSE(entry["instructions"].get<std::string>().empty()) << id;
    EXPECT_EQ(entry["version"], "1.0.0");
    EXPECT_EQ(entry["author"], "Kivo 官方");
    EXPECT_EQ(entry["verified"], true);
    EXPECT_EQ(entry["market_source"], "official");
    EXPECT_EQ(entry["signature_verified"], true);
    // A skill may need no permissions, as "translator" does; the loop then has nothing to check.
    for (const Json& permission : entry["permissions"]) {
      const PermissionDefinition* definition = find_permission(permission["id"].get<std::string>());
      // Fatal because the definition is dereferenced right after.
      ASSERT_NE(definition, nullptr) << id;
      // Each listed permission must repeat its definition word for word. The `required` flag is
      // taken from the entry itself, so this comparison says nothing about its value; the test of
      // the scheduled tasks skill checks that.
      EXPECT_EQ(permission, (Json{{"id", std::string(definition->id)},
                                  {"name", std::string(definition->name)},
                                  {"description", std::string(definition->description)},
                                  {"risk", std::string(definition->risk)},
                                  {"required", permission["required"]}}));
    }
  }
}

TEST(SkillCatalog, PermissionListsComeFromTheSkillThenTheCategory) {
  struct Case {
    const char* id;
    std::vector<std::string> permissions;
  };
  // The order within each list counts: "devops" has commands.run before network.access,
  // "mcp-integrator" the other way round.
  const std::vector<Case> cases = {
      {"web-search", {"network.access"}},
      {"code-review", {"files.read", "files.write", "commands.run"}},
      {"security-audit", {"files.read", "files.write", "commands.run"}},
      {"devops", {"files.read", "files.write", "commands.run", "network.access"}},
      {"database", {"files.read", "files.write"}},
      {"contract-review", {"files.read", "files.write"}},
      {"document-writer", {"files.read", "files.write", "office.control"}},
      {"meeting-notes", {"files.read", "files.write", "memory.long_term"}},
      {"mcp-integrator", {"network.access", "commands.run"}},
      {"browser-automation", {"network.access", "browser.control"}},
      {"local-automation", {"files.read", "files.write", "commands.run"}},
      {"translator", {}},
      {"prompt-optimizer", {}},
      {"long-term-memory", {"memory.long_term"}},
      {"scheduled-tasks",
       {"schedule.run", "files.read", "files.write", "commands.run", "network.access", "computer.control"}},
  };
  for (const auto& c : cases) {
    auto entry = get_catalog_skill(c.id);
    // Stops the test at an unknown id, since the entry is dereferenced on the next line.
    ASSERT_TRUE(entry) << c.id;
    EXPECT_EQ(ids_of((*entry)["permissions"]), c.permissions) << c.id;
  }
}

TEST(SkillCatalog, OnlyScheduleRunIsRequiredOfTheScheduledTasksSkill) {
  Json scheduled = *get_catalog_skill("scheduled-tasks");
  EXPECT_EQ(required_permission_ids(scheduled), std::vector<std::string>{"schedule.run"});
  // The six are the ones in the case table above. Only one of them is required, so the other five
  // are listed for the user but optional.
  EXPECT_EQ(listed_permission_ids(scheduled).size(), 6u);
  for (const Json& entry : skill_catalog()) {
    // The one skill with optional permissions is left out; in the rest of the catalog each listed
    // permission must be required. Entries with an empty list pass without a check.
    if (entry["id"] == "scheduled-tasks") continue;
    for (const Json& permission : entry["permissions"]) EXPECT_EQ(permission["required"], true) << entry["id"];
  }
  Json web = *get_catalog_skill("web-search");
  // Fatal so that the index 0 below is valid.
  ASSERT_EQ(web["permissions"].size(), 1u);
  EXPECT_EQ(web["permissions"][0]["required"], true);
  EXPECT_EQ(web["permissions"][0]["risk"], "medium");
}

TEST(SkillCatalog, LookupIsExactAndHandsOutCopies) {
  // Letter case counts: neither variant may find "web-search", and an unknown or empty id yields
  // no entry.
  EXPECT_FALSE(get_catalog_skill("WEB-SEARCH"));
  EXPECT_FALSE(get_catalog_skill("Web-Search"));
  EXPECT_FALSE(get_catalog_skill("no-such-skill"));
  EXPECT_FALSE(get_catalog_skill(""));

  Json first = *get_catalog_skill("long-term-memory");
  // Changes a nested list as well as a plain member, so the second lookup would show either one if
  // the catalog had been touched.
  first["permissions"].clear();
  first["name"] = "changed";
  Json again = *get_catalog_skill("long-term-memory");
  EXPECT_EQ(again["name"], "本地长期记忆");
  EXPECT_EQ(again["permissions"].size(), 1u);
  EXPECT_EQ(again["description"], "把用户确认的稳定偏好和长期事实保存在当前账号本地，可随时查看、停用或删除。");
}

TEST(SkillCatalog, RequiredIdsOfARecordTreatAMissingFlagAsRequired) {
  Json record = {
      {"permissions", Json::array({Json{{"id", "files.read"}}, Json{{"id", "files.write"}, {"required", false}},
                                   Json{{"id", "commands.run"}, {"required", true}}})}};
  // Of the three permissions, files.read has no flag and counts as required, files.write says
  // false and is dropped, and commands.run says true and stays. The result keeps the order of the
  // record.
  EXPECT_EQ(required_permission_ids(record), (std::vector<std::string>{"files.read", "commands.run"}));
  // A record without a permission list gives an empty result rather than an error.
  EXPECT_TRUE(required_permission_ids(Json::object()).empty());
}

}  // namespace
}  // namespace kivo::skills
