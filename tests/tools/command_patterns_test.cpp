#include "tools/command_patterns.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kivo::tools {
namespace {

struct CommandCase {
  std::string command;
  bool blocked;
  bool high_risk;
};

void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.command; }

class CommandPatternsTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandPatternsTest, ClassifiesCommand) {
  const CommandCase& c = GetParam();
  EXPECT_EQ(is_always_blocked(c.command), c.blocked) << c.command;
  EXPECT_EQ(is_high_risk_command(c.command), c.high_risk) << c.command;
}

// Blocked commands that also delete are high-risk too; what matters for those is that they are blocked.
INSTANTIATE_TEST_SUITE_P(
    Examples, CommandPatternsTest,
    ::testing::Values(
        // The first blocked pattern: rm/rmdir aimed at the root, the home folder or $HOME.
        CommandCase{"rm -rf /", true, true}, CommandCase{"rm -rf ~", true, true},
        CommandCase{"rmdir /", true, true}, CommandCase{"rm -rf $HOME", true, true},
        CommandCase{"RM -RF /", true, true}, CommandCase{"echo hi; rm /", true, true},
        CommandCase{"rm -rf \"~\" && ls", true, true}, CommandCase{"rm -rf \"/\"", true, true},
        CommandCase{"rm '/'", true, true}, CommandCase{"rm -rf /tmp", false, true},
        CommandCase{"rm -rf ~/x", false, true}, CommandCase{"rm -fr /", false, true},
        CommandCase{"rm -rf /tmp/build", false, true},
        // Drive formatting, disk clearing, recursive removal of drives, shutdown.
        CommandCase{"format c:", true, false}, CommandCase{"FORMAT.COM D:", true, false},
        CommandCase{"Clear-Disk -Number 1", true, false},
        CommandCase{"Format-Volume -DriveLetter D", true, false},
        CommandCase{"Remove-Item -Recurse C:\\temp", true, true},
        CommandCase{"Remove-Item C:\\temp -Recurse", false, true},
        CommandCase{"Remove-Item -Recurse -Force \\*", true, true},
        CommandCase{"Remove-Item -Recurse $HOME\\x", true, true},
        CommandCase{"Remove-Item -Recurse\nC:\\temp", false, true},
        CommandCase{"shutdown /s /t 0", true, false}, CommandCase{"Restart-Computer", true, false},
        CommandCase{"Stop-Computer -Force", true, false},
        // High-risk only.
        CommandCase{"git rm x", false, true}, CommandCase{"del build.log", false, true},
        CommandCase{"erase a.txt", false, true}, CommandCase{"rd /s build", false, true},
        CommandCase{"Remove-Item a.txt", false, true}, CommandCase{"reg add HKCU\\x", false, true},
        CommandCase{"reg.exe delete HKLM\\y", false, true}, CommandCase{"Set-ItemProperty -Path x", false, true},
        CommandCase{"msiexec /i a.msi", false, true}, CommandCase{"winget install git", false, true},
        CommandCase{"choco install nodejs", false, true}, CommandCase{"scoop install curl", false, true},
        CommandCase{"Install-Package x", false, true}, CommandCase{"Start-Process cmd -Verb RunAs", false, true},
        CommandCase{"sc.exe create svc", false, true}, CommandCase{"sc stop svc", false, true},
        CommandCase{"New-Service -Name x", false, true}, CommandCase{"net user bob /add", false, true},
        CommandCase{"net localgroup admins bob /add", false, true}, CommandCase{"takeown /f x", false, true},
        CommandCase{"icacls x /grant", false, true}, CommandCase{"bcdedit /set", false, true},
        CommandCase{"diskpart", false, true}, CommandCase{"manage-bde -on C:", false, true},
        CommandCase{"Set-ExecutionPolicy Bypass", false, true}, CommandCase{"sudo apt install x", false, true},
        CommandCase{"runas /user:admin cmd", false, true},
        // Ordinary commands and words that merely contain a pattern's letters.
        CommandCase{"git status", false, false}, CommandCase{"npm test", false, false},
        CommandCase{"python -m pytest", false, false}, CommandCase{"format", false, false},
        CommandCase{"formatted c:", false, false}, CommandCase{"information", false, false},
        CommandCase{"ordered list", false, false}, CommandCase{"sudoku", false, false},
        CommandCase{"winget list", false, false}, CommandCase{"net view", false, false}));

// Chinese letters are word characters, so a pattern word glued to them is no word of its own; a blank, a
// full-width colon or an ideographic space does separate it.
INSTANTIATE_TEST_SUITE_P(
    UnicodeText, CommandPatternsTest,
    ::testing::Values(CommandCase{"请运行rm -rf /tmp", false, false}, CommandCase{"请运行 rm -rf /tmp", false, true},
                      CommandCase{"删除del文件", false, false}, CommandCase{"用sudo执行", false, false},
                      CommandCase{"用 sudo 执行", false, true}, CommandCase{"echo 整理 rd目录", false, false},
                      CommandCase{"echo \"rm\" 是删除命令", false, true}, CommandCase{"关机：shutdown /s", true, false},
                      CommandCase{"现在shutdown", false, false}, CommandCase{"shutdown现在", false, false},
                      CommandCase{"rm\u3000-rf\u3000/", true, true}, CommandCase{"rm -rf /\u3000并继续", true, true},
                      CommandCase{"格式化 format\u3000c:", true, false}));

TEST(CommandPatternLists, AreCompiledOnceInOrder) {
  ASSERT_EQ(ALWAYS_BLOCKED_PATTERNS().size(), ALWAYS_BLOCKED_PATTERN_TEXTS.size());
  ASSERT_EQ(HIGH_RISK_COMMAND_PATTERNS().size(), HIGH_RISK_COMMAND_PATTERN_TEXTS.size());
  EXPECT_EQ(&ALWAYS_BLOCKED_PATTERNS(), &ALWAYS_BLOCKED_PATTERNS());
  for (size_t i = 0; i < HIGH_RISK_COMMAND_PATTERN_TEXTS.size(); ++i) {
    EXPECT_EQ(HIGH_RISK_COMMAND_PATTERNS()[i].pattern(), HIGH_RISK_COMMAND_PATTERN_TEXTS[i]);
  }
  // Each high-risk pattern stands for its own family of commands.
  const char* one_per_pattern[] = {"del x", "reg import a.reg", "msiexec /x", "sc delete s",
                                   "net user", "diskpart", "runas"};
  for (size_t i = 0; i < HIGH_RISK_COMMAND_PATTERNS().size(); ++i) {
    EXPECT_TRUE(HIGH_RISK_COMMAND_PATTERNS()[i].search(one_per_pattern[i])) << one_per_pattern[i];
  }
}

}  // namespace
}  // namespace kivo::tools
