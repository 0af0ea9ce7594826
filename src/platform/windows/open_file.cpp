// The Windows headers need this order.
// clang-format off
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
// clang-format on

#include <string>

#include "core/errors.hpp"
#include "platform/open_file.hpp"
#include "platform/windows/wide_text.hpp"

namespace kivo::platform {

namespace {

std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = length > 0 ? narrow(std::wstring_view(buffer, length)) : "";
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "系统无法打开此文件（错误 " + std::to_string(code) + "）" : text;
}

}  // namespace

void open_with_default_program(const std::filesystem::path& file) {
  // No verb: the file's default action, as a double-click in Explorer, which also starts the program in
  // the file's folder. The program is not waited for.
  const std::wstring target = file.wstring();
  const std::wstring folder = file.parent_path().wstring();
  // The shell may hand the file to an extension through COM; it asks for an apartment on this thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SetLastError(ERROR_SUCCESS);
  const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(
      nullptr, nullptr, target.c_str(), nullptr, folder.empty() ? nullptr : folder.c_str(), SW_SHOWNORMAL));
  DWORD code = GetLastError();
  if (SUCCEEDED(com)) CoUninitialize();
  if (result > 32) return;
  // ShellExecute answers some failures only through its return value.
  if (code == ERROR_SUCCESS) {
    switch (result) {
      case SE_ERR_NOASSOC:
        code = ERROR_NO_ASSOCIATION;
        break;
      case SE_ERR_ACCESSDENIED:
        code = ERROR_ACCESS_DENIED;
        break;
      case SE_ERR_FNF:
        code = ERROR_FILE_NOT_FOUND;
        break;
      case SE_ERR_PNF:
        code = ERROR_PATH_NOT_FOUND;
        break;
      case SE_ERR_OOM:
        code = ERROR_NOT_ENOUGH_MEMORY;
        break;
      default:
        code = static_cast<DWORD>(result);
        break;
    }
  }
  // Some system texts name the file with a "%1" insert.
  std::string message = system_message(code);
  const size_t insert = message.find("%1");
  if (insert != std::string::npos) message.replace(insert, 2, narrow(file.filename().wstring()));
  throw core::IoError(message + ": '" + narrow(target) + "'");
}

}  // namespace kivo::platform
