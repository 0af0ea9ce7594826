/*
 * Turns JSON tool calls into desktop actions in two layers. A tool function reads its arguments,
 * words the question for the user and asks for approval; only then does it call a `ComputerModule`
 * method, which checks the platform and the values before it touches the backend. Some mistakes,
 * such as a click outside the screen or an unknown key name, therefore surface only after the
 * approval. Nothing is remembered between calls: registration stores a reference to the backend,
 * and each call builds a fresh module around it.
 */
#include "tools/computer_tools.hpp"

#include <algorithm>
#include <chrono>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"
#include "tools/arguments.hpp"
#include "tools/tool_registry.hpp"
#include "tools/tool_runtime.hpp"

namespace kivo::tools {
namespace fs = std::filesystem;

// Names must be in the form `normalize_key` yields, since `key_code` compares them exactly. The
// count has to match the entries: a spare slot would hold an empty name and code 0, and an empty
// key would then match it.
const std::array<KeyCode, 26> KEY_CODES = {{
    {"ctrl", 0x11},   {"shift", 0x10},     {"alt", 0x12},    {"win", 0x5B},   {"enter", 0x0D}, {"tab", 0x09},
    {"escape", 0x1B}, {"backspace", 0x08}, {"delete", 0x2E}, {"space", 0x20}, {"up", 0x26},    {"down", 0x28},
    {"left", 0x25},   {"right", 0x27},     {"f1", 0x70},     {"f2", 0x71},    {"f3", 0x72},    {"f4", 0x73},
    {"f5", 0x74},     {"f6", 0x75},        {"f7", 0x76},     {"f8", 0x77},    {"f9", 0x78},    {"f10", 0x79},
    {"f11", 0x7A},    {"f12", 0x7B},
}};

const std::array<BrowserLocation, 4> ISOLATED_BROWSERS = {{
    {"PROGRAMFILES", u8"Google/Chrome/Application/chrome.exe"},
    {"PROGRAMFILES(X86)", u8"Google/Chrome/Application/chrome.exe"},
    {"LOCALAPPDATA", u8"Google/Chrome/Application/chrome.exe"},
    {"PROGRAMFILES", u8"Microsoft/Edge/Application/msedge.exe"},
}};

namespace {

// Being `[[noreturn]]`, it may stand at the end of a function that returns a value, as in
// `focus_window`, and code after a guarded call can rely on the condition.
[[noreturn]] void fail(const std::string& message) { throw core::ComputerError(message); }

// Plain ranges instead of `std::isalpha`: the answer does not depend on the locale, and the
// negative `char` values of UTF-8 bytes are valid input.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The scheme as a URL parser reads it: letters, digits, "+", "-" and "." before the first ":", starting
// with a letter; lower-cased. Empty when the address has none.
std::string url_scheme(std::string_view url) {
  const size_t colon = url.find(':');
  // The order matters: `url[0]` is read only once a colon is known to lie beyond index 0, so an
  // empty address never gets that far.
  if (colon == std::string_view::npos || colon == 0 || !is_ascii_letter(url[0])) return {};
  for (char c : url.substr(0, colon)) {
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return {};
  }
  return core::text::ascii_lower(url.substr(0, colon));
}

}  // namespace

// " Ctrl " becomes "ctrl". The risk check, the key lookup and the question to the user all work on
// this form.
std::string normalize_key(std::string_view key) { return core::text::casefold(core::text::trim(key)); }

std::optional<uint8_t> key_code(std::string_view normalized_key) {
  // The size is in bytes, so a single non-ASCII character never takes this branch. Table names are
  // all longer than one byte and cannot collide with it.
  if (normalized_key.size() == 1 && (is_ascii_letter(normalized_key[0]) || is_ascii_digit(normalized_key[0]))) {
    const char c = normalized_key[0];
    // The virtual-key codes of letters and digits equal their upper-case ASCII values: "a" gives
    // 0x41 and "7" gives 0x37.
    return static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  for (const KeyCode& key : KEY_CODES) {
    if (key.name == normalized_key) return key.code;
  }
  return std::nullopt;
}

// Expects normalised names; "Win" as typed would not match. Order and extra keys make no
// difference: ctrl+alt+delete is high risk, alt+f5 is not.
bool is_high_risk_hotkey(const std::vector<std::string>& normalized_keys) {
  auto has = [&](std::string_view name) {
    return std::find(normalized_keys.begin(), normalized_keys.end(), name) != normalized_keys.end();
  };
  return has("win") || has("delete") || (has("alt") && has("f4"));
}

std::vector<platform::KeyboardInput> unicode_input_records(std::string_view text) {
  std::vector<platform::KeyboardInput> records;
  auto add_unit = [&](char16_t unit) {
    // With the Unicode flag, `scan` carries a UTF-16 code unit instead of a hardware scan code and
    // the virtual key stays 0, so the text does not depend on the keyboard layout.
    records.push_back({.virtual_key = 0, .scan = unit, .flags = platform::KEYEVENTF_UNICODE_FLAG});
    records.push_back(
        {.virtual_key = 0, .scan = unit, .flags = platform::KEYEVENTF_UNICODE_FLAG | platform::KEYEVENTF_KEYUP_FLAG});
  };
  for (char32_t cp : core::text::decode(text)) {
    if (cp > 0xFFFF) {
      // Splits the character into a surrogate pair. U+1F600 has offset 0xF600: the upper ten bits,
      // 0x3D, give 0xD83D and the lower ten, 0x200, give 0xDE00, so four records in all.
      const char32_t offset = cp - 0x10000;
      add_unit(static_cast<char16_t>(0xD800 + (offset >> 10)));
      add_unit(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
    } else {
      add_unit(static_cast<char16_t>(cp));
    }
  }
  return records;
}

void ComputerModule::require_windows() const {
  if (!backend_.supported()) fail(std::string(platform::COMPUTER_WINDOWS_ONLY));
}

std::vector<WindowEntry> ComputerModule::list_windows() const {
  require_windows();
  std::vector<WindowEntry> entries;
  for (const platform::DesktopWindow& window : backend_.enumerate_windows()) {
    std::string title = core::text::trim(window.title);
    // Untitled windows are skipped before the count, so they use up none of the 200 places.
    if (title.empty()) continue;
    entries.push_back({window.handle, core::text::cut(title, MAX_WINDOW_TITLE_CHARS)});
    if (entries.size() == MAX_LISTED_WINDOWS) break;
  }
  return entries;
}

WindowEntry ComputerModule::focus_window(std::string_view title_contains) const {
  require_windows();
  // Folded like the titles below, so case is ignored. A blank query is refused because an empty
  // string is contained in every title and would pick the first window.
  const std::string query = core::text::casefold(core::text::trim(title_contains));
  if (query.empty()) fail("窗口标题不能为空");
  // Searches what `list_windows` returns, so a match must lie in a listed window and within the
  // shortened title. The first match in enumeration order wins.
  for (const WindowEntry& entry : list_windows()) {
    if (!core::text::contains(core::text::casefold(entry.title), query)) continue;
    // Restored first, since a minimised window can become the foreground window and still stay
    // minimised.
    backend_.show_window(entry.handle, platform::SW_RESTORE_COMMAND);
    if (!backend_.set_foreground_window(entry.handle)) fail("Windows 阻止了窗口切换，请先手动点一下目标窗口");
    // The window needs a moment before it takes input.
    backend_.pause(std::chrono::milliseconds(150));
    return entry;
  }
  fail("没有找到匹配的窗口");
}

long long ComputerModule::type_text(std::string_view value) const {
  require_windows();
  const size_t characters = core::text::length(value);
  if (characters > MAX_TYPED_CHARS) fail("单次输入不能超过 20000 个字符");
  const std::vector<platform::KeyboardInput> records = unicode_input_records(value);
  // Empty text sends nothing and returns 0. Otherwise every record must be accepted; on a
  // shortfall, part of the text may already have been typed.
  if (!records.empty() && backend_.send_input(records) != records.size()) fail("Windows 未能完成全部文字输入");
  return static_cast<long long>(characters);
}

std::vector<std::string> ComputerModule::hotkey(const std::vector<std::string>& keys) const {
  require_windows();
  std::vector<std::string> normalized;
  std::vector<uint8_t> codes;
  // Keys past the eighth are neither looked up nor pressed, so an unknown name there raises no
  // error.
  for (size_t i = 0; i < keys.size() && i < MAX_HOTKEY_KEYS; ++i) {
    normalized.push_back(normalize_key(keys[i]));
    const std::optional<uint8_t> code = key_code(normalized.back());
    // Every key is mapped before the first is pressed, so a bad name presses nothing.
    if (!code) fail("不支持的按键：" + normalized.back());
    codes.push_back(*code);
  }
  // All keys go down in order and come up in reverse, which keeps modifiers held around the last
  // key: ctrl, shift, a is released as a, shift, ctrl.
  for (uint8_t code : codes) backend_.key_event(code, 0);
  for (auto code = codes.rbegin(); code != codes.rend(); ++code) {
    backend_.key_event(*code, platform::KEYEVENTF_KEYUP_FLAG);
  }
  return normalized;
}

ClickOutcome ComputerModule::click(long long x, long long y, std::string_view button) const {
  require_windows();
  const platform::ScreenSize screen = backend_.primary_screen_size();
  // The upper bounds are exclusive: a screen 1920 wide takes x from 0 to 1919. This also bounds
  // the values before they are narrowed to `int` below.
  if (x < 0 || x >= screen.width || y < 0 || y >= screen.height) fail("点击坐标超出了主屏幕");
  uint32_t down = 0;
  uint32_t up = 0;
  if (button == "left") {
    down = platform::MOUSEEVENTF_LEFTDOWN_FLAG;
    up = platform::MOUSEEVENTF_LEFTUP_FLAG;
  } else if (button == "right") {
    down = platform::MOUSEEVENTF_RIGHTDOWN_FLAG;
    up = platform::MOUSEEVENTF_RIGHTUP_FLAG;
  } else {
    // Refused before the cursor moves, so an unsupported button leaves the pointer where it was.
    fail("鼠标按键只支持 left 或 right");
  }
  backend_.set_cursor_position(static_cast<int>(x), static_cast<int>(y));
  backend_.mouse_event(down);
  backend_.mouse_event(up);
  return {x, y, std::string(button)};
}

ScreenshotOutcome ComputerModule::screenshot(const fs::path& path) const {
  require_windows();
  // A bare file name has an empty parent path, which `create_directories` would not accept as a
  // folder to make.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  const platform::CapturedImage image = backend_.capture_screen_png(path);
  // The size is read back from disk, so it depends on the capture having finished writing;
  // `file_size` throws when the file is absent.
  return {path, image.width, image.height, static_cast<long long>(fs::file_size(path))};
}

std::string ComputerModule::open_browser(const std::string& url, std::string_view mode,
                                         const fs::path& profile_root) const {
  require_windows();
  const std::string scheme = url_scheme(url);
  if (scheme != "http" && scheme != "https") fail("浏览器只能打开 HTTP 或 HTTPS 地址");
  if (mode == "existing") {
    if (!backend_.open_in_default_browser(url)) fail("无法打开系统默认浏览器");
    return "existing";
  }
  const std::optional<fs::path> program = platform::find_browser_program(
      ISOLATED_BROWSERS, [this](const std::string& name) { return backend_.environment_folder(name); });
  if (!program) fail("未找到 Chrome 或 Edge");
  const fs::path profile = profile_root / platform::files::path_from_utf8(ISOLATED_PROFILE_FOLDER);
  fs::create_directories(profile);
  // A profile folder of its own keeps this browser's data apart from the user's. The address comes
  // last and, after the scheme check, starts with a letter, so it cannot be read as a switch.
  const std::vector<std::string> arguments = {
      "--user-data-dir=" + platform::files::utf8_path(fs::path(profile).make_preferred()), "--no-first-run",
      "--new-window", url};
  if (!backend_.start_detached(*program, arguments)) fail("无法启动浏览器：" + platform::files::utf8_path(*program));
  return "isolated";
}

namespace {

core::Json window_json(const WindowEntry& entry) {
  core::Json window = core::Json::object();
  window["handle"] = entry.handle;
  window["title"] = entry.title;
  return window;
}

// Keys are compared as text; a number such as 7 stands for its digits.
std::vector<std::string> key_arguments(const core::Json& arguments) {
  std::vector<std::string> keys;
  for (const core::Json& key : list_argument(arguments, "keys")) {
    if (key.is_string()) {
      keys.push_back(key.get<std::string>());
    } else if (key.is_number_integer()) {
      // 7 becomes "7". An integer such as 12 also passes here, but `key_code` finds no key named
      // "12". Fractions and booleans are refused below.
      keys.push_back(key.dump());
    } else {
      throw ArgumentError("keys 的每一项都必须是文字");
    }
  }
  return keys;
}

// The unnamed arguments parameter is there so that the function fits the common `Tool` signature.
core::Json list_windows_tool(const ComputerModule& module, const ToolRuntime& runtime, const core::Json&) {
  runtime.approve("computer", "读取当前桌面的可见窗口标题");
  core::Json items = core::Json::array();
  for (const WindowEntry& entry : module.list_windows()) items.push_back(window_json(entry));
  core::Json result = core::Json::object();
  result["items"] = std::move(items);
  return result;
}

core::Json focus_window_tool(const ComputerModule& module, const ToolRuntime& runtime, const core::Json& arguments) {
  const std::string title_contains = text_argument(arguments, "title_contains");
  runtime.approve("computer", "切换到窗口：" + title_contains);
  core::Json result = core::Json::object();
  result["window"] = window_json(module.focus_window(title_contains));
  return result;
}

core::Json click_tool(const ComputerModule& module, const ToolRuntime& runtime, const core::Json& arguments) {
  const long long x = whole_number_argument(arguments, "x");
  const long long y = whole_number_argument(arguments, "y");
  const std::string button = text_argument(arguments, "button", "left");
  runtime.approve("computer",
                  "在屏幕坐标 (" + std::to_string(x) + ", " + std::to_string(y) + ") 点击 " + button + " 键");
  const ClickOutcome outcome = module.click(x, y, button);
  core::Json result = core::Json::object();
  result["x"] = outcome.x;
  result["y"] = outcome.y;
  result["button"] = outcome.button;
  return result;
}

core::Json type_tool(const ComputerModule& module, const ToolRuntime& runtime, const core::Json& arguments) {
  const std::string text = text_argument(arguments, "text");
  std::string detail = "向当前窗口输入文字：\n" + core::text::cut(text, TYPED_PREVIEW_CHARS);
  // Exactly 200 characters are shown without the mark; from 201 on it tells the user that the text
  // goes on. The module still receives the whole text.
  if (core::text::length(text) > TYPED_PREVIEW_CHARS) detail += "…";
  runtime.approve("computer", detail);
  core::Json result = core::Json::object();
  result["characters"] = module.type_text(text);
  return result;
}

core::Json hotkey_tool(const ComputerModule& module, const ToolRuntime& runtime, const core::Json& arguments) {
  const std::vector<std::string> keys = key_arguments(arguments);
  // Pressing nothing would report success for an action that never happened.
  if (keys.empty()) throw core::ToolError("组合键不能为空");
  std::vector<std::string> normalized;
  for (const std::string& key : keys) normalized.push_back(normalize_key(key));
  runtime.approve("computer", "发送组合键：" + core::text::join(normalized, " + "),
                  is_high_risk_hotkey(normalized) ? HighRisk::Yes : HighRisk::No);
  core::Json result = core::Json::object();
  // Passes the keys as given; the module normalises them again by the same function, so the names
  // it maps are the ones judged above.
  result["keys"] = module.hotkey(keys);
  return result;
}

core::Json screenshot_tool(const ComputerModule& module, const ToolRuntime& runtime, const core::Json& arguments) {
  const fs::path target = runtime.resolve(text_argument(arguments, "path", DEFAULT_SCREENSHOT_PATH));
  // Only the last extension counts, in any case: "a.PNG" passes and "a.png.txt" does not. Checked
  // before the question, so a wrong path never reaches the user.
  if (core::text::casefold(platform::files::utf8_path(target.extension())) != ".png") {
    throw core::ToolError("桌面截图路径必须以 .png 结尾");
  }
  runtime.approve("computer", "截取桌面并保存到 " + runtime.display_path(target));
  const ScreenshotOutcome outcome = module.screenshot(target);
  core::Json result = core::Json::object();
  result["path"] = platform::files::utf8_path(fs::path(outcome.path).make_preferred());
  result["width"] = outcome.width;
  result["height"] = outcome.height;
  result["bytes"] = outcome.bytes;
  return result;
}

core::Json browser_open_tool(const ComputerModule& module, const ToolRuntime& runtime, const core::Json& arguments) {
  const std::string url = text_argument(arguments, "url");
  // Two separate permissions, both asked before the browser starts: one for reaching the address,
  // one for acting on the desktop.
  runtime.approve("network", "浏览器访问：" + url);
  runtime.approve("computer", "使用 " + runtime.browser_mode + " 浏览器打开：" + url);
  // `open_browser` adds its own folder below this root, so the default profile is
  // `.kivo/isolated-browser` in the workspace. In "existing" mode the root is not used.
  const fs::path profile_root = runtime.browser_profile_root.value_or(runtime.workspace / ".kivo");
  core::Json result = core::Json::object();
  result["mode"] = module.open_browser(url, runtime.browser_mode, profile_root);
  result["url"] = url;
  return result;
}

}  // namespace

void register_computer_tools(ToolRegistry& registry, platform::ComputerBackend& backend) {
  using Tool = core::Json (*)(const ComputerModule&, const ToolRuntime&, const core::Json&);
  const std::pair<const char*, Tool> tools[] = {
      {"list_windows", list_windows_tool}, {"focus_window", focus_window_tool},
      {"computer_click", click_tool},      {"computer_type", type_tool},
      {"computer_hotkey", hotkey_tool},    {"computer_screenshot", screenshot_tool},
      {"browser_open", browser_open_tool},
  };
  for (const auto& [name, bound_tool] : tools) {
    // Clang before 16 cannot capture a structured binding; a named copy it can.
    const Tool tool = bound_tool;
    // The backend is captured by reference and the function pointer by value, because `tool` ends
    // with each pass of the loop while the registered callable lives on.
    registry.add(name, [&backend, tool](const ToolRuntime& runtime, const core::Json& arguments) {
      return tool(ComputerModule(backend), runtime, arguments);
    });
  }
}

void register_computer_tools(ToolRegistry& registry) {
  register_computer_tools(registry, platform::system_computer_backend());
}

}  // namespace kivo::tools
