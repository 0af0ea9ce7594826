/*
 * Exercises writing, reading and path resolution against real files under root_. A write is judged
 * twice: read_all shows the content that landed, and names() lists the folder, where a leftover
 * temporary would show up. Failed reads come in two forms, an IoError from read_all and an empty
 * optional from try_read_all. The path tests change the home variable and the working directory,
 * which belong to the whole process.
 */
#include "platform/files.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "platform/folder_fixture.hpp"
#include "platform/test_env.hpp"

namespace kivo::platform::files {
namespace {

using core::IoError;
using core::new_id;
using testing::mode_of;

// The message's form of a path: quoted as Python's repr quotes it.
std::string quoted(const fs::path& path) { return core::text::python_repr(utf8_path(path)); }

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
#ifdef _WIN32
  GTEST_SKIP() << "Windows keeps no permission bits (files_windows_test checks its access lists)";
#endif
  fs::path target = root_ / "a" / "b" / "secrets.json";
  atomic_write(target, "x");
  // Owner read and write is 0400 + 0200 = 0600, the mode that must still stand after the second
  // write replaces the file.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  atomic_write(target, "y");
  EXPECT_EQ(mode_of(target), 0600u);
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
  // The write to "dir" failed at its last step, so a temporary not cleaned up would appear as a
  // third name here.
  EXPECT_EQ(names(), (std::vector<std::string>{"dir", "keep.txt"}));
  EXPECT_EQ(read_all(target), "old");
}

TEST_F(FilesTest, ReadErrorsCarryTheOsMessage) {
  try {
    read_all(root_ / "missing.txt");
    FAIL();
  } catch (const IoError& e) {
    EXPECT_EQ(std::string(e.what()), "[Errno 2] 文件或文件夹不存在: " + quoted(root_ / "missing.txt"));
  }
  EXPECT_FALSE(try_read_all(root_ / "missing.txt").has_value());
  // A folder gives the same empty result as a missing file.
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
  // "/a/bc" begins with the text "/a/b" but its second component differs, so it is outside;
  // "/a/b/../c" comes to "/a/c" and is outside as well.
  for (const auto& c : cases) EXPECT_EQ(is_within(c.path, c.root), c.within) << c.path << " in " << c.root;
}

TEST_F(FilesTest, ResolveUserPath) {
  {
    testing::ScopedEnv env;
    // The home folder's variable: HOME on Linux, USERPROFILE on Windows.
#ifdef _WIN32
    env.set("USERPROFILE", utf8_path(root_));
#else
    env.set("HOME", utf8_path(root_));
#endif
    EXPECT_EQ(resolve_user_path("~"), root_);
    // "x" does not exist, yet the ".." after it cancels it, which leaves "y" directly under the
    // home folder.
    EXPECT_EQ(resolve_user_path("~/x/../y"), root_ / "y");
    EXPECT_EQ(home_folder(), root_);
  }

  fs::create_directories(root_ / "real");
  // Kept so that the working directory can be put back below. The checks in between are EXPECTs,
  // which carry on after a failure and so do not skip that step.
  fs::path cwd = fs::current_path();
  fs::current_path(root_);
  EXPECT_EQ(resolve_user_path("real/./a"), root_ / "real" / "a");
  EXPECT_EQ(resolve(fs::path("real/")), root_ / "real");
  fs::current_path(cwd);
  EXPECT_EQ(forward_slashes(fs::path("/a/b/c.txt")), "/a/b/c.txt");
}

TEST_F(FilesTest, ResolveUserPathFollowsLinks) {
  fs::create_directories(root_ / "real");
  std::error_code error;
  // With an error code the call reports a refusal instead of throwing, so a user who may not make
  // links gets a skipped test, not a failed one.
  fs::create_directory_symlink(root_ / "real", root_ / "link", error);
  if (error || !fs::is_symlink(root_ / "link")) GTEST_SKIP() << "no symbolic links here: " << error.message();
  // The link is followed although new.txt does not exist: only the part of the path before it has
  // to be there.
  EXPECT_EQ(resolve_user_path(utf8_path(root_ / "link" / "new.txt")), root_ / "real" / "new.txt");
}

}  // namespace
}  // namespace kivo::platform::files
