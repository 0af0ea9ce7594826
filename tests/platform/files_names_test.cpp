// Names that are not ASCII, and paths longer than Windows' old limit of 260 characters, through the file
// rules: each name is written, replaced, read, listed, resolved and created exactly as given in UTF-8,
// and std::filesystem (another program's view of the folder) sees that same name, not a garbled one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/folder_fixture.hpp"

namespace kivo::platform::files {
namespace {

class FileNamesTest : public FolderTest {
 protected:
  // The entries of `folder` as the Env lists them, sorted.
  static std::vector<FolderEntry> listed(const fs::path& folder) {
    std::vector<FolderEntry> entries;
    EXPECT_EQ(Env::system().list_folder(folder, entries), 0) << utf8_path(folder);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return entries;
  }
};

// Chinese, emoji (beyond 16 bits: a surrogate pair in UTF-16), accents and spaces.
const char* const NAMES[] = {"笔记.txt", "面板预览.md", "😀 表情 🎉.md", "Résumé – naïve.docx",
                             "混合 Mixed 名字 (1).txt"};

// 60 Chinese characters (180 bytes of UTF-8, within Linux's 255 for a name).
std::string long_name(const std::string& tail) {
  std::string name;
  for (int i = 0; i < 60; ++i) name += "长";
  return name + tail;
}

// A file five folders of long names down: more than 260 characters in all.
fs::path long_path(const fs::path& root) {
  fs::path path = root;
  for (int i = 0; i < 5; ++i) path /= path_from_utf8(long_name(std::to_string(i)));
  return path / path_from_utf8(long_name("文件.txt"));
}

TEST_F(FileNamesTest, EveryNameIsWrittenReadListedAndResolvedAsGiven) {
  for (const char* name : NAMES) {
    SCOPED_TRACE(name);
    const fs::path path = root_ / path_from_utf8(name);
    atomic_write(path, std::string("内容：") + name);
    atomic_write(path, std::string("新内容：") + name);
    EXPECT_EQ(read_all(path), std::string("新内容：") + name);
    EXPECT_EQ(resolve(path), path);
    EXPECT_TRUE(fs::is_regular_file(path));
  }
  std::vector<std::string> expected(std::begin(NAMES), std::end(NAMES));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(), expected);
  std::vector<std::string> listed_names;
  for (const FolderEntry& entry : listed(root_)) {
    listed_names.push_back(entry.name);
    EXPECT_EQ(entry.type, FileType::Regular) << entry.name;
  }
  EXPECT_EQ(listed_names, expected);
}

TEST_F(FileNamesTest, NewFilesAreCreatedOnceUnderTheirOwnName) {
  for (const char* name : NAMES) {
    SCOPED_TRACE(name);
    const fs::path path = root_ / path_from_utf8("新建") / path_from_utf8(name);
    FileDescriptor file = create_new_file(path, Access::Ordinary, 0644);
    ASSERT_EQ(Env::system().write(file, name), 0);
    ASSERT_EQ(Env::system().close(file), 0);
    EXPECT_EQ(read_all(path), name);
    try {
      create_new_file(path, Access::Ordinary, 0644);
      ADD_FAILURE() << "created twice";
    } catch (const core::IoError& error) {
      EXPECT_EQ(std::string(error.what()),
                "[Errno " + std::to_string(EEXIST) + "] 文件已存在: " + core::text::python_repr(utf8_path(path)));
    }
  }
  EXPECT_EQ(listed(root_ / path_from_utf8("新建")).size(), std::size(NAMES));
}

TEST_F(FileNamesTest, PathsBeyondTwoHundredAndSixtyCharactersWork) {
  const fs::path path = long_path(root_);
  ASSERT_GT(path.native().size(), 260u);
  // The missing folders are made on the way, one long name at a time.
  atomic_write(path, "深处的内容");
  atomic_write(path, "替换后的内容", Access::Private);
  EXPECT_EQ(read_all(path), "替换后的内容");
  EXPECT_EQ(resolve(path), path);
  const std::vector<FolderEntry> entries = listed(path.parent_path());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, long_name("文件.txt"));

  const fs::path copy = path.parent_path() / path_from_utf8(long_name("副本.txt"));
  FileDescriptor file = create_new_file(copy, Access::Ordinary, 0644);
  ASSERT_EQ(Env::system().write(file, "副本"), 0);
  ASSERT_EQ(Env::system().close(file), 0);
  EXPECT_EQ(try_read_all(copy), std::optional<std::string>("副本"));

  const fs::path folders = path.parent_path() / path_from_utf8(long_name("子")) / path_from_utf8(long_name("孙"));
  create_folders(folders, Access::Ordinary);
  EXPECT_TRUE(fs::is_directory(folders));
}

TEST_F(FileNamesTest, AReaderHoldingTheFileDoesNotMakeItsReplacementFail) {
  const fs::path path = root_ / path_from_utf8("设置.json");
  atomic_write(path, "旧");
  // A reader that lets go after a moment, as the panel's preview or a virus scanner does.
  FileDescriptor reader = open_regular_file(path);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    reader.reset();
  });
  EXPECT_NO_THROW(atomic_write(path, "新"));
  release.join();
  EXPECT_EQ(read_all(path), "新");
}

}  // namespace
}  // namespace kivo::platform::files
