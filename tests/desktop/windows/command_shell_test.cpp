// The command shell (%ComSpec% /c) as the command tool runs it: output in the console's code page comes
// back as UTF-8, and UTF-8 output stays as it is. scripts/test-windows runs Wine with a Chinese locale, so
// cmd.exe writes its own text in code page 936 as a Chinese Windows does.
#include <gtest/gtest.h>
#include <windows.h>

#include <cwchar>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/command_shell.hpp"
#include "platform/windows/code_page.hpp"
#include "support/skip.hpp"
#include "support/temp_folder.hpp"

namespace {

using kivo::platform::run_shell_command;
using kivo::platform::ShellCommand;

ShellCommand in(const kivo::testing::TempFolder& folder, const std::string& command) {
  return ShellCommand{.command = command, .working_folder = folder.path(), .time_limit = std::chrono::seconds(30)};
}

TEST(WindowsCommandShell, ThisProgramRunsInUtf8AsKivoDoes) {
  // The manifest kivo.exe has is this program's too: the ANSI and OEM calls of this process are UTF-8,
  // while the shell it starts keeps the system's code page.
  EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
}

TEST(WindowsCommandShell, TheShellsOwnTextInTheConsoleCodePageComesBackAsUtf8) {
  if (kivo::platform::system_oem_code_page() != 936)
    KIVO_SKIP_OR_FAIL("the console code page is " << kivo::platform::system_oem_code_page()
                                                  << ", not 936: Wine runs without a Chinese locale");
  kivo::testing::TempFolder folder;
  const auto echoed = run_shell_command(in(folder, "echo 中文"));
  EXPECT_EQ(echoed.exit_code, 0);
  EXPECT_EQ(echoed.standard_output, "中文\r\n");
  // A file name listed by the shell comes the same way.
  std::ofstream(folder.path() / std::filesystem::path(u8"笔记.txt"), std::ios::binary) << "x";
  const auto listed = run_shell_command(in(folder, "dir /b"));
  EXPECT_EQ(listed.standard_output, "笔记.txt\r\n");
  // And so does its text on standard error.
  const auto failed = run_shell_command(in(folder, "type 没有这个文件.txt"));
  EXPECT_NE(failed.exit_code, 0);
  EXPECT_NE(failed.standard_error.find("没有这个文件.txt"), std::string::npos) << failed.standard_error;
}

TEST(WindowsCommandShell, BytesThatAreAlreadyUtf8StayAsTheyAre) {
  kivo::testing::TempFolder folder;
  // "type" copies a file's bytes unchanged: UTF-8 there must not be read a second time as GBK.
  std::ofstream(folder.path() / "utf8.txt", std::ios::binary) << "中文 é 😀\n";
  const auto typed = run_shell_command(in(folder, "type utf8.txt"));
  EXPECT_EQ(typed.exit_code, 0);
  EXPECT_EQ(typed.standard_output, "中文 é 😀\n");
}

}  // namespace
