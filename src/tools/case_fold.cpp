/*
 * Folds text to lower-case form for caseless comparison. ASCII is handled in place; other
 * characters are decoded and looked up in a table whose entries point into one shared pool, filled
 * on first sight. Both are changed while folding, so one folder must not serve two threads at
 * once.
 */
#include "tools/case_fold.hpp"

#include "core/text.hpp"

namespace kivo::tools {

// The view holds only until the next call, which may reallocate the pool or overwrite the scratch
// text.
std::string_view CaseFolder::folded(char32_t code_point, std::string_view encoded) {
  if (code_point >= basic_plane_.size()) {
    // Outside the basic plane few characters have a case; those are folded each time.
    scratch_ = core::text::casefold(encoded);
    return scratch_;
  }
  Entry& entry = basic_plane_[code_point];
  if (!entry.known) {
    const std::string result = core::text::casefold(encoded);
    entry.offset = static_cast<uint32_t>(pool_.size());
    entry.length = static_cast<uint8_t>(result.size());
    entry.known = true;
    pool_ += result;
  }
  return std::string_view(pool_).substr(entry.offset, entry.length);
}

void CaseFolder::fold(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size() + text.size() / 8);
  const size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead >= 'A' && lead <= 'Z' ? lead + ('a' - 'A') : lead));
      ++i;
      continue;
    }
    size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
    if (i + length > size) length = size - i;
    // The mask strips the length bits of the lead byte: C3 89 gives 3, then 3 * 64 + 9 = U+00C9.
    char32_t code_point = lead & (length == 2 ? 0x1f : length == 3 ? 0x0f : 0x07);
    for (size_t k = 1; k < length; ++k)
      code_point = (code_point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    out.append(folded(code_point, text.substr(i, length)));
    i += length;
  }
}

}  // namespace kivo::tools
