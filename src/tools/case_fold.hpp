#pragma once
// Full case folding of whole files, fast enough for searching a large tree: each distinct code point is
// folded once through the core helper and remembered.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::tools {

class CaseFolder {
 public:
  // Folds well-formed UTF-8 into `out` (replacing its content); gives the same text as
  // core::text::casefold, one code point at a time.
  void fold(std::string_view text, std::string& out);

 private:
  struct Entry {
    uint32_t offset = 0;
    uint8_t length = 0;
    bool known = false;
  };
  std::string_view folded(char32_t code_point, std::string_view encoded);

  std::vector<Entry> basic_plane_ = std::vector<Entry>(0x10000);
  std::string pool_;
  std::string scratch_;
};

}  // namespace kivo::tools
