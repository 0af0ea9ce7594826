// Path resolution as the system walks a path, and writes that land on the path that was checked.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <thread>

#include "core/errors.hpp"
#include "core/random.hpp"
#include "platform/files.hpp"
#include "support/fifo.hpp"

namespace kivo::platform::files {
namespace {

using core::IoError;
using core::new_id;

class ResolveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(fs::temp_directory_path()) / path_from_utf8("kivo-resolve-" + new_id());
    fs::create_directories(root_ / "workspace" / "real");
    fs::create_directories(root_ / "outside" / "deep");
    workspace_ = root_ / "workspace";
    outside_ = root_ / "outside";
    // Windows lets only a user with the right (or in developer mode) make symbolic links.
    std::error_code error;
    fs::create_directory_symlink(outside_, root_ / "probe", error);
    links_ = !error && fs::is_symlink(fs::symlink_status(root_ / "probe", error));
    fs::remove(root_ / "probe", error);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
  fs::path workspace_;
  fs::path outside_;
  bool links_ = false;
};

#define KIVO_SKIP_WITHOUT_LINKS() \
  if (!links_) GTEST_SKIP() << "this user may make no symbolic links here"

// No FIFOs on Windows: its named pipes live under \\.\pipe\, out of a folder's reach (files_windows_test
// opens one instead). The tests' FIFO helpers may define this already.
#ifndef KIVO_SKIP_WITHOUT_FIFOS
#ifdef _WIN32
#define KIVO_SKIP_WITHOUT_FIFOS() GTEST_SKIP() << "no FIFOs in a Windows folder"
#else
#define KIVO_SKIP_WITHOUT_FIFOS() static_cast<void>(0)
#endif
#endif

TEST_F(ResolveTest, EveryComponentIsResolvedInOrder) {
  KIVO_SKIP_WITHOUT_LINKS();
  fs::create_directory_symlink(outside_, workspace_ / "link_out");
  fs::create_symlink(outside_ / "missing.txt", workspace_ / "dangling");
  fs::create_symlink("../outside/new/file.txt", workspace_ / "dangling_relative");
  fs::create_symlink("link_out", workspace_ / "chain");
  fs::create_directory_symlink(workspace_ / "real", workspace_ / "link_in");
  struct Case {
    const char* path;
    fs::path expected;
  };
  const Case cases[] = {
      // A missing name followed by ".." goes back to the folder, and the link after it is followed.
      {"missing/../link_out/x", outside_ / "x"},
      {"missing/more/../../link_out/deep/x", outside_ / "deep" / "x"},
      // A link whose target is missing leads where it points: a write through it would create that file.
      {"dangling", outside_ / "missing.txt"},
      {"dangling_relative", outside_ / "new" / "file.txt"},
      {"chain/deep", outside_ / "deep"},
      // ".." after a link climbs from where the link led, not from the link's name.
      {"link_out/../y", root_ / "y"},
      {"link_in/../real/./a", workspace_ / "real" / "a"},
      {"real/", workspace_ / "real"},
      {"new/folder/file.txt", workspace_ / "new" / "folder" / "file.txt"},
  };
  for (const Case& c : cases) {
    const fs::path resolved = resolve(workspace_ / c.path);
    EXPECT_EQ(resolved, c.expected) << c.path;
    EXPECT_EQ(is_within(resolved, workspace_), is_within(c.expected, workspace_)) << c.path;
  }
#ifndef _WIN32
  EXPECT_EQ(resolve("/"), fs::path("/"));
  EXPECT_EQ(resolve("/.."), fs::path("/"));
#endif
}

TEST_F(ResolveTest, LinkLoopsEndWithAClearError) {
  KIVO_SKIP_WITHOUT_LINKS();
  fs::create_symlink(workspace_ / "b", workspace_ / "a");
  fs::create_symlink(workspace_ / "a", workspace_ / "b");
  try {
    resolve(workspace_ / "a" / "x");
    FAIL() << "a loop resolved";
  } catch (const IoError& error) {
    EXPECT_EQ(std::string(error.what()), "路径中的链接过多或形成了循环：" + utf8_path(workspace_ / "a" / "x"));
  }
}

TEST_F(ResolveTest, WritesNeverGoThroughALinkedFolder) {
  KIVO_SKIP_WITHOUT_LINKS();
  // The path was checked while "d" was a folder; by the time of the write it leads outside.
  fs::create_directory_symlink(outside_, workspace_ / "d");
  EXPECT_THROW(atomic_write(workspace_ / "d" / "f.txt", "x"), IoError);
  EXPECT_THROW(atomic_write(workspace_ / "d" / "new" / "f.txt", "x"), IoError);
  EXPECT_FALSE(fs::exists(outside_ / "f.txt"));
  EXPECT_FALSE(fs::exists(outside_ / "new"));
}

TEST_F(ResolveTest, AWriteReplacesALinkPutInTheFilesPlaceInsteadOfFollowingIt) {
  KIVO_SKIP_WITHOUT_LINKS();
  atomic_write(outside_ / "secret.txt", "secret");
  fs::create_symlink(outside_ / "secret.txt", workspace_ / "t.txt");
  atomic_write(workspace_ / "t.txt", "new");
  EXPECT_EQ(read_all(outside_ / "secret.txt"), "secret");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(workspace_ / "t.txt")));
  EXPECT_EQ(read_all(workspace_ / "t.txt"), "new");
}

