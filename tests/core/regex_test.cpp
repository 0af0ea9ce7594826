/*
 * Checks what callers rely on from Regex: Unicode-aware classes and boundaries, offsets counted in
 * bytes, optional groups, and errors thrown when a pattern is compiled. Subjects mix ASCII with
 * multi-byte text so that a mix-up of bytes and characters shows in the results. The last test
 * uses one compiled object from several threads.
 */
#include "core/regex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace kivo::core {
namespace {

TEST(Regex, WordBoundaryIsUnicodeAware) {
  // Chinese characters are word characters: no boundary inside the run, one at each end.
  Regex word_break(R"(\b)");
  auto breaks = word_break.find_all("说中文吧");
  ASSERT_EQ(breaks.size(), 2u);
  EXPECT_EQ(breaks[0].begin, 0u);
  // Four characters of three bytes each put the closing boundary at byte 12, not 4.
  EXPECT_EQ(breaks[1].begin, std::string("说中文吧").size());
  EXPECT_FALSE(Regex(R"(\b中)").search("说中文吧"));
  // Cutting the first three bytes removes "请", so "说" becomes the start of the subject and gains a
  // boundary.
  EXPECT_TRUE(Regex(R"(\b说)").search(std::string("请说中文吧").substr(3)));
  EXPECT_TRUE(Regex(R"(\brm\b)").search("sudo rm -rf"));
  // "说" is a word character, so there is no boundary between it and "rm".
  EXPECT_FALSE(Regex(R"(\brm\b)").search("说rm"));
  EXPECT_TRUE(Regex(R"(^\s+$)").search("\u3000\u2003"));
  EXPECT_TRUE(Regex(R"(^\w+$)").search("Straße中文"));
}

TEST(Regex, CaselessMatching) {
  Regex insensitive("format\\s+c:", Regex::Case::Insensitive);
  EXPECT_TRUE(insensitive.search("FORMAT  C:"));
  EXPECT_FALSE(Regex("format\\s+c:").search("FORMAT C:"));
  EXPECT_TRUE(Regex("σας", Regex::Case::Insensitive).search("ΣΑΣ"));
  EXPECT_TRUE(Regex("(?i)drop table").search("DROP TABLE x"));
}

TEST(Regex, InvalidPatternThrowsWithMessage) {
  try {
    Regex bad("(unclosed");
    FAIL() << "compiled";
  } catch (const std::invalid_argument& e) {
    // Only the word "offset" is required, which leaves the rest of the message free to change.
    EXPECT_NE(std::string(e.what()).find("offset"), std::string::npos) << e.what();
  }
  EXPECT_THROW(Regex("a{2,1}"), std::invalid_argument);
}

TEST(Regex, GroupsAndOffsets) {
  Regex re(R"((\d+)(x)?-(\w+))");
  auto m = re.find("id 42-中文 and 7x-b", 0);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->begin, 3u);
  // Group 0 is the whole match, followed by the three captures. The optional (x) keeps its slot
  // when it takes no part, so later groups don't shift.
  ASSERT_EQ(m->groups.size(), 4u);
  EXPECT_EQ(m->groups[0], "42-中文");
  EXPECT_EQ(m->groups[1], "42");
  EXPECT_FALSE(m->groups[2].has_value());
  EXPECT_EQ(m->groups[3], "中文");
  // Continuing at the previous end finds "7x-b", where the optional group does match.
  auto second = re.find("id 42-中文 and 7x-b", m->end);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->groups[2], "x");
  // A start beyond the end of the subject means no match, not an error.
  EXPECT_FALSE(re.find("abc", 10).has_value());
}

TEST(Regex, FindAllHandlesEmptyMatchesLikePython) {
  // Python: re.findall(r'\w*', 'ab c') == ['ab', '', 'c', '']
  auto matches = Regex(R"(\w*)").find_all("ab c");
  std::vector<std::string> texts;
  for (const auto& m : matches) texts.push_back(*m.groups[0]);
  EXPECT_EQ(texts, (std::vector<std::string>{"ab", "", "c", ""}));
  // Empty matches step over whole code points, not bytes.
  EXPECT_EQ(Regex("x*").find_all("中文").size(), 3u);
}

TEST(Regex, FullMatchAndInvalidSubject) {
  Regex re("a+b");
  EXPECT_TRUE(re.full_match("aaab"));
  EXPECT_FALSE(re.full_match("aaabc"));
  // "aab" matches inside this text, but a full match must also begin at the first byte.
  EXPECT_FALSE(re.full_match("caab"));
  EXPECT_TRUE(
      re.search("\xff"
                "aab\xfe"));  // malformed bytes never match but do not fail the search
  EXPECT_EQ(re.pattern(), "a+b");
}

TEST(Regex, SharedAcrossThreads) {
  Regex re(R"(^(\p{Han}+)-(\d+)$)");
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        // Thread 3 uses 3000 to 3499, for example, so no two threads share a number and a result
        // leaking from another thread would be noticed.
        std::string subject = "中文-" + std::to_string(t * 1000 + i);
        auto m = re.find(subject);
        // Workers only count failures; the assertion is made once, after the joins.
        if (!m || m->groups[2] != std::to_string(t * 1000 + i)) ++failures;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace kivo::core
