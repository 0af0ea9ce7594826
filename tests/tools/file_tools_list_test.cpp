/*
 * Runs the list_files tool on small folder trees and compares the whole entries array, so order
 * counts as much as content. Files are laid down with put or write_bytes, the tool is run through
 * call, and entries_of turns the JSON result into strings in which a folder ends in "/". The
 * fixture's questions_ records what the user was asked, while runtime_ and answer_ decide whether
 * the listing may go on.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/symlinks.hpp"
#include "tools/workspace_fixture.hpp"

namespace kivo::tools::testing {
namespace {

namespace fs = std::filesystem;
using core::Json;

class ListFilesTest : public WorkspaceTest {};

std::vector<std::string> entries_of(const Json& result) { return result.at("entries").get<std::vector<std::string>>(); }

// A folder's own folders come first, then its files, and only then the contents of those folders
// in turn: "Z/" and "a/" lead, and "Z/y.txt" follows the top level's last file. Z precedes a
// because upper case letters have lower code points. The .git, node_modules and __pycache__
// folders are left out at any level shown here, but by whole name, so node_modules.txt stays.
TEST_F(ListFilesTest, WalksDepthFirstFoldersBeforeFilesInCodePointOrder) {
  put("b.txt", "");
  put("C.txt", "");  // before b.txt by code point, after it without regard to case; no twin of b.txt by case
  put("a/z.txt", "");
  put("a/b/c.txt", "");
  put("Z/y.txt", "");
  put(".gitignore", "");
  put("node_modules/pkg/index.js", "");
  put(".git/HEAD", "");
  put("a/__pycache__/m.pyc", "");
  put("node_modules.txt", "");
  const Json result = call("list_files", Json::object());
  ASSERT_TRUE(result["ok"]) << result;
  EXPECT_EQ(entries_of(result),
            (std::vector<std::string>{"Z/", "a/", ".gitignore", "C.txt", "b.txt", "node_modules.txt", "Z/y.txt", "a/b/",
                                      "a/z.txt", "a/b/c.txt"}));
  EXPECT_EQ(result["truncated"], false);
  // One question covers the whole walk, and an omitted path is shown in it as ".".
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_EQ(questions_[0].kind, "read");
  EXPECT_EQ(questions_[0].detail, "列出文件 .");
  EXPECT_FALSE(questions_[0].high_risk);
}

// The folder a/b lies on the second level, so neither it nor c.txt may appear, while a/d.txt does.
TEST_F(ListFilesTest, DepthOneListsTheFirstLevelsFilesButNotItsFolders) {
  put("a/b/c.txt", "");
  put("a/d.txt", "");
  const Json result = call("list_files", {{"max_depth", 1}});
  EXPECT_EQ(entries_of(result), (std::vector<std::string>{"a/", "a/d.txt"}));
}

TEST_F(ListFilesTest, DepthIsClampedToOneThroughSix) {
  // Folders d1/…/d8 with a file in each.
  std::string folder;
  // Eight nested levels go deeper than the cap of six, so a depth of 10 must be cut by the tool
  // and not by the end of the tree.
  for (int level = 1; level <= 8; ++level) {
    folder += (folder.empty() ? "" : "/") + std::string("d") + std::to_string(level);
    put(folder + "/f.txt", "");
  }
  struct Case {
    Json depth;
    size_t deepest_folder;  // number of the deepest folder listed
  };
  // Depth 3 lists d1/, d1/d2/ and d1/d2/d3/ with the f.txt in each: three folders and three files.
  // The text "4" counts as a number, and the null case leaves the argument out, which gives the
  // default of 3.
  for (const Case& c :
       {Case{0, 1}, Case{-3, 1}, Case{1, 1}, Case{3, 3}, Case{6, 6}, Case{10, 6}, Case{"4", 4}, Case{Json(), 3}}) {
    Json arguments = Json::object();
    if (!c.depth.is_null()) arguments["max_depth"] = c.depth;
    const Json result = call("list_files", arguments);
    ASSERT_TRUE(result["ok"]) << result;
    size_t folders = 0;
    size_t files = 0;
    for (const std::string& entry : entries_of(result)) (entry.back() == '/' ? folders : files)++;
    EXPECT_EQ(folders, c.deepest_folder) << c.depth;
    // Files are shown one level deeper than folders: those inside the deepest listed folder.
    EXPECT_EQ(files, c.deepest_folder) << c.depth;
  }
}

TEST_F(ListFilesTest, StopsAtTwoThousandEntriesInTheMiddleOfAFolder) {
  put("first/keep.txt", "");
  // Numbering from 10000 keeps every name at five digits, so text order equals number order. Two
  // folders and keep.txt take three of the 2,000 places, leaving 1,997 files, f10000 to f11996.
  for (int i = 0; i < 2100; ++i) put("many/f" + std::to_string(10000 + i) + ".txt", "");
  const Json result = call("list_files", Json::object());
  const std::vector<std::string> entries = entries_of(result);
  ASSERT_EQ(entries.size(), 2000u);
  EXPECT_EQ(entries[0], "first/");
  EXPECT_EQ(entries[1], "many/");
  EXPECT_EQ(entries[2], "first/keep.txt");
  EXPECT_EQ(entries[3], "many/f10000.txt");
  EXPECT_EQ(entries.back(), "many/f11996.txt");
  EXPECT_EQ(result["truncated"], true);
}

TEST_F(ListFilesTest, AFileNamesItselfWithoutTruncatedMember) {
  put("src/app.js", "x");
  const Json result = call("list_files", {{"path", "src/app.js"}});
  EXPECT_EQ(result, (Json{{"ok", true}, {"entries", {"src/app.js"}}}));
}

// The error repeats the path as it was given, while the question shows it with the ".." resolved.
TEST_F(ListFilesTest, MissingPathIsReportedAfterTheQuestion) {
  const Json result = call("list_files", {{"path", "nope/../missing"}});
  EXPECT_EQ(result, (Json{{"ok", false}, {"error", "路径不存在：nope/../missing"}}));
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_EQ(questions_[0].detail, "列出文件 missing");
}

// Never refuses without asking and Always proceeds without asking, even though answer_ is still
// false. Only the call under Ask adds to questions_, hence the final count of one.
TEST_F(ListFilesTest, RefusalsComeFromThePolicy) {
  put("a.txt", "");
  runtime_.read_policy = Policy::Never;
  EXPECT_EQ(call("list_files", Json::object())["error"], "read 权限已被禁用");
  runtime_.read_policy = Policy::Ask;
  answer_ = false;
  EXPECT_EQ(call("list_files", Json::object())["error"], "用户拒绝了 read 权限");
  runtime_.read_policy = Policy::Always;
  EXPECT_TRUE(call("list_files", Json::object())["ok"]);
  EXPECT_EQ(questions_.size(), 1u);
}

TEST_F(ListFilesTest, LinksToFoldersAreListedButNotEntered) {
  KIVO_SKIP_WITHOUT_SYMLINKS();
  put("real/inner.txt", "");
  fs::create_directory_symlink(workspace_ / "real", workspace_ / "link");
  // This link leads back to the workspace that holds it, so a walk that entered links would go
  // round again until the depth ran out.
  fs::create_directory_symlink(workspace_, workspace_ / "real" / "loop");
  const Json result = call("list_files", {{"max_depth", 6}});
  EXPECT_EQ(entries_of(result), (std::vector<std::string>{"link/", "real/", "real/loop/", "real/inner.txt"}));
}

TEST_F(ListFilesTest, OutsideTheWorkspaceShowsFullPaths) {
  write_bytes(root_ / "other" / "x.txt", "");
  const Json result = call("list_files", {{"path", "../other"}});
  EXPECT_EQ(entries_of(result), (std::vector<std::string>{(root_ / "other" / "x.txt").string()}));
  EXPECT_EQ(questions_.at(0).detail, "列出文件 " + (root_ / "other").string());
  EXPECT_FALSE(questions_.at(0).high_risk);
}

}  // namespace
}  // namespace kivo::tools::testing
