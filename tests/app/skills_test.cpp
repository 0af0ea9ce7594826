// Skill management and what the installed skills and memories make of every run.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "app/app_fixture.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"
#include "skills/catalog.hpp"
#include "storage/local_store.hpp"
#include "tools/tool_runtime.hpp"
#include "tools/tool_schemas.hpp"

using kivo::core::Json;

namespace {

class SkillsTest : public kivo::testing::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    app_ = make_app();
  }
  // The application goes first, while the fixture it was made from is still whole.
  void TearDown() override {
    app_.reset();
    AppFixture::TearDown();
  }

  // A set loses the order and hides repeated names, so the test that cares about order reads the
  // schema list directly.
  std::set<std::string> offered() {
    std::set<std::string> names;
    for (const Json& schema : app_->enabled_tool_schemas()) names.insert(schema["function"]["name"].get<std::string>());
    return names;
  }
  bool offers(const std::string& tool) { return offered().count(tool) > 0; }

  // Passes only for InvalidInput with exactly this message. A call that returns normally is
  // recorded as a failure, and another kind of exception is left to fail the test.
  void expect_refused(const std::function<void()>& call, const std::string& message) {
    try {
      call();
      ADD_FAILURE() << "expected " << message;
    } catch (const kivo::core::InvalidInput& error) {
      EXPECT_EQ(std::string(error.what()), message);
    }
  }

  std::unique_ptr<kivo::app::KivoApplication> app_;
};

TEST_F(SkillsTest, WithoutSkillsEveryToolButWebSearchAndMemoriesIsOffered) {
  std::set<std::string> all;
  for (const Json& schema : kivo::tools::TOOL_SCHEMAS()) all.insert(schema["function"]["name"].get<std::string>());
  // These four depend on an installed skill. The schedule tools are not among them:
  // create_scheduled_task is offered even without its skill.
  for (const char* gated : {"web_search", "list_memories", "save_memory", "forget_memory"}) all.erase(gated);
  EXPECT_EQ(offered(), all);
  EXPECT_TRUE(offers("create_scheduled_task"));
  EXPECT_EQ(app_->enabled_skill_instructions(), "");

  // The offered list keeps the order of the schema table.
  std::vector<std::string> order;
  // The expected order is made by walking the full table and keeping the ungated names, then
  // compared with the offered list entry by entry.
  for (const Json& schema : kivo::tools::TOOL_SCHEMAS()) {
    std::string name = schema["function"]["name"];
    if (all.count(name)) order.push_back(name);
  }
  std::vector<std::string> listed;
  for (const Json& schema : app_->enabled_tool_schemas()) listed.push_back(schema["function"]["name"]);
  EXPECT_EQ(listed, order);
}

TEST_F(SkillsTest, InstallingNeedsEveryRequiredConsentAndThenOffersTheGatedTools) {
  expect_refused([&] { app_->install_skill("web-search", {}); }, "必须逐项同意该技能所需权限后才能安装");
  // Granting more than the skill declares is refused as well, even though the required consent is
  // in the list.
  expect_refused(
      [&] {
        app_->install_skill("web-search", {"network.access", "files.read"});
      },
      "技能权限清单中包含未知权限");
  // Ids must match the catalog exactly, including their case, and an id that looks like a path is
  // simply not found there.
  expect_refused([&] { app_->install_skill("Web-Search", {"network.access"}); }, "技能市场中找不到该技能");
  expect_refused([&] { app_->install_skill("../web-search", {}); }, "技能市场中找不到该技能");
  // None of the refused installations may have left a record behind.
  EXPECT_TRUE(app_->store()->list_skills().empty());

  // The permission is granted twice and stored once.
  Json record = app_->install_skill("web-search", {"network.access", "network.access"});
  EXPECT_EQ(record["enabled"], true);
  EXPECT_EQ(record["learned_count"], 0);
  EXPECT_EQ(record["learning"], Json::array());
  EXPECT_EQ(record["granted_permissions"], Json::array({"network.access"}));
  // Installing counts as the first review, so both times are the same.
  EXPECT_EQ(record["installed_at"], record["permissions_reviewed_at"]);
  EXPECT_EQ(record["market_source"], "official");
  EXPECT_EQ(*app_->store()->get_skill("web-search"), record);
  EXPECT_TRUE(offers("web_search"));
  EXPECT_FALSE(offers("save_memory"));

  // A second installation returns the stored record and ignores what it grants.
  Json again = app_->install_skill("web-search", {});
  EXPECT_EQ(again, record);
  // The translator asks for no permissions, so an empty grant is enough.
  EXPECT_EQ(app_->install_skill("translator", {})["permissions"], Json::array());

  app_->install_skill("long-term-memory", {"memory.long_term"});
  for (const char* tool : {"list_memories", "save_memory", "forget_memory"}) EXPECT_TRUE(offers(tool)) << tool;
  // Each skill gives its name in brackets followed by its instructions, with a blank line between
  // skills. No memory has been saved yet, so the text ends with the last skill and has no memory
  // heading.
  EXPECT_EQ(app_->enabled_skill_instructions(),
            "【联网检索】需要最新信息时使用联网检索；优先一手来源，核对发布日期，并在关键结论旁标注可点击引用。\n\n"
            "【专业翻译】" +
                std::string(kivo::core::json::text(*app_->store()->get_skill("translator"), "instructions")) +
                "\n\n【本地长期记忆】只有在用户明确要求记住，或确认内容适合长期保存时才写入记忆；不得保存密码、完整密钥"
                "或不必要的敏感信息。");
}

