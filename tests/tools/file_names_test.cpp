// Workspace files whose names are not ASCII, through the file tools: the name the model gives is the
// name on disk (as another program lists the folder), and reading, listing and searching give it back
// unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "tools/workspace_fixture.hpp"

namespace kivo::tools::testing {
namespace {

namespace fs = std::filesystem;
using core::Json;
using platform::files::path_from_utf8;
using platform::files::utf8_path;

class FileNamesToolsTest : public WorkspaceTest {};

const char* const NAMES[] = {"笔记/笔记.txt", "面板预览.md", "表情/😀 🎉.txt", "Résumé – naïve.txt"};

TEST_F(FileNamesToolsTest, NamesRoundTripThroughWriteReadListAndSearch) {
  for (const char* name : NAMES) {
    const Json written = call("write_file", {{"path", name}, {"content", std::string("内容 ") + name + "\n"}});
    ASSERT_TRUE(written["ok"]) << written;
    EXPECT_EQ(written["path"], name);
    // On disk under that very name.
    EXPECT_TRUE(fs::is_regular_file(workspace_ / path_from_utf8(name))) << name;
    const Json read = call("read_file", {{"path", name}});
    ASSERT_TRUE(read["ok"]) << read;
    EXPECT_EQ(read["content"], std::string("     1 | 内容 ") + name) << name;
  }
  std::vector<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(workspace_))
    if (entry.is_regular_file())
      on_disk.push_back(platform::files::forward_slashes(entry.path().lexically_relative(workspace_)));
  std::vector<std::string> expected(std::begin(NAMES), std::end(NAMES));
  std::sort(on_disk.begin(), on_disk.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(on_disk, expected);

  const Json listed = call("list_files", Json::object());
  ASSERT_TRUE(listed["ok"]) << listed;
  const auto entries = listed.at("entries").get<std::vector<std::string>>();
  for (const char* name : NAMES)
    EXPECT_NE(std::find(entries.begin(), entries.end(), name), entries.end()) << name << " in " << listed;

  const Json found = call("search_text", {{"query", "内容"}});
  ASSERT_TRUE(found["ok"]) << found;
  std::vector<std::string> hits;
  for (const Json& match : found["matches"]) hits.push_back(match["path"].get<std::string>());
  std::sort(hits.begin(), hits.end());
  EXPECT_EQ(hits, expected);
}

}  // namespace
}  // namespace kivo::tools::testing
