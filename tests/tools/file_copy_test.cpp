// The kernel-assisted copy behind the panel's copies and the version history: it lands in the folder
// that was checked or fails, and never waits on a FIFO.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/errors.hpp"
#include "platform/file_copy.hpp"
#include "support/fifo.hpp"
#include "support/file_modes.hpp"
#include "support/symlinks.hpp"
#include "tools/workspace_fixture.hpp"

namespace kivo::tools::testing {
namespace {

namespace fs = std::filesystem;
using platform::copy_file_with_times;
using platform::CopyTarget;
using platform::files::Access;

using FileCopyTest = WorkspaceTest;

TEST_F(FileCopyTest, ACopyNeverGoesThroughALinkedFolderOrName) {
  KIVO_SKIP_WITHOUT_SYMLINKS();
  const fs::path outside = root_ / "outside";
  write_bytes(outside / "secret.txt", "secret");
  put("报告.docx", "内容");
  // The folder of the copy became a link to outside after the check.
  fs::create_directory_symlink(outside, workspace_ / "d");
  for (CopyTarget kind : {CopyTarget::New, CopyTarget::Replace}) {
    EXPECT_THROW(copy_file_with_times(workspace_ / u8"报告.docx", workspace_ / "d" / u8"报告 - 副本.docx", kind,
                                      Access::Ordinary),
                 core::IoError);
  }
  EXPECT_FALSE(fs::exists(outside / u8"报告 - 副本.docx"));
  // A link holding the new name is no free name; a link in a replaced file's place is itself replaced.
  fs::create_symlink(outside / "secret.txt", workspace_ / "link.docx");
  EXPECT_THROW(
      copy_file_with_times(workspace_ / u8"报告.docx", workspace_ / "link.docx", CopyTarget::New, Access::Ordinary),
      core::IoError);
  copy_file_with_times(workspace_ / u8"报告.docx", workspace_ / "link.docx", CopyTarget::Replace, Access::Ordinary);
  EXPECT_EQ(read_bytes(outside / "secret.txt"), "secret");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(workspace_ / "link.docx")));
  EXPECT_EQ(get("link.docx"), "内容");
}

TEST_F(FileCopyTest, ModesFollowTheAccess) {
  KIVO_SKIP_ON_WINDOWS("Windows keeps no permission bits; an ACL decides there");
  put("a.txt", "a");
  fs::permissions(workspace_ / "a.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  using kivo::testing::mode_of;
  copy_file_with_times(workspace_ / "a.txt", workspace_ / u8"a - 副本.txt", CopyTarget::New, Access::Ordinary);
  EXPECT_EQ(mode_of(workspace_ / u8"a - 副本.txt"), 0640u);
  copy_file_with_times(workspace_ / "a.txt", root_ / "versions" / "k" / "v.txt", CopyTarget::New, Access::Private);
  EXPECT_EQ(mode_of(root_ / "versions" / "k" / "v.txt"), 0600u);
  EXPECT_EQ(mode_of(root_ / "versions" / "k"), 0700u);
}

TEST_F(FileCopyTest, AFifoIsNeitherCopiedNorReplacedNorWaitedOn) {
  KIVO_SKIP_WITHOUT_FIFOS();
  const fs::path fifo = workspace_ / "pipe";
  kivo::testing::make_fifo(fifo);
  put("a.txt", "a");
  EXPECT_TRUE(kivo::testing::answers_promptly(fifo, [&] {
    EXPECT_THROW(copy_file_with_times(fifo, workspace_ / "copy", CopyTarget::New, Access::Ordinary), core::IoError);
  }));
  EXPECT_TRUE(kivo::testing::answers_promptly(fifo, [&] {
    EXPECT_THROW(copy_file_with_times(workspace_ / "a.txt", fifo, CopyTarget::Replace, Access::Ordinary),
                 core::IoError);
  }));
  EXPECT_TRUE(kivo::testing::is_fifo(fifo));
  EXPECT_FALSE(fs::exists(workspace_ / "copy"));
}

}  // namespace
}  // namespace kivo::tools::testing
