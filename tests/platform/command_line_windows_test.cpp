// The quoting of a Windows command line: every argument comes back from CommandLineToArgvW exactly as it
// went in, one argument each, and takes the short form where it needs no quotes.
#include <windows.h>
// clang-format off
#include <shellapi.h>
// clang-format on
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/windows/command_line.hpp"
#include "platform/windows/wide_text.hpp"

namespace {

using kivo::platform::append_quoted;
using kivo::platform::narrow;
using kivo::platform::quote_argument;

// The arguments CommandLineToArgvW finds after the program name of `line`.
std::vector<std::wstring> split(const std::wstring& line) {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::wstring> out;
  if (arguments == nullptr) return out;
  for (int i = 1; i < count; ++i) out.emplace_back(arguments[i]);
  LocalFree(arguments);
  return out;
}

TEST(WindowsCommandLine, EachArgumentIsQuotedSoThatItComesBackAsItWas) {
  struct Case {
    std::wstring_view argument;
    std::wstring_view quoted;
  };
  const Case cases[] = {
      {L"plain", L"plain"},
      {L"--app=http://127.0.0.1:8765/", L"--app=http://127.0.0.1:8765/"},
      {L"", L"\"\""},                                          // the empty argument still counts
      {L"two words", L"\"two words\""},                        // a space
      {L"tab\there", L"\"tab\there\""},                        // a tab
      {L"C:\\Program Files\\x", L"\"C:\\Program Files\\x\""},  // backslashes not before a quote stand
      {L"C:\\a\\", L"C:\\a\\"},                                // no quotes needed: the backslash stands
      {L"C:\\a b\\", L"\"C:\\a b\\\\\""},                      // trailing backslash doubled before the quote
      {L"C:\\a b\\\\", L"\"C:\\a b\\\\\\\\\""},                // two trailing become four
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},                  // quotes escaped
      {L"a\\\"b", L"\"a\\\\\\\"b\""},                          // a backslash before a quote: doubled, quote escaped
      {L"\"", L"\"\\\"\""},                                    // a lone quote
      {L"x\" --evil", L"\"x\\\" --evil\""},                    // cannot add a switch of its own
      {L"文件 夹\\名字.txt", L"\"文件 夹\\名字.txt\""},        // not only ASCII
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quote_argument(c.argument), c.quoted) << narrow(c.argument);
    std::wstring line = L"program.exe";
    append_quoted(line, c.argument);
    append_quoted(line, L"next");
    const std::vector<std::wstring> split_again = split(line);
    ASSERT_EQ(split_again.size(), 2u) << narrow(line);
    EXPECT_EQ(split_again[0], c.argument) << narrow(line);
    EXPECT_EQ(split_again[1], L"next") << narrow(line);
  }
  // The first one goes without a space before it.
  std::wstring line;
  append_quoted(line, L"C:\\Program Files\\app.exe");
  append_quoted(line, L"");
  EXPECT_EQ(line, L"\"C:\\Program Files\\app.exe\" \"\"");
}

}  // namespace
