/*
 * Turns what a spreadsheet stores for a cell into readable text: references into row and column
 * numbers, numbers into plain or ISO date text, and shared formulas into the form they take in
 * another cell. Reference parsing and formula shifting both rest on parse_piece, where a zero row
 * or column means that half was not written, and each caller decides whether half a reference will
 * do. For numbers, date_style yields the style that number_text takes, and number_text turns to
 * serial_text only for values inside its date range. No state is kept between calls.
 */
#include "preview/excel_values.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kivo::preview::excel {

namespace {

bool is_upper_or_lower(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

constexpr long MAX_ROW = 1048576;
constexpr long MAX_COLUMN = 16384;

// Base 26 without a zero digit, so one is taken off before each remainder and division: 28 leaves
// 1, "B", then (28 - 1) / 26 = 1 gives "A", so the result is "AB".
std::string column_letters(long column) {
  std::string letters;
  while (column > 0) {
    const long rest = (column - 1) % 26;
    letters.insert(letters.begin(), static_cast<char>('A' + rest));
    column = (column - 1) / 26;
  }
  return letters;
}

// One reference piece: "$A$1", "A1", "$A", "7" (the last two only beside a colon).
struct Piece {
  bool column_absolute = false;
  long column = 0;
  bool row_absolute = false;
  long row = 0;
};

// Reads an optional dollar, letters, an optional dollar and digits, and accepts the token only
// when nothing is left over. The half that was not written stays 0.
std::optional<Piece> parse_piece(std::string_view token) {
  Piece piece;
  size_t i = 0;
  if (i < token.size() && token[i] == '$') {
    piece.column_absolute = true;
    ++i;
  }
  size_t letters = 0;
  while (i < token.size() && is_upper_or_lower(token[i])) {
    if (++letters > 3) return std::nullopt;  // before the column number overflows
    // The letters count from 1 to 26, so "AA" is 1 * 26 + 1 = 27.
    piece.column = piece.column * 26 + (upper(token[i]) - 'A' + 1);
    ++i;
  }
  if (letters == 0 && piece.column_absolute) {
    piece.column_absolute = false;
    piece.row_absolute = true;  // "$7": the dollar belonged to the row
  } else if (i < token.size() && token[i] == '$') {
    piece.row_absolute = true;
    ++i;
  }
  size_t digits = 0;
  while (i < token.size() && is_digit(token[i])) {
    piece.row = piece.row * 10 + (token[i] - '0');
    // Only a guard that stops a long run of digits before the row overflows; the exact limit is
    // checked after the loop.
    if (piece.row > MAX_ROW * 10) return std::nullopt;
    ++i;
    ++digits;
  }
  if (i != token.size() || (letters == 0 && digits == 0)) return std::nullopt;
  if (letters > 0 && piece.column > MAX_COLUMN) return std::nullopt;
  // "A$" has a dollar for a row that never follows, so it is no reference.
  if (digits == 0 && piece.row_absolute) return std::nullopt;
  // Row 0 must be refused here, because 0 in a Piece means that no row was written.
  if (digits > 0 && (piece.row < 1 || piece.row > MAX_ROW)) return std::nullopt;
  return piece;
}

// The shifted text of one piece; nullopt when it falls off the sheet.
std::optional<std::string> shifted(const Piece& piece, long rows, long columns) {
  std::string out;
  if (piece.column > 0) {
    // Only a relative half moves. The text is rebuilt from the numbers, so "b2" comes out in
    // capitals even when both offsets are 0.
    const long column = piece.column_absolute ? piece.column : piece.column + columns;
    if (column < 1 || column > MAX_COLUMN) return std::nullopt;
    out += (piece.column_absolute ? "$" : "") + column_letters(column);
  }
  if (piece.row > 0) {
    const long row = piece.row_absolute ? piece.row : piece.row + rows;
    if (row < 1 || row > MAX_ROW) return std::nullopt;
    out += (piece.row_absolute ? "$" : "") + std::to_string(row);
  }
  return out;
}

// Underscores, dots and the bytes of non-ASCII letters belong to a token so that a defined name
// stays in one piece. Otherwise the end of "TAX_A1" would be shifted as a reference.
bool is_token_char(char c) {
  return is_upper_or_lower(c) || is_digit(c) || c == '$' || c == '_' || c == '.' || c == '\\' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Days and seconds of a serial date as civil text.
std::string serial_text(double serial, DateStyle style, bool date1904) {
  using namespace std::chrono;
  long long whole_days = static_cast<long long>(std::floor(serial));
  long long seconds = std::llround((serial - static_cast<double>(whole_days)) * 86400.0);
  // Rounding can fill up the day: a fraction of 0.999999 is 86399.91 seconds and rounds to 86400.
  // The carry must come before the base is chosen, since that depends on the day number.
  if (seconds >= 86400) {
    ++whole_days;
    seconds -= 86400;
  }
  // In the 1900 system serial 59 counts from 31 December and gives 1900-02-28, while 61 counts
  // from 30 December and gives 1900-03-01.
  sys_days base;
  if (date1904) {
    base = sys_days{year{1904} / January / 1};
  } else {
    // The 1900 system counts a 29 February 1900 that never was: serials before it start a day later.
    base = whole_days < 60 ? sys_days{year{1899} / December / 31} : sys_days{year{1899} / December / 30};
  }
  const year_month_day date{base + days{whole_days}};
  char date_part[48];
  std::snprintf(date_part, sizeof date_part, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  char time_part[48];
  std::snprintf(time_part, sizeof time_part, "%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
  // The style only decides what may be dropped. A time of 1.5 in the 1900 system still shows its
  // day, "1900-01-01 12:00:00", and a date with a time of day keeps both.
  if (style == DateStyle::Time && whole_days == 0) return time_part;
  if (style == DateStyle::Date && seconds == 0) return date_part;
  return std::string(date_part) + " " + time_part;
}

}  // namespace

// Both halves are required here, so "A" and "7" give nullopt although parse_piece accepts them.
std::optional<CellPosition> parse_reference(std::string_view reference) {
  std::optional<Piece> piece = parse_piece(reference);
  if (!piece || piece->column == 0 || piece->row == 0) return std::nullopt;
  return CellPosition{piece->row, piece->column};
}

// A known built-in id settles the style at once; the format code is scanned only for the other
// ids.
DateStyle date_style(int format_id, std::string_view format_code) {
  if ((format_id >= 14 && format_id <= 17) || format_id == 22 || (format_id >= 27 && format_id <= 36) ||
      (format_id >= 50 && format_id <= 58))
    return format_id == 22 ? DateStyle::DateTime : DateStyle::Date;
  if ((format_id >= 18 && format_id <= 21) || (format_id >= 45 && format_id <= 47)) return DateStyle::Time;
  if (format_code.empty()) return DateStyle::None;
  // Quoted text, escaped characters and bracketed parts (colours, conditions, locales) say nothing about
  // dates; elapsed-time brackets such as [h] do.
  bool date = false;
  bool time = false;
  for (size_t i = 0; i < format_code.size(); ++i) {
    const char c = format_code[i];
    if (c == '"') {
      const size_t end = format_code.find('"', i + 1);
      if (end == std::string_view::npos) break;
      i = end;
    } else if (c == '\\' || c == '_' || c == '*') {
      // Skips the character after the marker too, so the "d" in "0\d" is not taken for a day.
      ++i;
    } else if (c == '[') {
      const size_t end = format_code.find(']', i + 1);
      if (end == std::string_view::npos) break;
      const char inner = upper(i + 1 < end ? format_code[i + 1] : ' ');
      if (inner == 'H' || inner == 'M' || inner == 'S') time = true;
      i = end;
    } else if (c == ';') {
      break;  // the first section decides
    } else {
      const char u = upper(c);
      if (u == 'Y' || u == 'D') date = true;
      if (u == 'H' || u == 'S') time = true;
      // After an hour, as in "h:mm", an M adds nothing and the style stays Time.
      if (u == 'M' && !date && !time) date = true;  // a lone month
    }
  }
  if (date && time) return DateStyle::DateTime;
  if (date) return DateStyle::Date;
  if (time) return DateStyle::Time;
  return DateStyle::None;
}

std::string number_text(std::string_view stored, DateStyle style, bool date1904) {
  double value = 0;
  const char* begin = stored.data();
  const char* end = stored.data() + stored.size();
  const auto [stop, error] = std::from_chars(begin, end, value);
  // The whole text must be one finite number. Text such as "12abc" stops early, and from_chars
  // also accepts "inf" and "nan", which are given back as stored.
  if (error != std::errc() || stop != end || !std::isfinite(value)) return std::string(stored);
  if (style != DateStyle::None && value >= 0 && value < 2958466) return serial_text(value, style, date1904);
  // Without a precision, to_chars writes the shortest text that reads back as the same double, so
  // a stored "0.10000000000000001" becomes "0.1".
  char buffer[64];
  const auto [last, failed] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (failed != std::errc()) return std::string(stored);
  return std::string(buffer, last);
}

// Scans from left to right and copies everything except reference tokens: "SUM(A1,$B2)" moved by 1
// row and 2 columns becomes "SUM(C2,$B3)".
std::string shift_formula(std::string_view formula, long rows, long columns) {
  std::string out;
  size_t i = 0;
  while (i < formula.size()) {
    const char c = formula[i];
    if (c == '"' || c == '\'') {
      // Text literals and quoted sheet names are copied whole (a doubled quote stays inside).
      size_t j = i + 1;
      while (j < formula.size()) {
        if (formula[j] == c) {
          if (j + 1 < formula.size() && formula[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      // Without a closing quote j is already at the end, and the minimum keeps the copy inside the
      // formula.
      const size_t stop = std::min(j + 1, formula.size());
      out.append(formula.substr(i, stop - i));
      i = stop;
      continue;
    }
    if (c == '[') {
      const size_t end = formula.find(']', i);
      const size_t stop = end == std::string_view::npos ? formula.size() : end + 1;
      out.append(formula.substr(i, stop - i));
      i = stop;
      continue;
    }
    if (!is_token_char(c)) {
      out += c;
      ++i;
      continue;
    }
    size_t j = i;
    while (j < formula.size() && is_token_char(formula[j])) ++j;
    // The token is the longest possible run, so "A1B" fails to parse as a whole instead of having
    // its "A1" shifted.
    const std::string_view token = formula.substr(i, j - i);
    const char next = j < formula.size() ? formula[j] : '\0';
    const char before = i > 0 ? formula[i - 1] : '\0';
    i = j;
    // Function names and sheet names are not references.
    if (next == '(' || next == '!') {
      // Without this test "LOG10(" would be read as column LOG, row 10, and shifted.
      out.append(token);
      continue;
    }
    std::optional<Piece> piece = parse_piece(token);
    // Half a reference counts only in a range: "A:C" moved by one column becomes "B:D", while the
    // 7 in "A1*7" is a plain number.
    const bool beside_colon = next == ':' || before == ':';
    if (!piece || ((piece->column == 0 || piece->row == 0) && !beside_colon)) {
      out.append(token);
      continue;
    }
    std::optional<std::string> moved = shifted(*piece, rows, columns);
    // The two ends of a range are moved separately, so "A1:B2" moved up one row reads "#REF!:B1".
    out += moved ? *moved : "#REF!";
  }
  return out;
}

}  // namespace kivo::preview::excel
