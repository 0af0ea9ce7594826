/*
 * Drives the tools that create Word, Excel and PowerPoint files and checks them from the argument
 * checks to the finished document. The early tests deal with the order of steps: extension and
 * content are checked, then approval is asked, then the file is written, so that a bad call leaves
 * neither a question nor a file. The later ones read the documents back, with python-docx,
 * openpyxl and Impress or straight from the package parts, to see the limits on text, rows, sheets
 * and slides. Wrong argument types give a failed result, while malformed items inside a list throw
 * InvalidInput.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <optional>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "office/package_reader.hpp"
#include "office/reader_process.hpp"
#include "storage/file_versions.hpp"
#include "support/skip.hpp"
#include "tools/workspace_fixture.hpp"

namespace kivo::tools::testing {
namespace {

namespace fs = std::filesystem;
using core::Json;
using office::testing::missing_python_module;
using office::testing::read_with_python;

// The unit is a string because the Chinese characters used take three bytes each in UTF-8, so
// std::string(count, char) cannot build them. Cutting 400 of them to 300 shows that limits count
// characters and not bytes.
std::string repeat(const std::string& unit, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += unit;
  return out;
}

class OfficeToolsTest : public WorkspaceTest {
 protected:
  // The title is a Json value, not a string, so that tests can pass a number or a list in its
  // place.
  Json word(const std::string& path, const Json& sections, const Json& title = "标题") {
    return call("create_word_document", {{"path", path}, {"title", title}, {"sections", sections}});
  }
  Json sheets(const std::string& path, const Json& list) {
    return call("create_spreadsheet", {{"path", path}, {"sheets", list}});
  }
  Json deck(const std::string& path, const Json& slides, const Json& title = "演示") {
    return call("create_presentation", {{"path", path}, {"title", title}, {"slides", slides}});
  }
  // What python-docx / openpyxl find in a workspace file; skips when the reader is not installed.
  std::optional<Json> read_docx(const std::string& relative) { return read("read_docx.py", "docx", relative); }
  std::optional<Json> read_xlsx(const std::string& relative) { return read("read_xlsx.py", "openpyxl", relative); }
  // Slides are read by C++ code from the package itself, so these tests need no Python reader.
  std::vector<office::testing::Slide> slides_of(const std::string& relative) {
    return office::testing::read_slides(office::testing::read_parts(workspace_ / relative));
  }

 private:
  std::optional<Json> read(const char* script, const char* module, const std::string& relative) {
    const office::testing::ReaderResult result = read_with_python(script, workspace_ / relative, module);
    // ASSERT cannot be used in a function that returns a value. The empty optional lets the
    // caller's ASSERT_TRUE stop the test before it reads missing data.
    EXPECT_EQ(result.error, "");
    if (!result.error.empty()) return std::nullopt;
    return result.data;
  }
};

// This is a macro because a skip has to leave the test body itself, which a helper function could
// not do. It ends in an if without a semicolon, which the caller supplies.
#define REQUIRE_READER(module, package) \
  KIVO_SKIP_WITHOUT_READERS();          \
  if (auto missing = missing_python_module(module, package)) KIVO_SKIP_OR_FAIL(*missing)

TEST_F(OfficeToolsTest, ExtensionIsCheckedWithoutRegardToCaseBeforeAnyoneIsAsked) {
  // Only the end of the path counts: a.docx.txt is refused although it contains .docx, and a bare
  // "xlsx" is refused because the dot is missing.
  struct Case {
    const char* tool;
    const char* path;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"create_word_document", "a.DOCX", nullptr},
      {"create_word_document", "a.doc", "Word 文档路径必须以 .docx 结尾"},
      {"create_word_document", "a.docx.txt", "Word 文档路径必须以 .docx 结尾"},
      {"create_spreadsheet", "b.XlSx", nullptr},
      {"create_spreadsheet", "b.xls", "Excel 工作簿路径必须以 .xlsx 结尾"},
      {"create_spreadsheet", "xlsx", "Excel 工作簿路径必须以 .xlsx 结尾"},
      {"create_presentation", "c.PPTX", nullptr},
      {"create_presentation", "c.ppt", "PowerPoint 路径必须以 .pptx 结尾"},
  };
  for (const Case& c : cases) {
    // The questions add up over the whole test, so the list is emptied for each case before
    // counting.
    questions_.clear();
    // The three tools name their list differently, and the spreadsheet tool takes no title.
    const Json arguments =
        std::string(c.tool) == "create_spreadsheet"
            ? Json{{"path", c.path}, {"sheets", Json::array()}}
            : Json{{"path", c.path},
                   {"title", "t"},
                   {std::string(c.tool) == "create_word_document" ? "sections" : "slides", Json::array()}};
    const Json result = call(c.tool, arguments);
    if (c.error == nullptr) {
      EXPECT_EQ(result["ok"], true) << c.path << " " << result.dump();
      EXPECT_EQ(questions_.size(), 1u) << c.path;
      EXPECT_TRUE(fs::exists(workspace_ / c.path)) << c.path;
    } else {
      EXPECT_EQ(result, Json({{"ok", false}, {"error", c.error}})) << c.path;
      EXPECT_TRUE(questions_.empty()) << c.path;
      EXPECT_FALSE(fs::exists(workspace_ / c.path)) << c.path;
    }
  }
}

TEST_F(OfficeToolsTest, AsksForWriteWithTheDetailAndMarksTargetsOutsideTheWorkspace) {
  const Json result = word("docs/new/报告.docx", Json::array());
  ASSERT_EQ(result["ok"], true) << result.dump();
  EXPECT_EQ(result["path"], "docs/new/报告.docx");
  // The u8 prefix makes the path from UTF-8 on every system; on Windows a plain narrow string
  // would be read in the active code page.
  EXPECT_EQ(result["bytes"], fs::file_size(workspace_ / u8"docs/new/报告.docx"));
  std::vector<std::string> members;
  for (const auto& [key, value] : result.items()) members.push_back(key);
  EXPECT_EQ(members, (std::vector<std::string>{"ok", "path", "bytes"}));

  ASSERT_EQ(sheets("../outside.xlsx", Json::array())["ok"], true);
  ASSERT_EQ(deck("slides.pptx", Json::array())["ok"], true);
  // A target outside the workspace appears in the question with its full path and as high risk,
  // while those inside keep the relative text the caller gave.
  const std::string outside = (root_ / "outside.xlsx").string();
  ASSERT_EQ(questions_.size(), 3u);
  EXPECT_EQ(questions_[0].kind, "write");
  EXPECT_EQ(questions_[0].detail, "生成 Word 文档 docs/new/报告.docx");
  EXPECT_FALSE(questions_[0].high_risk);
  EXPECT_EQ(questions_[1].detail, "生成 Excel 工作簿 " + outside);
  EXPECT_TRUE(questions_[1].high_risk);
  EXPECT_EQ(questions_[2].detail, "生成 PowerPoint slides.pptx");
  EXPECT_FALSE(questions_[2].high_risk);
}

TEST_F(OfficeToolsTest, RefusalsAndBadArgumentsWriteNothing) {
  put("keep.docx", "old");
  answer_ = false;
  EXPECT_EQ(word("keep.docx", Json::array()), Json({{"ok", false}, {"error", "用户拒绝了 write 权限"}}));
  EXPECT_EQ(get("keep.docx"), "old");
  answer_ = true;
  runtime_.write_policy = Policy::Never;
  questions_.clear();
  // With the policy on Never the refusal comes without a question, which is why the earlier one
  // was cleared.
  EXPECT_EQ(sheets("a.xlsx", Json::array()), Json({{"ok", false}, {"error", "write 权限已被禁用"}}));
  EXPECT_TRUE(questions_.empty());
  runtime_.write_policy = Policy::Always;
  EXPECT_EQ(deck("b.pptx", Json::array())["ok"], true);
  EXPECT_TRUE(questions_.empty());  // "always" asks nobody inside the workspace

  // Text that is cut must be text; lists must be lists.
  const Json mismatches[] = {word("c.docx", Json::array(), 42), deck("d.pptx", Json::array(), Json::array()),
                             word("e.docx", Json::array({{{"heading", "h"}, {"paragraphs", "不是列表"}}})),
                             sheets("f.xlsx", Json::object()),
                             sheets("g.xlsx", Json::array({{{"name", "s"}, {"rows", 5}}}))};
  for (const Json& result : mismatches) {
    EXPECT_EQ(result["ok"], false);
    EXPECT_TRUE(core::text::starts_with(result["error"].get<std::string>(), "参数无效：")) << result.dump();
  }
  // a.xlsx is the file the disabled policy stopped, the others come from the mismatches. b.pptx is
  // not in the list, because that call succeeded.
  for (const char* name : {"a.xlsx", "c.docx", "d.pptx", "e.docx", "f.xlsx", "g.xlsx"}) {
    EXPECT_FALSE(fs::exists(workspace_ / name)) << name;
  }
}

TEST_F(OfficeToolsTest, MalformedItemsEndTheRunWithAChineseMessage) {
  // Positions in the messages start at 1: the number 3 is at index 1 of the sheets and is reported
  // as item 2. The inner list [4] is the second value of the second row, hence cell B2.
  struct Case {
    const char* tool;
    Json arguments;
    const char* message;
  } cases[] = {
      {"create_word_document",
       {{"path", "a.docx"}, {"title", "t"}, {"sections", {"文本"}}},
       "sections 的第 1 项必须是对象"},
      {"create_spreadsheet", {{"path", "a.xlsx"}, {"sheets", {Json::object(), 3}}}, "sheets 的第 2 项必须是对象"},
      {"create_presentation",
       {{"path", "a.pptx"}, {"title", "t"}, {"slides", {nullptr}}},
       "slides 的第 1 项必须是对象"},
      {"create_spreadsheet",
       {{"path", "a.xlsx"}, {"sheets", {{{"name", "数据"}, {"rows", {{1, 2}, {3, Json::array({4})}}}}}}},
       "单元格的值不能是列表或对象（工作表 数据 的 B2）"},
      {"create_spreadsheet",
       {{"path", "a.xlsx"}, {"sheets", {{{"name", "数据"}, {"rows", {{1}, {{"k", "v"}}}}}}}},
       "工作表 数据 的第 2 行必须是列表"},
  };
  for (const Case& c : cases) {
    try {
      runtime_.execute(c.tool, c.arguments);
      // Reached only if execute returned; ADD_FAILURE records this and lets the remaining cases
      // run.
      ADD_FAILURE() << c.message << " did not end the run";
    } catch (const core::InvalidInput& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
  // The items are checked before approval, so nobody is asked about a document that cannot be
  // built.
  EXPECT_TRUE(questions_.empty());
  for (const char* name : {"a.docx", "a.xlsx", "a.pptx"}) EXPECT_FALSE(fs::exists(workspace_ / name)) << name;
}

TEST_F(OfficeToolsTest, FailuresToWriteAreResultsWithTheSystemMessage) {
  put("blocker", "a file where a folder should be");
  // The path needs "blocker" to be a folder, but it is a plain file. Errno 20 is ENOTDIR, the
  // system's "not a directory".
  const Json result = word("blocker/report.docx", Json::array());
  EXPECT_EQ(result["ok"], false);
  EXPECT_TRUE(core::text::starts_with(result["error"].get<std::string>(), "[Errno 20] ")) << result.dump();
  // The failure appears only while writing, so the question had already been asked.
  EXPECT_EQ(questions_.size(), 1u);

  fs::create_directories(workspace_ / "folder.pptx");
  const Json over_folder = deck("folder.pptx", Json::array());
  EXPECT_EQ(over_folder["ok"], false);
  // Only the prefix is compared here, so the error number for replacing a folder with a file is
  // left open.
  EXPECT_TRUE(core::text::starts_with(over_folder["error"].get<std::string>(), "[Errno ")) << over_folder.dump();
}

TEST_F(OfficeToolsTest, OverwritingAWorkspaceFileKeepsAVersionANewFileNone) {
  // The store is given the lock's address, so the lock is declared first and is destroyed after
  // it.
  std::recursive_mutex lock;
  storage::FileVersions versions(root_ / "versions", &lock);
  runtime_.before_write_callback = storage::make_before_agent_write(versions, [this] { return workspace_; });
  ASSERT_EQ(sheets("data/book.xlsx", Json::array())["ok"], true);
  EXPECT_EQ(versions.list_file_versions("data/book.xlsx"), Json::array());
  // Kept now because the next call replaces the file; the stored version must equal these bytes.
  const std::string first = get("data/book.xlsx");
  // The sheet has a different name and a cell this time, so the new file cannot have the same
  // content as the first.
  ASSERT_EQ(sheets("data/book.xlsx", Json::array({{{"name", "新"}, {"rows", {{1}}}}}))["ok"], true);
  const Json list = versions.list_file_versions("data/book.xlsx");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(read_bytes(versions.version_dir("data/book.xlsx") / list[0]["file"].get<std::string>()), first);
  EXPECT_NE(get("data/book.xlsx"), first);
}

TEST_F(OfficeToolsTest, WordDocumentHoldsTheCutTitleHeadingsAndParagraphs) {
  REQUIRE_READER("docx", "python3-docx");
  Json many_paragraphs = Json::array();
  for (int i = 0; i < 501; ++i) many_paragraphs.push_back("p" + std::to_string(i));
  // The four sections cover a blank heading, a heading with spaces around it and mixed values, a
  // heading without paragraphs, and paragraphs without a heading.
  const Json sections = Json::array({
      {{"heading", "   "}, {"paragraphs", {"空标题下的段落"}}},
      {{"heading", "  概述  "}, {"paragraphs", {"", 5, true, nullptr, repeat("长", 20001)}}},
      {{"heading", repeat("题", 400)}},
      {{"paragraphs", many_paragraphs}},
  });
  ASSERT_EQ(word("r.docx", sections, repeat("标", 400))["ok"], true);
  const std::optional<Json> read = read_docx("r.docx");
  ASSERT_TRUE(read);
  const Json& paragraphs = (*read)["paragraphs"];
  // The title; one paragraph, as the blank heading is left out; a heading with five paragraphs; a
  // heading alone; and 500 of the 501 numbered paragraphs. That makes 509, with the last group
  // starting at index 9.
  ASSERT_EQ(paragraphs.size(), 1u + 1 + 1 + 5 + 1 + 500);
  EXPECT_EQ(paragraphs[0], Json({{"style", "Title"}, {"text", repeat("标", 300)}}));
  EXPECT_EQ(paragraphs[1], Json({{"style", "Normal"}, {"text", "空标题下的段落"}}));
  EXPECT_EQ(paragraphs[2], Json({{"style", "Heading 1"}, {"text", "概述"}}));
  // Values that are not text are converted, not refused: 5 becomes "5", true becomes "True" and
  // null an empty paragraph. An empty string also keeps its paragraph.
  const char* texts[] = {"", "5", "True", ""};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(paragraphs[3 + i], Json({{"style", "Normal"}, {"text", texts[i]}}));
  EXPECT_EQ(paragraphs[7]["text"], repeat("长", 20000));
  EXPECT_EQ(paragraphs[8], Json({{"style", "Heading 1"}, {"text", repeat("题", 300)}}));
  EXPECT_EQ(paragraphs[9]["text"], "p0");
  EXPECT_EQ(paragraphs.back()["text"], "p499");
}

TEST_F(OfficeToolsTest, WordDocumentTakesTheFirstHundredSections) {
  REQUIRE_READER("docx", "python3-docx");
  Json sections = Json::array();
  for (int i = 1; i <= 101; ++i)
    sections.push_back({{"heading", "节" + std::to_string(i)}, {"paragraphs", Json::array()}});
  ASSERT_EQ(word("s.docx", sections)["ok"], true);
  const std::optional<Json> read = read_docx("s.docx");
  ASSERT_TRUE(read);
  // The title and 100 headings make 101 paragraphs. Index 0 is the title, so index 100 is the
  // hundredth section and the 101st is gone.
  ASSERT_EQ((*read)["paragraphs"].size(), 101u);
  EXPECT_EQ((*read)["paragraphs"][100]["text"], "节100");
}

TEST_F(OfficeToolsTest, EmptySheetListGivesOneSheetAndNamesFollowTheRules) {
  REQUIRE_READER("openpyxl", "python3-openpyxl");
  ASSERT_EQ(sheets("empty.xlsx", Json::array())["ok"], true);
  std::optional<Json> read = read_xlsx("empty.xlsx");
  ASSERT_TRUE(read);
  ASSERT_EQ((*read)["sheets"].size(), 1u);
  EXPECT_EQ((*read)["sheets"][0]["name"], "工作表1");

  Json list = Json::array({{{"name", ""}, {"rows", Json::array()}},
                           {{"name", "数据"}},
                           {{"name", repeat("名", 40)}},
                           {{"rows", Json::array()}}});
  // Four sheets above and 48 here make 52, two more than the limit of 50. s0 is at index 4, so the
  // last one kept, at index 49, is s45.
  for (int i = 0; i < 48; ++i) list.push_back({{"name", "s" + std::to_string(i)}});
  ASSERT_EQ(sheets("named.xlsx", list)["ok"], true);
  read = read_xlsx("named.xlsx");
  ASSERT_TRUE(read);
  const Json& got = (*read)["sheets"];
  ASSERT_EQ(got.size(), 50u);  // the 51st and 52nd are left out
  // An empty or missing name is filled from the sheet's position in the list, counted from 1:
  // index 0 gives number 1 and index 3 gives number 4. Too long a name is cut to 31 characters.
  EXPECT_EQ(got[0]["name"], "工作表1");
  EXPECT_EQ(got[1]["name"], "数据");
  EXPECT_EQ(got[2]["name"], repeat("名", 31));
  EXPECT_EQ(got[3]["name"], "工作表4");
  EXPECT_EQ(got[49]["name"], "s45");
  // Every sheet, even one without rows, has the styled A1, frozen panes and a filter.
  EXPECT_EQ(got[1]["freeze_panes"], "A2");
  EXPECT_EQ(got[1]["auto_filter"], "A1");  // a one-cell range is written as its cell
  EXPECT_EQ(got[1]["header"][0]["fill_color"], "FF0F766E");
  // An empty sheet gets the minimum width of 10, and the file adds a padding of less than 1 to it.
  EXPECT_EQ(got[1]["widths"]["A"].get<double>() >= 10 && got[1]["widths"]["A"].get<double>() < 11, true);
}

TEST_F(OfficeToolsTest, NamesTheFormatRefusesAreOrdinaryFailures) {
  const Json bad = sheets("bad.xlsx", Json::array({{{"name", "a/b"}}}));
  EXPECT_EQ(bad, Json({{"ok", false}, {"error", "工作表名称不能包含 [ ] : * ? / \\ 这些字符：a/b"}}));
  // Two names that are the same once cut to 31 characters.
  const Json twice =
      sheets("twice.xlsx", Json::array({{{"name", repeat("x", 31) + "1"}}, {{"name", repeat("x", 31) + "2"}}}));
  // Names are compared after the cut, since the full names differ in their last character, and the
  // message shows the cut name.
  EXPECT_EQ(twice, Json({{"ok", false}, {"error", "工作表名称重复：" + repeat("x", 31)}}));
  // Sheet names are checked before approval, like the extension.
  EXPECT_TRUE(questions_.empty());
  EXPECT_FALSE(fs::exists(workspace_ / "bad.xlsx"));
}

TEST_F(OfficeToolsTest, SheetCellsKeepTheirTypesUnderAStyledFrozenFilteredHeader) {
  REQUIRE_READER("openpyxl", "python3-openpyxl");
  Json rows = Json::array({{"名称", nullptr, "备注"}});
  // rows[n] becomes sheet row n + 1, and the loop fills rows 2 to 20. The next two lines then
  // replace rows 2 and 3 with the special cases.
  for (int i = 2; i <= 20; ++i) rows.push_back({"项" + std::to_string(i), i, i % 2 == 0});
  rows[1] = {"=SUM(B3:B4)", 1.5, false};
  rows[2] = {"=", nullptr, repeat("宽", 100)};
  ASSERT_EQ(sheets("typed.xlsx", Json::array({{{"name", "数据"}, {"rows", rows}}}))["ok"], true);
  const std::optional<Json> read = read_xlsx("typed.xlsx");
  ASSERT_TRUE(read);
  const Json& sheet = (*read)["sheets"][0];
  EXPECT_EQ(sheet["dimensions"], "A1:C20");
  EXPECT_EQ(sheet["freeze_panes"], "A2");
  EXPECT_EQ(sheet["auto_filter"], "A1:C20");
  // Colours are read back as eight hex digits with the opaque alpha FF in front.
  const Json styled = {{"bold", true}, {"color", "FFFFFFFF"}, {"fill", "solid"}, {"fill_color", "FF0F766E"}};
  EXPECT_EQ(sheet["header"], Json::array({styled, styled, styled}));  // B1 has no value and is styled too
  // Text that starts with = and goes on becomes a formula, type f. A lone = two lines of cells
  // further down has nothing to calculate and stays text, type s.
  EXPECT_EQ(sheet["rows"][1][0], Json({{"value", "=SUM(B3:B4)"}, {"type", "f"}}));
  EXPECT_EQ(sheet["rows"][1][1], Json({{"value", 1.5}, {"type", "n"}}));
  EXPECT_EQ(sheet["rows"][1][2], Json({{"value", false}, {"type", "b"}}));
  EXPECT_EQ(sheet["rows"][2][0], Json({{"value", "="}, {"type", "s"}}));
  EXPECT_EQ(sheet["rows"][2][1]["value"], nullptr);
  // Index 3 is sheet row 4, which the loop filled with i = 4: the number 4, and true because 4 is
  // even.
  EXPECT_EQ(sheet["rows"][3][1], Json({{"value", 4}, {"type", "n"}}));
  EXPECT_EQ(sheet["rows"][3][2], Json({{"value", true}, {"type", "b"}}));
  // Widths: the longest shown text + 2 within 10..45. A: "=SUM(B3:B4)" (11) → 13; B: "1.5" → 10;
  // C: 100 characters → 45. The file holds each width with Excel's cell padding added.
  const double expected[] = {13, 10, 45};
  const char* letters[] = {"A", "B", "C"};
  for (int i = 0; i < 3; ++i) {
    const double width = sheet["widths"][letters[i]].get<double>();
    // The range of 1 above each expected width allows for the padding without fixing its exact
    // size.
    EXPECT_TRUE(width >= expected[i] && width < expected[i] + 1) << letters[i] << " " << width;
  }
}

TEST_F(OfficeToolsTest, RowsAndValuesAreCutToTheirLimits) {
  REQUIRE_READER("openpyxl", "python3-openpyxl");
  Json rows = Json::array();
  Json wide = Json::array();
  // The first row has 201 values, one more than the limit of 200 columns, and each value equals
  // its index. The loop below brings the sheet to 20001 rows, one over that limit, with each row
  // holding its own number.
  for (int i = 0; i < 201; ++i) wide.push_back(i);
  rows.push_back(wide);
  for (int i = 2; i <= 20001; ++i) rows.push_back({i});
  ASSERT_EQ(sheets("big.xlsx", Json::array({{{"name", "大"}, {"rows", rows}}}))["ok"], true);
  const std::optional<Json> read = read_xlsx("big.xlsx");
  ASSERT_TRUE(read);
  const Json& sheet = (*read)["sheets"][0];
  EXPECT_EQ(sheet["dimensions"], "A1:GR20000");  // column 200 is GR
  EXPECT_EQ(sheet["auto_filter"], "A1:GR20000");
  const Json& cells = sheet["cells"];
  // Column 200 holds index 199, so the cut keeps exactly the first 200 values; GS would be column
  // 201.
  EXPECT_EQ(cells["GR1"]["value"], 199);
  EXPECT_FALSE(cells.contains("GS1"));
  // Row 20000 holds 20000, which shows that rows are dropped from the end and not shifted.
  EXPECT_EQ(cells["A20000"]["value"], 20000);
  EXPECT_FALSE(cells.contains("A20001"));
}

TEST_F(OfficeToolsTest, PresentationHasATitleSlideAndCutContentSlides) {
  Json bullets = Json::array();
  // 25 bullets against a limit of 20. The next two lines make one of them a character too long and
  // another a number, which must arrive as the text "7".
  for (int i = 1; i <= 25; ++i) bullets.push_back("要点" + std::to_string(i));
  bullets[1] = repeat("长", 2001);
  bullets[2] = 7;
  // Two slides here and 99 from the loop make 101 objects. The first 100 are used, and the title
  // slide in front brings the file to 101 slides.
  Json slides = Json::array({{{"title", repeat("页", 400)}, {"bullets", bullets}}, {{"title", "无要点"}}});
  for (int i = 0; i < 99; ++i) slides.push_back({{"title", "p" + std::to_string(i)}, {"bullets", Json::array()}});
  ASSERT_EQ(deck("deck.pptx", slides, repeat("演", 400))["ok"], true);

  const auto read = slides_of("deck.pptx");
  ASSERT_EQ(read.size(), 101u);  // the title slide and the first 100 slide objects
  EXPECT_EQ(read[0].layout, "ppt/slideLayouts/slideLayout1.xml");
  EXPECT_EQ(read[0].shapes[0].paragraphs, std::vector<std::string>{repeat("演", 300)});
  EXPECT_EQ(read[0].shapes[1].paragraphs, std::vector<std::string>{"由 Kivo 生成"});
  EXPECT_EQ(read[1].layout, "ppt/slideLayouts/slideLayout2.xml");
  EXPECT_EQ(read[1].shapes[0].paragraphs, std::vector<std::string>{repeat("页", 300)});
  const std::vector<std::string>& body = read[1].shapes[1].paragraphs;
  ASSERT_EQ(body.size(), 20u);
  EXPECT_EQ(body[0], "要点1");
  EXPECT_EQ(body[1], repeat("长", 2000));
  EXPECT_EQ(body[2], "7");
  EXPECT_EQ(body[19], "要点20");
  EXPECT_EQ(read[1].shapes[1].levels, std::vector<int>(20, 0));
  // The second object has no bullets at all, yet its body still holds one empty paragraph.
  EXPECT_EQ(read[2].shapes[1].paragraphs, std::vector<std::string>{""});
  // The generated title slide takes index 0, so read[100] is slides[99]. p0 is at slides[2], which
  // puts p97 there.
  EXPECT_EQ(read[100].shapes[0].paragraphs, std::vector<std::string>{"p97"});  // p98 is the 101st object
}

TEST_F(OfficeToolsTest, EmptyPresentationOpensInImpressWithTheSubtitle) {
  KIVO_SKIP_WITHOUT_READERS();
  if (auto missing = office::testing::missing_libreoffice()) KIVO_SKIP_OR_FAIL(*missing);
  ASSERT_EQ(deck("only.pptx", Json::array(), "季度总结")["ok"], true);
  const office::testing::ReaderResult read =
      office::testing::read_with_impress(workspace_ / "only.pptx", root_ / "impress");
  ASSERT_EQ(read.error, "");
  // With an empty slide list only the title slide is generated.
  ASSERT_EQ(read.data.size(), 1u) << read.data.dump();
  Json texts = Json::object();
  // Frames are collected by class, so their order on the slide does not matter, while a frame of
  // another class would add a key and fail the comparison.
  for (const Json& frame : read.data[0]["frames"]) texts[frame["class"].get<std::string>()] = frame["paragraphs"];
  EXPECT_EQ(texts, Json({{"title", {"季度总结"}}, {"subtitle", {"由 Kivo 生成"}}}));
}

}  // namespace
}  // namespace kivo::tools::testing
