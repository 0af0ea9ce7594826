#pragma once
// The page in a browser when no WebView2 runtime can show it: Edge, then Chrome, as an app window of
// its own (no tabs or address bar, its own profile in the data folder), else the default browser.
// Used on the window's thread only.
// clang-format off
#include <windows.h>
// clang-format on

#include <filesystem>
#include <optional>
#include <string>

namespace kivo::platform::windows_window {

class AppBrowser {
 public:
  AppBrowser() = default;
  AppBrowser(const AppBrowser&) = delete;
  AppBrowser& operator=(const AppBrowser&) = delete;
  ~AppBrowser();

  // Opens `url`; what showed it (the browser program, or the default browser), or nothing when nothing
  // could.
  std::optional<std::string> open(const std::string& url, const std::filesystem::path& data_folder, int width,
                                  int height);
  // Brings the app window of the browser started last to the front; false when it is gone (or the page
  // went to the default browser).
  bool raise();
  // Asks the app windows of the browser started last to close.
  void close();

 private:
  HANDLE process_ = nullptr;
  DWORD process_id_ = 0;
};

// Hands an address to the default browser; false when the shell refused.
bool open_in_default_browser(const std::string& url);

}  // namespace kivo::platform::windows_window
