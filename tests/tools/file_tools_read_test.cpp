/*
 * Runs the read_file tool on prepared files and checks the numbered text it returns, the line
 * range it chooses, and its errors. SetUp writes one long and one short file whose lines state
 * their own number, and numbered_lines builds the text expected for a range of them. The remaining
 * tests write their own bytes to pin line splitting, UTF-8 decoding, trimming and the order in
 * which arguments, permission and existence are checked.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "tools/workspace_fixture.hpp"

namespace kivo::tools::testing {
namespace {

using core::Json;

std::string numbered_lines(int first, int last) {
  std::string text;
  for (int n = first; n <= last; ++n) {
    std::string label = std::to_string(n);
    text += (text.empty() ? "" : "\n") + std::string(6 - label.size(), ' ') + label + " | line " + label;
  }
  return text;
}

class ReadFileTest : public WorkspaceTest {
 protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    std::string text;
    // With 2,500 lines the file is longer than both the default range of 400 and the cap of 2,000,
    // so both cuts can be seen.
    for (int n = 1; n <= 2500; ++n) text += "line " + std::to_string(n) + "\n";
    put("long.txt", text);
    put("short.txt", "line 1\nline 2\nline 3\n");
  }
};

struct RangeCase {
  const char* file;
  Json start;  // null: omitted
  Json end;
  int first;  // expected first and last line shown (last < first: none)
  int last;
  // Counts the lines of the whole file, not those of the range shown.
  int total;
  // True when lines remain after the last one shown; lines skipped before the range do not count,
  // so 2400 to 2500 of 2,500 is not truncated.
  bool truncated;
};

TEST_F(ReadFileTest, ClampsTheLineRange) {
  // The 2,000-line case comes to tens of thousands of characters. The limit is raised well above
  // that so that trimming cannot alter the content or the truncated flag.
  runtime_.max_output_chars = 1000000;
  // The rows marked 5, 4 expect no lines; any pair with last < first would do. The largest 64-bit
  // start is there because adding a line count to it would overflow if the start were not limited
  // first.
  const RangeCase cases[] = {
      {"long.txt", Json(), Json(), 1, 400, 2500, true},   // the default range
      {"long.txt", 0, 3, 1, 3, 2500, true},               // start 0 starts at line 1
      {"long.txt", 10, 5, 10, 10, 2500, true},            // end before start: the start line alone
      {"long.txt", 1, 5000, 1, 2000, 2500, true},         // at most 2,000 lines
      {"long.txt", 2400, 2600, 2400, 2500, 2500, false},  // to the end
      {"short.txt", 1, 3, 1, 3, 3, false},
      {"short.txt", 5, 9, 5, 4, 3, false},                           // past the end: empty
      {"short.txt", "2", 2.9, 2, 2, 3, true},                        // whole numbers from text and fractions
      {"short.txt", 9223372036854775807LL, Json(), 5, 4, 3, false},  // the widest range stays in range
      {"short.txt", 9223372036854775807LL, 9223372036854775807LL, 5, 4, 3, false},
  };
  for (const RangeCase& c : cases) {
    Json arguments = {{"path", c.file}};
    // A null case leaves the argument out of the call altogether instead of sending a JSON null.
    if (!c.start.is_null()) arguments["start_line"] = c.start;
    if (!c.end.is_null()) arguments["end_line"] = c.end;
    const Json result = call("read_file", arguments);
    ASSERT_TRUE(result["ok"]) << result;
    EXPECT_EQ(result["path"], c.file);
    EXPECT_EQ(result["content"], c.last < c.first ? "" : numbered_lines(c.first, c.last)) << arguments;
    EXPECT_EQ(result["total_lines"], c.total) << arguments;
    EXPECT_EQ(result["truncated"], c.truncated) << arguments;
  }
}

TEST_F(ReadFileTest, LineNumbersAreRightAlignedInSix) {
  const Json result = call("read_file", {{"path", "long.txt"}, {"start_line", 7}, {"end_line", 7}});
  EXPECT_EQ(result["content"], "     7 | line 7");
  const Json wide = call("read_file", {{"path", "long.txt"}, {"start_line", 1234}, {"end_line", 1234}});
  EXPECT_EQ(wide["content"], "  1234 | line 1234");
}

TEST_F(ReadFileTest, SplitsAtEveryUnicodeLineBoundary) {
  put("breaks.txt",
      "a\r\nb\rc\x0b"
      "d\x0c"
      "e\x1c"
      "f\x1d"
      "g\x1eh\xc2\x85i\xe2\x80\xa8j\xe2\x80\xa9k\n\nl\xef\xbb\xbf\n");
  const Json result = call("read_file", {{"path", "breaks.txt"}});
  const char* lines[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "", "l\xef\xbb\xbf"};
  std::string expected;
  int n = 0;
  for (const char* line : lines) {
    ++n;
    const std::string label = std::to_string(n);
    expected += (n > 1 ? "\n" : "") + std::string(6 - label.size(), ' ') + label + " | " + line;
  }
  EXPECT_EQ(result["content"], expected);
  EXPECT_EQ(result["total_lines"], 13);
}

TEST_F(ReadFileTest, KeepsTheByteOrderMark) {
  put("bom.txt", "\xef\xbb\xbfhello");
  EXPECT_EQ(call("read_file", {{"path", "bom.txt"}})["content"], "     1 | \xef\xbb\xbfhello");
}

TEST_F(ReadFileTest, LongContentIsTrimmed) {
  runtime_.max_output_chars = 20;
  const Json result = call("read_file", {{"path", "short.txt"}});
  // The first line takes 15 characters and its newline one, so the limit of 20 leaves four spaces
  // of the second line's padding. The notice is added on top of the limit. The range covers the
  // whole file, so truncated comes from the trimming here.
  EXPECT_EQ(result["content"], std::string("     1 | line 1\n    ") + "\n... [输出内容已截断]");
  EXPECT_EQ(result["truncated"], true);
}

// Positions in the messages are byte offsets from 0. In the first file 0xe9 announces a longer
// sequence but a space follows; in the second the sequence is cut off by the end of the file; in
// the third a continuation byte stands first.
TEST_F(ReadFileTest, InvalidUtf8FailsWithTheDecodersMessage) {
  put("latin1.txt", "caf\xe9 au lait");
  const Json result = call("read_file", {{"path", "latin1.txt"}});
  EXPECT_EQ(result, (Json{{"ok", false}, {"error", "UTF-8 解码失败：位置 3 的字节 0xe9 之后不是有效的后续字节"}}));
  put("cut.txt", "ab\xe4\xb8");
  EXPECT_EQ(call("read_file", {{"path", "cut.txt"}})["error"], "UTF-8 解码失败：位置 2 的字节 0xe4 之后的数据意外结束");
  put("start.txt", "\x80");
  EXPECT_EQ(call("read_file", {{"path", "start.txt"}})["error"],
            "UTF-8 解码失败：位置 0 的字节 0x80 不是有效的起始字节");
  // These bytes have the shape of a three-byte sequence but encode the surrogate U+D800, which
  // UTF-8 does not allow.
  put("surrogate.txt", "\xed\xa0\x80");
  EXPECT_FALSE(call("read_file", {{"path", "surrogate.txt"}})["ok"]);
}

// Each call has two things wrong, a missing path and a number that cannot be read, so the message
// tells which check ran first.
TEST_F(ReadFileTest, TheLineNumbersAreReadAfterTheExistenceCheck) {
  EXPECT_EQ(call("read_file", {{"path", "missing.txt"}, {"start_line", "first"}})["error"], "文件不存在：missing.txt");
  EXPECT_EQ(call("list_files", {{"path", "missing"}, {"max_depth", "deep"}})["error"], "路径不存在：missing");
}

TEST_F(ReadFileTest, MissingFilesAndFoldersAreNotFilesAfterTheQuestion) {
  std::filesystem::create_directories(workspace_ / "folder");
  for (const char* path : {"missing.txt", "folder", "./folder/../missing.txt"}) {
    // Cleared for each path, so the count of one below belongs to a single call.
    questions_.clear();
    EXPECT_EQ(call("read_file", {{"path", path}}),
              (Json{{"ok", false}, {"error", std::string("文件不存在：") + path}}));
    ASSERT_EQ(questions_.size(), 1u) << path;
    EXPECT_EQ(questions_[0].kind, "read");
  }
  // The question left over is the last path's, "./folder/../missing.txt", shown here in resolved
  // form although the error repeats it as given.
  EXPECT_EQ(questions_[0].detail, "读取文件 missing.txt");
}

TEST_F(ReadFileTest, OutsideTheWorkspaceIsAnOrdinaryRead) {
  write_bytes(root_ / "x", "outside\n");
  const Json result = call("read_file", {{"path", "../x"}});
  EXPECT_EQ(result["content"], "     1 | outside");
  EXPECT_EQ(result["path"], (root_ / "x").string());
  EXPECT_FALSE(questions_.at(0).high_risk);
}

// Arguments are checked before permission, so a missing or non-text path reaches no question.
TEST_F(ReadFileTest, WrongArgumentsAreReported) {
  EXPECT_TRUE(call("read_file", Json::object())["error"].get<std::string>().starts_with("参数无效："));
  EXPECT_TRUE(call("read_file", {{"path", 5}})["error"].get<std::string>().starts_with("参数无效："));
  EXPECT_TRUE(questions_.empty());
}

}  // namespace
}  // namespace kivo::tools::testing