TEST_F(SkillsTest, TheScheduledTasksSkillHasOptionalPermissions) {
  // Only schedule.run is needed to install and enable this skill; files.read can be granted later,
  // and other permissions stay unknown to it.
  Json record = app_->install_skill("scheduled-tasks", {"schedule.run"});
  EXPECT_EQ(record["granted_permissions"], Json::array({"schedule.run"}));
  EXPECT_TRUE(app_->scheduled_skill_enabled());
  Json updated = app_->update_skill_permissions("scheduled-tasks", {"schedule.run", "files.read"});
  // The granted list comes back in a fixed order, not in the order of the call.
  EXPECT_EQ(updated["granted_permissions"], Json::array({"files.read", "schedule.run"}));
  EXPECT_EQ(updated["permissions_review_required"], false);
  EXPECT_EQ(updated["enabled"], true);
  // The review mark is worked out for the answer and is not kept in the stored record.
  EXPECT_FALSE(app_->store()->get_skill("scheduled-tasks")->contains("permissions_review_required"));
  expect_refused(
      [&] {
        app_->update_skill_permissions("scheduled-tasks", {"schedule.run", "office.control"});
      },
      "技能权限清单中包含未知权限");
  // The refused change left both earlier consents in place.
  EXPECT_EQ(app_->store()->get_skill("scheduled-tasks")->at("granted_permissions").size(), 2u);
}

TEST_F(SkillsTest, WithdrawingAConsentDisablesUntilTheUserEnablesAgain) {
  app_->install_skill("web-search", {"network.access"});
  // Taking back a required consent is allowed, but it switches the skill off at once and takes its
  // tool away. It cannot be enabled while the consent is missing.
  Json withdrawn = app_->update_skill_permissions("web-search", {});
  EXPECT_EQ(withdrawn["enabled"], false);
  EXPECT_EQ(withdrawn["permissions_review_required"], true);
  EXPECT_FALSE(offers("web_search"));
  expect_refused([&] { app_->toggle_skill("web-search", true); }, "请先审核并同意该技能的全部必要权限");

  // Giving the consent back does not switch the skill on again; that takes a separate call by the
  // user.
  Json regranted = app_->update_skill_permissions("web-search", {"network.access"});
  EXPECT_EQ(regranted["enabled"], false);
  EXPECT_FALSE(offers("web_search"));
  EXPECT_EQ(app_->toggle_skill("web-search", true)["enabled"], true);
  EXPECT_TRUE(offers("web_search"));
  EXPECT_EQ(app_->toggle_skill("web-search", false)["enabled"], false);
  EXPECT_FALSE(offers("web_search"));
  EXPECT_EQ(app_->enabled_skill_instructions(), "");
}

