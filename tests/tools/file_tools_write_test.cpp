#include <gtest/gtest.h>

#include <filesystem>

#include "core/errors.hpp"
#include "tools/workspace_fixture.hpp"

namespace kivo::tools::testing {
namespace {

namespace fs = std::filesystem;
using core::Json;

struct Snapshot {
  fs::path target;
  std::string display;
  std::string content;  // the file as it was when the snapshot was taken
};

class WriteToolsTest : public WorkspaceTest {
 protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    runtime.before_write_callback = [this](const fs::path& target, const std::string& display) {
      snapshots.push_back({target, display, read_bytes(target)});
      if (fail_snapshot) throw core::IoError("[Errno 28] No space left on device: 'versions'");
    };
  }
  std::vector<Snapshot> snapshots;
  bool fail_snapshot = false;
};

TEST_F(WriteToolsTest, CreatesANewFileWithParentsAndNoSnapshot) {
  const Json result = call("write_file", {{"path", "src/新/app.js"}, {"content", "第一行\nline 2\n"}});
  EXPECT_EQ(result, (Json{{"ok", true}, {"path", "src/新/app.js"}, {"bytes", 17}, {"action", "创建"}}));
  EXPECT_EQ(get("src/新/app.js"), "第一行\nline 2\n");
  EXPECT_TRUE(snapshots.empty());
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].kind, "write");
  EXPECT_EQ(questions[0].detail, "创建文件 src/新/app.js");
  EXPECT_FALSE(questions[0].high_risk);
}

TEST_F(WriteToolsTest, OverwritingTakesASnapshotOfTheOldContentFirst) {
  put("notes.txt", "old");
  const Json result = call("write_file", {{"path", "./notes.txt"}, {"content", "new"}});
  EXPECT_EQ(result["action"], "覆盖");
  EXPECT_EQ(questions.at(0).detail, "覆盖文件 notes.txt");
  ASSERT_EQ(snapshots.size(), 1u);
  EXPECT_EQ(snapshots[0].target, workspace / "notes.txt");
  EXPECT_EQ(snapshots[0].display, "notes.txt");
  EXPECT_EQ(snapshots[0].content, "old");
  EXPECT_EQ(get("notes.txt"), "new");
}

TEST_F(WriteToolsTest, OutsideTheWorkspaceIsHighRiskEvenUnderAlways) {
  runtime.write_policy = "always";
  const Json result = call("write_file", {{"path", "../x.txt"}, {"content", "x"}});
  EXPECT_TRUE(result["ok"]) << result;
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_TRUE(questions[0].high_risk);
  EXPECT_EQ(questions[0].detail, "创建文件 " + (root / "x.txt").string());
  EXPECT_EQ(result["path"], (root / "x.txt").string());
  // Inside the workspace "always" asks no one.
  EXPECT_TRUE(call("write_file", {{"path", "in.txt"}, {"content", "x"}})["ok"]);
  EXPECT_EQ(questions.size(), 1u);
}

TEST_F(WriteToolsTest, RefusalsAndFailedSnapshotsLeaveTheFileUntouched) {
  put("keep.txt", "precious");
  answer = false;
  EXPECT_EQ(call("write_file", {{"path", "keep.txt"}, {"content", "x"}})["error"], "用户拒绝了 write 权限");
  EXPECT_EQ(call("edit_file", {{"path", "keep.txt"}, {"old_text", "precious"}, {"new_text", "x"}})["error"],
            "用户拒绝了 write 权限");
  runtime.write_policy = "never";
  EXPECT_EQ(call("write_file", {{"path", "keep.txt"}, {"content", "x"}})["error"], "write 权限已被禁用");
  EXPECT_TRUE(snapshots.empty());
  runtime.write_policy = "always";
  fail_snapshot = true;
  EXPECT_EQ(call("write_file", {{"path", "keep.txt"}, {"content", "x"}})["error"],
            "[Errno 28] No space left on device: 'versions'");
  EXPECT_EQ(call("edit_file", {{"path", "keep.txt"}, {"old_text", "precious"}, {"new_text", "x"}})["ok"], false);
  EXPECT_EQ(get("keep.txt"), "precious");
}

