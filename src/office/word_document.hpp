#pragma once
// A Word (.docx) document built from the house template: a title style, nine heading levels and body
// paragraphs in the default style.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "office/zip_package.hpp"

namespace kivo::office {

class WordDocument {
 public:
  WordDocument();

  // Level 0 is the document title style ("Title"), levels 1 to 9 the heading styles ("Heading 1"…).
  // Throws std::invalid_argument for another level.
  void add_heading(std::string_view text, int level);
  // A paragraph in the default style; line feeds become line breaks and tabs tab stops.
  void add_paragraph(std::string_view text);

  std::string bytes() const;
  // Replaces the file at `path` as a whole; throws core::IoError with the operating system's message.
  void save(const std::filesystem::path& path) const;

 private:
  ZipPackage package() const;
  void append_paragraph(const char* style, std::string_view text);

  // The document part around the body's paragraphs, and the paragraphs as XML: a large document is held
  // once, as the text it is written as, not as a tree many times its size.
  std::string head_;
  std::string tail_;
  std::vector<std::string> paragraphs_;  // in pieces of about a megabyte: growing never copies them all
  std::string title_;                    // the first level-0 heading, for the document properties
};

}  // namespace kivo::office
