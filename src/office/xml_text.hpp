#pragma once
// Text as XML 1.0 can hold it. Model output may carry control characters, which no Office reader
// accepts in a part; they are left out rather than making the whole file unreadable.
#include <string>
#include <string_view>

namespace kivo::office {

// Valid UTF-8 without the code points XML 1.0 forbids (controls other than tab, line feed and carriage
// return, lone surrogates, U+FFFE and U+FFFF).
std::string xml_safe(std::string_view text);

}  // namespace kivo::office
