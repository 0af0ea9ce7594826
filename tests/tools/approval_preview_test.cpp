// The previews questions carry, tool by tool, through the runtime: built only when someone is asked,
// from the arguments that then run, and never in the way of the action.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/errors.hpp"
#include "platform/files.hpp"
#include "tools/approval_preview.hpp"
#include "tools/text_lines.hpp"
#include "tools/workspace_fixture.hpp"

namespace kivo::tools::testing {
namespace {

namespace fs = std::filesystem;
using core::Json;

// One report from after_write_callback; `created` is false when an existing file was overwritten.
struct Written {
  std::string display;
  bool created;
};

// Puts a recording preview callback into the runtime: each question goes to questions_, its
// preview to previews_, and answer_ decides whether the action goes ahead. Tests that ask several
// times clear previews_ in between, because asked() expects exactly one.
class ApprovalPreviewTest : public WorkspaceTest {
 protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    runtime_.preview_approval_callback = [this](const std::string& kind, const std::string& detail, HighRisk high_risk,
                                                const Json& preview) {
      questions_.push_back({kind, detail, high_risk == HighRisk::Yes});
      // Stores a copy, so the preview can still be compared after the callback has returned.
      previews_.push_back(preview);
      return answer_;
    };
    runtime_.after_write_callback = [this](const fs::path&, const std::string& display, bool created) {
      written_.push_back({display, created});
    };
  }
  // The one preview asked so far.
  const Json& asked() {
    // EXPECT does not stop the test, so back() runs in any case: call this only after something
    // has been asked.
    EXPECT_EQ(previews_.size(), 1u);
    return previews_.back();
  }
  std::vector<Json> previews_;
  std::vector<Written> written_;
};

// Builds the whole expected object. Comparison covers all the fields, so omitted_lines must be
// present as 0 even when nothing was cut.
Json preview(const std::string& kind, const std::string& text, size_t omitted = 0) {
  return Json{{"kind", kind}, {"text", text}, {"omitted_lines", omitted}};
}

TEST_F(ApprovalPreviewTest, WriteFileOverAnExistingFileShowsItsDiff) {
  // The old file ends its lines with CRLF and the new content with LF, yet the diff below marks
  // only the middle line: a difference in line ends alone is not shown as a change.
  put("docs/a.md", "# 标题\r\n正文\r\n结尾\r\n");
  const Json result = call("write_file", {{"path", "docs/a.md"}, {"content", "# 标题\n新的正文\n结尾\n"}});
  EXPECT_TRUE(result["ok"]) << result;
  EXPECT_EQ(asked(),
            preview("diff", "--- a/docs/a.md\n+++ b/docs/a.md\n@@ -1,3 +1,3 @@\n # 标题\n-正文\n+新的正文\n 结尾\n"));
  // The detail text stays what it always was.
  EXPECT_EQ(questions_.at(0).detail, "覆盖文件 docs/a.md");
  ASSERT_EQ(written_.size(), 1u);
  EXPECT_EQ(written_[0].display, "docs/a.md");
  EXPECT_FALSE(written_[0].created);
}

TEST_F(ApprovalPreviewTest, ANewFileShowsItsFirstTwoHundredLines) {
  std::string content, head;
  for (int i = 1; i <= 250; ++i) {
    content += "行 " + std::to_string(i) + "\n";
    // `head` collects the 200 lines that should be shown; the other 50 of the 250 must be counted
    // as omitted.
    if (i <= 200) head += "行 " + std::to_string(i) + "\n";
  }
  call("write_file", {{"path", "new.txt"}, {"content", content}});
  EXPECT_EQ(asked(), preview("new_file", head, 50));
  ASSERT_EQ(written_.size(), 1u);
  EXPECT_TRUE(written_[0].created);

  // Wide lines stop at 200 KB first, at a whole line: 68 lines of 3,000 bytes fit, 32 are left out.
  const std::string wide = std::string(2999, 'x') + "\n";
  std::string wide_content;
  for (int i = 0; i < 100; ++i) wide_content += wide;
  previews_.clear();
  // Refusing is enough from here on, since the preview is recorded before the answer takes effect.
  answer_ = false;
  call("write_file", {{"path", "wide.txt"}, {"content", wide_content}});
  // 200 KB is 204,800 bytes: 68 lines take 204,000, and a 69th would make 207,000.
  EXPECT_EQ(asked()["text"].get<std::string>().size(), 68u * wide.size());
  EXPECT_EQ(asked()["omitted_lines"], 32);

  // A last line without a line feed is a line too.
  previews_.clear();
  call("write_file", {{"path", "tail.txt"}, {"content", content + "尾"}});
  // 250 full lines and the unfinished one make 251; less the 200 shown, 51 are left out.
  EXPECT_EQ(asked(), preview("new_file", head, 51));
}

TEST_F(ApprovalPreviewTest, ABinaryTargetShowsItsSizeBeforeAndAfter) {
  // The explicit length keeps the zero byte and what follows it; built from the literal alone, the
  // string would end after "PNG".
  put("blob.bin", std::string("\x89PNG\0\x01", 6));
  answer_ = false;
  call("write_file", {{"path", "blob.bin"}, {"content", "abc"}});
  EXPECT_EQ(asked(), preview("binary", "修改前：6 字节\n修改后：3 字节"));
  EXPECT_EQ(get("blob.bin"), std::string("\x89PNG\0\x01", 6));
  EXPECT_TRUE(written_.empty());  // refused: nothing written, nothing told
}

TEST_F(ApprovalPreviewTest, AFileTooLargeForADiffIsShownByItsSizes) {
  // One byte over the limit, taken from the constant so that the test follows when the limit
  // changes.
  const std::string large(PREVIEW_MAX_DIFF_BYTES + 1, 'a');
  const std::string size = std::to_string(large.size()) + " 字节";
  put("big.txt", large);
  // The refusal also leaves the large file in place for the edit below.
  answer_ = false;
  call("write_file", {{"path", "big.txt"}, {"content", "abc"}});
  EXPECT_EQ(asked(), preview("binary", "修改前：" + size + "\n修改后：3 字节\n（文件过大，不显示内容差异）"));
  previews_.clear();
  call("edit_file", {{"path", "big.txt"}, {"old_text", "aaa"}, {"new_text", "b"}, {"replace_all", true}});
  // Each whole "aaa" becomes "b" and loses two bytes, and a remainder of one or two letters stays.
  // With 10 bytes, for example, 3 matches would leave 10 - 6 = 4.
  const std::string edited = std::to_string(large.size() - (large.size() / 3) * 2) + " 字节";
  EXPECT_EQ(asked(), preview("binary", "修改前：" + size + "\n修改后：" + edited + "\n（文件过大，不显示内容差异）"));
}

TEST_F(ApprovalPreviewTest, EditFileShowsTheDiffOfWhatItWillWrite) {
  put("app.py", "a = 1\nb = 2\nc = 3\nb = 2\n");
  const Json result =
      call("edit_file", {{"path", "app.py"}, {"old_text", "b = 2"}, {"new_text", "b = 20"}, {"replace_all", true}});
  EXPECT_TRUE(result["ok"]) << result;
  EXPECT_EQ(asked(),
            preview("diff",
                    "--- a/app.py\n+++ b/app.py\n@@ -1,4 +1,4 @@\n a = 1\n-b = 2\n+b = 20\n c = 3\n-b = 2\n+b = 20\n"));
  // The file on disk has the platform's line ends, while the diff above uses plain line feeds
  // everywhere.
  EXPECT_EQ(get("app.py"), to_platform_newlines("a = 1\nb = 20\nc = 3\nb = 20\n"));
}

TEST_F(ApprovalPreviewTest, ALongDiffIsCutAndSaysHowMuchIsLeftOut) {
  std::string before, after;
  for (int i = 0; i < 3000; ++i) {
    before += "a" + std::to_string(i) + "\n";
    after += "b" + std::to_string(i) + "\n";
  }
  put("big.txt", before);
  answer_ = false;
  call("write_file", {{"path", "big.txt"}, {"content", after}});
  EXPECT_EQ(asked()["kind"], "diff");
  // No line is common to both texts, so the full diff has 3 header lines (---, +++, @@) plus 3000
  // removed and 3000 added: 6003 in all. The first 2000 are kept and 4003 left out, the number the
  // notice in the text must name as well.
  EXPECT_EQ(asked()["omitted_lines"], 3 + 6000 - 2000);
  EXPECT_NE(asked()["text"].get<std::string>().find("…（还有 4003 行差异未显示）"), std::string::npos);
}

TEST_F(ApprovalPreviewTest, RunCommandShowsItsFolderAndTheFamilyOfAHighRiskMatch) {
  fs::create_directories(workspace_ / "sub");
  // Must stay false: the table holds real commands such as rm -rf and sudo, which approval would
  // let run.
  answer_ = false;
  // The preview names the resolved folder with the platform's own separators, not the relative
  // "sub" that the call passes.
  const std::string folder = platform::files::utf8_path(fs::path(workspace_ / "sub").make_preferred());
  struct Case {
    std::string command;
    std::string family;  // empty for an ordinary command
  };
  const std::vector<Case> cases = {
      {"echo hi", ""},
      {"rm -rf ./build", "删除文件"},
      {"reg add HKCU\\x", "修改注册表"},
      {"winget install git", "安装或卸载软件"},
      {"sc stop svc", "系统服务"},
      {"net user bob /add", "用户和用户组"},
      {"icacls x /grant", "权限与系统配置"},
      {"sudo ls /root", "以其他用户身份运行"},
  };
  for (const Case& c : cases) {
    previews_.clear();
    call("run_command", {{"command", c.command}, {"cwd", "sub"}});
    // Stops here if nothing was asked, since previews_[0] is read next.
    ASSERT_EQ(previews_.size(), 1u) << c.command;
    // An ordinary command such as "echo hi" shows the folder line alone, with no empty category
    // line after it.
    const std::string expected = "运行目录：" + folder + (c.family.empty() ? "" : "\n高风险类别：" + c.family);
    EXPECT_EQ(previews_[0], preview("command", expected)) << c.command;
  }
}

TEST_F(ApprovalPreviewTest, OfficeToolsShowTheOutlineTheyWillWrite) {
  answer_ = false;
  struct Case {
    std::string tool;
    Json arguments;
    std::string outline;
  };
  // The cases cover the edges of each outline. Word headings are trimmed, and a blank one gets no
  // line. A sheet's column count is its widest row (rows of 3 and 2 cells give 3), an unnamed
  // sheet is named by its position, and an empty sheet list still gives one empty sheet. The title
  // page is page 1 of a presentation, so its slides count from 2.
  const std::vector<Case> cases = {
      {"create_word_document",
       {{"path", "r.docx"},
        {"title", "季度报告"},
        {"sections", Json::array({Json{{"heading", " 概述 "}, {"paragraphs", {"p"}}},
                                  Json{{"heading", "  "}, {"paragraphs", {"q"}}},
                                  Json{{"heading", "结论"}, {"paragraphs", Json::array()}}})}},
       "文档标题：季度报告\n标题：概述\n标题：结论\n"},
      {"create_spreadsheet",
       {{"path", "d.xlsx"},
        {"sheets", Json::array({Json{{"name", "数据"}, {"rows", {{"名称", "数量", "价格"}, {"苹果", 3}}}},
                                Json{{"name", ""}, {"rows", Json::array()}}})}},
       "工作表 数据：2 行 × 3 列\n工作表 工作表2：0 行 × 0 列\n"},
      {"create_spreadsheet", {{"path", "e.xlsx"}, {"sheets", Json::array()}}, "工作表 工作表1：0 行 × 0 列\n"},
      {"create_presentation",
       {{"path", "s.pptx"},
        {"title", "发布会"},
        {"slides",
         Json::array({Json{{"title", "产品"}, {"bullets", {"a"}}}, Json{{"title", "价格"}, {"bullets", {}}}})}},
       "标题页：发布会\n第 2 页：产品\n第 3 页：价格\n"},
  };
  for (const Case& c : cases) {
    previews_.clear();
    call(c.tool, c.arguments);
    ASSERT_EQ(previews_.size(), 1u) << c.tool;
    EXPECT_EQ(previews_[0], preview("outline", c.outline)) << c.tool;
    // Asking must not leave a file behind when the answer is no.
    EXPECT_FALSE(fs::exists(workspace_ / c.arguments["path"].get<std::string>()));
  }
  // Now approved, the same presentation is written twice: the first call creates the file, the
  // second overwrites it and must report created as false.
  answer_ = true;
  call("create_presentation", cases.back().arguments);
  ASSERT_EQ(written_.size(), 1u);
  EXPECT_EQ(written_[0].display, "s.pptx");
  EXPECT_TRUE(written_[0].created);
  call("create_presentation", cases.back().arguments);
  EXPECT_FALSE(written_.at(1).created);
}

TEST_F(ApprovalPreviewTest, BuiltOnlyWhenSomeoneIsAskedAndNeverInTheWay) {
  int built = 0;
  // Counts its calls, which shows whether approve built a preview at all.
  auto maker = [&] {
    ++built;
    return preview("diff", "x");
  };
  runtime_.write_policy = Policy::Always;
  runtime_.approve("write", "d", HighRisk::No, maker);
  EXPECT_EQ(built, 0);
  EXPECT_TRUE(previews_.empty());
  runtime_.approve("write", "d", HighRisk::Yes, maker);  // high-risk asks under "always"
  EXPECT_EQ(built, 1);
  runtime_.write_policy = Policy::Never;
  // "never" refuses before any preview is built, so the count stays at 1.
  EXPECT_THROW(runtime_.approve("write", "d", HighRisk::No, maker), core::ToolError);
  EXPECT_EQ(built, 1);

  // A preview that fails to build is left out; the question is asked and the write happens.
  runtime_.write_policy = Policy::Ask;
  previews_.clear();
  runtime_.approve("write", "d", HighRisk::No, []() -> Json { throw std::runtime_error("boom"); });
  // The callback still runs and receives a null preview in place of the one that failed.
  EXPECT_EQ(asked(), Json(nullptr));

  // Under "always" a write asks no one at all.
  runtime_.write_policy = Policy::Always;
  previews_.clear();
  EXPECT_TRUE(call("write_file", {{"path", "quiet.txt"}, {"content", "x"}})["ok"]);
  EXPECT_TRUE(previews_.empty());

  // Without a preview callback the plain one is asked, as before.
  runtime_.write_policy = Policy::Ask;
  runtime_.preview_approval_callback = nullptr;
  // Drops the questions gathered by the earlier steps, so that the count below covers this one
  // write.
  questions_.clear();
  EXPECT_TRUE(call("write_file", {{"path", "quiet.txt"}, {"content", "y"}})["ok"]);
  EXPECT_EQ(questions_.size(), 1u);
  EXPECT_TRUE(previews_.empty());
}

}  // namespace
}  // namespace kivo::tools::testing
