/*
 * Checks the workbook writer through openpyxl, through the process's peak memory, and through the
 * errors it raises. Tests that read values back write a file, run read_xlsx.py on it and compare
 * the JSON; they skip where the reader is unavailable. The rest need no reader and pin down cell
 * names, row order, sheet names, the text limit and failed saves. Rows and columns are counted
 * from 1 in the writer's calls but from 0 in the JSON arrays, so row 2, column 1 is read as
 * rows[1][0].
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <stdexcept>

#include "core/errors.hpp"
#include "office/office_fixture.hpp"
#include "office/reader_process.hpp"
#include "office/workbook.hpp"
#include "support/skip.hpp"

namespace kivo::office::testing {
namespace {

using core::Json;

class WorkbookTest : public ScratchTest {};

// The cases sit where the letters gain a digit. Columns 1 to 26 are A to Z, the next 26 × 26 = 676
// run from AA to ZZ and end at 702, and 703 starts at AAA.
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
  // A blank cell carries only its style, which the "header" comparison below checks beside the
  // text cell.
  sheet.write_blank(1, 2, header);
  sheet.write_text(2, 1, "苹果");
  sheet.write_number(2, 2, 3);
  sheet.write_number(3, 2, 2.5);
  sheet.write_boolean(3, 1, true);
  sheet.write_formula(4, 2, "=SUM(B2:B3)");
  // Row 2, column 1 is the first cell that scrolls, so row 1 stays in place and openpyxl reports
  // "A2".
  sheet.freeze_panes(2, 1);
  // The arguments are first row, first column, last row, last column: 1, 1, 4, 2 is A1:B4.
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
  // The formula is compared as its text, not as a computed value.
  EXPECT_EQ(data["rows"][3][1], Json({{"value", "=SUM(B2:B3)"}, {"type", "f"}}));
  // openpyxl reports colours with a leading alpha byte, so 0x0F766E comes back as "FF0F766E".
  const Json styled = {{"bold", true}, {"color", "FFFFFFFF"}, {"fill", "solid"}, {"fill_color", "FF0F766E"}};
  EXPECT_EQ(data["header"], Json::array({styled, styled}));
  // Excel stores a width with the cell padding added (12 characters are saved as 12.71).
  EXPECT_NEAR(data["widths"]["A"].get<double>(), 12.71, 0.01);
  EXPECT_EQ(sheets[1]["name"], "Second");
}

// Linux keeps a peak resident memory that can be reset (/proc/self/clear_refs, VmHWM); elsewhere the
// memory bound is not checked.
void reset_peak_memory(bool& available) {
  // On Linux, writing 5 to this file resets the peak to the current resident size, so earlier
  // tests in the same process do not hide the growth measured here.
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  // The stream buffers the text, so a refused write shows in its state only after the flush.
  clear.flush();
  available = static_cast<bool>(clear);
}

// The peak resident memory since the last reset, in KiB.
std::optional<long> peak_memory_kib() {
  std::ifstream status("/proc/self/status");
  // The line reads like "VmHWM:   12345 kB". substr(6) cuts the label, and stol skips the blanks
  // and stops before the unit.
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return std::nullopt;
}

// A sheet of `rows` × `columns`, text and numbers by turns, saved to `file`.
void write_large_sheet(const std::filesystem::path& file, uint32_t rows, uint16_t columns) {
  Workbook workbook;
  Worksheet& sheet = workbook.add_sheet("大表");
  // Rows must go up, since the sheet refuses a cell in a row before the current one.
  for (uint32_t r = 1; r <= rows; ++r) {
    for (uint16_t c = 1; c <= columns; ++c) {
      if (c % 2 == 1) {
        sheet.write_text(r, c, "行" + std::to_string(r) + "列" + std::to_string(c));
      } else {
        // The value encodes its position: row 1, column 2 holds 1.02, and row 10000, column 6
        // holds 10000.06.
        sheet.write_number(r, c, r + c / 100.0);
      }
    }
  }
  workbook.save(file);
}

TEST_F(WorkbookTest, LargeSheetIsWrittenInConstantMemory) {
  bool resettable = false;
  reset_peak_memory(resettable);
  const std::optional<long> before = peak_memory_kib();
  // Must come before the measurement below, which dereferences both readings.
  if (!resettable || !before) GTEST_SKIP() << "no resettable peak memory here";
  write_large_sheet(scratch_ / "large.xlsx", 20000, 60);
  // 1.2 million cells held until the save take hundreds of MiB; written row by row, a few.
  const long grown = *peak_memory_kib() - *before;
  // The bound is 20 MiB, since the peak is counted in KiB.
  EXPECT_LT(grown, 20 * 1024) << "peak grew by " << grown << " KiB";
  // A file over 2 MiB shows that the cells were really written and the low memory use is not that
  // of an empty sheet.
  EXPECT_GT(std::filesystem::file_size(scratch_ / "large.xlsx"), 2u << 20);
}

TEST_F(WorkbookTest, LargeSheetReadsBackWithOpenpyxl) {
  KIVO_SKIP_WITHOUT_READERS();
  if (auto missing = missing_python_module("openpyxl", "python3-openpyxl")) KIVO_SKIP_OR_FAIL(*missing);
  const std::filesystem::path file = scratch_ / "large.xlsx";
  write_large_sheet(file, 10000, 6);
  const ReaderResult read = read_with_python("read_xlsx.py", file, "openpyxl");
  ASSERT_EQ(read.error, "");
  const Json& data = read.data["sheets"][0];
  EXPECT_EQ(data["dimensions"], "A1:F10000");
  const Json& rows = data["rows"];
  ASSERT_EQ(rows.size(), 10000u);
  for (const Json& row : rows) ASSERT_EQ(row.size(), 6u);
  EXPECT_EQ(rows[0][0], Json({{"value", "行1列1"}, {"type", "s"}}));
  EXPECT_EQ(rows[0][1], Json({{"value", 1.02}, {"type", "n"}}));
  EXPECT_EQ(rows[9999][5], Json({{"value", 10000.06}, {"type", "n"}}));
  // Indexes 6788 and 4 are row 6789 and column 5, a spot check far from the edges.
  EXPECT_EQ(rows[6788][4], Json({{"value", "行6789列5"}, {"type", "s"}}));
}

TEST_F(WorkbookTest, RowsComeInOrderAndCellsWithinARowInAny) {
  Workbook workbook;
  Worksheet& sheet = workbook.add_sheet("A");
  sheet.write_number(2, 3, 1);
  // Column 1 after column 3 is accepted because row 2 is still the current row.
  EXPECT_NO_THROW(sheet.write_text(2, 1, "x"));
  sheet.write_number(3, 1, 1);
  // The write to row 3 closed row 2, and a blank cell in row 1 is refused in the same way.
  EXPECT_THROW(sheet.write_text(2, 2, "late"), std::logic_error);
  EXPECT_THROW(sheet.write_blank(1, 1, nullptr), std::logic_error);
  // The refused writes must leave the workbook fit to save.
  EXPECT_NO_THROW(workbook.save(scratch_ / "ordered.xlsx"));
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
      // Reached only if the name was accepted; an exception of another type escapes the catch and
      // fails the test too.
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const core::InvalidInput& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
  // Only the first sheet counts: a refused name must not leave a sheet behind.
  EXPECT_EQ(workbook.sheet_count(), 1u);
  // A 31-character Chinese name fits: the limit counts characters, not bytes.
  EXPECT_NO_THROW(workbook.add_sheet(std::string() + [] {
    // In UTF-8 this name is 31 × 3 = 93 bytes.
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
    // One character over the limit; row 2, column 3 is the C2 named in the message.
    sheet.write_text(2, 3, std::string(32768, 'a'));
    ADD_FAILURE() << "an over-long text was accepted";
  } catch (const core::InvalidInput& error) {
    EXPECT_EQ(std::string(error.what()), "单元格文本超过 Excel 的上限 32767 个字符（工作表 长文本 的 C2）");
  }
}

TEST_F(WorkbookTest, SaveFailuresAreIoErrorsAndLeaveNoTemporaryFile) {
  Workbook workbook;
  workbook.add_sheet("A");
  // A folder with the target's name makes the save fail at any user's rights.
  std::filesystem::create_directories(scratch_ / "taken.xlsx");
  EXPECT_THROW(workbook.save(scratch_ / "taken.xlsx"), core::IoError);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(scratch_)) ++entries;
  // The one entry is the folder "taken.xlsx" itself.
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace kivo::office::testing
