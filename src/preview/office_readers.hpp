#pragma once
// The readers of the three Office formats. Each takes only what the preview shows and stops at its
// limits; every one throws core::InvalidInput for a damaged file or one not of its format.
#include <filesystem>

#include "core/json.hpp"

namespace kivo::preview {

inline constexpr size_t WORD_MAX_PARAGRAPHS = 1000;
inline constexpr size_t WORD_MAX_TABLES = 20;
inline constexpr size_t WORD_MAX_TABLE_ROWS = 100;
inline constexpr size_t EXCEL_MAX_SHEETS = 8;
inline constexpr long EXCEL_MAX_ROWS = 200;
inline constexpr long EXCEL_MAX_COLUMNS = 30;
inline constexpr size_t POWERPOINT_MAX_SLIDES = 100;

// `paragraphs` (texts of the non-blank body paragraphs) and `tables` (rows of cell texts).
core::Json read_word(const std::filesystem::path& path);
// `sheets`: `name` and `rows` of cell texts; formulas as written.
core::Json read_excel(const std::filesystem::path& path);
// `slides`: `number` and `texts` of the shapes that carry text.
core::Json read_powerpoint(const std::filesystem::path& path);

}  // namespace kivo::preview
