/*
 * Runs the tools that change files, mainly write_file and edit_file, and checks both the answer
 * and the bytes left on disk. The path taken is: check the arguments and target, ask for
 * permission, hand the old file to the snapshot callback, then write. The fixture class records
 * those snapshots and can make them fail, while questions_ and answer_ cover the permission step.
 * Later tests use links and a named pipe to check where a write lands; the document tools join in
 * there because they write into the workspace too.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/errors.hpp"
#include "support/fifo.hpp"
#include "support/symlinks.hpp"
#include "tools/text_lines.hpp"
#include "tools/workspace_fixture.hpp"

namespace kivo::tools::testing {
namespace {

namespace fs = std::filesystem;
using core::Json;

// Records one call of the before-write callback.
struct Snapshot {
  fs::path target;
  // The path as shown to the user: relative inside the workspace, such as "notes.txt" for
  // "./notes.txt".
  std::string display;
  std::string content;  // the file as it was when the snapshot was taken
};

class WriteToolsTest : public WorkspaceTest {
 protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    // The callback reads the file from disk at the moment it is called, so finding the old content
    // in a snapshot proves that it ran before the write.
    runtime_.before_write_callback = [this](const fs::path& target, const std::string& display) {
      snapshots_.push_back({target, display, read_bytes(target)});
      // Thrown after the snapshot is recorded, so even a failed attempt leaves an entry in
      // snapshots_.
      if (fail_snapshot_) throw core::IoError("[Errno 28] No space left on device: 'versions'");
    };
  }
  std::vector<Snapshot> snapshots_;
  bool fail_snapshot_ = false;
};

TEST_F(WriteToolsTest, CreatesANewFileWithParentsAndNoSnapshot) {
  const Json result = call("write_file", {{"path", "src/新/app.js"}, {"content", "第一行\nline 2\n"}});
  // The bytes are those of the content with LF line ends: 9 for the three Chinese characters, 1
  // for the newline and 7 for the second line, 17 in all. On Windows the file on disk is longer.
  EXPECT_EQ(result, (Json{{"ok", true}, {"path", "src/新/app.js"}, {"bytes", 17}, {"action", "创建"}}));
  EXPECT_EQ(get("src/新/app.js"), to_platform_newlines("第一行\nline 2\n"));  // CRLF on Windows
  // There was no earlier file, so there is nothing to keep and the callback is not called.
  EXPECT_TRUE(snapshots_.empty());
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_EQ(questions_[0].kind, "write");
  EXPECT_EQ(questions_[0].detail, "创建文件 src/新/app.js");
  EXPECT_FALSE(questions_[0].high_risk);
}

TEST_F(WriteToolsTest, OverwritingTakesASnapshotOfTheOldContentFirst) {
  put("notes.txt", "old");
  const Json result = call("write_file", {{"path", "./notes.txt"}, {"content", "new"}});
  EXPECT_EQ(result["action"], "覆盖");
  EXPECT_EQ(questions_.at(0).detail, "覆盖文件 notes.txt");
  ASSERT_EQ(snapshots_.size(), 1u);
  EXPECT_EQ(snapshots_[0].target, workspace_ / "notes.txt");
  EXPECT_EQ(snapshots_[0].display, "notes.txt");
  EXPECT_EQ(snapshots_[0].content, "old");
  EXPECT_EQ(get("notes.txt"), "new");
}

// A write outside the workspace is asked about although the policy is Always. The second write,
// inside, leaves the count of questions at one.
TEST_F(WriteToolsTest, OutsideTheWorkspaceIsHighRiskEvenUnderAlways) {
  runtime_.write_policy = Policy::Always;
  const Json result = call("write_file", {{"path", "../x.txt"}, {"content", "x"}});
  EXPECT_TRUE(result["ok"]) << result;
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_TRUE(questions_[0].high_risk);
  EXPECT_EQ(questions_[0].detail, "创建文件 " + (root_ / "x.txt").string());
  EXPECT_EQ(result["path"], (root_ / "x.txt").string());
  // Inside the workspace "always" asks no one.
  EXPECT_TRUE(call("write_file", {{"path", "in.txt"}, {"content", "x"}})["ok"]);
  EXPECT_EQ(questions_.size(), 1u);
}

TEST_F(WriteToolsTest, RefusalsAndFailedSnapshotsLeaveTheFileUntouched) {
  put("keep.txt", "precious");
  answer_ = false;
  EXPECT_EQ(call("write_file", {{"path", "keep.txt"}, {"content", "x"}})["error"], "用户拒绝了 write 权限");
  EXPECT_EQ(call("edit_file", {{"path", "keep.txt"}, {"old_text", "precious"}, {"new_text", "x"}})["error"],
            "用户拒绝了 write 权限");
  runtime_.write_policy = Policy::Never;
  EXPECT_EQ(call("write_file", {{"path", "keep.txt"}, {"content", "x"}})["error"], "write 权限已被禁用");
  // Permission is settled before the snapshot, so none of the three refused calls may have reached
  // the callback. This has to be checked before failing snapshots are switched on, because those
  // are recorded as well.
  EXPECT_TRUE(snapshots_.empty());
  runtime_.write_policy = Policy::Always;
  // From here the callback throws. The exception's message becomes the tool's error, and the write
  // that would have followed does not take place.
  fail_snapshot_ = true;
  EXPECT_EQ(call("write_file", {{"path", "keep.txt"}, {"content", "x"}})["error"],
            "[Errno 28] No space left on device: 'versions'");
  EXPECT_EQ(call("edit_file", {{"path", "keep.txt"}, {"old_text", "precious"}, {"new_text", "x"}})["ok"], false);
  EXPECT_EQ(get("keep.txt"), "precious");
}

TEST_F(WriteToolsTest, WritingOntoAFolderGivesTheSystemsMessage) {
  fs::create_directories(workspace_ / "folder");
  const Json result = call("write_file", {{"path", "folder"}, {"content", "x"}});
  EXPECT_EQ(result["ok"], false);
  EXPECT_TRUE(result["error"].get<std::string>().starts_with("[Errno 21] ")) << result;
  // A plain file stands where the parent folder would have to be, so the folder cannot be made.
  // Only the start of the message is checked, not the error number.
  put("plain", "x");
  EXPECT_TRUE(
      call("write_file", {{"path", "plain/child.txt"}, {"content", "x"}})["error"].get<std::string>().starts_with(
          "[Errno"));
}

// The text is read and counted before the user is asked, so no one has to approve an edit that
// cannot be made. "two" occurs twice and is refused as ambiguous, whether replace_all is false or
// left out. A folder is reported like a missing file.
TEST_F(WriteToolsTest, EditFailuresComeBeforeAnyQuestion) {
  put("a.txt", "one two two\n");
  std::filesystem::create_directories(workspace_ / "dir");
  struct Case {
    Json arguments;
    std::string error;
  };
  const Case cases[] = {
      {{{"path", "missing.txt"}, {"old_text", "x"}, {"new_text", "y"}}, "文件不存在：missing.txt"},
      {{{"path", "dir"}, {"old_text", "x"}, {"new_text", "y"}}, "文件不存在：dir"},
      {{{"path", "a.txt"}, {"old_text", ""}, {"new_text", "y"}}, "要替换的原文本不能为空"},
      {{{"path", "a.txt"}, {"old_text", "three"}, {"new_text", "y"}}, "没有找到要替换的原文本"},
      {{{"path", "a.txt"}, {"old_text", "two"}, {"new_text", "y"}},
       "原文本出现了 2 次；请提供更多上下文或启用全部替换"},
      {{{"path", "a.txt"}, {"old_text", "two"}, {"new_text", "y"}, {"replace_all", false}},
       "原文本出现了 2 次；请提供更多上下文或启用全部替换"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call("edit_file", c.arguments), (Json{{"ok", false}, {"error", c.error}})) << c.arguments;
  }
  put("bad.txt", "\xff");
  EXPECT_EQ(call("edit_file", {{"path", "bad.txt"}, {"old_text", "x"}, {"new_text", "y"}})["error"],
            "UTF-8 解码失败：位置 0 的字节 0xff 不是有效的起始字节");
  // Covers all the calls above, including the file that cannot be decoded.
  EXPECT_TRUE(questions_.empty());
  EXPECT_EQ(get("a.txt"), "one two two\n");
}

// The count in the question is the number of places that will change, so the user approves all
// three at once, and the result reports the same number.
TEST_F(WriteToolsTest, ReplaceAllCountsTheOccurrencesInTheQuestion) {
  put("a.txt", "x-x-x");
  const Json result =
      call("edit_file", {{"path", "a.txt"}, {"old_text", "x"}, {"new_text", "yy"}, {"replace_all", true}});
  EXPECT_EQ(result, (Json{{"ok", true}, {"path", "a.txt"}, {"replacements", 3}}));
  EXPECT_EQ(questions_.at(0).detail, "修改文件 a.txt（替换 3 处）");
  EXPECT_EQ(get("a.txt"), "yy-yy-yy");
  ASSERT_EQ(snapshots_.size(), 1u);
  EXPECT_EQ(snapshots_[0].content, "x-x-x");
}

// Counting goes on after the end of each match: "aaa" holds "aa" once, at the start, and the last
// a is left over, giving "ba". Counting overlaps would find two and refuse the edit as ambiguous.
TEST_F(WriteToolsTest, EditCountsNonOverlappingOccurrencesAndReplacesTheOnlyOne) {
  put("a.txt", "aaa");
  EXPECT_EQ(call("edit_file", {{"path", "a.txt"}, {"old_text", "aa"}, {"new_text", "b"}})["replacements"], 1);
  EXPECT_EQ(questions_.at(0).detail, "修改文件 a.txt（替换 1 处）");
  EXPECT_EQ(get("a.txt"), "ba");
}

// The file is seen as "first\nsecond\nthird\n", so old text with plain LF matches across the CR
// LF. Every line end is written anew, also the one after "third", which the edit did not touch.
TEST_F(WriteToolsTest, EditReadsCrLfAndCrAsLf) {
  put("win.txt", "first\r\nsecond\rthird\r\n");
  const Json result = call("edit_file", {{"path", "win.txt"}, {"old_text", "first\nsecond"}, {"new_text", "1\n2"}});
  EXPECT_TRUE(result["ok"]) << result;
  // Written back in text mode: the platform's line ends (LF on Linux, CRLF on Windows).
  EXPECT_EQ(get("win.txt"), to_platform_newlines("1\n2\nthird\n"));
}

TEST_F(WriteToolsTest, EditOutsideTheWorkspaceIsHighRisk) {
  write_bytes(root_ / "out.txt", "abc");
  runtime_.write_policy = Policy::Always;
  // The target is given as an absolute path here, and it is judged by where it lies, just like one
  // reached through "..".
  EXPECT_TRUE(call("edit_file", {{"path", (root_ / "out.txt").string()}, {"old_text", "b"}, {"new_text", "B"}})["ok"]);
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_TRUE(questions_[0].high_risk);
  EXPECT_EQ(read_bytes(root_ / "out.txt"), "aBc");
}

// Paths whose text stays inside the workspace but whose links lead out: after a missing name and "..",
// or through a link to a missing file. Each write is outside, so it is asked even under "always".
TEST_F(WriteToolsTest, LinksReachedAfterAMissingNameOrLeftDanglingAreOutside) {
  KIVO_SKIP_WITHOUT_SYMLINKS();
  const fs::path outside = root_ / "outside";
  write_bytes(outside / "x.txt", "外面");
  fs::create_directory_symlink(outside, workspace_ / "link_out");
  fs::create_symlink(outside / "new.txt", workspace_ / "dangling");
  runtime_.write_policy = Policy::Always;
  // Refusing every question ends each call at the permission step, so the questions can be
  // compared while nothing is written.
  answer_ = false;
  const Json sections = Json::array();
  const Json sheets = Json::array();
  const Json slides = Json::array();
  struct Case {
    const char* tool;
    Json arguments;
    std::string detail;
  };
  const std::string x = (outside / "x.txt").string();
  // By its text, "missing/../link_out/x.txt" shortens to a name inside the workspace; following
  // the link gives outside/x.txt, and the question must show that real place. The existing x.txt
  // is announced as an overwrite, while the target of the dangling link does not exist yet and is
  // announced as a creation.
  const Case cases[] = {
      {"write_file", {{"path", "missing/../link_out/x.txt"}, {"content", "y"}}, "覆盖文件 " + x},
      {"edit_file",
       {{"path", "missing/../link_out/x.txt"}, {"old_text", "外面"}, {"new_text", "y"}},
       "修改文件 " + x + "（替换 1 处）"},
      {"write_file", {{"path", "dangling"}, {"content", "y"}}, "创建文件 " + (outside / "new.txt").string()},
      {"create_word_document",
       {{"path", "missing/../link_out/r.docx"}, {"title", "t"}, {"sections", sections}},
       "生成 Word 文档 " + (outside / "r.docx").string()},
      {"create_spreadsheet",
       {{"path", "missing/../link_out/r.xlsx"}, {"sheets", sheets}},
       "生成 Excel 工作簿 " + (outside / "r.xlsx").string()},
      {"create_presentation",
       {{"path", "missing/../link_out/r.pptx"}, {"title", "t"}, {"slides", slides}},
       "生成 PowerPoint " + (outside / "r.pptx").string()},
  };
  for (const Case& c : cases) {
    questions_.clear();
    EXPECT_EQ(call(c.tool, c.arguments)["error"], "用户拒绝了 write 权限") << c.tool << " " << c.arguments;
    ASSERT_EQ(questions_.size(), 1u) << c.tool << " " << c.arguments;
    EXPECT_TRUE(questions_[0].high_risk) << c.tool;
    EXPECT_EQ(questions_[0].detail, c.detail);
  }
  // After all the refusals, the existing file has its old content and none of the new names has
  // appeared.
  EXPECT_EQ(read_bytes(outside / "x.txt"), "外面");
  for (const char* name : {"new.txt", "r.docx", "r.xlsx", "r.pptx"}) EXPECT_FALSE(fs::exists(outside / name)) << name;
}

// The path is checked and the question answered; then, before the write, a link takes the place of the
// file or of its folder. The write must land inside or fail, never reach the link's target.
TEST_F(WriteToolsTest, ALinkSwappedInAfterTheCheckIsNeverWrittenThrough) {
  KIVO_SKIP_WITHOUT_SYMLINKS();
  const fs::path outside = root_ / "outside";
  // Puts a link to the outside file in place of the checked file itself.
  const auto link_file = [&] {
    fs::remove(workspace_ / "t.txt");
    fs::create_symlink(outside / "secret.txt", workspace_ / "t.txt");
  };
  // Replaces the whole parent folder with a link, so "d/secret.txt" now names the outside file
  // although the path's text is unchanged.
  const auto link_folder = [&] {
    fs::remove_all(workspace_ / "d");
    fs::create_directory_symlink(outside, workspace_ / "d");
  };
  struct Case {
    const char* tool;
    Json arguments;
    std::function<void()> swap;
    bool lands_inside;  // the link itself is replaced by the file
  };
  // With the file swapped, the write succeeds by putting a new file where the link stood. With the
  // folder swapped, the path no longer leads to the folder that was checked, so the call must
  // fail.
  const Case cases[] = {
      {"write_file", {{"path", "t.txt"}, {"content", "new"}}, link_file, true},
      {"edit_file", {{"path", "t.txt"}, {"old_text", "old"}, {"new_text", "new"}}, link_file, true},
      {"write_file", {{"path", "d/secret.txt"}, {"content", "new"}}, link_folder, false},
      {"edit_file", {{"path", "d/secret.txt"}, {"old_text", "old"}, {"new_text", "new"}}, link_folder, false},
      {"create_word_document",
       {{"path", "d/secret.docx"}, {"title", "t"}, {"sections", Json::array()}},
       link_folder,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.arguments.dump());
    // The previous case left a link behind, so both trees are built anew. remove_all deletes a
    // link without following it.
    fs::remove_all(workspace_);
    fs::remove_all(outside);
    write_bytes(outside / "secret.txt", "secret");
    put("t.txt", "old");
    put("d/secret.txt", "old");
    // The approval callback runs after the path is checked and before the write, which makes it
    // the place to do the swap. The risk must be No at this point, showing that the path was still
    // judged to be inside.
    runtime_.approval_callback = [&](const std::string&, const std::string&, HighRisk high_risk) {
      EXPECT_EQ(high_risk, HighRisk::No);
      c.swap();
      return true;
    };
    const Json result = call(c.tool, c.arguments);
    EXPECT_EQ(read_bytes(outside / "secret.txt"), "secret");
    EXPECT_FALSE(fs::exists(outside / "secret.docx"));
    if (c.lands_inside) {
      EXPECT_TRUE(result["ok"]) << result;
      // symlink_status looks at the entry itself; a plain is_regular_file on the path would follow
      // a link and could be true for its target.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(workspace_ / "t.txt")));
      // For the edit, "new" comes from the "old" text read before the swap; the link's target held
      // "secret".
      EXPECT_EQ(get("t.txt"), "new");
    } else {
      EXPECT_EQ(result["ok"], false) << result;
    }
  }
}

// Opening a named pipe normally waits until another program opens its other end, so a tool that
// simply opened it could hang. The calls therefore run inside answers_promptly, and each result is
// checked once it has returned.
TEST_F(WriteToolsTest, AFifoIsRefusedAtOnceAndNeverWaitedOn) {
  KIVO_SKIP_WITHOUT_FIFOS();
  const fs::path fifo = workspace_ / "pipe";
  kivo::testing::make_fifo(fifo);
  put("a.txt", "hello\n");
  Json written, read, searched, document;
  EXPECT_TRUE(kivo::testing::answers_promptly(fifo, [&] {
    written = call("write_file", {{"path", "pipe"}, {"content", "x"}});
  }));
  EXPECT_EQ(written, (Json{{"ok", false}, {"error", "目标不是普通文件，不能写入：" + fifo.string()}}));
  // The pipe is refused before permission is asked.
  EXPECT_TRUE(questions_.empty());
  EXPECT_TRUE(kivo::testing::answers_promptly(fifo, [&] { read = call("read_file", {{"path", "pipe"}}); }));
  EXPECT_EQ(read["ok"], false);
  EXPECT_TRUE(kivo::testing::answers_promptly(fifo, [&] { searched = call("search_text", {{"query", "hello"}}); }));
  // The search passes over the pipe without an error and still finds the line in a.txt.
  EXPECT_EQ(searched["matches"], (Json::array({{{"path", "a.txt"}, {"line", 1}, {"text", "hello"}}})));
  // Renamed so that the document tool gets a path with its own extension and has only the pipe to
  // object to.
  fs::rename(fifo, workspace_ / "pipe.docx");
  EXPECT_TRUE(kivo::testing::answers_promptly(workspace_ / "pipe.docx", [&] {
    document = call("create_word_document", {{"path", "pipe.docx"}, {"title", "t"}, {"sections", Json::array()}});
  }));
  EXPECT_EQ(document["ok"], false);
  // The pipe must still be there: the tool may neither write into it nor put a document in its
  // place.
  EXPECT_TRUE(kivo::testing::is_fifo(workspace_ / "pipe.docx"));
}

}  // namespace
}  // namespace kivo::tools::testing
