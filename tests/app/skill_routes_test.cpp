// The skill, memory and schedule routes through the real local API, and a chat run with enabled skills.
#include <gtest/gtest.h>

#include "app/served_app_fixture.hpp"
#include "model/fake_provider.hpp"
#include "platform/files.hpp"
#include "storage/local_store.hpp"
#include "support/event_stream.hpp"
#include "support/raw_http.hpp"

using kivo::core::Json;

namespace {

class SkillRoutesTest : public kivo::testing::ServedAppFixture {
 protected:
  // Checks the answer and the newest entry of the error ring, so it has to follow the failing call
  // directly, before another error is recorded. The fatal check leaves only this helper, not the
  // calling test.
  void expect_failure(const kivo::testing::RawResponse& response, const std::string& message) {
    EXPECT_EQ(response.status, 400) << response.body;
    EXPECT_EQ(json(response), (Json{{"error", message}}));
    ASSERT_FALSE(app_->error_ring().entries().empty());
    EXPECT_EQ(app_->error_ring().entries().back().component, "application");
    EXPECT_EQ(app_->error_ring().entries().back().message, message);
  }
};

TEST_F(SkillRoutesTest, SkillsAreListedInstalledToggledTaughtAndRemoved) {
  auto listed = call("GET", "/api/skills");
  ASSERT_EQ(listed.status, 200);
  // The catalog's size is fixed here and in the skills test, so a skill added to it or removed
  // changes both.
  EXPECT_EQ(json(listed)["catalog"].size(), 53u);
  EXPECT_EQ(json(listed)["installed"], Json::array());

  expect_failure(call("POST", "/api/skills/install", {{"id", "web-search"}}), "必须逐项同意该技能所需权限后才能安装");
  expect_failure(call("POST", "/api/skills/install", {{"id", "nope"}}), "技能市场中找不到该技能");
  auto installed =
      call("POST", "/api/skills/install", {{"id", "web-search"}, {"granted_permissions", {"network.access"}}});
  EXPECT_EQ(installed.status, 201);
  EXPECT_EQ(json(installed)["enabled"], true);
  // Installing again still answers 201 with the stored record.
  auto again = call("POST", "/api/skills/install", {{"id", "web-search"}});
  EXPECT_EQ(again.status, 201);
  EXPECT_EQ(json(again), json(installed));

  // Without `enabled` the toggle disables.
  auto toggled = call("POST", "/api/skills/toggle", {{"id", "web-search"}});
  EXPECT_EQ(toggled.status, 200);
  EXPECT_EQ(json(toggled)["enabled"], false);
  // The value need not be a boolean: the word "yes" counts as true.
  EXPECT_EQ(json(call("POST", "/api/skills/toggle", {{"id", "web-search"}, {"enabled", "yes"}}))["enabled"], true);
  expect_failure(call("POST", "/api/skills/toggle", {{"id", "translator"}, {"enabled", true}}), "尚未安装该技能");

  // An empty list withdraws the consent. The request is accepted, but the skill is switched off
  // and marked for review.
  auto review =
      json(call("POST", "/api/skills/permissions", {{"id", "web-search"}, {"granted_permissions", Json::array()}}));
  EXPECT_EQ(review["permissions_review_required"], true);
  EXPECT_EQ(review["enabled"], false);
  // A number in the list is answered like an unknown permission, with the same message and status
  // as other refusals.
  expect_failure(call("POST", "/api/skills/permissions", {{"id", "web-search"}, {"granted_permissions", {1}}}),
                 "技能权限清单中包含未知权限");

  auto learned = call("POST", "/api/skills/learn", {{"id", "web-search"}, {"note", "引用官网"}});
  EXPECT_EQ(learned.status, 200);
  EXPECT_EQ(json(learned)["learned_count"], 1);
  // A missing note is treated like a blank one.
  expect_failure(call("POST", "/api/skills/learn", {{"id", "web-search"}}), "请输入希望 Kivo 学习的规则或示例");
  expect_failure(call("POST", "/api/skills/custom", {{"name", "我的"}, {"instructions", "x"}}),
                 "正式版只允许安装 Kivo 官方签名技能");

  // Removing a skill that is no longer there is not an error: the answer is a normal one with ok
  // set to false.
  EXPECT_EQ(json(call("POST", "/api/skills/uninstall", {{"id", "web-search"}})), (Json{{"ok", true}}));
  EXPECT_EQ(json(call("POST", "/api/skills/uninstall", {{"id", "web-search"}})), (Json{{"ok", false}}));
}

TEST_F(SkillRoutesTest, MemoriesAreSavedListedAndDeleted) {
  auto saved = call("POST", "/api/memories", {{"title", "语言"}, {"content", "用中文"}});
  ASSERT_EQ(saved.status, 201) << saved.body;
  Json memory = json(saved);
  EXPECT_EQ(memory["enabled"], true);
  // With an id the call changes the existing memory instead of adding one, and an empty string for
  // enabled counts as false. The listing below therefore still holds a single, disabled entry.
  auto disabled =
      call("POST", "/api/memories", {{"id", memory["id"]}, {"title", "语言"}, {"content", "用中文"}, {"enabled", ""}});
  EXPECT_EQ(json(disabled)["enabled"], false);
  EXPECT_EQ(json(disabled)["id"], memory["id"]);
  expect_failure(call("POST", "/api/memories", {{"title", "  "}, {"content", "x"}}), "长期记忆需要标题和内容");

  auto listed = json(call("GET", "/api/memories"));
  ASSERT_EQ(listed["items"].size(), 1u);
  EXPECT_EQ(listed["items"][0]["enabled"], false);
  // A well-formed id that nobody has and a malformed one get the same answer, and neither is a
  // failure.
  EXPECT_EQ(json(call("DELETE", "/api/memories/0123456789abcdef0123456789abcdef")), (Json{{"ok", false}}));
  EXPECT_EQ(json(call("DELETE", "/api/memories/bad-id")), (Json{{"ok", false}}));
  EXPECT_EQ(json(call("DELETE", "/api/memories/" + memory["id"].get<std::string>())), (Json{{"ok", true}}));
  EXPECT_EQ(json(call("GET", "/api/memories"))["items"], Json::array());
}

TEST_F(SkillRoutesTest, SchedulesNeedTheSkillToBeSavedButNotToBeDeleted) {
  // The name, prompt and time would be accepted once the skill is there, so the refusal comes from
  // the missing skill alone.
  expect_failure(call("POST", "/api/schedules", {{"name", "n"}, {"prompt", "p"}, {"next_run_at", "2030-01-01"}}),
                 "请先安装并授权“定时任务”官方技能");
  call("POST", "/api/skills/install", {{"id", "scheduled-tasks"}, {"granted_permissions", {"schedule.run"}}});
  auto saved =
      call("POST", "/api/schedules", {{"name", "n"}, {"prompt", "p"}, {"next_run_at", "2030-01-01T08:00+08:00"}});
  ASSERT_EQ(saved.status, 201) << saved.body;
  Json task = json(saved);
  // Times are stored in UTC: 08:00 at +08:00 is midnight.
  EXPECT_EQ(task["next_run_at"], "2030-01-01T00:00:00+00:00");
  // Sending the id edits the task. The answer is 201 as for a new one, and the creation time
  // stays.
  auto edited = call(
      "POST", "/api/schedules",
      {{"id", task["id"]}, {"name", "m"}, {"prompt", "p"}, {"next_run_at", "2030-01-02"}, {"last_status", "pending"}});
  EXPECT_EQ(edited.status, 201);
  EXPECT_EQ(json(edited)["created_at"], task["created_at"]);
  // The calls above leave repeat out and are accepted; a value that is given must be a known one.
  expect_failure(call("POST", "/api/schedules",
                      {{"name", "n"}, {"prompt", "p"}, {"next_run_at", "2030-01-01"}, {"repeat", "monthly"}}),
                 "定时任务重复规则无效");

  // Switching the skill off makes schedules unavailable but hides none of them, so the user can
  // still see and delete what was saved.
  call("POST", "/api/skills/toggle", {{"id", "scheduled-tasks"}, {"enabled", false}});
  auto listed = json(call("GET", "/api/schedules"));
  EXPECT_EQ(listed["available"], false);
  ASSERT_EQ(listed["items"].size(), 1u);
  EXPECT_EQ(json(call("DELETE", "/api/schedules/" + task["id"].get<std::string>())), (Json{{"ok", true}}));
  EXPECT_EQ(json(call("DELETE", "/api/schedules/" + task["id"].get<std::string>())), (Json{{"ok", false}}));
}

TEST_F(SkillRoutesTest, AChatRunWithEnabledSkillsIsToldThemAndOfferedTheirTools) {
  // Stands in for the model service. It keeps the requests it receives, so the test can read what
  // the application told the model.
  kivo::test::FakeProvider provider;
  app_->update_settings({{"provider_id", "openai"},
                         {"base_url", provider.url("/v1")},
                         {"model", "fake-model"},
                         {"api_key", "sk-fake"},
                         {"workspace", workspace_.string()}});
  call("POST", "/api/skills/install", {{"id", "web-search"}, {"granted_permissions", {"network.access"}}});
  call("POST", "/api/skills/install", {{"id", "long-term-memory"}, {"granted_permissions", {"memory.long_term"}}});
  call("POST", "/api/memories", {{"title", "称呼"}, {"content", "叫我小李"}});
  std::string session = app_->create_session()["id"];
  // The answer is queued before the chat starts, since the run asks for it as soon as it begins.
  provider.enqueue_json({{"choices", Json::array({{{"message", {{"role", "assistant"}, {"content", "好的"}}}}})}});
  auto result = kivo::testing::read_event_stream(
      "127.0.0.1", server_->port(),
      kivo::testing::json_post("/api/chat", app_->token(), {{"session_id", session}, {"message", "你好"}}), {});
  // Checked first and fatally: the request read below exists only if the run reached the provider.
  ASSERT_EQ(result.events.back().data["ok"], true) << result.body;

  Json request = provider.requests()[0].json();
  std::set<std::string> tools;
  for (const Json& tool : request["tools"]) tools.insert(tool["function"]["name"].get<std::string>());
  // Just the tools that depend on the two installed skills are looked for; the others offered
  // beside them do not matter here.
  for (const char* name : {"web_search", "list_memories", "save_memory", "forget_memory"})
    EXPECT_TRUE(tools.count(name)) << name;
  // The skills and memories reach the model as part of the first message. The memory was saved
  // through the route and appears as a title and content line under its own heading.
  std::string system = request["messages"][0]["content"];
  EXPECT_NE(system.find("\n\n当前启用的技能：\n【联网检索】"), std::string::npos) << system;
  EXPECT_NE(system.find("【当前账号的本地长期记忆】\n- 称呼：叫我小李"), std::string::npos);

  auto exported = json(call("GET", "/api/account/export"));
  EXPECT_EQ(exported["skills"].size(), 2u);
  EXPECT_EQ(exported["memories"].size(), 1u);
  // Without schedules the export holds an empty list, not null or a missing field.
  EXPECT_EQ(exported["schedules"], Json::array());
}

}  // namespace
