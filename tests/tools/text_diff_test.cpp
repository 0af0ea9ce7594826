// The line diff behind the write previews: exact unified output for the shapes that matter, minimal
// edit scripts against a plain LCS table on random texts, and the size limits.
#include "tools/text_diff.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kivo::tools {
namespace {

std::string numbered(int from, int to, const std::vector<int>& changed = {}) {
  std::string text;
  for (int i = from; i <= to; ++i) {
    bool is_changed = false;
    for (int c : changed) is_changed |= c == i;
    text += (is_changed ? "changed " : "line ") + std::to_string(i) + "\n";
  }
  return text;
}

// The lines an edit script keeps of one side.
std::vector<std::string_view> kept(const std::vector<std::string_view>& lines, const std::vector<char>& changed) {
  std::vector<std::string_view> out;
  // Needs one flag for each line; a nonzero flag drops the line.
  for (size_t i = 0; i < lines.size(); ++i)
    if (!changed[i]) out.push_back(lines[i]);
  return out;
}

TEST(UnifiedDiff, ExactOutput) {
  struct Case {
    const char* name;
    std::string before, after, expected;
  };
  const std::vector<Case> cases = {
      {"one line replaced", "a\nb\nc\n", "a\nB\nc\n", "--- a/f.txt\n+++ b/f.txt\n@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n"},
      {"into an empty file", "", "x\ny\n", "--- a/f.txt\n+++ b/f.txt\n@@ -0,0 +1,2 @@\n+x\n+y\n"},
      {"everything removed", "x\n", "", "--- a/f.txt\n+++ b/f.txt\n@@ -1 +0,0 @@\n-x\n"},
      {"a final line feed added", "a\nb", "a\nb\n",
       "--- a/f.txt\n+++ b/f.txt\n@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+b\n"},
      {"three lines of context, at most", numbered(1, 10, {}), numbered(1, 10, {5}),
       "--- a/f.txt\n+++ b/f.txt\n@@ -2,7 +2,7 @@\n line 2\n line 3\n line 4\n-line 5\n+changed 5\n line 6\n line "
       "7\n line 8\n"},
      {"changes far apart make two hunks", numbered(1, 20), numbered(1, 20, {2, 19}),
       "--- a/f.txt\n+++ b/f.txt\n@@ -1,5 +1,5 @@\n line 1\n-line 2\n+changed 2\n line 3\n line 4\n line 5\n"
       "@@ -16,5 +16,5 @@\n line 16\n line 17\n line 18\n-line 19\n+changed 19\n line 20\n"},
      {"six kept lines between changes make one hunk", numbered(1, 20), numbered(1, 20, {2, 9}),
       "--- a/f.txt\n+++ b/f.txt\n@@ -1,12 +1,12 @@\n line 1\n-line 2\n+changed 2\n line 3\n line 4\n line 5\n"
       " line 6\n line 7\n line 8\n-line 9\n+changed 9\n line 10\n line 11\n line 12\n"},
      {"lines inserted", "a\nb\n", "a\nnew 1\nnew 2\nb\n",
       "--- a/f.txt\n+++ b/f.txt\n@@ -1,2 +1,4 @@\n a\n+new 1\n+new 2\n b\n"},
  };
  for (const Case& c : cases) {
    const UnifiedDiff diff = unified_diff("f.txt", c.before, c.after);
    EXPECT_EQ(diff.text, c.expected) << c.name;
    EXPECT_EQ(diff.omitted_lines, 0u) << c.name;
  }
  // Equal texts give an empty string, without even the two header lines.
  EXPECT_EQ(unified_diff("f.txt", "same\n", "same\n").text, "");
}

// The length of a longest common subsequence, by the plain table.
size_t lcs_length(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  // Cell [i][j] holds the answer for the first i lines of a and the first j of b. The extra row
  // and column of zeros stand for an empty side, so the loops can look back one step without a
  // bounds check.
  std::vector<std::vector<size_t>> table(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j)
      table[i][j] = a[i - 1] == b[j - 1] ? table[i - 1][j - 1] + 1 : std::max(table[i - 1][j], table[i][j - 1]);
  return table[a.size()][b.size()];
}

// Two checks work together: equal kept lines show that the script is valid, and a length equal to
// the table's shows that no shorter script exists.
TEST(DiffLines, KeepsALongestCommonSubsequenceOfRandomTexts) {
  // A fixed seed makes a failing round number repeatable.
  std::mt19937 random(17);
  std::vector<std::string> alphabet = {"a\n", "b\n", "c\n", "d\n", "e\n", "}\n", "\n"};
  for (int i = 0; i < 300; ++i) alphabet.push_back("line " + std::to_string(i) + "\n");
  for (int round = 0; round < 400; ++round) {
    // Mostly few distinct lines, so that most lines repeat and the search does the work; every fourth
    // round many, which grows the table that numbers them.
    const size_t letters = round % 4 == 3 ? alphabet.size() : 2 + random() % 6;
    // Lengths run from 0 to 39, or to 199 in every fourth round, so an empty side can occur.
    std::vector<std::string_view> a(random() % (round % 4 == 3 ? 200 : 40)), b(random() % (round % 4 == 3 ? 200 : 40));
    // The views point into the strings of alphabet, which must not grow or change from here on.
    for (auto& line : a) line = alphabet[random() % letters];
    for (auto& line : b) line = alphabet[random() % letters];
    const LineChanges changes = diff_lines(a, b);
    const std::vector<std::string_view> kept_a = kept(a, changes.removed), kept_b = kept(b, changes.added);
    // An assertion, since comparing lengths says nothing once the kept lines differ.
    ASSERT_EQ(kept_a, kept_b) << "round " << round;
    EXPECT_EQ(kept_a.size(), lcs_length(a, b)) << "round " << round;
  }
}

TEST(UnifiedDiff, LongDiffsStopAtTheLineLimitAndSayHowMuchIsLeftOut) {
  std::string before, after;
  // No line is common to both texts, so everything falls into a single hunk.
  for (int i = 0; i < 1500; ++i) {
    before += "old " + std::to_string(i) + "\n";
    after += "new " + std::to_string(i) + "\n";
  }
  const UnifiedDiff diff = unified_diff("big.txt", before, after);
  // 2 headers, 1 hunk head, 3000 changed lines.
  EXPECT_EQ(diff.total_lines, 3003u);
  // 3003 lines less the 2000 that are shown.
  EXPECT_EQ(diff.omitted_lines, 1003u);
  const std::string tail = "…（还有 1003 行差异未显示）\n";
  ASSERT_GE(diff.text.size(), tail.size());
  EXPECT_EQ(diff.text.substr(diff.text.size() - tail.size()), tail);
  // The 2000 shown lines plus the line feed that ends the notice.
  EXPECT_EQ(static_cast<size_t>(std::count(diff.text.begin(), diff.text.end(), '\n')), 2001u);
}

TEST(UnifiedDiff, WhatIsLeftOutIsCountedExactlyOverManyHunks) {
  std::mt19937 random(9);
  for (int round = 0; round < 40; ++round) {
    std::string before, after;
    for (int i = 0; i < 400; ++i) {
      const std::string line = "line " + std::to_string(i) + "\n";
      const unsigned pick = random() % 10;
      // A pick of 0 leaves the line out of before (an insertion), 1 leaves it out of after (a
      // removal), 2 changes it, and 3 to 9 keep it on both sides.
      if (pick != 0) before += line;
      if (pick != 1) after += pick == 2 ? "changed " + std::to_string(i) + "\n" : line;
    }
    // Last lines without a line feed on either side, or both.
    if (round % 3 != 0) before += "end";
    // When round % 3 is 2 both sides get a last line: the same one in odd rounds such as 5,
    // different ones in even rounds such as 2.
    if (round % 3 != 1) after += round % 2 ? "end" : "other end";
    // The uncut diff is the reference; its limits are far above what some 400 short lines a side
    // can reach, which the assertion below confirms.
    const UnifiedDiff whole = unified_diff("f.txt", before, after, {3, 1'000'000, 1'000'000});
    ASSERT_EQ(whole.omitted_lines, 0u);
    const UnifiedDiff cut = unified_diff("f.txt", before, after, {3, 50, 1'000'000});
    EXPECT_EQ(cut.total_lines, whole.total_lines) << round;
    EXPECT_EQ(cut.omitted_lines, whole.total_lines - 50) << round;
    size_t fifty = 0;
    for (int n = 0; n < 50; ++n) fifty = whole.text.find('\n', fifty) + 1;
    EXPECT_EQ(cut.text.substr(0, fifty), whole.text.substr(0, fifty)) << round;
  }
}

TEST(UnifiedDiff, LongLinesStopAtTheByteLimit) {
  std::string before, after;
  const std::string wide(1000, 'x');
  // At most 603 diff lines, well under the 2000 of the line limit, but around 600,000 bytes, so
  // the byte limit is what stops the output.
  for (int i = 0; i < 300; ++i) {
    before += wide + std::to_string(i) + "\n";
    after += wide + "y" + std::to_string(i) + "\n";
  }
  const UnifiedDiff diff = unified_diff("wide.txt", before, after);
  // The 100 bytes leave room for the closing notice. The lower bound allows for one line of about
  // 1000 bytes that no longer fitted.
  EXPECT_LE(diff.text.size(), 200u * 1024 + 100);
  EXPECT_GT(diff.text.size(), 200u * 1024 - 1100);
  EXPECT_GT(diff.omitted_lines, 0u);
  // Shown and omitted lines must add up to the total; the 1 taken off is the line feed of the
  // notice.
  EXPECT_EQ(diff.omitted_lines + static_cast<size_t>(std::count(diff.text.begin(), diff.text.end(), '\n')) - 1,
            diff.total_lines);
}

TEST(SplitLines, FindsEveryLineFeedWhereverItStands) {
  // Bytes next to a line feed's value (0x0a) in the low and high bits, and texts of every length
  // around the eight-byte words the split reads.
  const std::string bytes = std::string("ab\n\x0b\x8a\x09\xe4\xb8\x80\x00", 10);
  std::mt19937 random(5);
  for (size_t length = 0; length < 40; ++length) {
    for (int round = 0; round < 20; ++round) {
      std::string text;
      for (size_t i = 0; i < length; ++i) text += bytes[random() % bytes.size()];
      std::vector<std::string_view> expected;
      std::string_view rest = text;
      // A plain reference split: a piece runs up to and including its line feed, and a last piece
      // without one takes the rest. "ab\nc" gives "ab\n" and "c"; an empty text gives no pieces,
      // and a final line feed adds no empty one.
      while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const size_t take = end == std::string_view::npos ? rest.size() : end + 1;
        expected.push_back(rest.substr(0, take));
        rest.remove_prefix(take);
      }
      ASSERT_EQ(split_lines_keeping_ends(text), expected) << "length " << length;
    }
  }
}

