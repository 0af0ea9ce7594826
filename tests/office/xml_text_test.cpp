/*
 * Checks on fixed strings that xml_safe drops what XML text cannot hold and leaves markup
 * characters unescaped.
 */
#include <gtest/gtest.h>

#include "office/xml_text.hpp"

namespace kivo::office {
namespace {

TEST(XmlSafeTest, KeepsWhatXmlHoldsAndDropsTheRest) {
  struct Case {
    // Built with an explicit length of 3 for the NUL row: from a bare literal the string would end
    // at "a".
    std::string input;
    std::string expected;
  } cases[] = {
      {"纯文本 & <标记>", "纯文本 & <标记>"},
      {"tab\tline\ncr\r", "tab\tline\ncr\r"},
      {std::string("a\0b", 3), "ab"},
      {"bell\x07 esc\x1b", "bell esc"},
      {"\xEF\xBF\xBE\xEF\xBF\xBF end", " end"},    // U+FFFE, U+FFFF
      {"bad \xC3 byte", "bad \xEF\xBF\xBD byte"},  // malformed UTF-8 becomes U+FFFD
      {"emoji 😀", "emoji 😀"},
  };
  for (const Case& c : cases) EXPECT_EQ(xml_safe(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace kivo::office