TEST_F(SkillsTest, ARecordMissingANewlyRequiredPermissionTakesNoPart) {
  // As an earlier version would have left it: enabled, but without the consent the catalog now requires.
  Json old = *kivo::skills::get_catalog_skill("web-search");
  old["enabled"] = true;
  old["installed_at"] = "2025-01-01T00:00:00+00:00";
  old["granted_permissions"] = Json::array();
  old["permissions"] = Json::array();
  app_->store()->save_skill(old);

  // The stored record still says enabled, so consent has to be checked again whenever tools and
  // instructions are put together.
  EXPECT_FALSE(offers("web_search"));
  EXPECT_EQ(app_->enabled_skill_instructions(), "");
  Json listing = app_->list_skills();
  ASSERT_EQ(listing["installed"].size(), 1u);
  EXPECT_EQ(listing["installed"][0]["enabled"], false);
  EXPECT_EQ(listing["installed"][0]["permissions_review_required"], true);
  EXPECT_EQ(listing["installed"][0]["permissions"].size(), 1u);
  EXPECT_EQ(app_->store()->get_skill("web-search")->at("enabled"), true);  // the listing writes nothing
  // Each catalog entry must say whether it is installed, and that is true for web-search alone.
  for (const Json& entry : listing["catalog"]) EXPECT_EQ(entry["installed"], entry["id"] == "web-search");
  EXPECT_EQ(listing["catalog"].size(), 53u);
}

TEST_F(SkillsTest, TaughtRulesFollowTheInstructionsAndKeepTheLastFifty) {
  app_->install_skill("translator", {});
  // The spaces around the rule are trimmed before it is stored, as the expected text below shows.
  app_->learn_skill("translator", "  术语保持英文原文 ");
  Json record = app_->learn_skill("translator", "人名不翻译");
  EXPECT_EQ(record["learned_count"], 2);
  std::string instructions = record["instructions"];
  EXPECT_EQ(app_->enabled_skill_instructions(),
            "【专业翻译】" + instructions + "\n用户补充规则：\n- 术语保持英文原文\n- 人名不翻译");

  expect_refused([&] { app_->learn_skill("translator", " \n "); }, "请输入希望 Kivo 学习的规则或示例");
  expect_refused([&] { app_->learn_skill("web-search", "x"); }, "尚未安装该技能");
  // Adds 49 rules to the 2 already there, which makes 51. The oldest is dropped, so the second one
  // taught is now first, and the count stays at 50.
  for (int i = 3; i <= 51; ++i) record = app_->learn_skill("translator", "规则" + std::to_string(i));
  EXPECT_EQ(record["learned_count"], 50);
  EXPECT_EQ(record["learning"].size(), 50u);
  EXPECT_EQ(record["learning"][0]["content"], "人名不翻译");
  EXPECT_EQ(record["learning"][49]["content"], "规则51");
  // A long rule is cut, not refused: 4000 of its 4100 characters are kept.
  Json cut = app_->learn_skill("translator", std::string(4100, 'a'));
  EXPECT_EQ(cut["learning"][49]["content"], std::string(4000, 'a'));

  // Uninstalling takes the taught rules along; a new installation starts afresh.
  EXPECT_TRUE(app_->uninstall_skill("translator"));
  EXPECT_FALSE(app_->uninstall_skill("translator"));
  EXPECT_EQ(app_->install_skill("translator", {})["learned_count"], 0);
}

TEST_F(SkillsTest, FailuresOfSkillsThatAreNotInstalled) {
  expect_refused([&] { app_->toggle_skill("translator", false); }, "尚未安装该技能");
  // Changing permissions has its own message, different from the one for toggling and teaching.
  expect_refused([&] { app_->update_skill_permissions("translator", {}); }, "尚未安装该官方技能");
  expect_refused([&] { app_->create_custom_skill("我的技能", "描述", "规则"); }, "正式版只允许安装 Kivo 官方签名技能");
  // Installed but gone from the catalog: consents cannot be changed.
  app_->store()->save_skill({{"id", "retired-skill"}, {"name", "旧技能"}, {"instructions", " 旧规则 "}});
  expect_refused([&] { app_->update_skill_permissions("retired-skill", {}); }, "尚未安装该官方技能");
  // It has no required ids, so it still takes part as it stands.
  EXPECT_EQ(app_->enabled_skill_instructions(), "【旧技能】旧规则");
  EXPECT_TRUE(app_->store()->list_skills().size() == 1);
}

