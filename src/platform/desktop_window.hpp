#pragma once
// The frameless desktop window that shows the web interface: an embedded web view (WebView2 on
// Windows, WebKitGTK elsewhere) with a page-side object `window.kivoDesktop` and a folder dialog.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace kivo::platform {

struct WindowOptions {
  std::string title = "Kivo";
  std::string url;
  int width = 1440;
  int height = 900;
  int min_width = 960;
  int min_height = 650;
  std::string background = "#f4f8f6";
  bool text_select = true;
  // Where the web view keeps cookies and local storage from one launch to the next.
  std::filesystem::path data_folder;
  // Opens a link that leaves the program (target=_blank, another site) in the default browser.
  std::function<void(const std::string& url)> open_external;
  // A script run once, as the body of an async function, after the first page has loaded; its result
  // is printed to stdout as one line "[Kivo desktop test] <JSON>". Empty in normal use.
  std::string script_for_test;
};

// The page calls window.kivoDesktop.<name>() and receives the operation's answer as a promise. They
// run on the window's thread.
using PageOperations = std::map<std::string, std::function<bool()>>;

class DesktopWindow {
 public:
  virtual ~DesktopWindow() = default;
  // Safe from any thread; each does nothing once the window is gone.
  virtual void minimize() = 0;
  virtual void maximize() = 0;
  virtual void restore() = 0;
  // Shows the window and restores it from minimised or hidden.
  virtual void show() = 0;
  // Destroys the window, which ends `run`.
  virtual void destroy() = 0;
  // Shows the folder dialog (one folder) starting at `start` and waits for the user; nullopt when the
  // user cancels or the window is gone. Called from other threads than the window's.
  virtual std::optional<std::string> choose_folder(const std::string& start) = 0;
  // Runs the window's event loop on the calling thread (the one that created it) until it is closed.
  virtual void run() = 0;
};

// Creates the window (not yet running) on the calling thread, which must be the main thread. Throws
// core::RunError when no window can be shown (no display, no web view).
std::shared_ptr<DesktopWindow> create_desktop_window(const WindowOptions& options, PageOperations operations);

}  // namespace kivo::platform
