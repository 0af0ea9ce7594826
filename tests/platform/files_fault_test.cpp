// The file rules when the system fails them: a full disk, a failed flush, close or rename. The
// target keeps its old bytes, no temporary file stays behind, and the error names the target.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "core/errors.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"
#include "platform/folder_fixture.hpp"
#include "support/fault_env.hpp"

namespace kivo::platform::files {
namespace {

using Call = kivo::testing::FaultEnv::Call;

class FilesFaultTest : public FolderTest {
 protected:
  // Runs the closure and gives the text of the IoError it threw, or an empty string if it returned
  // normally, which then fails the comparison with the expected message. Other exceptions pass
  // through.
  std::string failure(const std::function<void()>& write) {
    try {
      write();
    } catch (const core::IoError& error) {
      return error.what();
    }
    return "";
  }
  // A fault set here reaches just the operations that go through env_; calls made without it run
  // unhindered.
  kivo::testing::FaultEnv env_;
};

struct FaultCase {
  Call call;
  int error;
  const char* text;
};

// EDQUOT is not defined on every platform, so the Close row can fall back to EIO.
const FaultCase FAULTS[] = {
    {Call::Write, ENOSPC, "磁盘空间不足"}, {Call::Sync, EIO, "输入输出错误"},
#ifdef EDQUOT
    {Call::Close, EDQUOT, "超出磁盘配额"},
#else
    {Call::Close, EIO, "输入输出错误"},
#endif
    {Call::Rename, EACCES, "权限不足"},    {Call::CreateFile, EROFS, "文件系统是只读的"},
};

// The message's form of a path: quoted as Python's repr quotes it.
std::string quoted(const fs::path& path) { return core::text::python_repr(utf8_path(path)); }

TEST_F(FilesFaultTest, AFailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
  for (const FaultCase& fault : FAULTS) {
    for (Access access : {Access::Private, Access::Ordinary}) {
      SCOPED_TRACE(fault.text);
      const fs::path target = root_ / "settings.json";
      // Written without env_, so no fault touches it and each pass starts from the same old
      // content.
      atomic_write(target, "old 内容", access);
      env_.fail(fault.call, fault.error);
      const std::string expected = "[Errno " + std::to_string(fault.error) + "] " + fault.text + ": " + quoted(target);
      EXPECT_EQ(failure([&] { atomic_write(target, "new", access, env_); }), expected);
      EXPECT_EQ(failure([&] { atomic_write(root_ / "new.json", "new", access, env_); }),
                "[Errno " + std::to_string(fault.error) + "] " + fault.text + ": " + quoted(root_ / "new.json"));
      // Error 0 lifts the fault; left in place, the Write row's ENOSPC would also stop the Sync
      // row's writes, which expect EIO.
      env_.fail(fault.call, 0);
      EXPECT_EQ(read_all(target), "old 内容");
      // new.json must be absent too: a failed first write leaves neither the file nor a temporary.
      EXPECT_EQ(names(), (std::vector<std::string>{"settings.json"}));
      EXPECT_EQ(env_.failed(fault.call) > 0, true);
    }
  }
}

TEST_F(FilesFaultTest, AReplacementDroppedAfterAFailedCommitRemovesItsTemporary) {
  const fs::path target = root_ / "report.docx";
  atomic_write(target, "old");
  {
    ReplacementFile file(target, Access::Ordinary, env_);
    ASSERT_EQ(env_.write(file.descriptor(), "partial"), 0);
    // Set after the partial write has succeeded, so that commit() is what fails. The closing brace
    // then destroys the replacement before the folder is looked at.
    env_.fail(Call::Rename, EXDEV);
    EXPECT_THROW(file.commit(), core::IoError);
  }
  EXPECT_EQ(read_all(target), "old");
  EXPECT_EQ(names(), (std::vector<std::string>{"report.docx"}));
}

TEST_F(FilesFaultTest, ANewFileOnAFullDiskIsReportedWithItsName) {
  env_.fail(Call::CreateFile, ENOSPC);
  const fs::path target = root_ / "copy.bin";
  EXPECT_EQ(failure([&] { create_new_file(target, Access::Private, 0644, env_); }),
            "[Errno 28] 磁盘空间不足: " + quoted(target));
  env_.fail(Call::MakeFolder, ENOSPC);
  // Neither folder exists and the outer one is made first, so the message names "a", not "a/b".
  EXPECT_EQ(failure([&] { create_folders(root_ / "a" / "b", Access::Private, env_); }),
            "[Errno 28] 磁盘空间不足: " + quoted(root_ / "a"));
  EXPECT_TRUE(names().empty());
}

}  // namespace
}  // namespace kivo::platform::files
