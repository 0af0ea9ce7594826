/*
 * Starts a program on Windows that can outlive this one, and supplies the process id and
 * executable path for the hand-off. The start joins everything into one quoted UTF-16 command
 * line, then uses an attribute list to limit handle inheritance to the null device. A failed start
 * becomes an IoError carrying the Windows error number.
 */
#include "updater/hand_off_process.hpp"

#include <windows.h>

#include <string>

#include "core/errors.hpp"
#include "platform/windows/command_line.hpp"

namespace kivo::updater {

namespace {

std::wstring wide(const std::string& text) {
  // MultiByteToWideChar treats a zero length as an error, so empty text is answered first.
  if (text.empty()) return {};
  // The first call only measures and the second fills: "é" is two bytes but one UTF-16 unit. With
  // an explicit length no terminator is counted.
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

}  // namespace

bool hand_off_supported() { return true; }

unsigned long current_process_id() { return GetCurrentProcessId(); }

std::filesystem::path running_executable() {
  std::wstring buffer(32768, L'\0');
  DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  // The returned length leaves out the terminator, so this cuts the unused tail; a failed call
  // returns 0 and gives an empty path.
  buffer.resize(length);
  return std::filesystem::path(buffer);
}

void start_detached_process(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  std::wstring command_line;
  platform::append_quoted(command_line, program.wstring());
  for (const auto& argument : arguments) platform::append_quoted(command_line, wide(argument));

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE null_device = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inheritable, OPEN_EXISTING, 0, nullptr);
  if (null_device == INVALID_HANDLE_VALUE) throw core::IoError("无法打开空设备");

  // Only the null device is handed to the child, for its three standard streams.
  SIZE_T size = 0;
  // This call is meant to fail: it only reports how many bytes a list with one attribute needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::string attribute_storage(size, '\0');
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
  bool ready = InitializeProcThreadAttributeList(attributes, 1, 0, &size) &&
               UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &null_device, sizeof(HANDLE),
                                         nullptr, nullptr);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_device;
  startup.StartupInfo.hStdOutput = null_device;
  startup.StartupInfo.hStdError = null_device;
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION process{};
  // Inheritance has to be on for the standard handles to reach the child. CreateProcessW may write
  // to the command line, hence the mutable buffer.
  BOOL started = ready && CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                                         DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | EXTENDED_STARTUPINFO_PRESENT,
                                         nullptr, nullptr, &startup.StartupInfo, &process);
  // Read before the cleanup calls, which may replace the thread's last error.
  DWORD error = started ? 0 : GetLastError();
  if (ready) DeleteProcThreadAttributeList(attributes);
  CloseHandle(null_device);
  if (!started) throw core::IoError("无法启动更新程序（错误 " + std::to_string(error) + "）");
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

}  // namespace kivo::updater