TEST_F(SkillsTest, EnabledMemoriesAreToldNewestFirstAndAtMostAHundred) {
  auto store = app_->store();
  // Saved before all the others, so it is not the newest entry that the test reads from the
  // store's list further down.
  store->save_memory("停用", "不应出现", "", false);
  for (int i = 0; i < 120; ++i) {
    store->save_memory("标题" + std::to_string(i), "内容" + std::to_string(i));
    // Pauses after entries 0, 40 and 80, so that the groups get different times. Entry 0 stands
    // alone in its group and is older than every later one.
    if (i % 40 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string text = app_->enabled_skill_instructions();
  ASSERT_EQ(text.rfind("【当前账号的本地长期记忆】\n- ", 0), 0u) << text.substr(0, 200);
  auto lines = kivo::core::text::split(text, '\n');
  // One heading and a hundred memories. The 120 enabled ones are cut to that number.
  EXPECT_EQ(lines.size(), 101u);
  EXPECT_EQ(text.find("不应出现"), std::string::npos);
  // Entries saved within the same moment may tie, so the newest is taken from the store's own
  // order instead of assuming number 119.
  Json listed = store->list_memories();
  std::string newest = "- " + listed[0]["title"].get<std::string>() + "：" + listed[0]["content"].get<std::string>();
  EXPECT_EQ(lines[1], newest);
  // The colon belongs to the search: it ends the title, and titles such as number 10 or 100 do not
  // match.
  EXPECT_EQ(text.find("标题0："), std::string::npos);  // among the oldest twenty
}

TEST_F(SkillsTest, TheRuntimeHasMemoryCallbacksAlwaysAndScheduleCallbacksOnlyWithTheSkill) {
  // Approves everything, so no call can be held up by a question to the user.
  auto approve = [](const std::string&, const std::string&, kivo::tools::HighRisk) { return true; };
  kivo::tools::ToolRuntime runtime = app_->make_runtime(approve);
  ASSERT_TRUE(runtime.memory_save_callback);
  Json saved = runtime.memory_save_callback(" 标题 ", "内容");
  EXPECT_EQ(saved["enabled"], true);
  // The callbacks work on the same store as the application, so what they save shows up there at
  // once.
  EXPECT_EQ(runtime.memory_list_callback(), app_->store()->list_memories());
  EXPECT_TRUE(runtime.memory_delete_callback(saved["id"].get<std::string>()));
  // Without the skill these callbacks are left empty, and each must be tested before it is called.
  EXPECT_FALSE(runtime.schedule_save_callback);
  EXPECT_FALSE(runtime.schedule_list_callback);
  EXPECT_FALSE(runtime.schedule_delete_callback);

  app_->install_skill("scheduled-tasks", {"schedule.run"});
  // The callbacks are chosen when a runtime is made, so the earlier one would not gain them from
  // the installation.
  runtime = app_->make_runtime(approve);
  ASSERT_TRUE(runtime.schedule_save_callback);
  Json task = runtime.schedule_save_callback(
      {{"name", "n"}, {"prompt", "p"}, {"next_run_at", "2030-01-01T08:00:00+08:00"}, {"repeat", "none"}});
  EXPECT_EQ(task["next_run_at"], "2030-01-01T00:00:00+00:00");
  // The skill is tested once per run for the callbacks, and again by every save.
  app_->toggle_skill("scheduled-tasks", false);
  EXPECT_TRUE(runtime.schedule_list_callback);
  EXPECT_EQ(runtime.schedule_list_callback().size(), 1u);
  expect_refused(
      [&] {
        runtime.schedule_save_callback({{"name", "n"}, {"prompt", "p"}, {"next_run_at", "2030-01-01"}});
      },
      "请先安装并授权“定时任务”官方技能");
  EXPECT_TRUE(runtime.schedule_delete_callback(task["id"].get<std::string>()));
}

}  // namespace
