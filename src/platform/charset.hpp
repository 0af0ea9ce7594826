#pragma once
// Text in a named character set, to UTF-8: iconv on Linux, the system's code pages on Windows (which
// knows the sets mail uses: the Chinese, Japanese and Korean ones, ISO-8859-*, Windows-125*, KOI8,
// UTF-16 and UTF-32).
#include <string>
#include <string_view>

namespace kivo::platform {

// Appends `bytes`, read as the character set named `charset` (a MIME name such as "GB18030", "Big5",
// "ISO-8859-1"; case does not matter), to `out` as UTF-8. A byte that is not valid in the set becomes
// U+FFFD and reading goes on after it; a character cut off at the end becomes one U+FFFD. False, with
// `out` untouched, when the set is not known here.
bool append_as_utf8(std::string_view bytes, std::string_view charset, std::string& out);

}  // namespace kivo::platform