TEST(DiffLines, LinesDifferingInOneByteAreNeverTakenForEachOther) {
  for (size_t length = 1; length <= 40; ++length) {
    const std::string line(length, 'x');
    // Moves the odd byte through every position, so a comparison that skipped some part of a line
    // would show.
    for (size_t at = 0; at < length; ++at) {
      std::string other = line;
      other[at] = 'y';
      const LineChanges changes = diff_lines({line, line}, {line, other});
      // Pairing the second x line with the other side's first would be just as short; the flags
      // expect the common first line to be kept.
      EXPECT_EQ(changes.removed, (std::vector<char>{0, 1})) << length << " " << at;
      EXPECT_EQ(changes.added, (std::vector<char>{0, 1})) << length << " " << at;
    }
  }
}

TEST(UnifiedDiff, RearrangedRepeatedLinesStillGiveAValidDiff) {
  // Many copies of few lines in another order: the search is cut short, the diff stays correct.
  std::string before, after;
  // The first text cycles through 0 to 6 and the second through 0, 3, 1, 4, 2, so 5 and 6 occur on
  // one side only.
  for (int i = 0; i < 20000; ++i) {
    before += std::to_string(i % 7) + "\n";
    after += std::to_string((i * 3) % 5) + "\n";
  }
  const std::vector<std::string_view> a = split_lines_keeping_ends(before);
  const std::vector<std::string_view> b = split_lines_keeping_ends(after);
  const LineChanges changes = diff_lines(a, b);
  // Validity alone is checked: a search cut short need not find the shortest script.
  EXPECT_EQ(kept(a, changes.removed), kept(b, changes.added));
}

}  // namespace
}  // namespace kivo::tools
