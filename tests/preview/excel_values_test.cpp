// Cell references, number and date texts, and shared formulas moved to their cells.
#include <gtest/gtest.h>

#include "preview/excel_values.hpp"

namespace kivo::preview::excel {
namespace {

// Rows and columns count from 1. Column letters are base-26 digits with A as 1, so AA is 26 + 1 =
// 27 and XFD is 24*676 + 6*26 + 4 = 16384, the last column accepted. XFE1 and A1048577 sit one
// past each limit and must give no result, as must a row of 0.
TEST(ExcelReference, ParsesCellReferencesOnly) {
  EXPECT_EQ(parse_reference("B12")->row, 12);
  EXPECT_EQ(parse_reference("B12")->column, 2);
  EXPECT_EQ(parse_reference("$AA$3")->column, 27);
  EXPECT_EQ(parse_reference("XFD1048576")->column, 16384);
  // The last one overflowed the column number (undefined behaviour, caught by the sanitizer build).
  for (const char* bad :
       {"", "A", "12", "A0", "XFE1", "A1048577", "ABCD1", "A1B", "1A", "ABCDEFGHIJKLMNOPQRSTUVWXYZ1"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_reference(bad));
  }
}

TEST(ExcelDateStyle, ComesFromBuiltInIdsAndFormatCodes) {
  struct Case {
    int id;
    const char* code;
    DateStyle style;
  };
  // Built-in ids carry no code here, so the id alone decides; id 164 is judged by its code.
  // Letters in quotes, after a backslash or in a colour such as [Red] must not count as date
  // letters, while [h] must. In "[h]:mm:ss" the m stands for minutes, so the style is Time rather
  // than DateTime.
  const Case cases[] = {
      {0, "", DateStyle::None},
      {2, "", DateStyle::None},
      {14, "", DateStyle::Date},
      {22, "", DateStyle::DateTime},
      {21, "", DateStyle::Time},
      {164, "yyyy-mm-dd", DateStyle::Date},
      {164, "yyyy/m/d h:mm", DateStyle::DateTime},
      {164, "[h]:mm:ss", DateStyle::Time},
      {164, "hh:mm", DateStyle::Time},
      {164, "0.00", DateStyle::None},
      {164, "[Red]0.00;[Blue]-0.00", DateStyle::None},
      {164, "\"day\" 0", DateStyle::None},
      {164, "#,##0 \\d", DateStyle::None},
      {164, "[$-804]yyyy\"年\"m\"月\"d\"日\"", DateStyle::Date},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " " + c.code);
    EXPECT_EQ(date_style(c.id, c.code), c.style);
  }
}

TEST(ExcelNumberText, WritesNumbersShortestAndSerialsAsDates) {
  struct Case {
    const char* stored;
    DateStyle style;
    bool date1904;
    const char* text;
  };
  // A fraction adds a time even in Date style: 0.25 of 24 hours is 06:00:00. Serial 60 is the 29
  // February 1900 that Excel counts but the calendar lacks, so 59 and 61 fall on adjacent days.
  // 43830.99999999 is under a millisecond short of midnight and must round into the next day,
  // carrying the date along. Text that is no number, and a negative date, come back as stored.
  const Case cases[] = {
      {"42", DateStyle::None, false, "42"},
      {"42.0", DateStyle::None, false, "42"},
      {"0.30000000000000004", DateStyle::None, false, "0.30000000000000004"},
      {"1.5E+20", DateStyle::None, false, "1.5e+20"},
      {"-7.25", DateStyle::None, false, "-7.25"},
      {"not a number", DateStyle::None, false, "not a number"},
      {"45292", DateStyle::Date, false, "2024-01-01"},
      {"45292.25", DateStyle::Date, false, "2024-01-01 06:00:00"},
      {"45292.5", DateStyle::DateTime, false, "2024-01-01 12:00:00"},
      {"0.75", DateStyle::Time, false, "18:00:00"},
      {"1", DateStyle::Date, false, "1900-01-01"},
      {"59", DateStyle::Date, false, "1900-02-28"},
      {"61", DateStyle::Date, false, "1900-03-01"},
      {"0", DateStyle::Date, true, "1904-01-01"},
      {"43830.99999999", DateStyle::DateTime, false, "2020-01-01 00:00:00"},
      {"-1", DateStyle::Date, false, "-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(number_text(c.stored, c.style, c.date1904), c.text);
  }
}

TEST(ExcelSharedFormula, MovesRelativeReferencesOnly) {
  struct Case {
    const char* formula;
    long rows;
    long columns;
    const char* moved;
  };
  // A $ pins the part after it: moved by 2 rows and 1 column, B$1 becomes C$1 and $C1 becomes $C3.
  // Function names such as LOG10, exponents such as 1.5E+3, quoted text and bracketed table
  // columns look like references but must stay. A1 moved up one row leaves the sheet and becomes
  // #REF!.
  const Case cases[] = {
      {"A1*2", 1, 0, "A2*2"},
      {"A1+$B$1+B$1+$C1", 2, 1, "B3+$B$1+C$1+$C3"},
      {"SUM(A1:B2)", 3, 0, "SUM(A4:B5)"},
      {"SUM(A:A)", 0, 2, "SUM(C:C)"},
      {"SUM(1:1)", 4, 0, "SUM(5:5)"},
      {"Sheet2!A1+'My Sheet'!B2", 1, 0, "Sheet2!A2+'My Sheet'!B3"},
      {"\"A1\"&A1", 1, 0, "\"A1\"&A2"},
      {"LOG10(A1)+ATAN2(B1,1)", 1, 0, "LOG10(A2)+ATAN2(B2,1)"},
      {"A1*1.5E+3+10", 1, 0, "A2*1.5E+3+10"},
      {"Table1[[#This Row],[A1]]+A1", 1, 0, "Table1[[#This Row],[A1]]+A2"},
      {"A1", -1, 0, "#REF!"},
      {"TRUE+A1", 0, 1, "TRUE+B1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formula);
    EXPECT_EQ(shift_formula(c.formula, c.rows, c.columns), c.moved);
  }
}

}  // namespace
}  // namespace kivo::preview::excel
