#include "platform/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "core/errors.hpp"
#include "core/random.hpp"
#include "platform/folder_fixture.hpp"

namespace kivo::platform::files {
namespace {

using core::IoError;
using core::new_id;

class FilesTest : public FolderTest {};

TEST_F(FilesTest, AtomicWriteReplacesAndLeavesNoTempFile) {
  fs::path target = root_ / "settings.json";
  atomic_write(target, "first");
  atomic_write(target, "second, longer content 中文");
  EXPECT_EQ(read_all(target), "second, longer content 中文");
  EXPECT_EQ(names(), (std::vector<std::string>{"settings.json"}));
  atomic_write(target, "");
  EXPECT_EQ(read_all(target), "");
}

TEST_F(FilesTest, AtomicWriteCreatesFoldersAndKeepsPermissions) {
  fs::path target = root_ / "a" / "b" / "secrets.json";
  atomic_write(target, "x");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  atomic_write(target, "y");
  struct stat info;
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(read_all(target), "y");
}

TEST_F(FilesTest, AtomicWriteFailureKeepsOldContentAndCleansUp) {
  fs::path target = root_ / "keep.txt";
  atomic_write(target, "old");
  // A folder where the file should go makes the final rename fail.
  fs::path blocked = root_ / "dir";
  fs::create_directories(blocked / "inner");
  try {
    atomic_write(blocked, "new");
    FAIL() << "wrote over a folder";
  } catch (const IoError& e) {
    EXPECT_NE(std::string(e.what()).find("dir"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("[Errno"), std::string::npos) << e.what();
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"dir", "keep.txt"}));
  EXPECT_EQ(read_all(target), "old");
}

TEST_F(FilesTest, ReadErrorsCarryTheOsMessage) {
  try {
    read_all(root_ / "missing.txt");
    FAIL();
  } catch (const IoError& e) {
    EXPECT_EQ(std::string(e.what()), "[Errno 2] 文件或文件夹不存在: '" + (root_ / "missing.txt").string() + "'");
  }
  EXPECT_FALSE(try_read_all(root_ / "missing.txt").has_value());
  EXPECT_FALSE(try_read_all(root_).has_value());
}

TEST_F(FilesTest, IsWithinComparesComponents) {
  struct Case {
    const char* path;
    const char* root;
    bool within;
  } cases[] = {
      {"/a/b", "/a/b", true},  {"/a/b/c", "/a/b", true}, {"/a/bc", "/a/b", false},     {"/a", "/a/b", false},
      {"/a/b/", "/a/b", true}, {"/x/y", "/", true},      {"/a/b/../c", "/a/b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_within(c.path, c.root), c.within) << c.path << " in " << c.root;
}

TEST_F(FilesTest, ResolveUserPath) {
  const char* old_home = std::getenv("HOME");
  std::string saved = old_home ? old_home : "";
  setenv("HOME", root_.c_str(), 1);
  EXPECT_EQ(resolve_user_path("~"), root_);
  EXPECT_EQ(resolve_user_path("~/x/../y"), root_ / "y");
  EXPECT_EQ(home_folder(), root_);
  if (old_home)
    setenv("HOME", saved.c_str(), 1);
  else
    unsetenv("HOME");

  fs::create_directories(root_ / "real");
  fs::create_symlink(root_ / "real", root_ / "link");
  EXPECT_EQ(resolve_user_path((root_ / "link" / "new.txt").string()), root_ / "real" / "new.txt");
  fs::path cwd = fs::current_path();
  fs::current_path(root_);
  EXPECT_EQ(resolve_user_path("real/./a"), root_ / "real" / "a");
  EXPECT_EQ(resolve(fs::path("real/")), root_ / "real");
  fs::current_path(cwd);
  EXPECT_EQ(forward_slashes(fs::path("/a/b/c.txt")), "/a/b/c.txt");
}

}  // namespace
}  // namespace kivo::platform::files
