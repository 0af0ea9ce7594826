// The Windows command shell, checked under Wine (Debian has no Windows build of the rest of the tree):
//   x86_64-w64-mingw32-g++-posix -std=c++20 -static -Isrc tests/tools/windows/command_shell_check.cpp
//       src/platform/windows/command_shell.cpp src/platform/windows/charset.cpp -o command_shell_check.exe
//       (one line)
//   WINEDEBUG=-all xvfb-run -a wine command_shell_check.exe   (Debian package wine64)
// Exits with 0 when every check holds.
// The Windows headers need this order.
// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.hpp"
#include "platform/command_shell.hpp"

namespace {

int failures = 0;

// The ids of the running processes of that program name.
std::vector<DWORD> processes_named(const wchar_t* name) {
  std::vector<DWORD> ids;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (_wcsicmp(entry.szExeFile, name) == 0) ids.push_back(entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  return ids;
}

void check(bool condition, const char* what, const std::string& detail = "") {
  std::printf("%s %s %s\n", condition ? "ok  " : "FAIL", what, detail.c_str());
  if (!condition) ++failures;
}

}  // namespace

int main() {
  using kivo::platform::ShellCommand;
  const std::filesystem::path folder = std::filesystem::temp_directory_path();

  const auto plain = kivo::platform::run_shell_command(ShellCommand{.command = "echo hello& echo oops 1>&2& exit /b 3",
                                                                    .working_folder = folder,
                                                                    .time_limit = std::chrono::seconds(20)});
  check(plain.exit_code == 3, "exit status", std::to_string(plain.exit_code));
  check(plain.standard_output.find("hello") != std::string::npos, "standard output", plain.standard_output);
  check(plain.standard_error.find("oops") != std::string::npos, "standard error", plain.standard_error);
  check(plain.standard_output.find("oops") == std::string::npos, "streams kept apart");

  // The shell's own output is in the console's code page; it comes back as UTF-8.
  const auto accented = kivo::platform::run_shell_command(
      ShellCommand{.command = "echo caf\xC3\xA9", .working_folder = folder, .time_limit = std::chrono::seconds(20)});
  check(accented.standard_output == "caf\xC3\xA9\r\n", "console code page read as UTF-8", accented.standard_output);

  // An inheritable handle of this process does not reach the command: closing our end of a pipe ends it
  // at once while the command still runs.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE pipe_read = nullptr;
  HANDLE pipe_write = nullptr;
  CreatePipe(&pipe_read, &pipe_write, &inheritable, 0);
  std::thread command_thread([&] {
    kivo::platform::run_shell_command(ShellCommand{
        .command = "ping -n 4 127.0.0.1 >nul", .working_folder = folder, .time_limit = std::chrono::seconds(20)});
  });
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto closing = std::chrono::steady_clock::now();
  CloseHandle(pipe_write);
  char byte = 0;
  DWORD count = 0;
  const BOOL read = ReadFile(pipe_read, &byte, 1, &count, nullptr);
  const auto held =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closing).count();
  check(!read && held < 1000, "our handles stay ours", std::to_string(held) + " ms");
  command_thread.join();
  CloseHandle(pipe_read);

  const auto where = kivo::platform::run_shell_command(
      ShellCommand{.command = "cd", .working_folder = folder, .time_limit = std::chrono::seconds(20)});
  check(!where.standard_output.empty(), "working folder", where.standard_output);

  const auto capped =
      kivo::platform::run_shell_command(ShellCommand{.command = "for /l %i in (1,1,2000) do @echo 0123456789",
                                                     .working_folder = folder,
                                                     .time_limit = std::chrono::seconds(60),
                                                     .max_capture_bytes = 100});
  check(capped.standard_output.size() == 100, "capture cap", std::to_string(capped.standard_output.size()));

  // A program the command started on purpose, holding none of its output, outlives a finished command.
  const std::vector<DWORD> before = processes_named(L"notepad.exe");
  const auto opened = kivo::platform::run_shell_command(ShellCommand{
      .command = "start \"\" notepad.exe", .working_folder = folder, .time_limit = std::chrono::seconds(20)});
  check(opened.exit_code == 0, "start", std::to_string(opened.exit_code));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::vector<DWORD> running = processes_named(L"notepad.exe");
  check(running.size() == before.size() + 1, "started program keeps running", std::to_string(running.size()));
  for (DWORD id : running) {  // the check started it, the check ends it
    if (std::find(before.begin(), before.end(), id) != before.end()) continue;
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, id);
    if (process != nullptr) TerminateProcess(process, 0), CloseHandle(process);
  }

  // A child that outlives the shell and holds its output: the job is ended at the limit.
  const auto started = std::chrono::steady_clock::now();
  bool timed_out = false;
  try {
    kivo::platform::run_shell_command(ShellCommand{.command = "start /b ping -n 60 127.0.0.1 & echo started",
                                                   .working_folder = folder,
                                                   .time_limit = std::chrono::seconds(2)});
  } catch (const kivo::platform::CommandTimedOut&) {
    timed_out = true;
  }
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
  check(timed_out, "time limit");
  check(seconds < 10, "returns at the limit", std::to_string(seconds) + " s");

  bool refused = false;
  try {
    kivo::platform::run_shell_command(
        ShellCommand{.command = "echo x", .working_folder = folder / "no-such-folder-kivo"});
  } catch (const kivo::core::IoError& error) {
    refused = true;
    std::printf("     (%s)\n", error.what());
  }
  check(refused, "missing folder is the system's error");
  return failures == 0 ? 0 : 1;
}
