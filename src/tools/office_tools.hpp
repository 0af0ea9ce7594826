#pragma once
// create_word_document, create_spreadsheet and create_presentation: whole new Office files from the
// structured content the model gives. Over-long input is cut to the limits below, never refused.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kivo::tools {

class ToolRegistry;

inline constexpr size_t WORD_TITLE_CHARS = 300;
inline constexpr size_t WORD_MAX_SECTIONS = 100;
inline constexpr size_t WORD_HEADING_CHARS = 300;
inline constexpr size_t WORD_MAX_PARAGRAPHS = 500;
inline constexpr size_t WORD_PARAGRAPH_CHARS = 20000;

inline constexpr size_t SHEET_MAX_SHEETS = 50;
inline constexpr size_t SHEET_NAME_CHARS = 31;
inline constexpr size_t SHEET_MAX_ROWS = 20000;
inline constexpr size_t SHEET_MAX_VALUES = 200;
inline constexpr uint32_t SHEET_HEADER_FONT_COLOR = 0xFFFFFF;
inline constexpr uint32_t SHEET_HEADER_FILL_COLOR = 0x0F766E;
// Column widths come from the longest text among the first rows of the first columns.
inline constexpr size_t SHEET_WIDTH_SAMPLE = 200;
inline constexpr double SHEET_MIN_WIDTH = 10;
inline constexpr double SHEET_MAX_WIDTH = 45;

inline constexpr size_t SLIDE_TITLE_CHARS = 300;
inline constexpr size_t SLIDE_MAX_SLIDES = 100;
inline constexpr size_t SLIDE_MAX_BULLETS = 20;
inline constexpr size_t SLIDE_BULLET_CHARS = 2000;
inline constexpr std::string_view PRESENTATION_SUBTITLE = "由 Kivo 生成";

void register_office_tools(ToolRegistry& registry);

}  // namespace kivo::tools
