#pragma once
// A PowerPoint (.pptx) presentation from the house template: 16:9 slides, layout 0 a title slide (title
// and subtitle), layout 1 title and content (title and a bulleted body).
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "office/zip_package.hpp"

namespace kivo::office {

struct Bullet {
  std::string text;
  int level = 0;  // outline level, 0 (top) to 8
};

class Presentation {
 public:
  // Layout 0.
  void add_title_slide(std::string_view title, std::string_view subtitle);
  // Layout 1; an empty list leaves the body empty.
  void add_content_slide(std::string_view title, const std::vector<Bullet>& bullets);
  size_t slide_count() const { return slides_.size(); }

  std::string bytes() const;
  // Replaces the file at `path` as a whole; throws core::IoError with the operating system's message.
  void save(const std::filesystem::path& path) const;

 private:
  ZipPackage package() const;
  std::vector<std::string> slides_;  // slide parts
  std::vector<int> layouts_;         // layout number of each slide
  std::string title_;
};

// The parts of the template (presentation_template.cpp).
namespace pptx_template {
std::string theme();
std::string slide_master();
std::string slide_layout(int layout);
std::string presentation_properties();
std::string view_properties();
std::string table_styles();
}  // namespace pptx_template

}  // namespace kivo::office