TEST_F(ResolveTest, AFolderSwappedForALinkDuringWritesIsNeverWrittenThrough) {
  KIVO_SKIP_WITHOUT_LINKS();
  fs::create_directories(workspace_ / "d");
  std::atomic<bool> stop = false;
  // Swaps "d" between a folder and a link to the outside folder, as fast as it can.
  std::thread swapper([&] {
    fs::create_directory_symlink(outside_, workspace_ / "d_link");
    fs::create_directories(workspace_ / "d_real");
    std::error_code ignored;
    while (!stop) {
      fs::rename(workspace_ / "d", workspace_ / "d_real", ignored);
      fs::rename(workspace_ / "d_link", workspace_ / "d", ignored);
      fs::rename(workspace_ / "d", workspace_ / "d_link", ignored);
      fs::rename(workspace_ / "d_real", workspace_ / "d", ignored);
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  int written = 0;
  for (int i = 0; i < 20000 && std::chrono::steady_clock::now() < deadline; ++i) {
    try {
      atomic_write(workspace_ / "d" / "f.txt", "x");
      ++written;
    } catch (const IoError&) {
    }
  }
  stop = true;
  swapper.join();
  EXPECT_FALSE(fs::exists(outside_ / "f.txt"));
  EXPECT_GT(written, 0);
}

TEST_F(ResolveTest, NonRegularTargetsAreRefusedAtOnceAndKept) {
  KIVO_SKIP_WITHOUT_FIFOS();
  const fs::path fifo = workspace_ / "pipe";
  kivo::testing::make_fifo(fifo);
  std::string message;
  EXPECT_TRUE(kivo::testing::answers_promptly(fifo, [&] {
    try {
      atomic_write(fifo, "x");
    } catch (const IoError& error) {
      message = error.what();
    }
  }));
  EXPECT_EQ(message, "目标不是普通文件，不能写入：" + utf8_path(fifo));
  EXPECT_TRUE(kivo::testing::is_fifo(fifo));
  EXPECT_THROW(refuse_non_regular_target(fifo), IoError);
  EXPECT_NO_THROW(refuse_non_regular_target(workspace_ / "missing.txt"));
}

TEST_F(ResolveTest, ReadsOfAFifoAnswerAtOnce) {
  KIVO_SKIP_WITHOUT_FIFOS();
  const fs::path fifo = workspace_ / "pipe";
  kivo::testing::make_fifo(fifo);
  std::string message;
  EXPECT_TRUE(kivo::testing::answers_promptly(fifo, [&] {
    try {
      read_all(fifo);
    } catch (const IoError& error) {
      message = error.what();
    }
  }));
  EXPECT_EQ(message, "目标不是普通文件，不能读取：" + utf8_path(fifo));
  std::optional<std::string> read;
  EXPECT_TRUE(kivo::testing::answers_promptly(fifo, [&] { read = try_read_all(fifo); }));
  EXPECT_FALSE(read.has_value());
}

// Permission bits and the umask are POSIX (files_windows_test checks the access lists of Windows).
#ifndef _WIN32
TEST_F(ResolveTest, PrivateWritesAreTheOwnersAloneAndOrdinaryOnesFollowTheUmask) {
  const mode_t saved = ::umask(022);
  const auto mode_of = [](const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
  };
  atomic_write(root_ / "data" / "sub" / "settings.json", "{}", Access::Private);
  EXPECT_EQ(mode_of(root_ / "data"), 0700u);
  EXPECT_EQ(mode_of(root_ / "data" / "sub"), 0700u);
  EXPECT_EQ(mode_of(root_ / "data" / "sub" / "settings.json"), 0600u);
  // A file an earlier version left readable to all becomes private when written again.
  ::chmod((root_ / "data" / "sub" / "settings.json").c_str(), 0644);
  atomic_write(root_ / "data" / "sub" / "settings.json", "{}", Access::Private);
  EXPECT_EQ(mode_of(root_ / "data" / "sub" / "settings.json"), 0600u);

  atomic_write(workspace_ / "src" / "a.txt", "a", Access::Ordinary);
  EXPECT_EQ(mode_of(workspace_ / "src"), 0755u);
  EXPECT_EQ(mode_of(workspace_ / "src" / "a.txt"), 0644u);
  ::chmod((workspace_ / "src" / "a.txt").c_str(), 0666);
  atomic_write(workspace_ / "src" / "a.txt", "b", Access::Ordinary);
  EXPECT_EQ(mode_of(workspace_ / "src" / "a.txt"), 0666u);

  // A read-only workspace file is not replaced, as a write in place would not change it either.
  if (::geteuid() != 0) {
    ::chmod((workspace_ / "src" / "a.txt").c_str(), 0444);
    EXPECT_THROW(atomic_write(workspace_ / "src" / "a.txt", "c", Access::Ordinary), IoError);
    EXPECT_EQ(read_all(workspace_ / "src" / "a.txt"), "b");
  }

  create_folders(root_ / "store" / "accounts" / "u1", Access::Private);
  EXPECT_EQ(mode_of(root_ / "store"), 0700u);
  EXPECT_EQ(mode_of(root_ / "store" / "accounts" / "u1"), 0700u);
  ::umask(saved);
}
#endif

}  // namespace
}  // namespace kivo::platform::files
