#pragma once
// A Windows command line from separate arguments. Windows hands a child one string, which the child's
// C runtime (or CommandLineToArgvW) splits again: each argument is quoted so that it comes back exactly
// as it was, one argument, whatever spaces, quotes or backslashes it holds, and it cannot add switches of
// its own. Header-only, for every program that starts others (the test helpers included).
#include <string>
#include <string_view>

namespace kivo::platform {

// One argument, quoted where it needs to be. An argument without blanks or quotes stands as it is; any
// other (the empty one too) goes inside quotes, where backslashes before a quote, or before the closing
// quote, are doubled and the quote itself escaped. Backslashes elsewhere stand as they are.
inline std::wstring quote_argument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
    return std::wstring(argument);
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

// Appends `argument`, quoted, to `line`, after a space unless `line` is empty.
inline void append_quoted(std::wstring& line, std::wstring_view argument) {
  if (!line.empty()) line.push_back(L' ');
  line += quote_argument(argument);
}

}  // namespace kivo::platform
