// The desktop window on Windows, run under Wine (which has no WebView2 runtime): the page goes to a
// browser's app window (a stand-in msedge.exe planted where Edge is installed), the tray's show brings
// it back, the folder dialog answers, destroy ends the loop; a registered runtime that refuses or fails
// later, and a WebView2Loader.dll beside the program, are tried first and then given up for the
// browser; with no browser installed, the default one (Wine's hand-off to a Unix program) gets the
// page. A plain program (GoogleTest is not built for Windows here) that prints each check and exits 1
// when any failed.
//   window_test.exe <fake_browser.exe> <fake_runtime.dll>
// clang-format off
#include <windows.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>
// clang-format on

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop_window.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows/window/webview2_interfaces.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using kivo::platform::narrow;
using kivo::platform::widen;

namespace {

// Written below HKEY_CURRENT_USER by plant_runtime() and deleted at the end of wmain(). While it
// is there, the window code finds a registered runtime.
const wchar_t* const RUNTIME_CLIENT_STATE =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
const char* const PAGE = "http://127.0.0.1:9/index.html";
// The folder dialog's name box.
constexpr int kNameBox = 1152;

// Counts failed checks over all scenarios and decides the exit code.
int failures = 0;

// On standard error: standard output is what the window code says, captured per scenario.
void check(bool ok, const std::string& what, const std::string& detail = "") {
  // Flushed line by line, so that the results so far are out even when the watchdog ends the
  // program with _Exit.
  std::fprintf(stderr, "%s %s%s%s\n", ok ? "ok  " : "FAIL", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
  std::fflush(stderr);
  if (!ok) ++failures;
}

// Polls every 20 ms and tests the condition at least once, before it looks at the clock. The
// condition is called many times, so it must bear repeating; some callers use it to store the
// window they found. For something that must not happen this is no help, and the scenarios sleep
// for a fixed time instead.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A file that does not exist reads as empty, so a caller can poll a log that its writer has not
// created yet.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// An empty or absent file has no lines at all, which lets the scenarios count process starts and
// calls from zero.
std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string last_line(const fs::path& path) {
  const std::vector<std::string> lines = lines_of(path);
  return lines.empty() ? "" : lines.back();
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : " | ") + line;
  return text;
}

// Empty for an unset variable and for one of MAX_PATH characters or more, where the call reports
// the size it needs and the buffer holds no usable value.
std::wstring environment(const wchar_t* name) {
  wchar_t value[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(value, length) : std::wstring();
}

// The arguments of a command line as the C runtime splits them.
std::vector<std::string> arguments_of(const std::string& line) {
  int count = 0;
  // The result is one block for the array and its strings, so a single LocalFree releases it. A
  // null result leaves the list empty.
  LPWSTR* split = CommandLineToArgvW(widen(line).c_str(), &count);
  std::vector<std::string> arguments;
  for (int i = 0; split && i < count; ++i) arguments.push_back(narrow(split[i]));
  if (split) LocalFree(split);
  return arguments;
}

// What the window code writes to standard output while a scenario creates its window.
class CapturedOutput {
 public:
  // Redirects the descriptor beneath stdout, not only the stream. The flush comes first, so that
  // text already buffered still goes to the old target. The file is truncated, since scenarios
  // reuse a name, and binary, so that a check can look for a plain line feed.
  explicit CapturedOutput(const fs::path& file) : file_(file) {
    std::fflush(stdout);
    saved_ = _dup(_fileno(stdout));
    const int target = _wopen(file.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
    _dup2(target, _fileno(stdout));
    _close(target);
  }
  // Ends the capture; what was written.
  std::string finish() {
    // May be called twice: the scenarios call it for the text, the destructor calls it again, and
    // -1 marks a capture already ended. The flush must come before the descriptor is put back, or
    // the buffered rest would go to the real output and be missing from the file.
    if (saved_ >= 0) {
      std::fflush(stdout);
      _dup2(saved_, _fileno(stdout));
      _close(saved_);
      saved_ = -1;
    }
    return read_file(file_);
  }
  ~CapturedOutput() { finish(); }

 private:
  fs::path file_;
  int saved_ = -1;
};

// Once shown: the window asks only shown app windows to close.
HWND fake_browser_window() {
  HWND window = FindWindowW(L"KivoFakeBrowser", L"Kivo fake browser");
  return window && IsWindowVisible(window) ? window : nullptr;
}

// Looks for the window whether shown or not, so this is not the opposite of fake_browser_window():
// a window that exists but is still hidden is neither up nor gone.
bool fake_browser_gone() { return FindWindowW(L"KivoFakeBrowser", L"Kivo fake browser") == nullptr; }

// Carries the class looked for into the EnumWindows callback and the window found out of it.
struct WindowSearch {
  const wchar_t* class_name;
  HWND found = nullptr;
};

// A visible top-level window of this process with the class.
HWND own_window(const wchar_t* class_name) {
  WindowSearch search{class_name};
  // The callback must be a plain function, so the lambda captures nothing and gets the search
  // through the context value. Returning FALSE stops the enumeration and makes EnumWindows itself
  // return FALSE, which is why only the found window is looked at.
  EnumWindows(
      [](HWND window, LPARAM context) -> BOOL {
        auto& search = *reinterpret_cast<WindowSearch*>(context);
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        // The process is compared because a class such as #32770, the system's dialog class, has
        // windows in other programs too.
        if (process == GetCurrentProcessId() && IsWindowVisible(window) && std::wstring(name) == search.class_name) {
          search.found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Runs the window's loop on this thread while `driver` works on another; the loop must end by the
// driver's last step (or a limit of 60 seconds, after which the program stops as failed).
void run_with_driver(kivo::platform::DesktopWindow& window, const std::function<void()>& driver,
                     const std::string& scenario) {
  // Three threads take part. This one runs the loop, because a window's messages arrive on the
  // thread that created it. The driver makes the checks and must bring about the end of the loop;
  // an exception escaping from it would terminate the program. The watchdog waits for the flag
  // that is set once run() has returned.
  std::atomic<bool> returned{false};
  std::thread watchdog([&] {
    if (!eventually([&] { return returned.load(); }, 60s)) {
      check(false, scenario + ": run() returns", "still running after 60 s");
      // A loop that hangs cannot be broken from outside, and the other threads could not be
      // joined, so the process ends here without unwinding.
      std::_Exit(1);
    }
  });
  std::thread drive(driver);
  window.run();
  returned = true;
  // The driver may still be finishing its checks after the loop has ended. What its lambda
  // captured by reference lives in the caller, so it must be done before this returns.
  drive.join();
  watchdog.join();
}

// Runs work on the window's thread while run() is in its loop there, through a window of the test's.
class OnWindowThread {
 public:
  // Creates a message-only window, whose messages go to the thread that constructs this object. It
  // therefore has to be made on the thread that will call run(). When a second scenario makes
  // another one, registering the class again fails, but the class from the first time is still
  // there and is used.
  OnWindowThread() {
    WNDCLASSW calls{};
    calls.lpfnWndProc = [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
      if (message == WM_APP) {
        (*reinterpret_cast<std::function<void()>*>(lparam))();
        return 0;
      }
      return DefWindowProcW(window, message, wparam, lparam);
    };
    calls.hInstance = GetModuleHandleW(nullptr);
    calls.lpszClassName = L"KivoTestCalls";
    RegisterClassW(&calls);
    window_ = CreateWindowExW(0, L"KivoTestCalls", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, calls.hInstance, nullptr);
  }
  // A window can be destroyed only by the thread that created it, so the object must also go out
  // of scope there.
  ~OnWindowThread() { DestroyWindow(window_); }
  void operator()(std::function<void()> work) const {
    // SendMessageW returns only after the procedure has run the work. That is why the address of a
    // parameter can be passed, why the work may capture the caller's locals by reference, and why
    // its effects can be checked on the next line. It blocks until the window's thread takes
    // messages.
    SendMessageW(window_, WM_APP, 0, reinterpret_cast<LPARAM>(&work));
  }

 private:
  HWND window_ = nullptr;
};

// Paths shared by the scenarios. The planted browser is filled in only after default_browser() has
// run, so that scenario may not use it.
struct Setup {
  fs::path root;
  fs::path fake_browser;
  fs::path fake_runtime;
  fs::path browser_log;
  fs::path runtime_log;
  fs::path planted_browser;
};

kivo::platform::WindowOptions options_in(const fs::path& data) {
  kivo::platform::WindowOptions options;
  options.url = PAGE;
  options.data_folder = data;
  return options;
}

// Two operations that answer true and do nothing, for scenarios in which the page calls none.
kivo::platform::PageOperations no_operations() {
  return {{"minimize", [] { return true; }}, {"close", [] { return true; }}};
}

// ---- The interfaces' method tables ----

// The slot of a virtual method, counted from the start of the table (IUnknown's three come first):
// GCC keeps 1 + the byte offset in the table in the pointer.
template <typename Method>
size_t slot(Method method) {
  // How GCC lays out a pointer to a member function: the encoded target and an adjustment of the
  // object pointer. For a virtual method in slot 4 with 8-byte pointers the first field is 1 + 4 *
  // 8 = 33, and (33 - 1) / 8 gives 4 again.
  struct Representation {
    uintptr_t pointer;
    ptrdiff_t adjustment;
  };
  // Stops the build where member pointers have another size and the decoding would be meaningless.
  static_assert(sizeof(Method) == sizeof(Representation));
  Representation representation{};
  std::memcpy(&representation, &method, sizeof representation);
  return (representation.pointer - 1) / sizeof(void*);
}

void method_tables() {
  using namespace kivo::platform::webview2;
  struct Slot {
    const char* name;
    size_t actual;
    size_t published;
  };
  // The published positions, IUnknown's three included.
  const Slot slots[] = {
      {"ICoreWebView2Environment::CreateCoreWebView2Controller",
       slot(&ICoreWebView2Environment::CreateCoreWebView2Controller), 3},
      {"ICoreWebView2Controller::put_IsVisible", slot(&ICoreWebView2Controller::put_IsVisible), 4},
      {"ICoreWebView2Controller::put_Bounds", slot(&ICoreWebView2Controller::put_Bounds), 6},
      {"ICoreWebView2Controller::MoveFocus", slot(&ICoreWebView2Controller::MoveFocus), 12},
      {"ICoreWebView2Controller::NotifyParentWindowPositionChanged",
       slot(&ICoreWebView2Controller::NotifyParentWindowPositionChanged), 23},
      {"ICoreWebView2Controller::Close", slot(&ICoreWebView2Controller::Close), 24},
      {"ICoreWebView2Controller::get_CoreWebView2", slot(&ICoreWebView2Controller::get_CoreWebView2), 25},
      {"ICoreWebView2Controller2::put_DefaultBackgroundColor",
       slot(&ICoreWebView2Controller2::put_DefaultBackgroundColor), 27},
      {"ICoreWebView2Settings::put_IsWebMessageEnabled", slot(&ICoreWebView2Settings::put_IsWebMessageEnabled), 6},
      {"ICoreWebView2Settings::put_IsStatusBarEnabled", slot(&ICoreWebView2Settings::put_IsStatusBarEnabled), 10},
      {"ICoreWebView2Settings::put_AreDevToolsEnabled", slot(&ICoreWebView2Settings::put_AreDevToolsEnabled), 12},
      {"ICoreWebView2Settings::put_AreHostObjectsAllowed", slot(&ICoreWebView2Settings::put_AreHostObjectsAllowed), 16},
      {"ICoreWebView2::get_Settings", slot(&ICoreWebView2::get_Settings), 3},
      {"ICoreWebView2::Navigate", slot(&ICoreWebView2::Navigate), 5},
      {"ICoreWebView2::add_NavigationStarting", slot(&ICoreWebView2::add_NavigationStarting), 7},
      {"ICoreWebView2::add_NavigationCompleted", slot(&ICoreWebView2::add_NavigationCompleted), 15},
      {"ICoreWebView2::AddScriptToExecuteOnDocumentCreated", slot(&ICoreWebView2::AddScriptToExecuteOnDocumentCreated),
       27},
      {"ICoreWebView2::ExecuteScript", slot(&ICoreWebView2::ExecuteScript), 29},
      {"ICoreWebView2::PostWebMessageAsJson", slot(&ICoreWebView2::PostWebMessageAsJson), 32},
      {"ICoreWebView2::add_WebMessageReceived", slot(&ICoreWebView2::add_WebMessageReceived), 34},
      {"ICoreWebView2::add_NewWindowRequested", slot(&ICoreWebView2::add_NewWindowRequested), 44},
      {"ICoreWebView2WebMessageReceivedEventArgs::get_Source",
       slot(&ICoreWebView2WebMessageReceivedEventArgs::get_Source), 3},
      {"ICoreWebView2WebMessageReceivedEventArgs::get_WebMessageAsJson",
       slot(&ICoreWebView2WebMessageReceivedEventArgs::get_WebMessageAsJson), 4},
      {"ICoreWebView2NewWindowRequestedEventArgs::get_Uri", slot(&ICoreWebView2NewWindowRequestedEventArgs::get_Uri),
       3},
      {"ICoreWebView2NewWindowRequestedEventArgs::put_Handled",
       slot(&ICoreWebView2NewWindowRequestedEventArgs::put_Handled), 6},
      {"ICoreWebView2NavigationStartingEventArgs::get_Uri", slot(&ICoreWebView2NavigationStartingEventArgs::get_Uri),
       3},
      {"ICoreWebView2NavigationStartingEventArgs::put_Cancel",
       slot(&ICoreWebView2NavigationStartingEventArgs::put_Cancel), 8},
      {"ICoreWebView2NavigationCompletedEventArgs::get_IsSuccess",
       slot(&ICoreWebView2NavigationCompletedEventArgs::get_IsSuccess), 3},
      {"ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments",
       slot(&ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments), 3},
      {"ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion",
       slot(&ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion), 7},
      {"ICoreWebView2EnvironmentOptions::put_AllowSingleSignOnUsingOSPrimaryAccount",
       slot(&ICoreWebView2EnvironmentOptions::put_AllowSingleSignOnUsingOSPrimaryAccount), 10},
      {"ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::Invoke",
       slot(&ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::Invoke), 3},
  };
  for (const Slot& entry : slots) {
    check(entry.actual == entry.published, std::string("method table: ") + entry.name,
          "slot " + std::to_string(entry.actual) + ", published " + std::to_string(entry.published));
  }
}

// ---- The default browser, when neither Edge nor Chrome is installed ----

// Wine hands an address the shell opens to the Unix browsers its settings list: here a script of the
// test's (KIVO_TEST_UNIX_BROWSER) that records the address in KIVO_TEST_UNIX_BROWSER_LOG.
void default_browser(const Setup& setup) {
  // Has to run while no Edge is planted, since an installed browser would be chosen before the
  // default one.
  const std::string name = "default browser";
  const std::wstring recorder = environment(L"KIVO_TEST_UNIX_BROWSER");
  const fs::path recorded = environment(L"KIVO_TEST_UNIX_BROWSER_LOG");
  // A missing setting is a failed check and not a silent skip, so a wrongly started run is
  // noticed.
  if (recorder.empty() || recorded.empty()) {
    check(false, name + ": the Unix browser stand-in is given");
    return;
  }
  std::error_code ignored;
  fs::remove(recorded, ignored);  // a run before this one may have left it
  // The prefix's own setting comes back afterwards: other checks in it hand links over too.
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser", 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                  nullptr, &key, nullptr);
  std::wstring before(MAX_PATH, L'\0');
  // The size is in bytes, for the registry call: 260 characters are 520 bytes.
  DWORD size = static_cast<DWORD>(before.size() * sizeof(wchar_t));
  const bool had =
      RegGetValueW(key, nullptr, L"Browsers", RRF_RT_REG_SZ, nullptr, before.data(), &size) == ERROR_SUCCESS;
  // Cuts the buffer down to the text before its first terminator, so that writing it back stores
  // only that.
  before.resize(wcsnlen(before.c_str(), before.size()));
  // A registry string is stored with its terminator, counted in bytes: a value of two characters
  // is written as (2 + 1) * 2 = 6 bytes.
  auto set_browsers = [key](const std::wstring& value) {
    RegSetValueExW(key, L"Browsers", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  };
  set_browsers(recorder);
  // Puts the setting back on each way out of the function, the failed creation included. It is
  // declared before the window and the capture, so it runs after both are gone. A value that was
  // not there before is deleted rather than left empty.
  struct Restore {
    std::function<void()> undo;
    ~Restore() { undo(); }
  } restore{[&] {
    if (had) {
      set_browsers(before);
    } else {
      RegDeleteValueW(key, L"Browsers");
    }
    RegCloseKey(key);
  }};

  const OnWindowThread on_window;
  // Started before the window is created, because creating it can already print where the page
  // went.
  CapturedOutput output(setup.root / L"default.out");
  std::shared_ptr<kivo::platform::DesktopWindow> window;
  try {
    window = kivo::platform::create_desktop_window(options_in(setup.root / L"默认"), no_operations());
  } catch (const std::exception& error) {
    output.finish();
    check(false, name + ": the window is created", error.what());
    return;
  }
  // The page is handed over during creation, before run() has been called.
  check(eventually([&] { return lines_of(recorded).size() == 1; }), name + ": the page is handed to it",
        joined(lines_of(recorded)));
  check(lines_of(recorded) == std::vector<std::string>{PAGE}, name + ": with the page's address",
        joined(lines_of(recorded)));
  run_with_driver(
      *window,
      [&] {
        // Nothing to bring forward: show() hands the page over again.
        window->show();
        // Two lines: the one from creation and the one from this show().
        check(eventually([&] { return lines_of(recorded).size() == 2; }), name + ": show() hands it over again",
              joined(lines_of(recorded)));
        // A show() queued behind the destroy() finds the window closed.
        on_window([&] {
          // Both calls are made in one go on the window's thread, so nothing of its message loop
          // can run between them.
          window->destroy();
          window->show();
        });
      },
      name);
  // An opening that should not happen can only be waited for: the recorder is a separate process
  // and would write its line a little later.
  std::this_thread::sleep_for(500ms);
  check(lines_of(recorded).size() == 2, name + ": nothing is opened after destroy()", joined(lines_of(recorded)));
  const std::string said = output.finish();
  check(contains(said, "[Kivo] 未找到 WebView2 运行时，已在浏览器中打开 Kivo：默认浏览器"),
        name + ": the log says the page went to the default browser", said);
}

// ---- The browser's app window ----

void app_window(const Setup& setup) {
  // A name with a blank and Chinese characters, so that the check of the browser's arguments also
  // covers quoting and the conversion of the path.
  const fs::path data = setup.root / L"桌面 数据";
  // ASCII: Wine's folder dialog loses a folder with a Chinese name (it answers the parent).
  const fs::path start = setup.root / L"project one";
  // The folder must exist before the dialog is asked to open in it.
  fs::create_directories(start);
  CapturedOutput output(setup.root / L"app-window.out");
  std::shared_ptr<kivo::platform::DesktopWindow> window;
  try {
    window = kivo::platform::create_desktop_window(options_in(data), no_operations());
  } catch (const std::exception& error) {
    output.finish();
    check(false, "app window: the window is created", error.what());
    return;
  }
  const std::string said = output.finish();
  check(contains(said,
                 "[Kivo] 未找到 WebView2 运行时，已在浏览器中打开 Kivo：" + narrow(setup.planted_browser.wstring())),
        "app window: the log says the page went to Edge", said);

  check(eventually([&] { return lines_of(setup.browser_log).size() >= 1; }), "app window: Edge is started");
  const std::vector<std::string> arguments = arguments_of(lines_of(setup.browser_log).at(0));
  const fs::path profile = data / L"browser-msedge";
  const std::vector<std::string> expected = {narrow(setup.planted_browser.wstring()),
                                             std::string("--app=") + PAGE,
                                             "--user-data-dir=" + narrow(profile.wstring()),
                                             "--no-first-run",
                                             "--no-default-browser-check",
                                             "--window-size=1440,900"};
  std::string seen;
  // Brackets show in a failure message where one argument ends, which a path with blanks would
  // hide.
  for (const std::string& argument : arguments) seen += "[" + argument + "]";
  // The whole list is compared, so a changed order or an additional argument fails as well.
  check(arguments == expected, "app window: Edge gets the page as an app and a profile in the data folder", seen);
  check(fs::is_directory(profile), "app window: the profile folder is made");

  run_with_driver(
      *window,
      [&] {
        // show() can bring forward only a window that is already up, so the driver waits for it
        // first.
        check(eventually([] { return fake_browser_window() != nullptr; }), "app window: Edge shows its window");
        // The tray's "open" while the app window is up brings that one forward.
        window->show();
        std::this_thread::sleep_for(500ms);
        // One line is the command line of the first start. Another start would have added its own
        // command line and, with the window still open, "handed over".
        check(lines_of(setup.browser_log).size() == 1, "app window: show() with the window up starts nothing");
        // The page-side window operations have no window here and change nothing.
        window->minimize();
        window->maximize();
        window->restore();

        // The user closed the app window: show() opens it again.
        PostMessageW(fake_browser_window(), WM_CLOSE, 0, 0);
        check(eventually([] { return fake_browser_gone(); }), "app window: the user closes it");
        std::this_thread::sleep_for(300ms);  // the stand-in's process ends after its window
        window->show();
        // Three lines are the first command line, the "closed" of the user's close and the second
        // command line. A last line of "handed over" would mean that the new process still found
        // the old window.
        const bool started_again = eventually([&] { return lines_of(setup.browser_log).size() >= 3; });
        check(started_again && !contains(last_line(setup.browser_log), "handed over"),
              "app window: show() after it was closed starts Edge again",
              std::to_string(lines_of(setup.browser_log).size()) + " lines");

        // The folder dialog: the chosen folder, then a cancel.
        struct DialogCase {
          // The button to press, the answer choose_folder() should give (no value for a cancel)
          // and the name of the check.
          int button;
          std::optional<std::string> expected;
          const char* what;
        };
        const DialogCase cases[] = {
            {IDOK, narrow(start.wstring()), "the folder dialog opens at the start folder and answers it"},
            {IDCANCEL, std::nullopt, "a cancelled folder dialog answers nothing"},
        };
        for (const DialogCase& c : cases) {
          // Starts with a text the dialog cannot give, so that a call that set nothing is not
          // taken for a cancel, which is an empty optional.
          std::optional<std::string> chosen = "(no answer)";
          std::atomic<bool> answered{false};
          // choose_folder() returns only when the dialog is done, so it gets a thread of its own
          // while the driver works the dialog.
          std::thread asking([&] {
            chosen = window->choose_folder(narrow(start.wstring()));
            answered = true;
          });
          HWND dialog = nullptr;
          // The condition also stores the dialog it found, for the steps below.
          const bool shown = eventually([&] { return (dialog = own_window(L"#32770")) != nullptr; });
          check(shown, std::string("app window: ") + c.what + " (dialog shown)");
          if (shown) {
            std::this_thread::sleep_for(300ms);  // let it settle in its folder
            if (c.button == IDOK) {
              // Typed into the name box, as a user may: Wine's dialog answers nothing for an empty box.
              SetWindowTextW(GetDlgItem(dialog, kNameBox), start.c_str());
            }
            // The message a click on the button would produce. It is posted, so the driver does
            // not wait inside the dialog's own handling.
            PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(c.button, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(dialog, c.button)));
          }
          // Without an answer the dialog is cancelled after the limit, as the join below would
          // otherwise wait for ever. The result is read only after the join, when no other thread
          // writes it.
          if (!eventually([&] { return answered.load(); })) {
            check(false, std::string("app window: ") + c.what, "no answer; cancelling");
            if (HWND open = own_window(L"#32770")) PostMessageW(open, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
          }
          asking.join();
          check(chosen == c.expected, std::string("app window: ") + c.what, chosen ? *chosen : "nothing");
        }

        // Destroyed while a dialog is open: the dialog closes, the chooser answers nothing, the loop ends
        // and the app window is asked to close.
        std::optional<std::string> chosen = "(no answer)";
        std::thread asking([&] { chosen = window->choose_folder(narrow(start.wstring())); });
        check(eventually([] { return own_window(L"#32770") != nullptr; }), "app window: a second dialog is shown");
        std::this_thread::sleep_for(300ms);
        // The join that follows returns only if destroy() has freed the chooser from its open
        // dialog; if not, the watchdog ends the run.
        window->destroy();
        asking.join();
        check(!chosen, "app window: destroy() while the dialog is open answers nothing", chosen ? *chosen : "nothing");
      },
      "app window");
  const bool closed = eventually([&] { return last_line(setup.browser_log) == "closed"; });
  check(closed, "app window: destroy() closes the app window", joined(lines_of(setup.browser_log)));
  check(eventually([] { return fake_browser_gone(); }), "app window: the app window is gone");
  // With the loop over, nobody would serve a dialog: the call must return with no value instead of
  // waiting. show() and destroy() below must return as well.
  check(!window->choose_folder(narrow(start.wstring())), "app window: after the loop the chooser answers nothing");
  window->show();
  window->destroy();
  // Each scenario counts the browser's lines from zero, and hosted_view() expects no such file at
  // all.
  fs::remove(setup.browser_log);
}

// ---- A runtime that is registered but does not start ----

void plant_runtime(const Setup& setup, const fs::path& folder) {
  fs::create_directories(folder / L"EBWebView" / L"x64");
  CopyFileW(setup.fake_runtime.c_str(), (folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll").c_str(),
            FALSE);
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_CURRENT_USER, RUNTIME_CLIENT_STATE, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  const std::wstring value = folder.wstring();
  RegSetValueExW(key, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

struct RuntimeCase {
  const wchar_t* mode;
  std::string expected_call;
  std::string expected_log;
  const char* name;
};

void registered_runtime(const Setup& setup, const RuntimeCase& c) {
  const fs::path data = setup.root / L"视图 数据";
  SetEnvironmentVariableW(L"KIVO_FAKE_RUNTIME_MODE", c.mode);
  // A line left by an earlier scenario would spoil the count of exactly one call.
  fs::remove(setup.runtime_log);
  CapturedOutput output(setup.root / L"runtime.out");
  std::shared_ptr<kivo::platform::DesktopWindow> window;
  try {
    window = kivo::platform::create_desktop_window(options_in(data), no_operations());
  } catch (const std::exception& error) {
    output.finish();
    check(false, std::string(c.name) + ": the window is created", error.what());
    return;
  }
  // Read straight after creation, before any message loop: the request to the runtime is made
  // during creation, even where its answer comes later.
  const std::vector<std::string> calls = lines_of(setup.runtime_log);
  std::string expected_call = c.expected_call;
  const std::string data_text = narrow(data.wstring());
  // The search respects case, so in data='DATA' it finds the second word. The template must
  // contain it: without a match the position would be out of range and replace() would throw.
  expected_call.replace(expected_call.find("DATA"), 4, data_text);
  check(calls.size() == 1 && calls[0] == expected_call, std::string(c.name) + ": the runtime is asked once",
        calls.empty() ? "not asked" : calls[0]);

  // In fail-later mode the refusal comes from a timer, so the window turns to the browser only
  // while run() is dispatching messages. The driver therefore waits for the browser here and not
  // before.
  run_with_driver(
      *window,
      [&] {
        check(eventually([&] { return lines_of(setup.browser_log).size() >= 1; }),
              std::string(c.name) + ": the page goes to the browser");
        check(own_window(L"KivoDesktopWindow") == nullptr, std::string(c.name) + ": the view's window is gone");
        check(eventually([] { return fake_browser_window() != nullptr; }), std::string(c.name) + ": Edge is up");
        window->destroy();
      },
      c.name);
  const bool closed = eventually([&] { return last_line(setup.browser_log) == "closed"; });
  check(closed, std::string(c.name) + ": destroy() closes the app window", joined(lines_of(setup.browser_log)));
  check(eventually([] { return fake_browser_gone(); }), std::string(c.name) + ": the app window is gone");
  // The capture ends only now because a late failure is reported from inside the loop.
  const std::string said = output.finish();
  check(contains(said,
                 "[Kivo] " + c.expected_log + "，已在浏览器中打开 Kivo：" + narrow(setup.planted_browser.wstring())),
        std::string(c.name) + ": the log says why the page went to Edge", said);
  fs::remove(setup.browser_log);
}

// ---- The view, on a stand-in runtime ----

template <typename Function>
Function view_function(const char* name) {
  // Finds the library only if the window code has loaded it and never loads it itself. Otherwise
  // the exports would act on nothing. The cast by way of void (*)() is the form GCC accepts
  // without a warning about mismatched function types. An export that is not there gives null.
  HMODULE library = GetModuleHandleW(L"EmbeddedBrowserWebView.dll");
  return library ? reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(library, name))) : nullptr;
}

std::string rect_text(const RECT& rect) {
  return std::to_string(rect.left) + "," + std::to_string(rect.top) + "," + std::to_string(rect.right) + "," +
         std::to_string(rect.bottom);
}

// Answers the number of lines when there is no match. This lets one comparison check order and
// presence: a first line that is absent is never less than the other index.
size_t index_of(const std::vector<std::string>& lines, const std::string& line) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == line) return i;
  }
  return lines.size();
}

bool has_line(const fs::path& log, const std::string& line) {
  const std::vector<std::string> lines = lines_of(log);
  return index_of(lines, line) < lines.size();
}

// The newest line with that beginning, or an empty text. Bounds and visibility are logged again on
// each change, and the last one is the present state.
std::string last_starting(const std::vector<std::string>& lines, const std::string& start) {
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (line->starts_with(start)) return *line;
  }
  return "";
}

// One message of a page: the address it claims to come from, its JSON and the answer expected in
// the log.
struct CallCase {
  std::wstring source;
  std::wstring message;
  std::string answer;  // empty: none
  const char* what;
};

// One address tried as a navigation or as a new window: whether the view may go on with it and
// whether it must reach open_external.
struct NavigationCase {
  std::wstring uri;
  bool new_window;
  bool kept;
  bool external;
};

void hosted_view(const Setup& setup) {
  const std::string name = "hosted view";
  SetEnvironmentVariableW(L"KIVO_FAKE_RUNTIME_MODE", L"serve");
  fs::remove(setup.runtime_log);
  // Guards the list below: open_external may add to it on the window's thread while the driver
  // reads it.
  std::mutex mutex;
  std::vector<std::string> external;
  // The operations are built before the window exists, so "close" reaches it through this pointer,
  // which is filled after creation. It holds no ownership, and lock() gives nothing once the
  // window is gone.
  std::weak_ptr<kivo::platform::DesktopWindow> self;
  kivo::platform::WindowOptions options = options_in(setup.root / L"视图 数据");
  options.open_external = [&](const std::string& url) {
    std::lock_guard lock(mutex);
    external.push_back(url);
  };
  options.script_for_test = "return 41 + 1;";
  const kivo::platform::PageOperations operations = {
      {"toggle_maximize", [] { return true; }},
      {"failing", []() -> bool { throw std::runtime_error("拒绝"); }},
      {"close",
       [&self] {
         if (auto window = self.lock()) window->destroy();
         return true;
       }},
  };
  const OnWindowThread on_window;
  CapturedOutput output(setup.root / L"view.out");
  std::shared_ptr<kivo::platform::DesktopWindow> window;
  try {
    window = kivo::platform::create_desktop_window(options, operations);
  } catch (const std::exception& error) {
    output.finish();
    check(false, name + ": the window is created", error.what());
    return;
  }
  self = window;
  HWND main = FindWindowW(L"KivoDesktopWindow", L"Kivo");
  check(main && !IsWindowVisible(main), name + ": the window is made, shown only by run()");
  const LONG style = main ? GetWindowLongW(main, GWL_STYLE) : 0;
  // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, so it must be compared with the
  // whole mask: a plain test for non-zero would take a border alone for a caption.
  check((style & WS_POPUP) && (style & WS_THICKFRAME) && (style & WS_CAPTION) != WS_CAPTION,
        name + ": a frameless window that can be resized");

  // Looked up after creation, when the window code has loaded the library.
  auto post = view_function<void (*)(LPCWSTR, LPCWSTR)>("fake_view_post");
  auto navigate = view_function<BOOL (*)(LPCWSTR)>("fake_view_navigate");
  auto new_window = view_function<BOOL (*)(LPCWSTR)>("fake_view_new_window");
  check(post && navigate && new_window, name + ": the stand-in view is loaded");
  if (!post || !navigate || !new_window) return;
  const std::wstring own = L"http://127.0.0.1:9/index.html";
  // Returns after the window's handler has dealt with the message, so an answer given there can be
  // read from the log at once.
  auto page_posts = [&](const std::wstring& source, const std::wstring& json) {
    on_window([&] { post(source.c_str(), json.c_str()); });
  };
  const std::string loading = "navigate " + std::string(PAGE);

  run_with_driver(
      *window,
      [&] {
        const bool loaded = eventually([&] { return has_line(setup.runtime_log, loading); });
        // One copy of the log, taken after the navigation was seen. Settings, script and
        // background have to be in it, so they were made by the time the page was asked for or
        // straight after.
        const std::vector<std::string> made = lines_of(setup.runtime_log);
        check(loaded, name + ": the page is loaded", joined(made));
        check(IsWindowVisible(main), name + ": run() shows the window");
        const std::vector<std::string> settings = {"controller for KivoDesktopWindow", "setting web messages=1",
                                                   "setting developer tools=0",        "setting status bar=0",
                                                   "setting host objects=0",           "background 255,244,248,246"};
        for (const std::string& line : settings) check(index_of(made, line) < made.size(), name + ": " + line);
        // Also fails when the script was never added, as its index would then be the number of
        // lines.
        check(index_of(made, "script added") < index_of(made, loading),
              name + ": the page object is in place before the page loads");
        const std::string script = read_file(setup.runtime_log.wstring() + L".script");
        // The closing quote right after the port shows that the bare origin is in the script and
        // not just the page's full address. The operation "start_drag" is not among those given
        // above, so the window must add it itself.
        check(contains(script, "kivoDesktop") && contains(script, "\"http://127.0.0.1:9\"") &&
                  contains(script, "\"toggle_maximize\"") && contains(script, "\"start_drag\""),
              name + ": the page object is for the page's origin, with every operation");
        check(eventually([&] { return !last_starting(lines_of(setup.runtime_log), "execute (async").empty(); }),
              name + ": the test script runs once the page has loaded");

        RECT client{};
        GetClientRect(main, &client);
        RECT frame{};
        GetWindowRect(main, &frame);
        // A client area starts at 0,0, so its right and bottom are its width and height. If they
        // equal the outer size, no frame or caption takes up room.
        check(client.right == frame.right - frame.left && client.bottom == frame.bottom - frame.top,
              name + ": no frame: the page is the whole window", rect_text(client) + " in " + rect_text(frame));
        // Five pixels on each side: a client area of 0,0,800,600 leaves the view 5,5,795,595.
        const RECT inset{client.left + 5, client.top + 5, client.right - 5, client.bottom - 5};
        std::string bounds = last_starting(lines_of(setup.runtime_log), "bounds ");
        check(bounds == "bounds " + rect_text(inset), name + ": the view leaves a strip to resize by", bounds);

        // Calls of the page, each answered with its own number.
        const CallCase calls[] = {
            {own, LR"({"kivoDesktopCall":1,"name":"toggle_maximize"})", R"({"kivoDesktopAnswer":1,"result":true})",
             "an operation answers its result"},
            {own, LR"({"kivoDesktopCall":2,"name":"restart"})",
             R"({"kivoDesktopAnswer":2,"error":"unknown operation"})", "an unknown operation is refused"},
            {own, LR"({"kivoDesktopCall":3,"name":"failing"})", R"({"kivoDesktopAnswer":3,"error":"拒绝"})",
             "a failing operation answers its error"},
            {own, LR"({"kivoDesktopCall":4,"name":"start_drag"})", R"({"kivoDesktopAnswer":4,"result":true})",
             "a drag with the button up answers and moves nothing"},
            {L"http://evil.example/", LR"({"kivoDesktopCall":5,"name":"toggle_maximize"})", "",
             "another site's page is not heard"},
            {own, LR"({"kivoDesktopCall":6})", "", "a message that is no call is not answered"},
        };
        for (const CallCase& c : calls) {
          page_posts(c.source, c.message);
          const std::string answered = last_starting(lines_of(setup.runtime_log), "answer ");
          if (c.answer.empty()) {
            // The last answer in the log may be that of an earlier call, so the check is that it
            // does not carry the number of a message that should go unanswered.
            check(!contains(answered, "\"kivoDesktopAnswer\":5") && !contains(answered, "\"kivoDesktopAnswer\":6"),
                  name + ": " + c.what, answered);
          } else {
            check(answered == "answer " + c.answer, name + ": " + c.what, answered);
          }
        }
        // The script's result arrives as a message of this form. Two are sent, and the end of the
        // scenario checks that only 42 was printed.
        page_posts(own, LR"({"kivoDesktopTest":"42"})");
        page_posts(own, LR"({"kivoDesktopTest":"43"})");

        // The window operations.
        window->minimize();
        check(eventually([&] { return IsIconic(main) != FALSE; }), name + ": minimize()");
        // Visibility is polled separately from the window's state, as the view may be told a
        // moment after the window is minimised.
        check(eventually([&] { return last_starting(lines_of(setup.runtime_log), "visible=") == "visible=0"; }),
              name + ": a minimised window hides the view");
        window->restore();
        check(eventually([&] { return !IsIconic(main); }), name + ": restore() after minimize()");
        window->maximize();
        check(eventually([&] { return IsZoomed(main) != FALSE; }), name + ": maximize()");
        // The size follows the state a moment later, on the window's thread.
        const bool filled = eventually([&] {
          GetClientRect(main, &client);
          bounds = last_starting(lines_of(setup.runtime_log), "bounds ");
          return bounds == "bounds " + rect_text(client);
        });
        check(filled, name + ": maximised, the view fills the window", bounds);
        window->restore();
        check(eventually([&] { return !IsZoomed(main); }), name + ": restore() after maximize()");
        // Minimised once more, so that show() has something to restore.
        window->minimize();
        check(eventually([&] { return IsIconic(main) != FALSE; }), name + ": minimised again");
        window->show();
        check(eventually([&] { return !IsIconic(main) && IsWindowVisible(main); }), name + ": show() restores it");

        // Addresses: the program's pages stay, web addresses go to the default browser, others nowhere.
        const NavigationCase navigations[] = {
            {L"http://127.0.0.1:9/#/settings", false, true, false}, {L"https://example.com/page", false, false, true},
            {L"file:///C:/Windows/win.ini", false, false, false},   {L"https://example.com/doc", true, false, true},
            {L"http://127.0.0.1:9/report", true, false, true},
        };
        for (const NavigationCase& n : navigations) {
          size_t before = 0;
          {
            // The lock covers only this read. Held during the call below, it would block
            // open_external on the window's thread while that call waits for the same thread.
            std::lock_guard lock(mutex);
            before = external.size();
          }
          BOOL refused = FALSE;
          // Both functions answer TRUE when the window stepped in, by cancelling the navigation or
          // by handling the request. The last row shows the difference between them: an address of
          // the program's own, asked for in a new window, is refused and handed on.
          on_window([&] { refused = n.new_window ? new_window(n.uri.c_str()) : navigate(n.uri.c_str()); });
          std::lock_guard lock(mutex);
          // Exactly one more address than before, and the right one, so opening it twice fails
          // too.
          const bool handed_on = external.size() == before + 1 && external.back() == narrow(n.uri);
          check((refused == FALSE) == n.kept && handed_on == n.external,
                name + ": " + (n.new_window ? "a new window for " : "a navigation to ") + narrow(n.uri),
                std::string(refused ? "refused" : "kept") + (handed_on ? ", handed on" : ""));
        }

        // The folder dialog belongs to the window.
        std::optional<std::string> chosen = "(no answer)";
        std::thread asking([&] { chosen = window->choose_folder(narrow(setup.root.wstring())); });
        HWND dialog = nullptr;
        check(eventually([&] { return (dialog = own_window(L"#32770")) != nullptr; }), name + ": the folder dialog");
        // An owned dialog stays in front of the window it belongs to.
        check(dialog && GetWindow(dialog, GW_OWNER) == main, name + ": the folder dialog is the window's");
        if (dialog) {
          std::this_thread::sleep_for(300ms);
          PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        }
        asking.join();
        check(!chosen, name + ": the folder dialog cancelled");

        // The page's close: its answer first, then the window goes and the loop ends.
        page_posts(own, LR"({"kivoDesktopCall":9,"name":"close"})");
      },
      name);
  const std::vector<std::string> lines = lines_of(setup.runtime_log);
  const size_t answered = index_of(lines, R"(answer {"kivoDesktopAnswer":9,"result":true})");
  // The first comparison fails if there was no answer, the second if the view was closed before
  // the answer was sent.
  check(answered < lines.size() && answered < index_of(lines, "closed"),
        name + ": the page's close is answered, then the view is closed", joined(lines));
  check(!IsWindow(main), name + ": the window is gone");
  const std::string said = output.finish();
  // The fall-back message contains the word for browser that is searched for here, so its absence
  // shows that the view served the page to the end.
  check(contains(said, "[Kivo desktop test] 42\n") && !contains(said, "43") && !contains(said, "浏览器"),
        name + ": the test script's result is printed once, and no browser was needed", said);
  // The scenarios before this one delete that log when they finish, so a file here would come from
  // this window.
  check(!fs::exists(setup.browser_log), name + ": no browser was started");
}

// Closed by the system (Alt+F4, the task bar): the view is closed and the loop ends.
void hosted_view_closed_by_the_system(const Setup& setup) {
  const std::string name = "hosted view closed by the system";
  SetEnvironmentVariableW(L"KIVO_FAKE_RUNTIME_MODE", L"serve");
  fs::remove(setup.runtime_log);
  std::shared_ptr<kivo::platform::DesktopWindow> window;
  try {
    window = kivo::platform::create_desktop_window(options_in(setup.root / L"视图 数据"), no_operations());
  } catch (const std::exception& error) {
    check(false, name + ": the window is created", error.what());
    return;
  }
  HWND main = FindWindowW(L"KivoDesktopWindow", L"Kivo");
  run_with_driver(
      *window,
      [&] {
        // The close is sent only once the page is asked for, so that a working view is closed and
        // not one still being made.
        check(eventually([&] { return has_line(setup.runtime_log, "navigate " + std::string(PAGE)); }),
              name + ": the page is loaded");
        PostMessageW(main, WM_CLOSE, 0, 0);
      },
      name);
  // That the loop ended is settled already: run_with_driver() returns only after run() has.
  check(has_line(setup.runtime_log, "closed") && !IsWindow(main), name + ": the view is closed with the window",
        joined(lines_of(setup.runtime_log)));
}

}  // namespace

// Exits with 2 for missing arguments and 1 for a failed check. The order of the scenarios matters:
// each one leaves more installed (browser, then runtime, then loader), and the window code prefers
// the later ones.
int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: window_test.exe <fake_browser.exe> <fake_runtime.dll>\n");
    return 2;
  }
  Setup setup;
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  // The process id keeps two runs apart, and the blanks in the name put each path used below
  // through quoting.
  setup.root = fs::path(temp) / (L"kivo window " + std::to_wstring(GetCurrentProcessId()));
  fs::create_directories(setup.root);
  setup.fake_browser = fs::absolute(argv[1]);
  setup.fake_runtime = fs::absolute(argv[2]);
  setup.browser_log = setup.root / L"browser.log";
  setup.runtime_log = setup.root / L"runtime.log";
  SetEnvironmentVariableW(L"KIVO_FAKE_BROWSER_LOG", setup.browser_log.c_str());
  SetEnvironmentVariableW(L"KIVO_FAKE_RUNTIME_LOG", setup.runtime_log.c_str());

  method_tables();

  default_browser(setup);

  // Edge where it is installed, which nothing here has: never over a real one.
  const fs::path edge_folder = fs::path(environment(L"ProgramFiles(x86)")) / L"Microsoft" / L"Edge" / L"Application";
  setup.planted_browser = edge_folder / L"msedge.exe";
  // Stops before anything is written when a browser is already at that place or the folder is
  // unknown. The file is deleted at the end, so it must be one that this run has put there.
  if (environment(L"ProgramFiles(x86)").empty() || fs::exists(setup.planted_browser)) {
    check(false, "a stand-in Edge can be planted", narrow(setup.planted_browser.wstring()) + " exists or no folder");
    return 1;
  }
  fs::create_directories(edge_folder);
  CopyFileW(setup.fake_browser.c_str(), setup.planted_browser.c_str(), TRUE);

  app_window(setup);

  plant_runtime(setup, setup.root / L"runtime" / L"120.0.2210.91");
  // The version expected as the target is the name of the folder the runtime is planted in on the
  // line above.
  const std::string internal = "internal own_loader=1 kind=0 data='DATA' target=120.0.2210.91";
  registered_runtime(setup, {L"refuse", internal, "WebView2 无法启动（0x80004005）", "refusing runtime"});
  hosted_view(setup);
  hosted_view_closed_by_the_system(setup);
  // 0x80070005 is E_ACCESSDENIED, handed to the handler from the message loop.
  registered_runtime(setup, {L"fail-later", internal, "WebView2 无法启动（0x80070005）", "runtime failing later"});

  // WebView2Loader.dll beside the program goes first (last here: a loaded library stays).
  wchar_t program[MAX_PATH] = {};
  // The loader is looked for beside the running program, so the copy goes into this program's own
  // folder.
  GetModuleFileNameW(nullptr, program, MAX_PATH);
  const fs::path loader = fs::path(program).parent_path() / L"WebView2Loader.dll";
  CopyFileW(setup.fake_runtime.c_str(), loader.c_str(), FALSE);
  // The loader gets no browser folder (null) and does get options. The registered runtime is still
  // there, so a call logged as "internal" here would mean that the loader was not taken first.
  registered_runtime(setup, {L"refuse", "loader folder=null data='DATA' options=yes", "WebView2 无法启动（0x80004005）",
                             "loader beside"});
  // The window keeps the libraries it loads; the stand-in is idle now, and the next run must not find it.
  if (HMODULE loaded = GetModuleHandleW(L"WebView2Loader.dll")) FreeLibrary(loaded);
  // Windows does not delete a library that is still loaded, so this also shows that the reference
  // above was the last one.
  check(DeleteFileW(loader.c_str()) != FALSE, "the planted WebView2Loader.dll is removed");

  // Left in place, the registration would point later windows of this user to a folder that is
  // removed below.
  RegDeleteTreeW(HKEY_CURRENT_USER, RUNTIME_CLIENT_STATE);
  DeleteFileW(setup.planted_browser.c_str());
  std::error_code error;
  // With the error code given, a file still in use is left behind instead of ending the program
  // with an exception.
  fs::remove_all(setup.root, error);
  std::fprintf(stderr, failures == 0 ? "all window checks passed\n" : "%d window checks failed\n", failures);
  return failures == 0 ? 0 : 1;
}
