// The memory tools over a real account store, with the approvals they ask for.
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "storage/local_store.hpp"
#include "tools/tool_runtime.hpp"

namespace kivo::tools {
namespace {

using core::Json;

// One approval request as the callback received it, with the HighRisk value turned into a bool for
// the assertions.
struct Question {
  std::string kind;
  std::string detail;
  bool high_risk;
};

class MemoryToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The new id in the name gives each test its own folder, so memories from one test cannot
    // appear in another.
    folder_ = std::filesystem::temp_directory_path() / ("kivo-memory-tools-" + core::new_id());
    store_ = std::make_unique<storage::LocalStore>(folder_);
    runtime_.memory_list_callback = [this] { return store_->list_memories(); };
    runtime_.memory_save_callback = [this](const std::string& title, const std::string& content) {
      return store_->save_memory(title, content);
    };
    runtime_.memory_delete_callback = [this](const std::string& id) { return store_->delete_memory(id); };
    // The callback reads answer_ when it is asked, so a test can change the answer after SetUp.
    runtime_.approval_callback = [this](const std::string& kind, const std::string& detail, HighRisk high_risk) {
      questions_.push_back({kind, detail, high_risk == HighRisk::Yes});
      return answer_;
    };
  }
  void TearDown() override {
    // The store goes first, because on Windows files it still held open could not be deleted. The
    // error_code overload keeps a failed removal from throwing.
    store_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  std::filesystem::path folder_;
  std::unique_ptr<storage::LocalStore> store_;
  // memory_policy is left at its default, under which saving asks, as the saving tests show.
  ToolRuntime runtime_{.workspace = "/", .write_policy = Policy::Ask, .shell_policy = Policy::Ask};
  std::vector<Question> questions_;
  bool answer_ = true;
};

TEST_F(MemoryToolsTest, ListingShowsEnabledMemoriesWithoutBookkeeping) {
  Json shown = store_->save_memory("语言", "用中文回答");
  // The last argument stores the memory as disabled, so it must be missing from the listing.
  store_->save_memory("旧习惯", "已停用", "", false);
  Json result = runtime_.execute("list_memories", Json::object());
  EXPECT_EQ(result,
            (Json{{"ok", true},
                  {"items", Json::array({Json{{"id", shown["id"]}, {"title", "语言"}, {"content", "用中文回答"}}})}}));
  EXPECT_TRUE(questions_.empty());

  // Without a list callback the answer is an empty list and still a success, unlike saving and
  // forgetting, which then fail.
  ToolRuntime bare{.workspace = "/"};
  EXPECT_EQ(bare.execute("list_memories", Json::object()), (Json{{"ok", true}, {"items", Json::array()}}));
}

TEST_F(MemoryToolsTest, SavingAsksWithACutDetailUnderAskAndNotUnderAlways) {
  std::string long_content(600, 'x');
  Json result = runtime_.execute("save_memory", {{"title", " 偏好 "}, {"content", long_content}});
  ASSERT_EQ(result["ok"], true) << result;
  // The stored title is trimmed, while the question below shows it with its spaces, as the tool
  // received it. The question cuts the content from 600 to 500 characters.
  EXPECT_EQ(result["memory"]["title"], "偏好");
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_EQ(questions_[0].kind, "memory");
  EXPECT_FALSE(questions_[0].high_risk);
  EXPECT_EQ(questions_[0].detail, "保存长期记忆\n标题： 偏好 \n内容：" + std::string(500, 'x'));

  runtime_.memory_policy = Policy::Always;
  result = runtime_.execute("save_memory", {{"title", "第二条"}, {"content", "内容"}});
  EXPECT_EQ(result["ok"], true);
  // Still the one question from the first save: under Always the second went straight to the
  // store.
  EXPECT_EQ(questions_.size(), 1u);
  EXPECT_EQ(store_->list_memories().size(), 2u);
}

TEST_F(MemoryToolsTest, RefusalsStoreNothingAndAnEmptyMemoryEndsTheRun) {
  answer_ = false;
  Json refused = runtime_.execute("save_memory", {{"title", "t"}, {"content", "c"}});
  EXPECT_EQ(refused, (Json{{"ok", false}, {"error", "用户拒绝了 memory 权限"}}));
  runtime_.memory_policy = Policy::Never;
  EXPECT_EQ(runtime_.execute("save_memory", {{"title", "t"}, {"content", "c"}})["error"], "memory 权限已被禁用");
  EXPECT_TRUE(store_->list_memories().empty());

  runtime_.memory_policy = Policy::Always;
  try {
    // The title is empty once trimmed. This throws InvalidInput out of execute, where a refused
    // permission only returns a failed result.
    runtime_.execute("save_memory", {{"title", "  "}, {"content", "c"}});
    ADD_FAILURE() << "an empty title was stored";
  } catch (const core::InvalidInput& error) {
    EXPECT_STREQ(error.what(), "长期记忆需要标题和内容");
  }
}

// Always is enough for saving but not for forgetting, which asks a high-risk question each time it
// reaches the approval step for a real memory.
TEST_F(MemoryToolsTest, ForgettingIsHighRiskEvenUnderAlways) {
  Json memory = store_->save_memory("标题", "内容");
  runtime_.memory_policy = Policy::Always;
  std::string id = memory["id"];
  Json result = runtime_.execute("forget_memory", {{"memory_id", id}});
  EXPECT_EQ(result, (Json{{"ok", true}, {"deleted", true}}));
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_EQ(questions_[0].detail, "删除长期记忆 " + id);
  EXPECT_TRUE(questions_[0].high_risk);
  // An id that matches no memory, even one shaped like a path, is a success with "deleted" false.
  EXPECT_EQ(runtime_.execute("forget_memory", {{"memory_id", "../x"}}), (Json{{"ok", true}, {"deleted", false}}));
}

TEST_F(MemoryToolsTest, WithoutCallbacksSavingAndForgettingAreUnavailable) {
  // Approval is granted here, so the error can come only from the missing save and delete
  // callbacks.
  ToolRuntime bare{.workspace = "/",
                   .approval_callback = [](const std::string&, const std::string&, HighRisk) { return true; }};
  for (auto [tool, arguments] : std::vector<std::pair<std::string, Json>>{
           {"save_memory", {{"title", "t"}, {"content", "c"}}}, {"forget_memory", {{"memory_id", "abc"}}}}) {
    EXPECT_EQ(bare.execute(tool, arguments), (Json{{"ok", false}, {"error", "当前运行方式不支持长期记忆"}})) << tool;
  }
}

}  // namespace
}  // namespace kivo::tools
