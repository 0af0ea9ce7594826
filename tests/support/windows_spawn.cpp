#include "support/windows_spawn.hpp"

#include <algorithm>
#include <cwctype>
#include <mutex>
#include <stdexcept>

#include "platform/windows/command_line.hpp"

namespace kivo::testing::windows {

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return {};
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

namespace {

std::wstring upper(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towupper(c); });
  return text;
}

std::wstring with_extension(std::wstring program) {
  const size_t slash = program.find_last_of(L"/\\");
  const size_t dot = program.find_last_of(L'.');
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) program += L".exe";
  std::replace(program.begin(), program.end(), L'/', L'\\');
  return program;
}

}  // namespace

std::wstring environment_block(const std::map<std::string, std::string>& changes, bool unset_empty) {
  // Keyed by the upper-case name, keeping the spelling first seen.
  std::map<std::wstring, std::pair<std::wstring, std::wstring>> variables;
  if (wchar_t* strings = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      std::wstring line = entry;
      // Entries such as "=C:=C:\\dir" (the current folder of each drive) start with '='.
      const size_t equals = line.find(L'=', 1);
      if (equals == std::wstring::npos) continue;
      std::wstring name = line.substr(0, equals);
      variables[upper(name)] = {name, line.substr(equals + 1)};
    }
    FreeEnvironmentStringsW(strings);
  }
  for (const auto& [name, value] : changes) {
    const std::wstring wide_name = widen(name);
    if (value.empty() && unset_empty) {
      variables.erase(upper(wide_name));
    } else {
      variables[upper(wide_name)] = {wide_name, widen(value)};
    }
  }
  std::wstring block;
  for (const auto& [key, entry] : variables) {
    block += entry.first + L"=" + entry.second;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

HANDLE open_null_input() {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  return CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes, OPEN_EXISTING, 0, nullptr);
}

Started start_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                      bool unset_empty, HANDLE input, HANDLE output, HANDLE error) {
  if (argv.empty()) throw std::runtime_error("no program to start");
  const std::wstring program = with_extension(widen(argv[0]));
  std::wstring command_line;
  platform::append_quoted(command_line, program);
  for (size_t i = 1; i < argv.size(); ++i) platform::append_quoted(command_line, widen(argv[i]));
  std::wstring environment = environment_block(env, unset_empty);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // A console of its own (hidden), for request_stop to deliver Ctrl+C to.
  startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = error;
  PROCESS_INFORMATION created{};
  // Children inherit every inheritable handle: the three are inheritable only while this child starts,
  // under a lock, so that a child started at the same time on another thread never holds our pipes open.
  static std::mutex starting;
  BOOL ok = FALSE;
  DWORD code = 0;
  {
    std::lock_guard hold(starting);
    const HANDLE handles[] = {input, output, error};
    for (HANDLE handle : handles) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    ok = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_NEW_CONSOLE | CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup,
                        &created);
    code = GetLastError();
    for (HANDLE handle : handles) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
  }
  if (!ok) throw std::runtime_error("cannot start " + argv[0] + " (error " + std::to_string(code) + ")");
  CloseHandle(created.hThread);
  return {created.hProcess, created.dwProcessId};
}

void request_stop(const Started& child, UINT fallback_code) {
  // Ctrl+C reaches the processes of a console, sent from a process attached to it: this one attaches to
  // the child's for the moment, one console at a time. (Ctrl+Break to a process group would need no
  // attaching, but Wine delivers neither it nor any event to a group.)
  static std::mutex attaching;
  std::lock_guard hold(attaching);
  // The event reaches this process too, maybe after the call returns: a handler of its own takes it for
  // good. (SetConsoleCtrlHandler(nullptr, TRUE) would do as much, but children started later inherit
  // that, and their own handlers would never see Ctrl+C.)
  static const bool swallowing = SetConsoleCtrlHandler([](DWORD type) -> BOOL { return type == CTRL_C_EVENT; }, TRUE);
  (void)swallowing;
  FreeConsole();
  bool sent = false;
  if (AttachConsole(child.id)) {
    sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != FALSE;
    Sleep(100);
    FreeConsole();
  }
  if (!sent) TerminateProcess(child.process, fallback_code);
}

}  // namespace kivo::testing::windows
