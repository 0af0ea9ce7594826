// Files written by independent Office writers (python-docx, openpyxl, LibreOffice Impress) preview as
// their authors meant. Skipped where those writers are not installed.
#include <gtest/gtest.h>

#include <chrono>

#include "preview/package_builder.hpp"
#include "preview/preview.hpp"
#include "support/skip.hpp"
#include "support/subprocess.hpp"

namespace kivo::preview {
namespace {

using core::Json;
using namespace std::chrono_literals;

// The writers are Linux programs; the Windows build reads the same files' forms in the other tests.
constexpr const char* kLinuxWriters = "python3 and LibreOffice are Linux programs here";

// The child helper does not search PATH: the writers are started by their full paths.
constexpr const char* PYTHON = "/usr/bin/python3";

// An import that exits with 0 counts as installed. Without the interpreter the answer is false
// before any child is started, so callers reach their skip branch rather than a start failure.
bool python_has(const std::string& module) {
  if (!std::filesystem::exists(PYTHON)) return false;
  testing::Subprocess probe({PYTHON, "-c", "import " + module});
  return probe.wait(30s) == 0;
}

// With -c, Python puts the target path in sys.argv[1], where the scripts read it. ASSERT_EQ needs
// a void function and leaves only this one: after a failed script the calling test still runs on
// to its preview.
void run_writer(const std::string& script, const std::filesystem::path& target) {
  testing::Subprocess writer({PYTHON, "-c", script, target.string()});
  ASSERT_EQ(writer.wait(60s), 0) << writer.stderr_text();
}

TEST(RealWriters, PythonDocxDocument) {
  KIVO_SKIP_ON_WINDOWS(kLinuxWriters);
  if (!python_has("docx")) KIVO_SKIP_OR_FAIL("python3-docx is not installed");
  kivo::testing::TempFolder folder;
  run_writer(R"(
import sys, docx
d = docx.Document()
d.add_paragraph("第一段")
d.add_paragraph("")
d.add_paragraph("   ")
p = d.add_paragraph("粗体")
p.add_run("与普通").bold = False
for i in range(25):
    t = d.add_table(rows=2, cols=2)
    t.cell(0, 0).text = "表%d" % (i + 1)
    t.cell(0, 0).merge(t.cell(0, 1))
d.add_paragraph("末段")
d.save(sys.argv[1])
)",
             folder / "real.docx");
  const Json preview = preview_file(folder / "real.docx");
  // The empty and the blank-only paragraph are dropped, and the two runs of the fourth, bold and
  // not bold, join without a separator.
  EXPECT_EQ(preview["paragraphs"], (Json{"第一段", "粗体与普通", "末段"}));
  // 25 tables are written and 20 kept, so the last one shown, at index 19, is the one numbered 20.
  ASSERT_EQ(preview["tables"].size(), 20u);
  // The two cells of the first row were merged, so their text appears at both grid positions; the
  // untouched second row stays empty.
  EXPECT_EQ(preview["tables"][0], Json::array({Json::array({"表1", "表1"}), Json::array({"", ""})}));
  EXPECT_EQ(preview["tables"][19][0][0], "表20");
}

TEST(RealWriters, OpenpyxlWorkbook) {
  KIVO_SKIP_ON_WINDOWS(kLinuxWriters);
  if (!python_has("openpyxl")) KIVO_SKIP_OR_FAIL("python3-openpyxl is not installed");
  kivo::testing::TempFolder folder;
  run_writer(R"(
import sys, datetime, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "数据"
for r in range(1, 501):
    ws.append(["%d-%d" % (r, c) for c in range(1, 41)])
f = wb.create_sheet("公式")
f["A1"] = 2
f["B1"] = "=A1*3"
f["C1"] = datetime.date(2024, 1, 1)
f["D1"] = datetime.datetime(2024, 1, 1, 8, 30)
f["E1"] = True
f["F1"] = 1.5
f["H2"] = "远处"
for i in range(8):
    wb.create_sheet("S%d" % i)
wb.save(sys.argv[1])
)",
             folder / "real.xlsx");
  const Json sheets = preview_file(folder / "real.xlsx")["sheets"];
  // The workbook has ten sheets: the two named ones and S0 to S7. Eight are kept, so index 7 holds
  // S5.
  ASSERT_EQ(sheets.size(), 8u);
  EXPECT_EQ(sheets[0]["name"], "数据");
  // The sheet of 500 rows by 40 columns is cut to 200 by 30, leaving "200-30" as its last cell.
  ASSERT_EQ(sheets[0]["rows"].size(), 200u);
  EXPECT_EQ(sheets[0]["rows"][199].size(), 30u);
  EXPECT_EQ(sheets[0]["rows"][199][29], "200-30");
  EXPECT_EQ(sheets[1]["name"], "公式");
  // openpyxl stores a formula without a computed result, and the preview shows the formula itself.
  // H2 widens the grid to eight columns, so the first row is padded with two empty cells and the
  // second with seven before its text.
  EXPECT_EQ(sheets[1]["rows"], (Json{Json{"2", "=A1*3", "2024-01-01", "2024-01-01 08:30:00", "TRUE", "1.5", "", ""},
                                     Json{"", "", "", "", "", "", "", "远处"}}));
  EXPECT_EQ(sheets[7]["name"], "S5");
  // A sheet without cells still shows one row holding one empty cell, not an empty list.
  EXPECT_EQ(sheets[7]["rows"], (Json{Json{""}}));
}

// Impress re-saves a presentation in its own way (layouts, masters, its own ids and part names).
TEST(RealWriters, LibreOfficePresentation) {
  KIVO_SKIP_ON_WINDOWS(kLinuxWriters);
  const std::string soffice = "/usr/bin/soffice";
  if (!std::filesystem::exists(soffice)) KIVO_SKIP_OR_FAIL("LibreOffice (soffice) is not installed");
  kivo::testing::TempFolder folder;
  // The converted file keeps the name deck.pptx, so it needs a folder of its own to avoid landing
  // on its input.
  std::filesystem::create_directories(folder / "out");
  testing::write_zip(
      folder / "deck.pptx",
      testing::powerpoint_package({testing::text_shape(2, {"标题文字"}) + testing::text_shape(3, {"第一行", "第二行"}),
                                   testing::text_shape(2, {"第二页"}), ""}));
  // A profile inside the temporary folder keeps the run apart from the user's LibreOffice settings
  // and from an instance already open on the normal profile.
  testing::Subprocess convert({soffice, "-env:UserInstallation=file://" + (folder / "profile").string(), "--headless",
                               "--norestore", "--convert-to", "pptx:Impress MS PowerPoint 2007 XML", "--outdir",
                               (folder / "out").string(), (folder / "deck.pptx").string()});
  ASSERT_EQ(convert.wait(120s), 0) << convert.stderr_text();
  // The exit status alone does not show that a file was written, so its presence is checked before
  // the preview; the program's output then explains a miss.
  ASSERT_TRUE(std::filesystem::exists(folder / "out" / "deck.pptx")) << convert.stdout_text() << convert.stderr_text();
  const Json slides = preview_file(folder / "out" / "deck.pptx")["slides"];
  // The third slide was given no shapes and must still be listed, with no texts left over from the
  // layouts or masters that Impress adds.
  EXPECT_EQ(slides, (Json{{{"number", 1}, {"texts", {"标题文字", "第一行\n第二行"}}},
                          {{"number", 2}, {"texts", {"第二页"}}},
                          {{"number", 3}, {"texts", Json::array()}}}));
}

}  // namespace
}  // namespace kivo::preview
