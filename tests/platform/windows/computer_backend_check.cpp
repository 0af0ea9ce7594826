// The Win32 computer-control backend, checked under Wine on a virtual display: ctest's
// windows_computer_backend_check in the Windows build (tests/desktop/windows), run by scripts/test-windows.
// Exits with 0 when every check holds. Wine cannot reproduce the focus-stealing rules, so a refused
// foreground switch is not checked here.
#include <windows.h>
// clang-format off
#include <shellapi.h>
// clang-format on

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.hpp"
#include "platform/computer_backend.hpp"
#include "platform/windows/wide_text.hpp"

namespace {

using namespace kivo::platform;
namespace fs = std::filesystem;

// Counts failed checks and decides the exit status at the end of wmain.
int failures = 0;
// Raised by window_procedure while pump() dispatches messages, so they are current only after a
// pump.
int left_downs = 0, left_ups = 0, right_downs = 0, right_ups = 0;

// Prints the result and carries on after a failure, so one run reports as many problems as it can
// reach.
void check(bool condition, const char* what, const std::string& detail = "") {
  std::printf("%s %s %s\n", condition ? "ok  " : "FAIL", what, detail.c_str());
  if (!condition) ++failures;
}

// Handles this thread's window messages for the given time. The windows belong to this thread, so
// posted input reaches them only while messages are being dispatched; a check made without pumping
// first would see the old state. The short sleep keeps the loop from using a whole processor.
void pump(int milliseconds = 200) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < until) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_LBUTTONDOWN:
      ++left_downs;
      return 0;
    case WM_LBUTTONUP:
      ++left_ups;
      return 0;
    case WM_RBUTTONDOWN:
      ++right_downs;
      return 0;
    case WM_RBUTTONUP:
      ++right_ups;
      return 0;
    default:
      return DefWindowProcW(window, message, w, l);
  }
}

