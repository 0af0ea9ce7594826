// The three Office tools share one start: the extension is checked before anyone is asked, the whole
// document is built in memory before the approval, and the version snapshot comes after it, just before
// the file is replaced. Items that are not objects end the run (the model's call is malformed beyond
// a single argument); values the format refuses are ordinary failures the model can correct.
#include "tools/office_tools.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "office/presentation.hpp"
#include "office/word_document.hpp"
#include "office/workbook.hpp"
#include "platform/files.hpp"
#include "tools/arguments.hpp"
#include "tools/tool_registry.hpp"
#include "tools/tool_runtime.hpp"

namespace kivo::tools {

namespace fs = std::filesystem;
using core::Json;
using core::text::cut;

namespace {

struct Target {
  fs::path path;
  std::string display;
};

Target resolve_target(const ToolRuntime& runtime, const Json& arguments, std::string_view extension,
                      const char* wrong_extension) {
  const std::string path_text = text_argument(arguments, "path");
  Target target{runtime.resolve(path_text), ""};
  if (core::text::ascii_lower(platform::files::utf8_path(target.path.extension())) != extension)
    throw core::ToolError(wrong_extension);
  target.display = runtime.display_path(target.path);
  return target;
}

// Approval and version snapshot: everything between a built document and its save. The save creates
// missing folders and replaces the file without following a link put in place since the path was
// resolved (platform::files::atomic_write).
template <typename Save>
Json write_target(const ToolRuntime& runtime, const Target& target, const std::string& detail, Save save) {
  platform::files::refuse_non_regular_target(target.path);
  runtime.approve("write", detail + target.display,
                  runtime.is_inside_workspace(target.path) ? HighRisk::No : HighRisk::Yes);
  runtime.snapshot_before_write(target.path);
  save(target.path);

  Json result = Json::object();
  result["path"] = target.display;
  result["bytes"] = fs::file_size(target.path);
  return result;
}

const Json& item_object(const Json& list, size_t index, std::string_view list_name) {
  const Json& item = list[index];
  if (!item.is_object()) {
    throw core::InvalidInput(std::string(list_name) + " 的第 " + std::to_string(index + 1) + " 项必须是对象");
  }
  return item;
}

// A list member's text as the documents show it; a null member is an empty line.
std::string member_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return core::json::to_text(value);
}

Json create_word_document(const ToolRuntime& runtime, const Json& arguments) {
  const Target target = resolve_target(runtime, arguments, ".docx", "Word 文档路径必须以 .docx 结尾");
  const std::string title = text_argument(arguments, "title");
  const Json& sections = list_argument(arguments, "sections");

  office::WordDocument document;
  document.add_heading(cut(title, WORD_TITLE_CHARS), 0);
  for (size_t i = 0; i < std::min(sections.size(), WORD_MAX_SECTIONS); ++i) {
    const Json& section = item_object(sections, i, "sections");
    const std::string heading = core::text::trim(core::json::text(section, "heading"));
    if (!heading.empty()) document.add_heading(cut(heading, WORD_HEADING_CHARS), 1);
    const Json* paragraphs = optional_list_argument(section, "paragraphs");
    if (paragraphs == nullptr) continue;
    for (size_t j = 0; j < std::min(paragraphs->size(), WORD_MAX_PARAGRAPHS); ++j) {
      document.add_paragraph(cut(member_text((*paragraphs)[j]), WORD_PARAGRAPH_CHARS));
    }
  }
  return write_target(runtime, target, "生成 Word 文档 ", [&](const fs::path& path) { document.save(path); });
}

// Runs a writer call and turns the format's refusals into ordinary tool failures.
template <typename Call>
void writer(Call call) {
  try {
    call();
  } catch (const core::InvalidInput& error) {
    throw core::ToolError(error.what());
  }
}

// The width rule counts what a value shows as text; empty, zero and false count as nothing.
size_t shown_length(const Json& value) {
  if (!core::json::truthy(value)) return 0;
  return core::text::length(member_text(value));
}

void fill_sheet(office::Worksheet& sheet, const Json* rows, const lxw_format* header) {
  const size_t row_count = rows == nullptr ? 0 : std::min(rows->size(), SHEET_MAX_ROWS);
  uint16_t last_column = 1;
  uint32_t last_row = 1;
  for (size_t r = 0; r < row_count; ++r) {
    const Json& row = (*rows)[r];
    if (!row.is_array()) {
      throw core::InvalidInput("工作表 " + sheet.name() + " 的第 " + std::to_string(r + 1) + " 行必须是列表");
    }
    const size_t count = std::min(row.size(), SHEET_MAX_VALUES);
    for (size_t c = 0; c < count; ++c) {
      if (row[c].is_array() || row[c].is_object()) {
        throw core::InvalidInput("单元格的值不能是列表或对象（工作表 " + sheet.name() + " 的 " +
                                 office::cell_name(static_cast<uint32_t>(r + 1), static_cast<uint16_t>(c + 1)) + "）");
      }
    }
    if (count > 0) {
      last_row = static_cast<uint32_t>(r + 1);
      last_column = std::max(last_column, static_cast<uint16_t>(count));
    }
  }

  // The header style covers row 1 up to the last used column, cells without a value included (written with
  // row 1: rows are stored in order).
  const Json* first = row_count > 0 ? &(*rows)[0] : nullptr;
  const auto style_header_gaps = [&] {
    for (uint16_t column = 1; column <= last_column; ++column) {
      const bool has_value = first != nullptr && column <= first->size() && !(*first)[column - 1].is_null();
      if (!has_value) writer([&] { sheet.write_blank(1, column, header); });
    }
  };

  std::vector<size_t> longest(std::min<size_t>(last_column, SHEET_WIDTH_SAMPLE), 0);
  for (size_t r = 0; r < row_count; ++r) {
    const Json& row = (*rows)[r];
    const uint32_t row_number = static_cast<uint32_t>(r + 1);
    const lxw_format* style = r == 0 ? header : nullptr;
    for (size_t c = 0; c < std::min(row.size(), SHEET_MAX_VALUES); ++c) {
      const Json& value = row[c];
      const uint16_t column = static_cast<uint16_t>(c + 1);
      if (r < SHEET_WIDTH_SAMPLE && c < longest.size()) longest[c] = std::max(longest[c], shown_length(value));
      writer([&] {
        if (value.is_string()) {
          const std::string& text = value.get_ref<const std::string&>();
          // A lone "=" is no formula; the format would store an empty one that Excel refuses to open.
          if (text.size() > 1 && text[0] == '=') {
            sheet.write_formula(row_number, column, text, style);
          } else {
            sheet.write_text(row_number, column, text, style);
          }
        } else if (value.is_boolean()) {
          sheet.write_boolean(row_number, column, value.get<bool>(), style);
        } else if (value.is_number()) {
          sheet.write_number(row_number, column, value.get<double>(), style);
        }
      });
    }
    if (r == 0) style_header_gaps();
  }
  if (row_count == 0) style_header_gaps();

  sheet.freeze_panes(2, 1);
  writer([&] { sheet.set_autofilter(1, 1, last_row, last_column); });
  for (size_t c = 0; c < longest.size(); ++c) {
    const double width = std::clamp(static_cast<double>(longest[c] + 2), SHEET_MIN_WIDTH, SHEET_MAX_WIDTH);
    writer([&] { sheet.set_column_width(static_cast<uint16_t>(c + 1), width); });
  }
}

Json create_spreadsheet(const ToolRuntime& runtime, const Json& arguments) {
  const Target target = resolve_target(runtime, arguments, ".xlsx", "Excel 工作簿路径必须以 .xlsx 结尾");
  const Json& sheets = list_argument(arguments, "sheets");

  office::Workbook workbook;
  const lxw_format* header = workbook.add_style({.bold = true,
                                                 .font_color = SHEET_HEADER_FONT_COLOR,
                                                 .has_font_color = true,
                                                 .fill_color = SHEET_HEADER_FILL_COLOR,
                                                 .has_fill = true});
  for (size_t i = 0; i < std::min(sheets.size(), SHEET_MAX_SHEETS); ++i) {
    const Json& item = item_object(sheets, i, "sheets");
    std::string name = cut(core::json::text(item, "name"), SHEET_NAME_CHARS);
    if (name.empty()) name = "工作表" + std::to_string(i + 1);
    office::Worksheet* sheet = nullptr;
    writer([&] { sheet = &workbook.add_sheet(name); });
    fill_sheet(*sheet, optional_list_argument(item, "rows"), header);
  }
  if (workbook.sheet_count() == 0) workbook.add_sheet("工作表1");
  return write_target(runtime, target, "生成 Excel 工作簿 ", [&](const fs::path& path) { workbook.save(path); });
}

Json create_presentation(const ToolRuntime& runtime, const Json& arguments) {
  const Target target = resolve_target(runtime, arguments, ".pptx", "PowerPoint 路径必须以 .pptx 结尾");
  const std::string title = text_argument(arguments, "title");
  const Json& slides = list_argument(arguments, "slides");

  office::Presentation presentation;
  presentation.add_title_slide(cut(title, SLIDE_TITLE_CHARS), PRESENTATION_SUBTITLE);
  for (size_t i = 0; i < std::min(slides.size(), SLIDE_MAX_SLIDES); ++i) {
    const Json& slide = item_object(slides, i, "slides");
    std::vector<office::Bullet> bullets;
    if (const Json* items = optional_list_argument(slide, "bullets")) {
      for (size_t j = 0; j < std::min(items->size(), SLIDE_MAX_BULLETS); ++j) {
        bullets.push_back({cut(member_text((*items)[j]), SLIDE_BULLET_CHARS), 0});
      }
    }
    presentation.add_content_slide(cut(core::json::text(slide, "title"), SLIDE_TITLE_CHARS), bullets);
  }
  return write_target(runtime, target, "生成 PowerPoint ", [&](const fs::path& path) { presentation.save(path); });
}

}  // namespace

void register_office_tools(ToolRegistry& registry) {
  registry.add("create_word_document", create_word_document);
  registry.add("create_spreadsheet", create_spreadsheet);
  registry.add("create_presentation", create_presentation);
}

}  // namespace kivo::tools