TEST_F(WriteToolsTest, WritingOntoAFolderGivesTheSystemsMessage) {
  fs::create_directories(workspace / "folder");
  const Json result = call("write_file", {{"path", "folder"}, {"content", "x"}});
  EXPECT_EQ(result["ok"], false);
  EXPECT_TRUE(result["error"].get<std::string>().starts_with("[Errno 21] Is a directory")) << result;
  put("plain", "x");
  EXPECT_TRUE(call("write_file", {{"path", "plain/child.txt"}, {"content", "x"}})["error"].get<std::string>().starts_with("[Errno"));
}

TEST_F(WriteToolsTest, EditFailuresComeBeforeAnyQuestion) {
  put("a.txt", "one two two\n");
  std::filesystem::create_directories(workspace / "dir");
  struct Case {
    Json arguments;
    std::string error;
  };
  const Case cases[] = {
      {{{"path", "missing.txt"}, {"old_text", "x"}, {"new_text", "y"}}, "文件不存在：missing.txt"},
      {{{"path", "dir"}, {"old_text", "x"}, {"new_text", "y"}}, "文件不存在：dir"},
      {{{"path", "a.txt"}, {"old_text", ""}, {"new_text", "y"}}, "要替换的原文本不能为空"},
      {{{"path", "a.txt"}, {"old_text", "three"}, {"new_text", "y"}}, "没有找到要替换的原文本"},
      {{{"path", "a.txt"}, {"old_text", "two"}, {"new_text", "y"}}, "原文本出现了 2 次；请提供更多上下文或启用全部替换"},
      {{{"path", "a.txt"}, {"old_text", "two"}, {"new_text", "y"}, {"replace_all", false}},
       "原文本出现了 2 次；请提供更多上下文或启用全部替换"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call("edit_file", c.arguments), (Json{{"ok", false}, {"error", c.error}})) << c.arguments;
  }
  put("bad.txt", "\xff");
  EXPECT_EQ(call("edit_file", {{"path", "bad.txt"}, {"old_text", "x"}, {"new_text", "y"}})["error"],
            "UTF-8 解码失败：位置 0 的字节 0xff 不是有效的起始字节");
  EXPECT_TRUE(questions.empty());
  EXPECT_EQ(get("a.txt"), "one two two\n");
}

TEST_F(WriteToolsTest, ReplaceAllCountsTheOccurrencesInTheQuestion) {
  put("a.txt", "x-x-x");
  const Json result = call("edit_file", {{"path", "a.txt"}, {"old_text", "x"}, {"new_text", "yy"}, {"replace_all", true}});
  EXPECT_EQ(result, (Json{{"ok", true}, {"path", "a.txt"}, {"replacements", 3}}));
  EXPECT_EQ(questions.at(0).detail, "修改文件 a.txt（替换 3 处）");
  EXPECT_EQ(get("a.txt"), "yy-yy-yy");
  ASSERT_EQ(snapshots.size(), 1u);
  EXPECT_EQ(snapshots[0].content, "x-x-x");
}

TEST_F(WriteToolsTest, EditCountsNonOverlappingOccurrencesAndReplacesTheOnlyOne) {
  put("a.txt", "aaa");
  EXPECT_EQ(call("edit_file", {{"path", "a.txt"}, {"old_text", "aa"}, {"new_text", "b"}})["replacements"], 1);
  EXPECT_EQ(questions.at(0).detail, "修改文件 a.txt（替换 1 处）");
  EXPECT_EQ(get("a.txt"), "ba");
}

TEST_F(WriteToolsTest, EditReadsCrLfAndCrAsLf) {
  put("win.txt", "first\r\nsecond\rthird\r\n");
  const Json result = call("edit_file", {{"path", "win.txt"}, {"old_text", "first\nsecond"}, {"new_text", "1\n2"}});
  EXPECT_TRUE(result["ok"]) << result;
  // Written back in text mode: LF on this platform.
  EXPECT_EQ(get("win.txt"), "1\n2\nthird\n");
}

TEST_F(WriteToolsTest, EditOutsideTheWorkspaceIsHighRisk) {
  write_bytes(root / "out.txt", "abc");
  runtime.write_policy = "always";
  EXPECT_TRUE(call("edit_file", {{"path", (root / "out.txt").string()}, {"old_text", "b"}, {"new_text", "B"}})["ok"]);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_TRUE(questions[0].high_risk);
  EXPECT_EQ(read_bytes(root / "out.txt"), "aBc");
}

}  // namespace
}  // namespace kivo::tools::testing
