/*
 * Pins the UTF-8 text helpers to Python's results where the two are meant to agree: decoding with
 * replacement, trimming, integer parsing and repr. Lengths and positions are given in code points,
 * while byte_offset turns such a position into bytes. Most tests run a table of inputs through one
 * helper and print the failing input.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"

namespace kivo::core::text {
namespace {

TEST(TextDecode, MalformedBytesBecomeOneReplacementPerMaximalSubpart) {
  // Expected counts are those of Python's bytes.decode("utf-8", "replace").
  std::string bad =
      "\xE0\x80"
      "a"
      "\xED\xA0\x80"
      "\xF0\x9F\x98"
      "b"
      "\xFF"
      "\xC3";
  // E0 80 gives two replacements and ED A0 80 gives three, because their second bytes are not
  // allowed there. F0 9F 98 is a valid beginning cut short and gives one, as do FF and the final
  // C3. With "a" and "b" that makes 2 + 1 + 3 + 1 + 1 + 2 = 10 code points.
  EXPECT_EQ(decode(bad), U"\uFFFD\uFFFDa\uFFFD\uFFFD\uFFFD\uFFFDb\uFFFD\uFFFD");
  EXPECT_EQ(length(bad), 10u);
  EXPECT_FALSE(is_valid_utf8(bad));
  EXPECT_TRUE(is_valid_utf8(sanitize(bad)));
  // A replacement character already in the input is valid text and passes through unchanged.
  EXPECT_EQ(sanitize("ok \xEF\xBF\xBD 中"), "ok \xEF\xBF\xBD 中");
  EXPECT_TRUE(is_valid_utf8("\xEF\xBF\xBD"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong '/'
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_EQ(encode(U"a中😀"), "a中😀");
}

TEST(TextLength, CountsCodePoints) {
  struct Case {
    std::string s;
    size_t length;
    std::string first_two;
  } cases[] = {
      {"", 0, ""}, {"abc", 3, "ab"}, {"说中文吧", 4, "说中"}, {"😀x", 2, "😀x"}, {"é", 1, "é"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(length(c.s), c.length) << c.s;
    // Text shorter than the limit comes back whole, and "😀x" shows that a four-byte character
    // counts as one.
    EXPECT_EQ(cut(c.s, 2), c.first_two) << c.s;
  }
  EXPECT_EQ(substr("说中文吧", 1, 2), "中文");
  EXPECT_EQ(substr("说中文吧", 3), "吧");
  // A start past the end gives an empty string instead of an error.
  EXPECT_EQ(substr("说中文吧", 9), "");
  // Two characters of three bytes each end at byte 6. Below, position 7 in a two-character text is
  // held at its end, 2.
  EXPECT_EQ(byte_offset("说中文吧", 2), 6u);
  EXPECT_EQ(byte_offset("ab", 7), 2u);
}

TEST(TextTrim, RemovesWhatPythonStripRemoves) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  x  ", "x"},
      {"\xC2\xA0 x\u3000", "x"},     // no-break space, ideographic space
      {"\x1C\xC2\x85x\u2028", "x"},  // file separator, NEL, line separator
      {"\t\n\v\f\r x \x1F", "x"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space is not white space
      {"\uFEFFx", "\uFEFFx"},
      {"   ", ""},
      {"a b", "a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
  EXPECT_EQ(trim_left("  x "), "x ");
  EXPECT_EQ(trim_right("  x "), "  x");
}

// Folding can change the length: "ß" becomes "ss", and "İ" becomes "i" with a combining dot.
// Capital sigma folds to "σ" even at the end of a word, where lowercase spelling would use "ς".
TEST(TextCasefold, FullFolding) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Straße ΣΑΣ", "strasse σασ"}, {"ǅ", "ǆ"}, {"ﬁ", "fi"}, {"İ", "i\u0307"}, {"ABC中文", "abc中文"},
  };
  for (const auto& c : cases) EXPECT_EQ(casefold(c.in), c.out) << c.in;
  // Only A to Z change, so "Ä" stays as it is.
  EXPECT_EQ(ascii_lower("Content-TYPE Ä"), "content-type Ä");
}

// "²", "Ⅻ" and "½" are alphanumeric here without being letters or digits, so is_alnum cannot be
// replaced by is_alpha or is_digit. The Arabic "٣" does count as a digit.
TEST(TextCategories, LikePythonIsalnum) {
  struct Case {
    char32_t cp;
    bool alnum, alpha, digit, space;
  } cases[] = {
      {U'a', true, true, false, false},   {U'1', true, false, true, false},       {U'_', false, false, false, false},
      {U'٣', true, false, true, false},   {U'²', true, false, false, false},      {U'Ⅻ', true, false, false, false},
      {U'中', true, true, false, false},  {U' ', false, false, false, true},      {U'½', true, false, false, false},
      {U'-', false, false, false, false}, {U'\u3000', false, false, false, true},
  };
  for (const auto& c : cases) {
    // Printed as a number, since a blank character would be hard to recognise in a failure
    // message.
    EXPECT_EQ(is_alnum(c.cp), c.alnum) << static_cast<uint32_t>(c.cp);
    EXPECT_EQ(is_alpha(c.cp), c.alpha) << static_cast<uint32_t>(c.cp);
    EXPECT_EQ(is_digit(c.cp), c.digit) << static_cast<uint32_t>(c.cp);
    EXPECT_EQ(is_space(c.cp), c.space) << static_cast<uint32_t>(c.cp);
  }
}

// Underscores may stand between digits, and Unicode spaces and digits are accepted. The last two
// rows are the limits of long long; the lower one has no positive counterpart, so parsing its
// digits as a positive number first would overflow.
TEST(TextParseInt, AcceptsWhatPythonIntAccepts) {
  struct Case {
    std::string in;
    long long value;
  } cases[] = {
      {" 12 ", 12},
      {"+3", 3},
      {"-4", -4},
      {"1_000", 1000},
      {"\u3000 7\u2003", 7},
      {"٣٤", 34},
      {"0_0", 0},
      {"007", 7},
      {"9223372036854775807", 9223372036854775807LL},
      {"-9223372036854775808", std::numeric_limits<long long>::min()},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_int(c.in), c.value) << c.in;
}

// The message quotes the input as python_repr does: double quotes when it holds only a single
// quote, and an escaped single quote when it holds both kinds. White space is kept in the message
// although parsing ignores it. One above the largest long long is refused with the same words.
TEST(TextParseInt, RejectsWithPythonsMessage) {
  struct Case {
    std::string in, message;
  } cases[] = {
      {"", "invalid literal for int() with base 10: ''"},
      {"1.5", "invalid literal for int() with base 10: '1.5'"},
      {"abc", "invalid literal for int() with base 10: 'abc'"},
      {"1__0", "invalid literal for int() with base 10: '1__0'"},
      {"_1", "invalid literal for int() with base 10: '_1'"},
      {"1_", "invalid literal for int() with base 10: '1_'"},
      {"- 4", "invalid literal for int() with base 10: '- 4'"},
      {"+", "invalid literal for int() with base 10: '+'"},
      {"it's", "invalid literal for int() with base 10: \"it's\""},
      {"a\"b'c", "invalid literal for int() with base 10: 'a\"b\\'c'"},
      {"\t\n", "invalid literal for int() with base 10: '\\t\\n'"},
      {"9223372036854775808", "invalid literal for int() with base 10: '9223372036854775808'"},
  };
  for (const auto& c : cases) {
    try {
      parse_int(c.in);
      // ADD_FAILURE lets the remaining rows run, where FAIL would leave the test.
      ADD_FAILURE() << "accepted " << c.in;
    } catch (const InvalidInput& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(TextRepr, EscapesLikePython) {
  // Escapes name code points, not bytes: C2 A0 is shown as \xa0. The invisible U+200B is escaped
  // too, while "中" and the emoji are printable and stay.
  EXPECT_EQ(python_repr("a\x01\x7F\xC2\xA0中\u200B😀"), "'a\\x01\\x7f\\xa0中\\u200b😀'");
  EXPECT_EQ(python_repr("\\"), "'\\\\'");
}

TEST(TextSplitJoin, Basics) {
  EXPECT_EQ(split("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
  // Empty text still has one field, an empty one, so the result is never an empty list here.
  EXPECT_EQ(split("", ','), (std::vector<std::string>{""}));
  EXPECT_EQ(join({"a", "b", "c"}, ", "), "a, b, c");
  // Inserted text is not searched again, so each "a" simply becomes two letters. An empty search
  // text, below, leaves the input alone.
  EXPECT_EQ(replace_all("aaa", "a", "bb"), "bbbbbb");
  EXPECT_EQ(replace_all("abc", "", "x"), "abc");
  EXPECT_TRUE(starts_with("说中文", "说"));
  EXPECT_TRUE(ends_with("说中文", "文"));
  EXPECT_TRUE(contains("说中文", "中"));
}

}  // namespace
}  // namespace kivo::core::text
