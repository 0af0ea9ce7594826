#include "platform/windows/window/app_browser.hpp"

// The Windows headers need this order.
// clang-format off
#include <shellapi.h>
// clang-format on

#include <array>
#include <system_error>
#include <vector>

#include "platform/browser_programs.hpp"
#include "platform/computer_backend.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows/window/page_messages.hpp"

namespace kivo::platform::windows_window {

namespace fs = std::filesystem;

namespace {

// Edge first (it comes with Windows), then Chrome, in the folders the browser tool searches.
const std::array<BrowserLocation, 6> APP_MODE_BROWSERS = {{
    {"PROGRAMFILES(X86)", u8"Microsoft/Edge/Application/msedge.exe"},
    {"PROGRAMFILES", u8"Microsoft/Edge/Application/msedge.exe"},
    {"LOCALAPPDATA", u8"Microsoft/Edge/Application/msedge.exe"},
    {"PROGRAMFILES", u8"Google/Chrome/Application/chrome.exe"},
    {"PROGRAMFILES(X86)", u8"Google/Chrome/Application/chrome.exe"},
    {"LOCALAPPDATA", u8"Google/Chrome/Application/chrome.exe"},
}};
const char* const DEFAULT_BROWSER = "默认浏览器";

struct ProcessWindows {
  DWORD process_id;
  std::vector<HWND> windows;
};

// The visible top-level windows of a process that nothing owns: its app windows.
std::vector<HWND> windows_of(DWORD process_id) {
  ProcessWindows found{process_id, {}};
  EnumWindows(
      [](HWND window, LPARAM context) -> BOOL {
        auto& found = *reinterpret_cast<ProcessWindows*>(context);
        DWORD owner_process = 0;
        GetWindowThreadProcessId(window, &owner_process);
        if (owner_process == found.process_id && IsWindowVisible(window) && !GetWindow(window, GW_OWNER)) {
          found.windows.push_back(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found.windows;
}

}  // namespace

bool open_in_default_browser(const std::string& url) {
  const std::wstring address = widen(url);
  const auto result =
      reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  return result > 32;
}

AppBrowser::~AppBrowser() {
  if (process_) CloseHandle(process_);
}

std::optional<std::string> AppBrowser::open(const std::string& url, const fs::path& data_folder, int width,
                                            int height) {
  const std::optional<fs::path> program = find_browser_program(
      APP_MODE_BROWSERS, [](const std::string& name) { return system_computer_backend().environment_folder(name); });
  if (program) {
    // A profile of its own: the app window is not a window of the user's browsing, and a browser
    // already running with the user's profile would take the arguments over and ignore them.
    fs::path profile = data_folder / (L"browser-" + program->stem().wstring());
    std::error_code error;
    fs::create_directories(profile, error);
    profile.make_preferred();
    std::wstring line;
    append_quoted(line, fs::path(*program).make_preferred().wstring());
    for (const std::string& argument :
         page_messages::app_mode_arguments(url, narrow(profile.wstring()), width, height)) {
      append_quoted(line, widen(argument));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // No handles are inherited: the browser must not hold the server's sockets or files open.
    if (CreateProcessW(program->c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP, nullptr,
                       nullptr, &startup, &process)) {
      CloseHandle(process.hThread);
      if (process_) CloseHandle(process_);
      process_ = process.hProcess;
      process_id_ = process.dwProcessId;
      // Its window may come to the front although this program is not the one the user works in.
      AllowSetForegroundWindow(process_id_);
      return narrow(fs::path(*program).make_preferred().wstring());
    }
  }
  if (open_in_default_browser(url)) return std::string(DEFAULT_BROWSER);
  return std::nullopt;
}

bool AppBrowser::raise() {
  if (!process_ || WaitForSingleObject(process_, 0) != WAIT_TIMEOUT) return false;
  const std::vector<HWND> windows = windows_of(process_id_);
  if (windows.empty()) return false;
  HWND window = windows.front();
  if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
  SetForegroundWindow(window);
  return true;
}

void AppBrowser::close() {
  if (!process_ || WaitForSingleObject(process_, 0) != WAIT_TIMEOUT) return;
  for (HWND window : windows_of(process_id_)) PostMessageW(window, WM_CLOSE, 0, 0);
}

}  // namespace kivo::platform::windows_window
