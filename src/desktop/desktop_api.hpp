#pragma once
// The window operations the rest of the desktop start uses. They look the window up in a holder that is
// filled once it exists; until then (and after it is gone) they do nothing or answer the stated value.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/desktop_window.hpp"

namespace kivo::desktop {

class WindowHolder {
 public:
  void set(std::shared_ptr<platform::DesktopWindow> window);
  std::shared_ptr<platform::DesktopWindow> get() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<platform::DesktopWindow> window_;
};

// The page-side window controls. The maximised flag is the object's own: it starts false and changes
// only through toggle_maximize (it is never read back from the window).
class DesktopApi {
 public:
  explicit DesktopApi(const WindowHolder& holder) : holder_(holder) {}
  // Always true.
  bool minimize();
  // The new maximised state; false when there is no window.
  bool toggle_maximize();
  // Always true; destroying the window ends the program.
  bool close();
  // The operations as the page calls them.
  platform::PageOperations page_operations();

 private:
  const WindowHolder& holder_;
  std::mutex mutex_;
  bool maximized_ = false;
};

// Shows the window and restores it; failures are ignored (the tray and the shortcut call this from
// their threads, possibly while the window is closing).
void show_window(const WindowHolder& holder);
// Destroys the window, which ends the program; failures are ignored.
void exit_application(const WindowHolder& holder);
// The workspace picker: the folder dialog starting at `current`; nothing when cancelled or when there
// is no window yet.
std::optional<std::string> choose_folder(const WindowHolder& holder, const std::string& current);

}  // namespace kivo::desktop
