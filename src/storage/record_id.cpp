/*
 * Decides whether an id can serve as a file name. The text must decode as UTF-8 and consist of
 * alphanumeric characters before it is compared, ignoring ASCII case, with Windows device names.
 */
#include "storage/record_id.hpp"

#include <array>
#include <string>

#include "core/text.hpp"

namespace kivo::storage {

namespace {

// "CON.json" and friends open a device instead of a file on Windows.
bool is_device_name(std::string_view id) {
  std::string upper;
  for (char c : id) upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  for (auto name : kPlain) {
    if (upper == name) return true;
  }
  if (upper.size() < 4 || (upper.compare(0, 3, "COM") != 0 && upper.compare(0, 3, "LPT") != 0)) return false;
  std::string_view digit = std::string_view(upper).substr(3);
  // "com1" is reserved, but "COM0" and "COM10" are not and stay usable.
  if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";  // superscript 1, 2, 3
}

}  // namespace

bool is_valid_record_id(std::string_view id) {
  // Validity is checked first so that decode below receives well-formed UTF-8.
  if (id.empty() || !core::text::is_valid_utf8(id)) return false;
  for (char32_t cp : core::text::decode(id)) {
    if (!core::text::is_alnum(cp)) return false;
  }
  return !is_device_name(id);
}

}  // namespace kivo::storage
