#pragma once
// The system command shell: /bin/sh -c on Linux, %ComSpec% /c on Windows. A command runs in a process
// group (a job object on Windows) of its own, so that everything it starts can be stopped together.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace kivo::platform {

struct ShellCommand {
  std::string command;                   // passed to the shell unchanged
  std::filesystem::path working_folder;  // must exist
  std::chrono::milliseconds time_limit{120000};
  // Bytes kept of each stream; the rest is read and dropped, so a chatty command cannot exhaust memory
  // nor block on a full pipe. 0: keep everything.
  size_t max_capture_bytes = 0;
};

struct ShellOutcome {
  int exit_code = 0;  // the shell's exit status; minus the signal number when a signal ended it
  // Both streams as the command wrote them: the raw bytes on Linux; on Windows UTF-8, a stream that is
  // not valid UTF-8 being read in the console's code page (the OEM one), the shell's own commands' one.
  std::string standard_output;
  std::string standard_error;
};

// The time limit passed: the whole process group was killed and its output dropped.
class CommandTimedOut : public std::runtime_error {
 public:
  CommandTimedOut(const std::string& command, long long seconds)
      : std::runtime_error("命令运行超过 " + std::to_string(seconds) + " 秒的时间限制，已被停止：" + command) {}
};

// Runs the command with the program's environment and standard input from the null device, and waits
// until the shell has exited and both output streams are closed, or the time limit passes.
// Throws CommandTimedOut at the limit, core::IoError with the operating system's message when the shell
// cannot be started.
ShellOutcome run_shell_command(const ShellCommand& command);

}  // namespace kivo::platform
