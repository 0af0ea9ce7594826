// %ComSpec% /c "…" with a hidden window, inside a job object so that the processes the command starts
// are stopped with it at the time limit. The shell inherits only its three standard handles, and its
// output comes back as UTF-8.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cwchar>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.hpp"
#include "platform/command_shell.hpp"
#include "platform/windows/code_page.hpp"
#include "platform/windows/wide_text.hpp"

namespace kivo::platform {
namespace {

[[noreturn]] void fail(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : L"";
  if (buffer != nullptr) LocalFree(buffer);
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' '))
    message.pop_back();
  throw core::IoError("[WinError " + std::to_string(error) + "] " + narrow(message));
}

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  void reset(HANDLE handle = nullptr) {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

// Reads one pipe to its end on a thread of its own; the two streams must be drained at the same time.
void read_all(HANDLE pipe, std::string* sink, size_t cap) {
  char buffer[65536];
  DWORD count = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &count, nullptr) && count > 0) {
    const size_t room = cap == 0 ? count : (sink->size() < cap ? cap - sink->size() : 0);
    sink->append(buffer, std::min<size_t>(count, room));
  }
}

std::wstring command_interpreter() {
  wchar_t buffer[MAX_PATH * 2];
  DWORD length = GetEnvironmentVariableW(L"ComSpec", buffer, static_cast<DWORD>(std::size(buffer)));
  if (length > 0 && length < std::size(buffer)) return std::wstring(buffer, length);
  length = GetSystemDirectoryW(buffer, static_cast<UINT>(std::size(buffer)));
  std::wstring folder =
      length > 0 && length < std::size(buffer) ? std::wstring(buffer, length) : L"C:\\Windows\\System32";
  return folder + L"\\cmd.exe";
}

// The shell writes in its console's code page (the OEM one: 936 on Chinese systems, 437 or 850 on
// others), programs it starts often in UTF-8: text that is valid UTF-8 is taken as such, the rest is read
// in the console's code page.
std::string console_text(std::string bytes) {
  if (bytes.empty() || bytes.size() > static_cast<size_t>(INT_MAX)) return bytes;
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0) > 0)
    return bytes;  // valid UTF-8
  std::string text;
  if (!append_code_page_as_utf8(system_oem_code_page(), bytes, text)) return bytes;
  return text;
}

// Only the given handles go to the child: a plain inheriting start would also hand it every inheritable
// handle of this process (the server's sockets, the pipes of a command running on another thread at the
// same time), and a command that leaves a program behind would keep them open.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list_, 1, 0, &size)) fail(GetLastError());
    initialized_ = true;
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      fail(GetLastError());
    }
  }
  ~InheritedHandles() {
    if (initialized_) DeleteProcThreadAttributeList(list_);
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

 private:
  std::vector<HANDLE> handles_;  // the attribute list points into it
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  bool initialized_ = false;
};

long long whole_seconds(std::chrono::milliseconds limit) {
  return std::max<long long>(1, (limit.count() + 999) / 1000);
}

}  // namespace

// The registry holds it as Windows keeps it (and as Wine sets it from its locale, where
// GetLocaleInfoEx answers nothing for the system default); the locale's value is the second way.
unsigned system_oem_code_page() {
  wchar_t value[16] = {};
  DWORD size = sizeof(value);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", L"OEMCP", RRF_RT_REG_SZ,
                   nullptr, value, &size) == ERROR_SUCCESS) {
    const unsigned code_page = static_cast<unsigned>(std::wcstoul(value, nullptr, 10));
    if (code_page != 0 && IsValidCodePage(code_page)) return code_page;
  }
  if (GetLocaleInfoEx(LOCALE_NAME_SYSTEM_DEFAULT, LOCALE_IDEFAULTCODEPAGE, value, static_cast<int>(std::size(value))) >
      0) {
    const unsigned code_page = static_cast<unsigned>(std::wcstoul(value, nullptr, 10));
    if (code_page != 0 && IsValidCodePage(code_page)) return code_page;
  }
  return GetOEMCP();
}

ShellOutcome run_shell_command(const ShellCommand& command) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE raw_read = nullptr;
  HANDLE raw_write = nullptr;
  if (!CreatePipe(&raw_read, &raw_write, &inheritable, 0)) fail(GetLastError());
  Handle out_read(raw_read), out_write(raw_write);
  if (!CreatePipe(&raw_read, &raw_write, &inheritable, 0)) fail(GetLastError());
  Handle err_read(raw_read), err_write(raw_write);
  SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);
  Handle null_input(
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr));
  if (null_input.get() == INVALID_HANDLE_VALUE) fail(GetLastError());

  // Not killed when the job is closed: what a finished command started on purpose (a server, a document
  // opened with "start") keeps running, as on Linux; only the time limit ends the job.
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (job.get() == nullptr) fail(GetLastError());

  const std::wstring interpreter = command_interpreter();
  std::wstring line = L"\"" + interpreter + L"\" /c \"" + widen(command.command) + L"\"";
  const std::wstring folder = command.working_folder.wstring();

  const InheritedHandles inherited({null_input.get(), out_write.get(), err_write.get()});
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  startup.StartupInfo.hStdInput = null_input.get();
  startup.StartupInfo.hStdOutput = out_write.get();
  startup.StartupInfo.hStdError = err_write.get();
  startup.lpAttributeList = inherited.list();
  PROCESS_INFORMATION process{};
  // Suspended until it is in the job, so that nothing it starts can escape the job.
  if (!CreateProcessW(interpreter.c_str(), line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                      nullptr, folder.c_str(), &startup.StartupInfo, &process)) {
    fail(GetLastError());
  }
  Handle process_handle(process.hProcess), thread_handle(process.hThread);
  AssignProcessToJobObject(job.get(), process_handle.get());
  ResumeThread(thread_handle.get());
  out_write.reset();
  err_write.reset();
  null_input.reset();

  ShellOutcome outcome;
  std::packaged_task<void()> out_task(
      [&] { read_all(out_read.get(), &outcome.standard_output, command.max_capture_bytes); });
  std::packaged_task<void()> err_task(
      [&] { read_all(err_read.get(), &outcome.standard_error, command.max_capture_bytes); });
  std::future<void> out_done = out_task.get_future();
  std::future<void> err_done = err_task.get_future();
  std::thread out_reader(std::move(out_task));
  std::thread err_reader(std::move(err_task));

  const auto deadline = std::chrono::steady_clock::now() + command.time_limit;
  auto remaining = [&] {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<DWORD>(std::max<long long>(0, left.count()));
  };
  bool timed_out = WaitForSingleObject(process_handle.get(), remaining()) != WAIT_OBJECT_0;
  if (!timed_out) {
    // Processes started by the command may still hold the pipes; the limit covers them too.
    timed_out = out_done.wait_until(deadline) == std::future_status::timeout ||
                err_done.wait_until(deadline) == std::future_status::timeout;
  }
  if (timed_out) {
    // Ends every process of the job, which closes the pipes' write ends and lets the readers finish.
    TerminateJobObject(job.get(), 1);
    WaitForSingleObject(process_handle.get(), INFINITE);
  }
  out_reader.join();
  err_reader.join();
  if (timed_out) throw CommandTimedOut(command.command, whole_seconds(command.time_limit));
  DWORD exit_code = 0;
  GetExitCodeProcess(process_handle.get(), &exit_code);
  outcome.exit_code = static_cast<int>(exit_code);
  outcome.standard_output = console_text(std::move(outcome.standard_output));
  outcome.standard_error = console_text(std::move(outcome.standard_error));
  return outcome;
}

}  // namespace kivo::platform