std::wstring text_of(HWND window) {
  // The extra place is for the terminating null that GetWindowTextW writes. Its return value
  // leaves the null out, so the second resize cuts the text to its real length.
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::string read_file(const fs::path& path) {
  // A file that cannot be opened gives an empty string, which the wait for the child process near
  // the end relies on.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads four bytes with the highest first, as PNG stores its numbers: 00 00 07 80 gives 1920. The
// caller must make sure that four bytes exist at the position. The cast to unsigned char keeps
// bytes from 0x80 up from turning negative and spoiling the higher bits.
uint32_t big_endian(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The child started by start_detached writes the arguments it received, one per line, as UTF-8.
int write_arguments() {
  // Splits the raw command line by the system's own rules. Places 0 to 2 are the program, the flag
  // and the output file; the arguments under test start at 3. wmain has already checked that there
  // are at least three.
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  std::ofstream out(fs::path(arguments[2]), std::ios::binary);
  for (int i = 3; i < count; ++i) out << narrow(arguments[i]) << "\n";
  return 0;
}

}  // namespace

// Plays two parts: with the flag it is the child that records its arguments, otherwise it runs the
// checks. Their order matters, since the window must be in front and its edit control focused
// before typing, and the later key press adds to the text typed earlier.
int wmain(int argc, wchar_t** argv) {
  if (argc >= 3 && std::wstring(argv[1]) == L"--write-arguments") return write_arguments();
  ComputerBackend& backend = system_computer_backend();
  check(backend.supported(), "supported");

  WNDCLASSW type{};
  type.lpfnWndProc = window_procedure;
  type.hInstance = GetModuleHandleW(nullptr);
  type.lpszClassName = L"KivoComputerCheck";
  type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  RegisterClassW(&type);
  // A popup has no frame, so the edit control sits exactly at the window's corner. Being topmost
  // keeps ordinary windows from covering the point clicked later. The spaces around the title
  // would reveal any trimming.
  HWND window = CreateWindowExW(WS_EX_TOPMOST, type.lpszClassName, L"  无标题 - Notepad 检查  ", WS_POPUP | WS_VISIBLE,
                                40, 40, 400, 300, nullptr, nullptr, type.hInstance, nullptr);
  HWND edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 0, 0, 200, 30, window, nullptr,
                              type.hInstance, nullptr);
  // Created without WS_VISIBLE, so a listing that ignores visibility would include it.
  HWND hidden = CreateWindowExW(0, type.lpszClassName, L"Kivo hidden check", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                type.hInstance, nullptr);
  pump();

  const std::vector<DesktopWindow> windows = backend.enumerate_windows();
  bool listed = false, hidden_listed = false;
  for (const DesktopWindow& entry : windows) {
    if (entry.handle == reinterpret_cast<intptr_t>(window)) listed = entry.title == "  无标题 - Notepad 检查  ";
    if (entry.handle == reinterpret_cast<intptr_t>(hidden)) hidden_listed = true;
  }
  check(listed, "own window listed with its untrimmed UTF-8 title", std::to_string(windows.size()));
  check(!hidden_listed, "invisible window skipped");

  // Maximized first so that the restore has something to undo; the position and width checked
  // below are those given at creation.
  ShowWindow(window, SW_MAXIMIZE);
  pump();
  backend.show_window(reinterpret_cast<intptr_t>(window), SW_RESTORE_COMMAND);
  pump();
  RECT place{};
  GetWindowRect(window, &place);
  check(place.left == 40 && place.right - place.left == 400, "restored to its normal size",
        std::to_string(place.left) + " " + std::to_string(place.right - place.left));
  check(backend.set_foreground_window(reinterpret_cast<intptr_t>(window)), "foreground switch");
  pump();
  // Keyboard input goes to the focused control of the foreground window, so the edit control needs
  // the focus before anything is typed.
  SetFocus(edit);
  pump();

  std::vector<KeyboardInput> records;
  // A wide string holds UTF-16 on Windows, so the emoji takes two units. The text is four units
  // long and gives eight records, a press and a release for each unit.
  for (wchar_t unit : std::wstring(L"a中\U0001F600")) {
    records.push_back({0, static_cast<uint16_t>(unit), KEYEVENTF_UNICODE_FLAG, 0, 0});
    records.push_back({0, static_cast<uint16_t>(unit), KEYEVENTF_UNICODE_FLAG | KEYEVENTF_KEYUP_FLAG, 0, 0});
  }
  check(backend.send_input(records) == records.size(), "all input events inserted");
  pump(400);
  check(text_of(edit) == L"a中\U0001F600", "Unicode text typed, surrogates included", narrow(text_of(edit)));

  backend.key_event(0x58, 0);  // "x"
  backend.key_event(0x58, KEYEVENTF_KEYUP_FLAG);
  pump(400);
  check(text_of(edit) == L"a中\U0001F600x", "virtual key pressed and released", narrow(text_of(edit)));

  const ScreenSize screen = backend.primary_screen_size();
  check(screen.width == GetSystemMetrics(SM_CXSCREEN) && screen.width > 0 && screen.height > 0, "screen size",
        std::to_string(screen.width) + "x" + std::to_string(screen.height));

  // The window covers 40 to 440 across and 40 to 340 down, and the edit control ends at 70 down.
  // Over the edit control the clicks would go to that control and the counters would stay at zero.
  backend.set_cursor_position(240, 240);  // inside the window, below the edit control
  POINT cursor{};
  GetCursorPos(&cursor);
  check(cursor.x == 240 && cursor.y == 240, "cursor moved", std::to_string(cursor.x) + "," + std::to_string(cursor.y));
  backend.mouse_event(MOUSEEVENTF_LEFTDOWN_FLAG);
  backend.mouse_event(MOUSEEVENTF_LEFTUP_FLAG);
  backend.mouse_event(MOUSEEVENTF_RIGHTDOWN_FLAG);
  backend.mouse_event(MOUSEEVENTF_RIGHTUP_FLAG);
  pump(400);
  // Comparing with exactly one also catches a click that is sent twice.
  check(left_downs == 1 && left_ups == 1 && right_downs == 1 && right_ups == 1, "left and right clicks arrive");

  const fs::path folder = fs::temp_directory_path() / "kivo-computer-check";
  // Clears what an interrupted run may have left. An old arguments.txt would otherwise be taken
  // for the new child's answer.
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path shot = folder / L"截图.png";  // a wide name: a narrow one would be taken byte by byte
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // capture replaces it. Writing over it without truncating would leave the size at 100000 if the
  // image were smaller.
  std::ofstream(shot, std::ios::binary) << std::string(100000, 'x');  // an older, larger file
  const CapturedImage image = backend.capture_screen_png(shot);
  const std::string png = read_file(shot);
  // The first 24 bytes hold the signature (8), the length and type of the first chunk (8), then
  // the width and height (4 each). The size is tested first so that the reads at 16 and 20 below
  // stay within the data.
  check(png.size() > 24 && png.size() != 100000 && png.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0,
        "PNG written over the old file", std::to_string(png.size()));
  check(png.size() > 24 && big_endian(png, 16) == static_cast<uint32_t>(image.width) &&
            big_endian(png, 20) == static_cast<uint32_t>(image.height) &&
            image.width == GetSystemMetrics(SM_CXVIRTUALSCREEN),
        "image is the virtual screen", std::to_string(image.width) + "x" + std::to_string(image.height));
  // The target's parent folder does not exist. Only an IoError counts as the expected refusal.
  bool refused = false;
  try {
    backend.capture_screen_png(folder / "missing" / "x.png");
  } catch (const kivo::core::IoError&) {
    refused = true;
  }
  check(refused, "unwritable target is an I/O failure");

  SetEnvironmentVariableW(L"KIVO_CHECK_FOLDER", L"C:\\Program Files\\检查");
  const auto value = backend.environment_folder("KIVO_CHECK_FOLDER");
  check(value && *value == fs::path(L"C:\\Program Files\\检查"), "environment folder");
  SetEnvironmentVariableW(L"KIVO_CHECK_FOLDER", nullptr);
  check(!backend.environment_folder("KIVO_CHECK_FOLDER"), "unset environment folder");

  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const fs::path written = folder / "arguments.txt";
  // Each argument after the first two is hard to quote: spaces with a final backslash, which could
  // escape a closing quote, inner quotes with a space, an empty argument, and non-ASCII text
  // ending in a backslash.
  const std::vector<std::string> arguments = {"--write-arguments",
                                              narrow(written.native()),
                                              "--user-data-dir=C:\\Users\\a b\\isolated-browser\\",
                                              "https://example.com/?q=\"x\" --disable-web-security",
                                              "",
                                              "末尾\\"};
  check(backend.start_detached(self, arguments), "process started");
  std::string received;
  // The child reports through its file, so the file is polled, for about ten seconds at most (100
  // tries of 100 ms).
  for (int i = 0; i < 100 && received.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    received = read_file(written);
  }
  std::string expected;
  // Starts after the flag and the output path, which the child does not write back. The empty
  // argument must still appear as an empty line.
  for (size_t i = 2; i < arguments.size(); ++i) expected += arguments[i] + "\n";
  check(received == expected, "arguments arrive one by one, unchanged", received);
  check(!backend.start_detached(folder / "no-such.exe", {}), "missing program not started");

  DestroyWindow(hidden);
  DestroyWindow(window);
  fs::remove_all(folder);
  std::printf("%d failure(s)\n", failures);
  return failures == 0 ? 0 : 1;
}
