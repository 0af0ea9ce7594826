#pragma once
// An Excel (.xlsx) workbook over libxlsxwriter. Rows and columns are numbered from 1, like the cells a
// user sees. The workbook is assembled in a temporary file and replaces the target only when complete;
// its memory stays within a few MiB whatever the number of rows.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

namespace kivo::office {

struct CellStyle {
  bool bold = false;
  uint32_t font_color = 0;  // RGB, e.g. 0xFFFFFF
  bool has_font_color = false;
  uint32_t fill_color = 0;  // RGB of a solid fill
  bool has_fill = false;
};

class Workbook;

// A sheet of a workbook; valid while its workbook lives. The used range grows with every cell written.
// Rows are written in order (cells within a row in any order): a row is stored once the next one starts,
// and a write to an earlier row throws std::logic_error.
class Worksheet {
 public:
  // Throws core::InvalidInput with a Chinese message for a value the format cannot hold.
  void write_text(uint32_t row, uint16_t column, std::string_view text, const lxw_format* style = nullptr);
  void write_number(uint32_t row, uint16_t column, double value, const lxw_format* style = nullptr);
  void write_boolean(uint32_t row, uint16_t column, bool value, const lxw_format* style = nullptr);
  // `formula` with its leading "=".
  void write_formula(uint32_t row, uint16_t column, std::string_view formula, const lxw_format* style = nullptr);
  // An empty cell that still carries `style`.
  void write_blank(uint32_t row, uint16_t column, const lxw_format* style);

  // The first row and column that do not scroll, e.g. (2, 1) keeps row 1 in view.
  void freeze_panes(uint32_t first_row, uint16_t first_column);
  void set_autofilter(uint32_t first_row, uint16_t first_column, uint32_t last_row, uint16_t last_column);
  // Width in characters.
  void set_column_width(uint16_t column, double width);

  // The last used row and column (0 when nothing was written).
  uint32_t last_row() const { return last_row_; }
  uint16_t last_column() const { return last_column_; }
  const std::string& name() const { return name_; }

 private:
  friend class Workbook;
  Worksheet(lxw_worksheet* sheet, std::string name) : sheet_(sheet), name_(std::move(name)) {}
  void follow_order(uint32_t row);
  void mark(uint32_t row, uint16_t column);
  void check(int error, uint32_t row, uint16_t column) const;

  lxw_worksheet* sheet_;
  std::string name_;
  uint32_t last_row_ = 0;
  uint16_t last_column_ = 0;
  uint32_t current_row_ = 0;
};

// "A1", "AB12": the cell's name as a user sees it.
std::string cell_name(uint32_t row, uint16_t column);

class Workbook {
 public:
  // A workbook without sheets (the format needs one before saving). Throws core::IoError.
  Workbook();
  ~Workbook();
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;

  // Throws core::InvalidInput with a Chinese message when the format refuses the name (too long,
  // one of [ ] : * ? / \, an apostrophe at either end, or already taken).
  Worksheet& add_sheet(std::string_view name);
  size_t sheet_count() const { return sheets_.size(); }
  const lxw_format* add_style(const CellStyle& style);

  // Writes the workbook and replaces `path` with it; the workbook cannot be changed afterwards.
  // Throws core::IoError with the operating system's message.
  void save(const std::filesystem::path& path);

 private:
  lxw_workbook* workbook_ = nullptr;
  std::filesystem::path temp_;
  std::vector<std::unique_ptr<Worksheet>> sheets_;
};

}  // namespace kivo::office
