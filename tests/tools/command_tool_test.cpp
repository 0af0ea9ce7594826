#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/skip.hpp"
#include "tools/command_tool.hpp"
#include "tools/workspace_fixture.hpp"

namespace kivo::tools::testing {
namespace {

namespace fs = std::filesystem;
using core::Json;

// Commands written for /bin/sh; the Windows shell (cmd.exe) has its own checks in tests/desktop/windows.
constexpr const char* kPosixShell = "the command is written for /bin/sh";

class RunCommandTest : public WorkspaceTest {};

TEST_F(RunCommandTest, BlockedCommandsAreRefusedFirstUnderEveryPolicy) {
  for (Policy policy : {Policy::Ask, Policy::Always, Policy::Never}) {
    runtime_.shell_policy = policy;
    for (const char* command :
         {"rm -rf ~", "rm -rf /", "shutdown /s /t 0", "format c:", "Remove-Item -Recurse C:\\temp", "rm -fr /",
          "r''m -r -f $HOME", "\uff52\uff4d -rf /*"}) {
      // The folder does not exist either: being blocked is reported first.
      const Json result = call("run_command", {{"command", command}, {"cwd", "no/such/folder"}});
      EXPECT_EQ(result, (Json{{"ok", false}, {"error", "该命令已被强制安全策略拦截"}}))
          << config::policy_word(policy) << " " << command;
    }
  }
  EXPECT_TRUE(questions_.empty());
}

TEST_F(RunCommandTest, TheChecksComeBeforeTheTimeLimitIsRead) {
  // A time limit that does not read as a number ends the run, but only once it is used: the refusals
  // before it are reported first.
  EXPECT_EQ(call("run_command", {{"command", "rm -rf /"}, {"timeout", "soon"}})["error"], "该命令已被强制安全策略拦截");
  EXPECT_EQ(call("run_command", {{"command", " "}, {"timeout", "soon"}})["error"], "命令不能为空");
  EXPECT_EQ(call("run_command", {{"command", "ls"}, {"cwd", "missing"}, {"timeout", "soon"}})["error"],
            "命令运行目录不存在：missing");
  answer_ = false;
  EXPECT_EQ(call("run_command", {{"command", "ls"}, {"timeout", "soon"}})["error"], "用户拒绝了 shell 权限");
}

TEST_F(RunCommandTest, ATextWithANulByteNeverReachesTheShell) {
  // The shell would run only the text before the NUL, which the patterns never saw on its own.
  runtime_.shell_policy = Policy::Always;
  for (const std::string& command : {std::string("rm -rf /\0x", 10), std::string("touch made\0; echo", 17)}) {
    EXPECT_EQ(call("run_command", {{"command", command}}), (Json{{"ok", false}, {"error", "命令中不能包含空字符"}}));
  }
  EXPECT_FALSE(fs::exists(workspace_ / "made"));
  EXPECT_TRUE(questions_.empty());
}

TEST_F(RunCommandTest, EmptyCommandsAndMissingFoldersFailBeforeTheQuestion) {
  put("file.txt", "x");
  EXPECT_EQ(call("run_command", {{"command", " \t\n"}})["error"], "命令不能为空");
  EXPECT_EQ(call("run_command", {{"command", "ls"}, {"cwd", "missing"}})["error"], "命令运行目录不存在：missing");
  EXPECT_EQ(call("run_command", {{"command", "ls"}, {"cwd", "file.txt"}})["error"], "命令运行目录不存在：file.txt");
  EXPECT_TRUE(questions_.empty());
}

TEST_F(RunCommandTest, AsksWithTheFolderAndTheCommand) {
  KIVO_SKIP_ON_WINDOWS(kPosixShell);
  fs::create_directories(workspace_ / "sub");
  const Json result = call("run_command", {{"command", "pwd; echo 中文"}, {"cwd", "sub"}});
  EXPECT_EQ(result, (Json{{"ok", true},
                          {"exit_code", 0},
                          {"stdout", (workspace_ / "sub").string() + "\n中文\n"},
                          {"stderr", ""},
                          {"truncated", false}}));
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_EQ(questions_[0].kind, "shell");
  EXPECT_EQ(questions_[0].detail, (workspace_ / "sub").string() + "> pwd; echo 中文");
  EXPECT_FALSE(questions_[0].high_risk);
}

TEST_F(RunCommandTest, HighRiskCommandsAreAskedSeparatelyEvenUnderAlways) {
  runtime_.shell_policy = Policy::Always;
  EXPECT_TRUE(call("run_command", {{"command", "echo status"}})["ok"]);
  EXPECT_TRUE(questions_.empty());
  answer_ = false;
  EXPECT_EQ(call("run_command", {{"command", "del build.log"}})["error"], "用户拒绝了 shell 权限");
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_TRUE(questions_[0].high_risk);
  EXPECT_EQ(questions_[0].detail, "高风险操作：需要单独确认\n" + workspace_.string() + "> del build.log");
  // A Linux form and a disguised one are put to the user the same way (both harmless should they run).
  EXPECT_EQ(call("run_command", {{"command", "shred --version"}})["error"], "用户拒绝了 shell 权限");
  EXPECT_EQ(call("run_command", {{"command", "fi\\nd . -name no-such-file -delete"}})["error"],
            "用户拒绝了 shell 权限");
  ASSERT_EQ(questions_.size(), 3u);
  EXPECT_TRUE(questions_[1].high_risk && questions_[2].high_risk);
  runtime_.shell_policy = Policy::Never;
  EXPECT_EQ(call("run_command", {{"command", "git rm x"}})["error"], "shell 权限已被禁用");
  EXPECT_EQ(questions_.size(), 3u);
}

TEST(CommandTimeLimit, TheModelCanOnlyShortenIt) {
  struct Case {
    long long configured;
    long long requested;  // 0 also stands for "not given"
    long long limit;
  };
  for (const Case& c : {Case{120, 500, 120}, Case{120, 0, 120}, Case{120, -5, 1}, Case{120, 30, 30}, Case{120, 1, 1},
                        Case{0, 0, 1}, Case{5, 7, 5}}) {
    EXPECT_EQ(command_time_limit(c.configured, c.requested), c.limit) << c.configured << " " << c.requested;
  }
}

TEST_F(RunCommandTest, ExitStatusAndStandardErrorAreAnOrdinaryResult) {
  KIVO_SKIP_ON_WINDOWS(kPosixShell);
  runtime_.shell_policy = Policy::Always;
  const Json result = call("run_command", {{"command", "echo out; echo oops >&2; exit 1"}});
  EXPECT_EQ(result,
            (Json{{"ok", true}, {"exit_code", 1}, {"stdout", "out\n"}, {"stderr", "oops\n"}, {"truncated", false}}));
  EXPECT_EQ(call("run_command", {{"command", "kill -TERM $$"}})["exit_code"], -SIGTERM);
}

TEST_F(RunCommandTest, OutputIsDecodedWithReplacementAndLineFeeds) {
  KIVO_SKIP_ON_WINDOWS(kPosixShell);
  runtime_.shell_policy = Policy::Always;
  const Json result = call("run_command", {{"command", R"(printf 'a\r\nb\rc\377d'; printf 'e\r\n' >&2)"}});
  EXPECT_EQ(result["stdout"],
            "a\nb\nc\xef\xbf\xbd"
            "d");
  EXPECT_EQ(result["stderr"], "e\n");
  // Standard input is the null device: a command that reads it does not wait for anyone.
  EXPECT_EQ(call("run_command", {{"command", "cat; echo done"}})["stdout"], "done\n");
}

TEST_F(RunCommandTest, LongOutputIsTrimmedPerStream) {
  KIVO_SKIP_ON_WINDOWS(kPosixShell);
  runtime_.shell_policy = Policy::Always;
  const Json result = call("run_command", {{"command", "head -c 40000 /dev/zero | tr '\\0' x; echo short >&2"}});
  EXPECT_EQ(result["stdout"], std::string(30000, 'x') + "\n... [输出内容已截断]");
  EXPECT_EQ(result["stderr"], "short\n");
  EXPECT_EQ(result["truncated"], true);
  // Far more than is kept is still read to the end; multi-byte text is cut at characters.
  runtime_.max_output_chars = 5;
  const Json wide = call("run_command", {{"command", "yes 汉字 | head -c 3000000"}});
  EXPECT_EQ(wide["stdout"], "汉字\n汉字\n... [输出内容已截断]");
  EXPECT_EQ(wide["exit_code"], 0);
}

#ifndef _WIN32  // a POSIX process tree (sh, $$, sleep) read through /proc
bool process_gone(int pid) {
  // A killed process may linger as a zombie until its new parent reaps it.
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  return close == std::string::npos || (close + 2 < text.size() && text[close + 2] == 'Z');
}

TEST_F(RunCommandTest, TheTimeLimitStopsChildrenThatOutliveTheShell) {
  runtime_.shell_policy = Policy::Always;
  runtime_.command_timeout = 1;
  const fs::path pid_file = root_ / "child.pid";
  const std::string command = "sh -c 'echo $$ > " + pid_file.string() + "; exec sleep 30' & echo started";
  const auto started = std::chrono::steady_clock::now();
  const Json result = call("run_command", {{"command", command}, {"timeout", 60}});
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(result, (Json{{"ok", false}, {"error", "命令运行超过 1 秒的时间限制，已被停止：" + command}}));
  EXPECT_LT(elapsed, std::chrono::seconds(10));
  const int child = std::stoi(read_bytes(pid_file));
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = process_gone(child);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone) << child;
}
#endif

TEST_F(RunCommandTest, AShellThatCannotStartReportsTheSystemsMessage) {
  runtime_.shell_policy = Policy::Always;
  // The folder passes the check and disappears before the shell starts: the folder check is no guard
  // against the operating system's own failure, which must still be a tool result.
  fs::create_directories(workspace_ / "vanishing");
  runtime_.approval_callback = [this](const std::string&, const std::string&, HighRisk) {
    fs::remove_all(workspace_ / "vanishing");
    return true;
  };
  runtime_.shell_policy = Policy::Ask;
  const Json result = call("run_command", {{"command", "true"}, {"cwd", "vanishing"}});
  EXPECT_EQ(result["ok"], false);
  // The system's own form: errno on Linux; on Windows its error code (267, the folder name is invalid).
#ifdef _WIN32
  EXPECT_TRUE(result["error"].get<std::string>().starts_with("[WinError 267]")) << result;
#else
  EXPECT_TRUE(result["error"].get<std::string>().starts_with("[Errno 2]")) << result;
#endif
}

}  // namespace
}  // namespace kivo::tools::testing
