#pragma once
// Computer control: list and focus windows, click, type, press key combinations, capture the desktop and
// open web pages. `ComputerModule` holds the rules of each operation and drives the desktop through a
// platform::ComputerBackend; the tools ask the `computer` permission (and `network` for browser_open)
// before each module call. Every core::ComputerError ends the run.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/browser_programs.hpp"
#include "platform/computer_backend.hpp"

namespace kivo::tools {

class ToolRegistry;

inline constexpr size_t MAX_LISTED_WINDOWS = 200;
inline constexpr size_t MAX_WINDOW_TITLE_CHARS = 300;
inline constexpr size_t MAX_TYPED_CHARS = 20000;
inline constexpr size_t MAX_HOTKEY_KEYS = 8;
inline constexpr size_t TYPED_PREVIEW_CHARS = 200;
inline constexpr std::string_view DEFAULT_SCREENSHOT_PATH = ".kivo/screenshots/latest.png";
inline constexpr std::string_view ISOLATED_PROFILE_FOLDER = "isolated-browser";

struct KeyCode {
  std::string_view name;
  uint8_t code;
};

// Key names and their Windows virtual-key codes. A single ASCII letter or digit is a key too (see key_code).
extern const std::array<KeyCode, 26> KEY_CODES;

// Where the isolated-profile browser is looked for, in this order: a path below an environment folder.
using platform::BrowserLocation;
extern const std::array<BrowserLocation, 4> ISOLATED_BROWSERS;

struct WindowEntry {
  long long handle = 0;
  std::string title;  // trimmed, at most 300 characters
};

struct ClickOutcome {
  long long x = 0;
  long long y = 0;
  std::string button;
};

struct ScreenshotOutcome {
  std::filesystem::path path;
  long long width = 0;
  long long height = 0;
  long long bytes = 0;
};

// A key as the tools compare and press it: trimmed and case-folded.
std::string normalize_key(std::string_view key);
// The virtual-key code of a normalised key name; absent for a key that is not supported.
std::optional<uint8_t> key_code(std::string_view normalized_key);
// "win" or "delete" anywhere, or both "alt" and "f4".
bool is_high_risk_hotkey(const std::vector<std::string>& normalized_keys);
// Key down and key up per UTF-16 code unit of the text (two units for a character beyond U+FFFF).
std::vector<platform::KeyboardInput> unicode_input_records(std::string_view text);

class ComputerModule {
 public:
  explicit ComputerModule(platform::ComputerBackend& backend) : backend_(backend) {}

  // Throws core::ComputerError "首个正式版的电脑操作只支持 Windows" on other systems.
  void require_windows() const;
  std::vector<WindowEntry> list_windows() const;
  WindowEntry focus_window(std::string_view title_contains) const;
  // The number of characters typed.
  long long type_text(std::string_view value) const;
  // The normalised keys pressed: the first 8.
  std::vector<std::string> hotkey(const std::vector<std::string>& keys) const;
  ClickOutcome click(long long x, long long y, std::string_view button = "left") const;
  ScreenshotOutcome screenshot(const std::filesystem::path& path) const;
  // The mode used: "existing" or "isolated" (any mode other than "existing").
  std::string open_browser(const std::string& url, std::string_view mode,
                           const std::filesystem::path& profile_root) const;

 private:
  platform::ComputerBackend& backend_;
};

// The tools over the system's own backend.
void register_computer_tools(ToolRegistry& registry);
// The tools over another backend, which must outlive the registry.
void register_computer_tools(ToolRegistry& registry, platform::ComputerBackend& backend);

}  // namespace kivo::tools
