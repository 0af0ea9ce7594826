// A workbook made while the temporary folder's name is not ASCII (as a user folder such as
// C:\Users\张三\AppData\Local\Temp is) and saved under a Chinese name. The library opens its files by
// narrow names, which on Windows are read in the ANSI code page.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdlib>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "office/office_fixture.hpp"
#include "office/workbook.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#ifdef _WIN32
#include "platform/windows/wide_text.hpp"
#endif

namespace kivo::office::testing {
namespace {

namespace fs = std::filesystem;
using platform::files::path_from_utf8;

// The variables the system's temporary folder comes from, pointed at `folder` while this lives (on Windows
// in the process's block and in the C library's copy, which std::filesystem reads).
class TemporaryFolderVariables {
 public:
  explicit TemporaryFolderVariables(const fs::path& folder) {
#ifdef _WIN32
    for (const char* name : {"TMP", "TEMP"}) {
      saved_.emplace_back(name, platform::environment_variable(name));
      SetEnvironmentVariableW(platform::widen(name).c_str(), folder.c_str());
      _wputenv_s(platform::widen(name).c_str(), folder.c_str());
    }
#else
    saved_.emplace_back("TMPDIR", platform::environment_variable("TMPDIR"));
    ::setenv("TMPDIR", folder.c_str(), 1);
#endif
  }
  ~TemporaryFolderVariables() {
    for (const auto& [name, value] : saved_) {
#ifdef _WIN32
      const fs::path old = value ? path_from_utf8(*value) : fs::path();
      SetEnvironmentVariableW(platform::widen(name).c_str(), value ? old.c_str() : nullptr);
      _wputenv_s(platform::widen(name).c_str(), old.c_str());
#else
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
#endif
    }
  }
  TemporaryFolderVariables(const TemporaryFolderVariables&) = delete;
  TemporaryFolderVariables& operator=(const TemporaryFolderVariables&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class WorkbookNamesTest : public ScratchTest {};

TEST_F(WorkbookNamesTest, ATemporaryFolderAndATargetNamedInChineseWork) {
  const fs::path temporary = scratch_ / path_from_utf8("临时 文件夹 😀");
  fs::create_directories(temporary);
  const fs::path target = scratch_ / path_from_utf8("报表 – 二〇二六.xlsx");
  {
    TemporaryFolderVariables variables(temporary);
    // Windows gives the folder with a separator at its end.
    ASSERT_EQ((fs::temp_directory_path() / "").native(), (temporary / "").native());
    Workbook workbook;
    Worksheet& sheet = workbook.add_sheet("数据");
    sheet.write_text(1, 1, "名称");
    sheet.write_number(2, 1, 42);
    workbook.save(target);
  }
  EXPECT_EQ(slurp(target).substr(0, 2), "PK");
  // Neither the workbook's own temporary file nor the library's are left behind.
  EXPECT_TRUE(fs::is_empty(temporary));
}

}  // namespace
}  // namespace kivo::office::testing
