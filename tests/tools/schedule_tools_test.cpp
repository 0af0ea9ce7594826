// The scheduled-task tools: their approval texts, and what they pass to and take from their callbacks.
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "tools/tool_runtime.hpp"

namespace kivo::tools {
namespace {

using core::Json;

// Plays the application's side in memory and records what the runtime hands over. Saving appends
// to stored_, which the list callback returns, so a task made by create shows up in a later
// listing.
class ScheduleToolsTest : public ::testing::Test {
 protected:
  // The callbacks capture this and read the members when called, so a test can flip answer_
  // between two calls without wiring anything again.
  void SetUp() override {
    runtime_.schedule_list_callback = [this] { return stored_; };
    runtime_.schedule_save_callback = [this](const Json& schedule) {
      // saved_ keeps the schedule just as the runtime passed it, while stored_ gets the copy with
      // an id, so tests can tell the two apart.
      saved_.push_back(schedule);
      Json record = schedule;
      record["id"] = "abc123";
      stored_.push_back(record);
      return record;
    };
    runtime_.schedule_delete_callback = [this](const std::string& id) {
      deleted_.push_back(id);
      // Reports success for the one known id but leaves stored_ alone; the delete test rests on
      // this return value.
      return id == "abc123";
    };
    runtime_.approval_callback = [this](const std::string& kind, const std::string& detail, HighRisk high_risk) {
      // The risk is stored as a bool so that a whole request can be compared as one Json object.
      asked_.push_back({{"kind", kind}, {"detail", detail}, {"high_risk", high_risk == HighRisk::Yes}});
      return answer_;
    };
  }
  // Permissions come in as raw Json, which lets a test pass an array with a wrong element type.
  Json create(const Json& permissions) {
    return runtime_.execute("create_scheduled_task", {{"name", "日报"},
                                                      {"prompt", "整理今天的提交"},
                                                      {"run_at", "2026-03-01T08:00:00+08:00"},
                                                      {"repeat", "daily"},
                                                      {"granted_permissions", permissions}});
  }

  ToolRuntime runtime_{
      .workspace = "/", .write_policy = Policy::Ask, .shell_policy = Policy::Ask, .computer_policy = Policy::Always};
  // Starts as an array, not null, so push_back and an early listing both work on a list.
  Json stored_ = Json::array();
  std::vector<Json> saved_;
  std::vector<std::string> deleted_;
  std::vector<Json> asked_;
  bool answer_ = true;
};

TEST_F(ScheduleToolsTest, CreatingAsksAsHighRiskAndPassesTheTaskOn) {
  Json result = create(Json::array({"read", "shell"}));
  ASSERT_EQ(result["ok"], true) << result;
  // The id exists only in the callback's return value, so the result must carry the saved record
  // and not the arguments.
  EXPECT_EQ(result["schedule"]["id"], "abc123");
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0], (Json{{"kind", "computer"},
                             {"detail",
                              "创建定时任务：日报\n执行时间：2026-03-01T08:00:00+08:00\n重复：daily\n"
                              "自动权限：read, shell\n\n整理今天的提交"},
                             {"high_risk", true}}));
  ASSERT_EQ(saved_.size(), 1u);
  // The run_at argument arrives under the name next_run_at, and enabled is added by the runtime.
  EXPECT_EQ(saved_[0], (Json{{"name", "日报"},
                             {"prompt", "整理今天的提交"},
                             {"next_run_at", "2026-03-01T08:00:00+08:00"},
                             {"repeat", "daily"},
                             {"granted_permissions", Json::array({"read", "shell"})},
                             {"enabled", true}}));
}

TEST_F(ScheduleToolsTest, TheDetailSaysNoneForNoPermissionsAndCutsThePrompt) {
  runtime_.execute("create_scheduled_task", {{"name", "n"},
                                             {"prompt", std::string(1200, 'p')},
                                             {"run_at", "2026-03-01"},
                                             {"repeat", "none"},
                                             {"granted_permissions", Json::array()}});
  ASSERT_EQ(asked_.size(), 1u);
  // An empty permission list is spelled out as 无, and 1200 characters of prompt shrink to 1000
  // with no mark for the cut.
  EXPECT_EQ(asked_[0]["detail"],
            "创建定时任务：n\n执行时间：2026-03-01\n重复：none\n自动权限：无\n\n" + std::string(1000, 'p'));
}

TEST_F(ScheduleToolsTest, RefusedOrMalformedCallsStoreNothing) {
  answer_ = false;
  EXPECT_EQ(create(Json::array())["error"], "用户拒绝了 computer 权限");
  answer_ = true;
  // The user now agrees, so this failure comes from the 3 among the strings.
  Json mismatch = create(Json::array({"read", 3}));
  EXPECT_EQ(mismatch["ok"], false);
  // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(mismatch["error"].get<std::string>().rfind("参数无效：", 0), 0u) << mismatch;
  EXPECT_TRUE(saved_.empty());
}

TEST_F(ScheduleToolsTest, TheApplicationsRefusalEndsTheRun) {
  runtime_.schedule_save_callback = [](const Json&) -> Json { throw core::InvalidInput("定时任务时间格式无效"); };
  // The callback's InvalidInput leaves execute as an exception, unlike the refusal and the
  // malformed call above, which came back as results with ok false.
  EXPECT_THROW(create(Json::array()), core::InvalidInput);
}

TEST_F(ScheduleToolsTest, ListingAndDeletingGoThroughTheCallbacks) {
  create(Json::array());
  Json listed = runtime_.execute("list_scheduled_tasks", Json::object());
  EXPECT_EQ(listed, (Json{{"ok", true}, {"items", stored_}}));
  // create has asked for approval too; without this the count below would be two.
  asked_.clear();
  // An unknown id is still a call that worked: ok is true, and deleted passes on the callback's
  // false.
  EXPECT_EQ(runtime_.execute("delete_scheduled_task", {{"schedule_id", "nothing"}}),
            (Json{{"ok", true}, {"deleted", false}}));
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0], (Json{{"kind", "computer"}, {"detail", "删除定时任务 nothing"}, {"high_risk", true}}));
  EXPECT_EQ(runtime_.execute("delete_scheduled_task", {{"schedule_id", "abc123"}})["deleted"], true);
}

TEST_F(ScheduleToolsTest, WithoutTheSkillsCallbacksTheToolsSaySo) {
  // Approval is granted here, so the errors below can come only from the unset schedule callbacks.
  // Listing still succeeds with an empty array.
  ToolRuntime bare{.workspace = "/",
                   .approval_callback = [](const std::string&, const std::string&, HighRisk) { return true; }};
  EXPECT_EQ(bare.execute("list_scheduled_tasks", Json::object()), (Json{{"ok", true}, {"items", Json::array()}}));
  Json create_result = bare.execute("create_scheduled_task", {{"name", "n"},
                                                              {"prompt", "p"},
                                                              {"run_at", "2026-03-01"},
                                                              {"repeat", "none"},
                                                              {"granted_permissions", Json::array()}});
  EXPECT_EQ(create_result, (Json{{"ok", false}, {"error", "请先从官方技能市场安装并授权“定时任务”技能"}}));
  EXPECT_EQ(bare.execute("delete_scheduled_task", {{"schedule_id", "x"}}),
            (Json{{"ok", false}, {"error", "定时任务技能未启用"}}));
}

}  // namespace
}  // namespace kivo::tools
