/*
 * Copies text that XML can hold as it stands and rebuilds only the rest, decoding it and
 * re-encoding the permitted code points.
 */
#include "office/xml_text.hpp"

#include "core/text.hpp"

namespace kivo::office {

namespace {

bool allowed_in_xml(char32_t cp) {
  if (cp == 0x9 || cp == 0xA || cp == 0xD) return true;
  if (cp < 0x20) return false;
  if (cp >= 0xD800 && cp <= 0xDFFF) return false;
  return cp != 0xFFFE && cp != 0xFFFF;
}

}  // namespace

std::string xml_safe(std::string_view text) {
  bool clean = core::text::is_valid_utf8(text);
  if (clean) {
    for (unsigned char c : text) {
      // Bytes suffice here: in UTF-8 every byte of a multi-byte character is 0x80 or above, so one
      // below 0x20 is a control itself.
      if (c < 0x20 && c != 0x9 && c != 0xA && c != 0xD) {
        clean = false;
        break;
      }
    }
    // U+FFFE / U+FFFF are encoded as EF BF BE / EF BF BF.
    if (clean && text.find("\xEF\xBF\xBE") == std::string_view::npos &&
        text.find("\xEF\xBF\xBF") == std::string_view::npos) {
      return std::string(text);
    }
  }
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : core::text::decode(text)) {
    if (allowed_in_xml(cp)) core::text::append_code_point(out, cp);
  }
  return out;
}

}  // namespace kivo::office
