#include "office/workbook.hpp"

#include <xlsxwriter.h>

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "core/errors.hpp"
#include "core/random.hpp"
#include "office/xml_text.hpp"
#include "platform/file_copy.hpp"
#include "platform/files.hpp"

namespace kivo::office {

namespace fs = std::filesystem;

std::string cell_name(uint32_t row, uint16_t column) {
  std::string letters;
  for (uint32_t n = column; n > 0; n = (n - 1) / 26)
    letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
  return letters + std::to_string(row);
}

void Worksheet::follow_order(uint32_t row) {
  if (row < current_row_)
    throw std::logic_error("worksheet rows must be written in order: row " + std::to_string(row) + " after " +
                           std::to_string(current_row_));
  current_row_ = row;
}

void Worksheet::mark(uint32_t row, uint16_t column) {
  if (row > last_row_) last_row_ = row;
  if (column > last_column_) last_column_ = column;
}

void Worksheet::check(int error, uint32_t row, uint16_t column) const {
  if (error == LXW_NO_ERROR) return;
  const std::string where = "（工作表 " + name_ + " 的 " + cell_name(row, column) + "）";
  if (error == LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED) {
    throw core::InvalidInput("单元格文本超过 Excel 的上限 32767 个字符" + where);
  }
  if (error == LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE)
    throw core::InvalidInput("单元格超出 Excel 工作表的范围" + where);
  throw core::InvalidInput(std::string("无法写入单元格：") + lxw_strerror(static_cast<lxw_error>(error)) + where);
}

void Worksheet::write_text(uint32_t row, uint16_t column, std::string_view text, const lxw_format* style) {
  follow_order(row);
  const std::string safe = xml_safe(text);
  check(worksheet_write_string(sheet_, row - 1, static_cast<lxw_col_t>(column - 1), safe.c_str(),
                               const_cast<lxw_format*>(style)),
        row, column);
  mark(row, column);
}

void Worksheet::write_number(uint32_t row, uint16_t column, double value, const lxw_format* style) {
  follow_order(row);
  check(worksheet_write_number(sheet_, row - 1, static_cast<lxw_col_t>(column - 1), value,
                               const_cast<lxw_format*>(style)),
        row, column);
  mark(row, column);
}

void Worksheet::write_boolean(uint32_t row, uint16_t column, bool value, const lxw_format* style) {
  follow_order(row);
  check(worksheet_write_boolean(sheet_, row - 1, static_cast<lxw_col_t>(column - 1), value ? 1 : 0,
                                const_cast<lxw_format*>(style)),
        row, column);
  mark(row, column);
}

void Worksheet::write_formula(uint32_t row, uint16_t column, std::string_view formula, const lxw_format* style) {
  follow_order(row);
  const std::string safe = xml_safe(formula);
  check(worksheet_write_formula(sheet_, row - 1, static_cast<lxw_col_t>(column - 1), safe.c_str(),
                                const_cast<lxw_format*>(style)),
        row, column);
  mark(row, column);
}

void Worksheet::write_blank(uint32_t row, uint16_t column, const lxw_format* style) {
  follow_order(row);
  check(worksheet_write_blank(sheet_, row - 1, static_cast<lxw_col_t>(column - 1), const_cast<lxw_format*>(style)), row,
        column);
  // A blank without a style is not stored by the format, so it does not widen the used range.
  if (style != nullptr) mark(row, column);
}

void Worksheet::freeze_panes(uint32_t first_row, uint16_t first_column) {
  worksheet_freeze_panes(sheet_, first_row - 1, static_cast<lxw_col_t>(first_column - 1));
}

void Worksheet::set_autofilter(uint32_t first_row, uint16_t first_column, uint32_t last_row, uint16_t last_column) {
  check(worksheet_autofilter(sheet_, first_row - 1, static_cast<lxw_col_t>(first_column - 1), last_row - 1,
                             static_cast<lxw_col_t>(last_column - 1)),
        last_row, last_column);
}

void Worksheet::set_column_width(uint16_t column, double width) {
  const lxw_col_t index = static_cast<lxw_col_t>(column - 1);
  check(worksheet_set_column(sheet_, index, index, width, nullptr), 1, column);
}

Workbook::Workbook() {
  // The library opens its files by narrow names (fopen): the workbook and the library's own temporary
  // files are written under an ASCII name in the temporary folder, named as fopen reads it (on Windows a
  // folder name that is not ASCII may need its short form), and save() copies the workbook to its place.
  std::error_code error;
  fs::path folder = fs::temp_directory_path(error);
  // Without a trailing separator, which the C library's stat() refuses on Windows.
  if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
  const std::optional<std::string> narrow_folder = error ? std::nullopt : platform::files::narrow_file_name(folder);
  if (!narrow_folder)
    throw core::IoError("无法创建 Excel 工作簿：临时文件夹不可用：" + platform::files::utf8_path(folder));
  const std::string name = "kivo-workbook-" + core::hex(core::random_bytes(8)) + ".xlsx";
  temp_ = folder / platform::files::path_from_utf8(name);
  std::string temp_folder = *narrow_folder;
  std::string narrow_temp = temp_folder;
  const char separator = static_cast<char>(fs::path::preferred_separator);
  if (!narrow_temp.empty() && narrow_temp.back() != '/' && narrow_temp.back() != separator) narrow_temp += separator;
  narrow_temp += name;
  lxw_workbook_options options{};
  options.tmpdir = temp_folder.data();
  // Each row goes to the sheet's temporary file once the next row starts, so memory stays the same however
  // many rows there are; rows must therefore come in order (mark() holds callers to it).
  options.constant_memory = LXW_TRUE;
  workbook_ = workbook_new_opt(narrow_temp.c_str(), &options);
  if (workbook_ == nullptr) throw core::IoError("无法创建 Excel 工作簿");
}

Workbook::~Workbook() {
  if (workbook_ != nullptr) lxw_workbook_free(workbook_);
  std::error_code ignored;
  fs::remove(temp_, ignored);
}

Worksheet& Workbook::add_sheet(std::string_view name) {
  const std::string safe = xml_safe(name);
  switch (workbook_validate_sheet_name(workbook_, safe.c_str())) {
    case LXW_NO_ERROR:
      break;
    case LXW_ERROR_SHEETNAME_LENGTH_EXCEEDED:
      throw core::InvalidInput("工作表名称不能超过 31 个字符：" + safe);
    case LXW_ERROR_INVALID_SHEETNAME_CHARACTER:
      throw core::InvalidInput("工作表名称不能包含 [ ] : * ? / \\ 这些字符：" + safe);
    case LXW_ERROR_SHEETNAME_START_END_APOSTROPHE:
      throw core::InvalidInput("工作表名称不能以单引号开头或结尾：" + safe);
    case LXW_ERROR_SHEETNAME_ALREADY_USED:
      throw core::InvalidInput("工作表名称重复：" + safe);
    default:
      throw core::InvalidInput("工作表名称无效：" + safe);
  }
  lxw_worksheet* sheet = workbook_add_worksheet(workbook_, safe.c_str());
  if (sheet == nullptr) throw core::InvalidInput("工作表名称无效：" + safe);
  sheets_.push_back(std::unique_ptr<Worksheet>(new Worksheet(sheet, safe)));
  return *sheets_.back();
}

const lxw_format* Workbook::add_style(const CellStyle& style) {
  lxw_format* format = workbook_add_format(workbook_);
  if (style.bold) format_set_bold(format);
  if (style.has_font_color) format_set_font_color(format, style.font_color);
  if (style.has_fill) {
    format_set_pattern(format, LXW_PATTERN_SOLID);
    format_set_bg_color(format, style.fill_color);
  }
  return format;
}

void Workbook::save(const fs::path& path) {
  if (workbook_ == nullptr) throw std::logic_error("workbook already saved");
  errno = 0;
  const lxw_error error = workbook_close(workbook_);
  workbook_ = nullptr;  // closed (and freed) whatever the outcome
  if (error != LXW_NO_ERROR) {
    if (errno != 0) platform::files::raise_os_error(errno, temp_);
    throw core::IoError(std::string("无法保存 Excel 工作簿：") + lxw_strerror(error));
  }
  // Copied, not read into memory: a large workbook is many times the size of what the program holds.
  platform::copy_file_with_times(temp_, path, platform::CopyTarget::Replace, platform::files::Access::Ordinary);
}

}  // namespace kivo::office
