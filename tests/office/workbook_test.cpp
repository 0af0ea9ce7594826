#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "office/office_fixture.hpp"
#include "office/reader_process.hpp"
#include "office/workbook.hpp"
#include "support/skip.hpp"

namespace kivo::office::testing {
namespace {

using core::Json;

class WorkbookTest : public ScratchTest {};

TEST(CellNameTest, ColumnsRunThroughLettersLikeExcel) {
  struct Case {
    uint32_t row;
    uint16_t column;
    const char* name;
  } cases[] = {{1, 1, "A1"}, {1, 26, "Z1"}, {1, 27, "AA1"}, {20, 4, "D20"}, {3, 702, "ZZ3"}, {1, 703, "AAA1"}};
  for (const Case& c : cases) EXPECT_EQ(cell_name(c.row, c.column), c.name);
}

TEST_F(WorkbookTest, OpenpyxlReadsValuesStylesPanesFilterAndWidths) {
  KIVO_SKIP_WITHOUT_READERS();
  if (auto missing = missing_python_module("openpyxl", "python3-openpyxl")) KIVO_SKIP_OR_FAIL(*missing);
  Workbook workbook;
  const lxw_format* header = workbook.add_style(
      {.bold = true, .font_color = 0xFFFFFF, .has_font_color = true, .fill_color = 0x0F766E, .has_fill = true});
  Worksheet& sheet = workbook.add_sheet("数据");
  sheet.write_text(1, 1, "名称", header);
  sheet.write_blank(1, 2, header);
  sheet.write_text(2, 1, "苹果");
  sheet.write_number(2, 2, 3);
  sheet.write_number(3, 2, 2.5);
  sheet.write_boolean(3, 1, true);
  sheet.write_formula(4, 2, "=SUM(B2:B3)");
  sheet.freeze_panes(2, 1);
  sheet.set_autofilter(1, 1, 4, 2);
  sheet.set_column_width(1, 12);
  EXPECT_EQ(sheet.last_row(), 4u);
  EXPECT_EQ(sheet.last_column(), 2u);
  workbook.add_sheet("Second");
  const std::filesystem::path file = scratch_ / "book.xlsx";
  workbook.save(file);

  const ReaderResult read = read_with_python("read_xlsx.py", file, "openpyxl");
  ASSERT_EQ(read.error, "");
  const Json& sheets = read.data["sheets"];
  ASSERT_EQ(sheets.size(), 2u);
  const Json& data = sheets[0];
  EXPECT_EQ(data["name"], "数据");
  EXPECT_EQ(data["freeze_panes"], "A2");
  EXPECT_EQ(data["auto_filter"], "A1:B4");
  EXPECT_EQ(data["rows"][0][0], Json({{"value", "名称"}, {"type", "s"}}));
  EXPECT_EQ(data["rows"][1][0], Json({{"value", "苹果"}, {"type", "s"}}));
  EXPECT_EQ(data["rows"][1][1], Json({{"value", 3}, {"type", "n"}}));
  EXPECT_EQ(data["rows"][2][0], Json({{"value", true}, {"type", "b"}}));
  EXPECT_EQ(data["rows"][2][1], Json({{"value", 2.5}, {"type", "n"}}));
  EXPECT_EQ(data["rows"][3][1], Json({{"value", "=SUM(B2:B3)"}, {"type", "f"}}));
  const Json styled = {{"bold", true}, {"color", "FFFFFFFF"}, {"fill", "solid"}, {"fill_color", "FF0F766E"}};
  EXPECT_EQ(data["header"], Json::array({styled, styled}));
  // Excel stores a width with the cell padding added (12 characters are saved as 12.71).
  EXPECT_NEAR(data["widths"]["A"].get<double>(), 12.71, 0.01);
  EXPECT_EQ(sheets[1]["name"], "Second");
}

TEST_F(WorkbookTest, SheetNamesTheFormatRefusesAreNamed) {
  Workbook workbook;
  workbook.add_sheet("报表");
  struct Case {
    std::string name;
    std::string message;
  } cases[] = {
      {"a/b", "工作表名称不能包含 [ ] : * ? / \\ 这些字符：a/b"},
      {"[x]", "工作表名称不能包含 [ ] : * ? / \\ 这些字符：[x]"},
      {"'引号", "工作表名称不能以单引号开头或结尾：'引号"},
      {std::string(32, 'n'), "工作表名称不能超过 31 个字符：" + std::string(32, 'n')},
      {"报表", "工作表名称重复：报表"},
  };
  for (const Case& c : cases) {
    try {
      workbook.add_sheet(c.name);
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const core::InvalidInput& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
  EXPECT_EQ(workbook.sheet_count(), 1u);
  // A 31-character Chinese name fits: the limit counts characters, not bytes.
  EXPECT_NO_THROW(workbook.add_sheet(std::string() + [] {
    std::string s;
    for (int i = 0; i < 31; ++i) s += "表";
    return s;
  }()));
}

TEST_F(WorkbookTest, TextBeyondTheCellLimitIsRefusedWithItsCell) {
  Workbook workbook;
  Worksheet& sheet = workbook.add_sheet("长文本");
  EXPECT_NO_THROW(sheet.write_text(1, 1, std::string(32767, 'a')));
  try {
    sheet.write_text(2, 3, std::string(32768, 'a'));
    ADD_FAILURE() << "an over-long text was accepted";
  } catch (const core::InvalidInput& error) {
    EXPECT_EQ(std::string(error.what()), "单元格文本超过 Excel 的上限 32767 个字符（工作表 长文本 的 C2）");
  }
}

TEST_F(WorkbookTest, SaveFailuresAreIoErrorsAndLeaveNoTemporaryFile) {
  Workbook workbook;
  workbook.add_sheet("A");
  std::filesystem::create_directories(scratch_ / "taken.xlsx");
  EXPECT_THROW(workbook.save(scratch_ / "taken.xlsx"), core::IoError);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(scratch_)) ++entries;
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace kivo::office::testing
