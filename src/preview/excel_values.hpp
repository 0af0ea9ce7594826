#pragma once
// The text forms of spreadsheet cells: cell references, numbers and dates, shared formulas.
#include <optional>
#include <string>
#include <string_view>

namespace kivo::preview::excel {

struct CellPosition {
  long row = 0;     // 1-based; 0 when the reference has none
  long column = 0;  // 1-based; 0 when the reference has none
};

// "B12" → {12, 2}; "$AA$3" → {3, 27}; nullopt for anything else.
std::optional<CellPosition> parse_reference(std::string_view reference);

enum class DateStyle { None, Date, Time, DateTime };

// What a number format shows: a built-in format id and, for custom ones, the format code.
DateStyle date_style(int format_id, std::string_view format_code);

// The text of a stored number: dates and times (1900 or 1904 date system) as ISO text, other numbers in
// their shortest exact form ("42", "0.1", "1e+20"). Text that is not a number is given back unchanged.
std::string number_text(std::string_view stored, DateStyle style, bool date1904);

// A shared formula as it reads in a cell `rows` and `columns` away from the cell that wrote it: relative
// references move along, absolute ones ("$A$1") stay. A reference moved off the sheet becomes "#REF!".
std::string shift_formula(std::string_view formula, long rows, long columns);

}  // namespace kivo::preview::excel
