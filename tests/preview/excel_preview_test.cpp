// Excel previews: sheets, the used range within the limits, and the text of each kind of cell.
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "preview/package_builder.hpp"
#include "preview/preview.hpp"

namespace kivo::preview {
namespace {

using core::Json;
using kivo::testing::TempFolder;
using testing::excel_cell;
using testing::excel_package;
using testing::SheetSpec;
using testing::write_zip;

// Turns a column number, counted from 1, into its letters, last letter first. For 40, 39 % 26 = 13
// gives N and 39 / 26 = 1 goes on to give A, so the name is AN. Subtracting one each time is
// needed because there is no zero digit: 26 is Z and 27 is AA.
std::string column_name(int column) {
  std::string name;
  for (; column > 0; column = (column - 1) / 26) name.insert(name.begin(), static_cast<char>('A' + (column - 1) % 26));
  return name;
}

// Every cell filled with "{row}-{column}" as a number-free inline text.
std::string full_rows(int rows, int columns) {
  // Inline texts need no shared strings table, and each text names its own place, so a shifted or
  // dropped cell shows up in the comparison.
  std::string xml;
  for (int r = 1; r <= rows; ++r) {
    xml += "<row r=\"" + std::to_string(r) + "\">";
    for (int c = 1; c <= columns; ++c)
      xml += "<c r=\"" + column_name(c) + std::to_string(r) + "\" t=\"inlineStr\"><is><t>" + std::to_string(r) + "-" +
             std::to_string(c) + "</t></is></c>";
    xml += "</row>";
  }
  return xml;
}

// Writes the sheets as a package, previews it and returns the sheets part of the result. The file
// name can be changed to try another extension.
Json preview_sheets(const TempFolder& folder, const std::vector<SheetSpec>& sheets,
                    const std::vector<std::string>& strings = {}, const std::string& name = "book.xlsx") {
  write_zip(folder / name, excel_package(sheets, strings));
  const Json preview = preview_file(folder / name);
  EXPECT_EQ(preview["kind"], "excel");
  return preview["sheets"];
}

TEST(ExcelPreview, ShowsTheFirstEightSheetsByTitle) {
  TempFolder folder;
  std::vector<SheetSpec> sheets;
  for (int i = 1; i <= 10; ++i) sheets.push_back({"表" + std::to_string(i), full_rows(1, 1), "A1"});
  // The extension in capitals checks that its case does not matter.
  const Json shown = preview_sheets(folder, sheets, {}, "ten.XLSM");
  ASSERT_EQ(shown.size(), 8u);
  EXPECT_EQ(shown[0]["name"], "表1");
  EXPECT_EQ(shown[7]["name"], "表8");
  EXPECT_EQ(shown[7]["rows"], (Json{Json{"1-1"}}));
}

TEST(ExcelPreview, ALargeSheetIsCutToTwoHundredRowsOfThirtyCells) {
  TempFolder folder;
  // AN is column 40, so the sheet goes past both limits, 500 rows against 200 and 40 columns
  // against 30.
  const Json rows = preview_sheets(folder, {{"大表", full_rows(500, 40), "A1:AN500"}})[0]["rows"];
  ASSERT_EQ(rows.size(), 200u);
  for (const Json& row : rows) ASSERT_EQ(row.size(), 30u);
  // Counted from zero, this is row 200 and column 30, the last cell kept.
  EXPECT_EQ(rows[199][29], "200-30");
}

TEST(ExcelPreview, StopsReadingAfterTheLastRowItShows) {
  TempFolder folder;
  // Everything after row 200 is broken XML: a reader that went on would fail.
  const Json rows =
      preview_sheets(folder, {{"表", full_rows(201, 2) + "<row r=\"202\"><c><<<broken", "A1:B300"}})[0]["rows"];
  // Row 201 is still well formed, so a reader may look one row past the limit before it stops.
  EXPECT_EQ(rows.size(), 200u);
}

TEST(ExcelPreview, TheRecordedUsedRangeGivesEmptyCellsAsEmptyTexts) {
  TempFolder folder;
  const std::string data =
      "<row r=\"2\">" + excel_cell("B2", "0", "s") + "</row><row r=\"4\">" + excel_cell("D4", "7") + "</row>";
  // The range starts at B2, yet the result starts at A1, so row 1 and column A come out as empty
  // texts. With D4 as the far corner that makes four rows of four.
  EXPECT_EQ(preview_sheets(folder, {{"稀疏", data, "B2:D4"}}, {"共享文本"})[0]["rows"],
            (Json{Json{"", "", "", ""}, Json{"", "共享文本", "", ""}, Json{"", "", "", ""}, Json{"", "", "", "7"}}));
}

TEST(ExcelPreview, ASheetWithoutARecordedSizeIsAsLargeAsItsCells) {
  TempFolder folder;
  const std::string data =
      "<row r=\"1\">" + excel_cell("A1", "1") + "</row><row r=\"3\">" + excel_cell("C3", "2") + "</row>";
  // With no recorded range, the furthest cell, C3, sets the size to three by three, and the
  // missing second row is filled in.
  EXPECT_EQ(preview_sheets(folder, {{"无尺寸", data, ""}})[0]["rows"],
            (Json{Json{"1", "", ""}, Json{"", "", ""}, Json{"", "", "2"}}));
  // No cells and no recorded range give no rows at all, not one empty row.
  EXPECT_EQ(preview_sheets(folder, {{"空表", "", ""}})[0]["rows"], Json::array());
}

TEST(ExcelPreview, CellsGiveTheirTextFormulasAsWritten) {
  TempFolder folder;
  const std::string data =
      "<row r=\"1\">" + excel_cell("A1", "1", "s") + excel_cell("B1", "42") + excel_cell("C1", "0.1") +
      excel_cell("D1", "1", "b") + excel_cell("E1", "0", "b") + excel_cell("F1", "#DIV/0!", "e") +
      "<c r=\"G1\" t=\"inlineStr\"><is><r><t>富</t></r><r><t>文本</t></r><rPh><t>ふりがな</t></rPh></is></c>"
      "<c r=\"H1\"><f>SUM(B1:C1)</f><v>42.1</v></c>"
      "<c r=\"I1\" t=\"str\"><f>A1&amp;\"!\"</f><v>乙!</v></c>"
      "<c r=\"J1\" s=\"1\"><v>45292</v></c><c r=\"K1\" s=\"2\"><v>45292.5</v></c><c r=\"L1\" s=\"3\"><v>0.75</v></c>"
      "<c r=\"M1\" t=\"s\"><v>99</v></c><c r=\"N1\"/>"
      "</row>";
  // Cells with a formula show the formula instead of the stored result. Rich text runs are joined
  // and the phonetic reading is left out. The number style decides how a serial is shown: 45292 is
  // a day, its .5 is noon, and 0.75 alone is 18:00. Index 99 is beyond the two shared strings and
  // gives an empty text, like the cell without a value.
  EXPECT_EQ(preview_sheets(folder, {{"值", data, "A1:N1"}}, {"甲", "乙"})[0]["rows"][0],
            (Json{"乙", "42", "0.1", "TRUE", "FALSE", "#DIV/0!", "富文本", "=SUM(B1:C1)", "=A1&\"!\"", "2024-01-01",
                  "2024-01-01 12:00:00", "18:00:00", "", ""}));
}

TEST(ExcelPreview, SharedStringsNamedByShownCellsOnlyAreLookedUpAcrossSheets) {
  TempFolder folder;
  std::vector<std::string> strings;
  for (int i = 0; i < 600; ++i) strings.push_back("文本" + std::to_string(i));
  // Indices out of order, repeated, across two sheets; rows past the limit name strings never shown.
  std::string first;
  for (int r = 1; r <= 201; ++r) {
    // Multiplying by 7 and wrapping at 300 puts the indices out of order: row 42 names 294 and row
    // 43 names 1. Row 201 lies past the limit and is the one place that names 599.
    const int index = r == 201 ? 599 : (r * 7) % 300;
    first += "<row r=\"" + std::to_string(r) + "\">" + excel_cell("A" + std::to_string(r), std::to_string(index), "s") +
             excel_cell("B" + std::to_string(r), "5", "s") + "</row>";
  }
  // The table holds indices 0 to 599, so 600 is one past the end and -1 is before the start. Index
  // 5 is also used throughout the first sheet, so a string must stay available to more than one
  // sheet.
  const std::string second = "<row r=\"1\">" + excel_cell("A1", "450", "s") + excel_cell("B1", "600", "s") +
                             excel_cell("C1", "-1", "s") + excel_cell("D1", "5", "s") + "</row>";
  const Json sheets = preview_sheets(folder, {{"一", first, "A1:B201"}, {"二", second, "A1:D1"}}, strings);
  ASSERT_EQ(sheets[0]["rows"].size(), 200u);
  for (int r = 1; r <= 200; ++r) {
    ASSERT_EQ(sheets[0]["rows"][r - 1][0], "文本" + std::to_string((r * 7) % 300)) << r;
    ASSERT_EQ(sheets[0]["rows"][r - 1][1], "文本5");
  }
  // Indices outside the table give empty texts and do not make the preview fail.
  EXPECT_EQ(sheets[1]["rows"][0], (Json{"文本450", "", "", "文本5"}));
}

TEST(ExcelPreview, StringsPartDamagedAfterTheNamedStringsStillPreviews) {
  TempFolder folder;
  const std::string data = "<row r=\"1\">" + excel_cell("A1", "1", "s") + excel_cell("B1", "0", "s") + "</row>";
  testing::Parts parts = excel_package({{"表", data, "A1:B1"}}, {"甲", "乙", "丙"});
  for (auto& [name, content] : parts) {
    if (name != "xl/sharedStrings.xml") continue;
    // Searches backwards from the third text to the start of its own entry, so the cut leaves the
    // first two entries whole.
    const size_t third = content.rfind("<si>", content.find("丙"));
    ASSERT_NE(third, std::string::npos) << content;
    content = content.substr(0, third) + "<si><<<broken";
  }
  write_zip(folder / "damaged.xlsx", parts);
  // The cells name entries 1 and 0, both before the damage, so the preview succeeds and keeps the
  // order of the cells.
  EXPECT_EQ(preview_file(folder / "damaged.xlsx")["sheets"][0]["rows"][0], (Json{"乙", "甲"}));

  // Damage before a string that is shown still fails.
  const std::string later = "<row r=\"1\">" + excel_cell("A1", "2", "s") + "</row>";
  testing::Parts broken = excel_package({{"表", later, "A1"}}, {"甲", "乙", "丙"});
  for (auto& [name, content] : broken)
    if (name == "xl/sharedStrings.xml")
      content = content.substr(0, content.rfind("<si>", content.find("丙"))) + "<si><<<broken";
  write_zip(folder / "broken.xlsx", broken);
  // The cell names entry 2, the damaged one, so the reader has to reach the broken XML.
  EXPECT_THROW(preview_file(folder / "broken.xlsx"), core::InvalidInput);
}

TEST(ExcelPreview, SharedFormulasReadAsWrittenInEachCell) {
  TempFolder folder;
  const std::string data =
      "<row r=\"1\"><c r=\"C1\"><f t=\"shared\" ref=\"C1:C3\" si=\"0\">A1*$B$1+B1</f><v>1</v></c></row>"
      "<row r=\"2\"><c r=\"C2\"><f t=\"shared\" si=\"0\"/><v>2</v></c></row>"
      "<row r=\"3\"><c r=\"C3\"><f t=\"shared\" si=\"0\"/><v>3</v></c><c r=\"D3\"><f t=\"shared\" "
      "si=\"7\"/><v>9</v></c></row>";
  const Json rows = preview_sheets(folder, {{"公式", data, "A1:D3"}})[0]["rows"];
  EXPECT_EQ(rows[0][2], "=A1*$B$1+B1");
  // The follower cell holds just the group number, so the text comes from C1 and is moved down one
  // row: A1 and B1 become A2 and B2, while $B$1 stays fixed.
  EXPECT_EQ(rows[1][2], "=A2*$B$1+B2");
  EXPECT_EQ(rows[2][2], "=A3*$B$1+B3");
  EXPECT_EQ(rows[2][3], "9");  // a shared formula whose first cell is missing shows its value
}

TEST(ExcelPreview, ChartSheetsAreNotWorksheets) {
  TempFolder folder;
  testing::Parts parts = excel_package({{"数据", full_rows(1, 1), "A1"}});
  for (auto& [name, content] : parts) {
    if (name == "xl/workbook.xml") {
      const std::string sheet = "<sheet name=\"图表\" sheetId=\"9\" r:id=\"rIdC\"/>";
      // The chart sheet goes before the worksheet, so a reader that takes the first entry would
      // pick the wrong one. The space in the search text keeps it from matching the enclosing
      // sheets element.
      content.insert(content.find("<sheet "), sheet);
    }
    // The relationship type marks the entry as a chart sheet; the entry in the workbook looks like
    // that of a worksheet.
    if (name == "xl/_rels/workbook.xml.rels")
      content.insert(content.find("</Relationships>"),
                     "<Relationship Id=\"rIdC\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                     "relationships/chartsheet\" Target=\"chartsheets/sheet1.xml\"/>");
  }
  write_zip(folder / "chart.xlsx", parts);
  const Json sheets = preview_file(folder / "chart.xlsx")["sheets"];
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0]["name"], "数据");
}

