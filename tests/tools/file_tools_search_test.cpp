/*
 * Runs the search_text tool over small files and checks which lines it reports, in which order and
 * under which path. The hits helper reduces a result to "path:line" strings, and tests that care
 * about the text or the truncated flag look at the JSON itself. Together the tests pin the case
 * folding, the limits on matches and text, the glob on file names, and the files and folders that
 * a search passes over.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/symlinks.hpp"
#include "tools/workspace_fixture.hpp"

namespace kivo::tools::testing {
namespace {

namespace fs = std::filesystem;
using core::Json;

class SearchTextTest : public WorkspaceTest {
 protected:
  // Keeps the order in which the tool reports matches, so comparisons also check that order. It
  // uses EXPECT because ASSERT returns without a value and cannot be used in a function that
  // returns one.
  std::vector<std::string> hits(const Json& arguments) {
    const Json result = call("search_text", arguments);
    EXPECT_TRUE(result["ok"]) << result;
    std::vector<std::string> found;
    for (const Json& match : result["matches"]) {
      found.push_back(match["path"].get<std::string>() + ":" + std::to_string(match["line"].get<int>()));
    }
    return found;
  }
};

TEST_F(SearchTextTest, MatchesCaseFoldedLinesWithNumbersAndText) {
  put("docs/a.md", "Intro\nDie STRASSE ist lang\nnothing\r\nstraße zwei\n");
  put("docs/b.md", "ΣΑΣ and σας\n");
  const Json result = call("search_text", {{"query", "Straße"}});
  ASSERT_TRUE(result["ok"]) << result;
  EXPECT_EQ(result["matches"], (Json{{{"path", "docs/a.md"}, {"line", 2}, {"text", "Die STRASSE ist lang"}},
                                     {{"path", "docs/a.md"}, {"line", 4}, {"text", "straße zwei"}}}));
  EXPECT_EQ(result["truncated"], false);
  EXPECT_EQ(hits({{"query", "σασ"}}), (std::vector<std::string>{"docs/b.md:1"}));
  // Plain ASCII files take a faster folding path; the neighbours of the letters must stay as they are.
  put("docs/c.txt", "0123ABCDEFGHIJKLMNOPQRSTUVWXYZ@[`{ Tail\n");
  EXPECT_EQ(hits({{"query", "xyz@[`{ t"}}), (std::vector<std::string>{"docs/c.txt:1"}));
  // The file holds "Z@", not "Z`". The two signs differ by the same single bit as upper and lower
  // case letters, so folding that set this bit on every byte would report a hit here.
  EXPECT_EQ(hits({{"query", "Z`"}}), std::vector<std::string>{});
  // Keeps the questions of the first two searches and drops those of the later ones, so the count
  // below does not depend on how many follow.
  questions_.erase(questions_.begin() + 2, questions_.end());
  ASSERT_EQ(questions_.size(), 2u);
  EXPECT_EQ(questions_[0].kind, "read");
  EXPECT_EQ(questions_[0].detail, "搜索文本 .：Straße");
}

TEST_F(SearchTextTest, AsciiQueriesFindFoldedCharactersAndHitsAnywhereInTheFile) {
  struct Case {
    const char* query;
    std::string text;
    bool hit;
  };
  // Dots push the query to different offsets: it starts at byte 10, 15, 30, 37 or 94, and at 40
  // after the three bytes of "汉". The first of these ends exactly with the line's text, at byte
  // 16.
  const std::string filler(37, '.');
  const Case cases[] = {
      // Characters whose folding holds ASCII letters, in text that is otherwise ASCII or not.
      {"strasse", "die stra\u00dfe", true},
      {"strasse", "die stra\u1e9ee 汉", true},
      {"file", "a \ufb01le", true},
      {"ok", "\u212a \u212a", false},
      {"k k", "\u212a \u212a", true},
      {"si", "x\u017fi", true},
      {"xi", "x\u0130", true},
      // The first and the last byte of the query sit at every place of a block, also at the file's end.
      {"NeedLe", "needle", true},
      {"needle", filler.substr(0, 10) + "NEEDLE", true},
      {"needle", filler.substr(0, 15) + "nEEDLe" + filler, true},
      {"needle", filler + "neeDLE", true},
      {"needle", filler + "needl", false},
      {"needle", filler + "eedle", false},
      {"n@e", filler + "N@E" + filler, true},
      {"n@e", filler + "N`E" + filler, false},
      {"needle", "汉" + filler + "NEEDLE", true},
      {"needle", filler.substr(0, 30) + "NEEDLE" + filler + filler, true},
      {"needle", filler + filler + filler.substr(0, 20) + "NEEDLE" + filler, true},
      {"strasse", "汉" + filler + filler + "STRA\u00dfE" + filler, true},
      {"needle", filler + "ne\u00e9dle", false},
  };
  int index = 0;
  for (const Case& c : cases) {
    const std::string name = "case" + std::to_string(index++) + ".txt";
    put(name, c.text + "\n");
    // Files of earlier cases stay in the workspace, and several hold the same word, so the glob
    // limits each search to its own file.
    EXPECT_EQ(hits({{"query", c.query}, {"glob", name}}),
              c.hit ? std::vector<std::string>{name + ":1"} : std::vector<std::string>{})
        << c.query << " in " << c.text;
  }
}

TEST_F(SearchTextTest, MatchTextIsCutToFiveHundredCharacters) {
  std::string line;
  for (int i = 0; i < 600; ++i) line += "汉";
  put("wide.txt", "needle " + line + "\n");
  const Json result = call("search_text", {{"query", "NEEDLE"}});
  // The limit counts characters, not bytes: "needle " takes 7, leaving 493 of "汉" at three bytes
  // each.
  EXPECT_EQ(result["matches"][0]["text"], "needle " + line.substr(0, 493 * 3));
}

TEST_F(SearchTextTest, AnEmptyQueryMatchesEveryLineUpToThreeHundred) {
  put("few.txt", "a\nb\n\nc");
  // The empty third line matches too, and so does the last line, which has no newline at its end.
  EXPECT_EQ(hits({{"query", ""}}), (std::vector<std::string>{"few.txt:1", "few.txt:2", "few.txt:3", "few.txt:4"}));
  std::string text;
  for (int i = 0; i < 400; ++i) text += "x\n";
  put("many.txt", text);
  const Json result = call("search_text", {{"query", ""}});
  EXPECT_EQ(result["matches"].size(), 300u);
  EXPECT_EQ(result["truncated"], true);
}

TEST_F(SearchTextTest, StopsAtTheThreeHundredthMatch) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "hit\n";
  put("exact.txt", text);
  const Json result = call("search_text", {{"query", "hit"}});
  EXPECT_EQ(result["matches"].size(), 300u);
  // Nothing is left to find after the 300th line, so truncated says that the limit was reached,
  // not that further matches exist.
  EXPECT_EQ(result["truncated"], true);
  EXPECT_EQ(result["matches"][299]["line"], 300);
}

// The glob is compared with the file's name alone, without the folder "g/". In "*.Py?" the
// question mark needs one more character, so only c.pyc fits. "[[]" is a set holding just the
// bracket, which is how "[x].txt" is named, while the unclosed "[x" finds none of these files.
TEST_F(SearchTextTest, GlobMatchesNamesCaseInsensitively) {
  for (const char* name : {"a.py", "B.PY", "c.pyc", "d.txt", "e1.md", "e2.md", "ex.md", "[x].txt"})
    put(std::string("g/") + name, "key\n");
  struct Case {
    const char* glob;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"*.py", {"g/B.PY", "g/a.py"}},
      {"*.Py?", {"g/c.pyc"}},
      {"e[0-9].md", {"g/e1.md", "g/e2.md"}},
      {"e[!0-9].md", {"g/ex.md"}},
      {"[[]x].txt", {"g/[x].txt"}},
      {"[x", {}},
      {"*", {"g/B.PY", "g/[x].txt", "g/a.py", "g/c.pyc", "g/d.txt", "g/e1.md", "g/e2.md", "g/ex.md"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> expected;
    for (const std::string& file : c.files) expected.push_back(file + ":1");
    EXPECT_EQ(hits({{"query", "key"}, {"glob", c.glob}}), expected) << c.glob;
  }
}

// A leading dot alone does not hide a folder: .hidden is searched, while .venv, .git, node_modules
// and __pycache__ are not. The file with the invalid byte is passed over as a whole, although its
// text "key" precedes that byte, and the search still succeeds.
TEST_F(SearchTextTest, SkipsSkippedFoldersLargeAndUndecodableFiles) {
  put("keep.txt", "key\n");
  put(".hidden/keep.txt", "key\n");
  put("node_modules/x.txt", "key\n");
  put("a/.git/config", "key\n");
  put("a/__pycache__/m.txt", "key\n");
  put(".venv/lib.txt", "key\n");
  put("bytes.bin", "key \xff\n");
  put("big.txt", "key\n" + std::string(2000001, 'x'));
  // The first line takes 4 bytes, so this file has exactly 2,000,000 and is still searched;
  // big.txt has 2,000,005 and is not.
  put("limit.txt", "key\n" + std::string(2000000 - 4, 'x'));
  EXPECT_EQ(hits({{"query", "key"}}), (std::vector<std::string>{".hidden/keep.txt:1", "keep.txt:1", "limit.txt:1"}));
}

// The skipped names are looked for in the full path, including folders above the workspace. Even a
// file named directly is passed over, and the result is an empty success, not an error.
TEST_F(SearchTextTest, AWorkspaceInsideASkippedFolderFindsNothing) {
  const fs::path venv_workspace = root_ / ".venv" / "project";
  write_bytes(venv_workspace / "a.txt", "key\n");
  runtime_.workspace = venv_workspace;
  const Json result = call("search_text", {{"query", "key"}});
  EXPECT_EQ(result, (Json{{"ok", true}, {"matches", Json::array()}, {"truncated", false}}));
  EXPECT_EQ(call("search_text", {{"query", "key"}, {"path", "a.txt"}})["matches"], Json::array());
}

TEST_F(SearchTextTest, SearchesASingleFileAndReportsMissingPaths) {
  put("one.txt", "key\n");
  put("two.txt", "key\n");
  EXPECT_EQ(hits({{"query", "KEY"}, {"path", "one.txt"}}), (std::vector<std::string>{"one.txt:1"}));
  questions_.clear();
  EXPECT_EQ(call("search_text", {{"query", "key"}, {"path", "gone"}}),
            (Json{{"ok", false}, {"error", "路径不存在：gone"}}));
  EXPECT_EQ(questions_.size(), 1u);
}

// The linked folder is not entered, so a.txt is not found a second time under link/. A link to a
// file is searched and reported under the link's own name.
TEST_F(SearchTextTest, DoesNotFollowLinkedFolders) {
  KIVO_SKIP_WITHOUT_SYMLINKS();
  put("real/a.txt", "key\n");
  fs::create_directory_symlink(workspace_ / "real", workspace_ / "link");
  fs::create_symlink(workspace_ / "real" / "a.txt", workspace_ / "file-link.txt");
  EXPECT_EQ(hits({{"query", "key"}}), (std::vector<std::string>{"file-link.txt:1", "real/a.txt:1"}));
}

}  // namespace
}  // namespace kivo::tools::testing
