// A file's modification time keeps its sub-second part, written and read: the version history copies
// files with their times and the session index tells files apart by them.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "platform/file_times.hpp"
#include "platform/folder_fixture.hpp"

namespace kivo::platform::files {
namespace {

class FileTimesTest : public FolderTest {};

TEST_F(FileTimesTest, SubSecondTimesAreSetAndReadBackExactly) {
  const fs::path file = root_ / "a.txt";
  std::ofstream(file) << "a";
  // A time with a sub-second part in every file system's unit (100 ns on Windows, 1 ns on Linux).
  const auto when = std::chrono::floor<std::chrono::microseconds>(fs::file_time_type::clock::now()) -
                    std::chrono::hours(30) + std::chrono::microseconds(123457);
  std::error_code error;
  set_last_write_time(file, when, error);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(platform::last_write_time(file, error), when);
  EXPECT_FALSE(error);

  EXPECT_EQ(platform::last_write_time(root_ / "missing.txt", error), fs::file_time_type::min());
  EXPECT_TRUE(error);
  set_last_write_time(root_ / "missing.txt", when, error);
  EXPECT_TRUE(error);
}

}  // namespace
}  // namespace kivo::platform::files
