#pragma once
// The seam between the computer-control tools and the desktop: the few user32/shell32 primitives the
// tools need, one call each. The rules above them (key names, input records, click checks, window
// matching, browser search) live with the tools, so they are the same whatever backend runs them; tests
// put in a recording backend. On systems other than Windows every primitive refuses.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::platform {

inline constexpr std::string_view COMPUTER_WINDOWS_ONLY = "首个正式版的电脑操作只支持 Windows";

// Win32 values the tools put into the records they hand over.
inline constexpr uint32_t KEYEVENTF_KEYUP_FLAG = 0x0002;
inline constexpr uint32_t KEYEVENTF_UNICODE_FLAG = 0x0004;
inline constexpr int SW_RESTORE_COMMAND = 9;
inline constexpr uint32_t MOUSEEVENTF_LEFTDOWN_FLAG = 0x0002;
inline constexpr uint32_t MOUSEEVENTF_LEFTUP_FLAG = 0x0004;
inline constexpr uint32_t MOUSEEVENTF_RIGHTDOWN_FLAG = 0x0008;
inline constexpr uint32_t MOUSEEVENTF_RIGHTUP_FLAG = 0x0010;

// A visible top-level window with a non-empty title, as the system reports it (title in UTF-8, not yet
// trimmed or cut).
struct DesktopWindow {
  int64_t handle = 0;
  std::string title;
};

// The keyboard member of a Win32 INPUT record of type INPUT_KEYBOARD.
struct KeyboardInput {
  uint16_t virtual_key = 0;  // wVk
  uint16_t scan = 0;         // wScan
  uint32_t flags = 0;        // dwFlags
  uint32_t time = 0;
  uintptr_t extra_info = 0;  // dwExtraInfo
  bool operator==(const KeyboardInput&) const = default;
};

struct ScreenSize {
  long long width = 0;
  long long height = 0;
};

struct CapturedImage {
  long long width = 0;
  long long height = 0;
};

class ComputerBackend {
 public:
  virtual ~ComputerBackend() = default;

  // Whether this system's desktop can be driven at all.
  virtual bool supported() const = 0;

  // EnumWindows front to back, keeping windows that are visible and have a title length above 0.
  virtual std::vector<DesktopWindow> enumerate_windows() = 0;
  virtual void show_window(int64_t handle, int command) = 0;
  // False when the system refused the switch.
  virtual bool set_foreground_window(int64_t handle) = 0;
  virtual void pause(std::chrono::milliseconds duration) = 0;

  // One SendInput call with all records; the number of events the system inserted.
  virtual unsigned send_input(const std::vector<KeyboardInput>& records) = 0;
  // keybd_event(code, 0, flags, 0).
  virtual void key_event(uint8_t virtual_key, uint32_t flags) = 0;

  // GetSystemMetrics(SM_CXSCREEN) and (SM_CYSCREEN).
  virtual ScreenSize primary_screen_size() = 0;
  virtual void set_cursor_position(int x, int y) = 0;
  // mouse_event(flags, 0, 0, 0, 0).
  virtual void mouse_event(uint32_t flags) = 0;

  // Captures the whole virtual desktop (every monitor) and writes it as PNG to `path`, replacing any file
  // there; the parent folder exists. Throws core::ComputerError when the desktop cannot be captured,
  // core::IoError when the file cannot be written.
  virtual CapturedImage capture_screen_png(const std::filesystem::path& path) = 0;

  // Hands an address to the default browser, asking for a new tab; false when that failed.
  virtual bool open_in_default_browser(const std::string& url) = 0;
  // The value of an environment variable, absent when unset or empty.
  virtual std::optional<std::filesystem::path> environment_folder(const std::string& name) = 0;
  // Starts a program as a separate process that is not waited for; false when it could not start.
  virtual bool start_detached(const std::filesystem::path& program, const std::vector<std::string>& arguments) = 0;
};

// The backend of the running system: Win32 on Windows; elsewhere one whose `supported` is false and whose
// every other call throws core::ComputerError COMPUTER_WINDOWS_ONLY.
ComputerBackend& system_computer_backend();

}  // namespace kivo::platform
