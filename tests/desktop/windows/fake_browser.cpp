// A stand-in for msedge.exe in the desktop window's checks: appends its command line (UTF-8) as one
// line to the file KIVO_FAKE_BROWSER_LOG names, then shows a window titled "Kivo fake browser" until
// it is asked to close ("closed" is appended then) or 60 seconds have passed. A second start while
// that window is open only appends its line and "handed over", as a browser hands the arguments to
// the instance running with the same profile.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

const wchar_t* const TITLE = L"Kivo fake browser";
const wchar_t* const CLASS_NAME = L"KivoFakeBrowser";
constexpr UINT_PTR kLifetimeTimer = 1;

void append_line(const std::wstring& text) {
  wchar_t log[MAX_PATH] = {};
  if (GetEnvironmentVariableW(L"KIVO_FAKE_BROWSER_LOG", log, MAX_PATH) == 0) return;
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string line(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), line.data(), size, nullptr, nullptr);
  line.push_back('\n');
  if (FILE* file = _wfopen(log, L"ab")) {
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
  }
}

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CLOSE || (message == WM_TIMER && wparam == kLifetimeTimer)) {
    if (message == WM_CLOSE) append_line(L"closed");
    DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  append_line(GetCommandLineW());
  if (FindWindowW(CLASS_NAME, TITLE)) {
    append_line(L"handed over");
    return 0;
  }
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = CLASS_NAME;
  RegisterClassW(&window_class);
  HWND window = CreateWindowExW(0, CLASS_NAME, TITLE, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 200, nullptr,
                                nullptr, instance, nullptr);
  if (!window) return 1;
  SetTimer(window, kLifetimeTimer, 60000, nullptr);
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
