#pragma once
// Small Office packages written part by part with libzip, so each test states exactly the XML the reader
// meets (in a support/temp_folder.hpp folder).
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_folder.hpp"

namespace kivo::testing {

using Parts = std::vector<std::pair<std::string, std::string>>;

void write_zip(const std::filesystem::path& file, const Parts& parts);

// A Word document whose body holds `body_xml` (elements in the "w" namespace).
Parts word_package(const std::string& body_xml);
std::string word_paragraph(const std::string& text);
// A table of `rows` rows of `columns` cells, each cell's text "r{row}c{column}".
std::string word_table(int rows, int columns);

struct SheetSpec {
  std::string name;
  std::string sheet_data_xml;  // the children of <sheetData>
  std::string dimension;       // e.g. "A1:C3"; no <dimension> element when empty
};
// A workbook with these worksheets, shared strings and cell formats (index 1 is a date, 2 a date and
// time, 3 a time of day).
Parts excel_package(const std::vector<SheetSpec>& sheets, const std::vector<std::string>& shared_strings = {});
std::string excel_cell(const std::string& reference, const std::string& value, const std::string& type = "");

// A presentation with one slide per entry; each entry is the children of the slide's <p:spTree>.
Parts powerpoint_package(const std::vector<std::string>& slide_trees);
std::string text_shape(int id, const std::vector<std::string>& paragraphs);
std::string picture_shape(int id);

}  // namespace kivo::testing