TEST(ExcelPreview, ADamagedWorkbookFailsAsInvalidInput) {
  TempFolder folder;
  // The cell is not closed before its row ends, so the damage lies in the worksheet and the
  // workbook part can still be read.
  testing::Parts parts = excel_package({{"坏", "<row r=\"1\"><c r=\"A1\"><v>1</v></row>", "A1"}});
  write_zip(folder / "broken.xlsx", parts);
  try {
    preview_file(folder / "broken.xlsx");
    FAIL() << "no failure";
  } catch (const core::InvalidInput& error) {
    // Finding the text at position 0 makes this a test of the beginning only: the message must
    // name the damaged part, and the parser's own detail after it is left open.
    EXPECT_EQ(std::string(error.what()).rfind("文件已损坏或不是有效的 Excel 文件：xl/worksheets/sheet1.xml：", 0), 0u)
        << error.what();
  }
  // This package holds the workbook alone, so rId1 leads to no relationship and no worksheet. That
  // must fail as invalid input too, not come back as an empty preview.
  write_zip(folder / "missing.xlsx",
            {{"xl/workbook.xml", "<workbook><sheets><sheet name=\"a\" r:id=\"rId1\"/></sheets></workbook>"}});
  EXPECT_THROW(preview_file(folder / "missing.xlsx"), core::InvalidInput);
}

}  // namespace
}  // namespace kivo::preview
