// The desktop window on Windows: a frameless window around a WebView2 view of the page, or, where no
// WebView2 runtime is installed (or it fails to start), the page in a browser's app window. Either way
// the window's thread runs a message loop until the window is destroyed, so the tray icon and the
// global shortcut keep working, and the folder dialog is the system's. Calls from other threads are
// queued to that thread.
#include "platform/desktop_window.hpp"

// The Windows headers need this order.
// clang-format off
#include <windows.h>
#include <windowsx.h>
#include <shobjidl.h>
// clang-format on

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "core/errors.hpp"
#include "core/log.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows/window/app_browser.hpp"
#include "platform/windows/window/folder_dialog.hpp"
#include "platform/windows/window/page_messages.hpp"
#include "platform/windows/window/runtime_loader.hpp"
#include "platform/windows/window/webview2_interfaces.hpp"

namespace kivo::platform {

namespace {

namespace fs = std::filesystem;
using namespace webview2;
using windows_window::AppBrowser;

const char* const CANNOT_OPEN = "无法打开桌面窗口：";
const char* const USE_SERVE = "。可使用 kivo serve 在浏览器中打开 Kivo";
const char* const RESULT_MARK = "[Kivo desktop test] ";
const wchar_t* const MAIN_CLASS = L"KivoDesktopWindow";
const wchar_t* const TASK_CLASS = L"KivoDesktopTasks";
const wchar_t* const OWNER_CLASS = L"KivoDialogOwner";
constexpr UINT TASKS_MESSAGE = WM_APP + 1;
constexpr UINT DRAG_MESSAGE = WM_APP + 2;
// The strip around the page where the frameless window is resized, at 96 dots per inch.
constexpr int kResizeEdge = 5;
constexpr UINT kDefaultDpi = 96;

// What a waiting thread shares with the window: one lock and signal for all answers, the queued
// tasks, and whether the window's loop has ended (after which no queued task will ever run).
struct WaitState {
  std::mutex mutex;
  std::condition_variable changed;
  bool closed = false;
  std::deque<std::function<void()>> tasks;
};

struct FolderAnswer {
  std::shared_ptr<WaitState> wait;
  bool done = false;
  std::optional<std::string> folder;

  void give(std::optional<std::string> value) {
    std::lock_guard lock(wait->mutex);
    if (done) return;
    done = true;
    folder = std::move(value);
    wait->changed.notify_all();
  }
};

// Functions of newer systems, looked up so the program still starts where they are missing.
template <typename Function>
Function user32_function(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (!user32) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(user32, name)));
}

UINT dpi_of(HWND window) {
  static const auto for_window = user32_function<UINT(WINAPI*)(HWND)>("GetDpiForWindow");
  static const auto for_system = user32_function<UINT(WINAPI*)()>("GetDpiForSystem");
  UINT dpi = 0;
  if (window && for_window) dpi = for_window(window);
  if (dpi == 0 && for_system) dpi = for_system();
  return dpi == 0 ? kDefaultDpi : dpi;
}

int scaled(int value, UINT dpi) { return MulDiv(value, static_cast<int>(dpi), static_cast<int>(kDefaultDpi)); }

// Sharp text on every monitor: the page is drawn at each monitor's own scale.
void follow_monitor_scale() {
  using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  if (auto set = user32_function<SetContext>("SetProcessDpiAwarenessContext")) {
    set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  }
}

// A text the runtime allocated, as UTF-8; freed here.
template <typename Getter>
std::string runtime_text(Getter getter) {
  LPWSTR text = nullptr;
  if (FAILED(getter(&text)) || !text) return {};
  std::string converted = narrow(text);
  CoTaskMemFree(text);
  return converted;
}

std::string hresult_text(HRESULT code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
  return text;
}

class WindowsDesktopWindow : public DesktopWindow, public std::enable_shared_from_this<WindowsDesktopWindow> {
 public:
  WindowsDesktopWindow(const WindowOptions& options, PageOperations operations)
      : options_(options), origin_(page_messages::origin_of(options.url)), operations_(std::move(operations)) {}

  ~WindowsDesktopWindow() override {
    mark_closed();
    // Windows and COM objects belong to the window's thread; elsewhere they are left to the process end.
    if (GetCurrentThreadId() == thread_) release_all();
  }

  // Throws core::RunError when neither the view nor a browser can show the page.
  void build();

  void minimize() override {
    post([this] {
      if (main_) ShowWindow(main_, SW_MINIMIZE);
    });
  }
  void maximize() override {
    post([this] {
      if (main_) ShowWindow(main_, SW_MAXIMIZE);
    });
  }
  void restore() override {
    post([this] {
      if (main_) ShowWindow(main_, SW_RESTORE);
    });
  }
  void show() override {
    post([this] { bring_forward(); });
  }
  void destroy() override {
    post([this] { close_now(); });
  }
  std::optional<std::string> choose_folder(const std::string& start) override;
  void run() override;

 private:
  static LRESULT CALLBACK main_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK task_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  // Queued rather than run at once even on the window's thread, so a page call that closes the
  // window still gets its answer first. Dropped once the window's loop has ended.
  void post(std::function<void()> work) {
    HWND target = nullptr;
    {
      std::lock_guard lock(wait_->mutex);
      if (wait_->closed) return;
      wait_->tasks.push_back(std::move(work));
      target = task_window_;
    }
    PostMessageW(target, TASKS_MESSAGE, 0, 0);
  }
  void run_tasks();
  void mark_closed() {
    std::lock_guard lock(wait_->mutex);
    wait_->closed = true;
    wait_->tasks.clear();
    wait_->changed.notify_all();
  }

  void create_task_window();
  bool create_main_window();
  void start_view(const std::optional<webview_runtime::Choice>& runtime);
  void environment_ready(HRESULT result, ICoreWebView2Environment* environment);
  void controller_ready(HRESULT result, ICoreWebView2Controller* controller);
  void view_failed(HRESULT result);
  // `reason` is why the page goes to a browser; none when it is opened there again.
  bool open_in_browser(const std::optional<std::string>& reason);
  void bring_forward();
  void close_now();
  void finish();
  void release_view();
  void release_all();
  std::optional<std::string> show_folder_dialog(const std::string& start);
  HWND dialog_owner();

  LRESULT handle_main(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT hit_test(LPARAM lparam) const;
  void place_view();
  void start_drag();
  void answer(const std::string& json);
  void page_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  void navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
  void new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args);
  void navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args);
  void leave_for_browser(const std::string& uri);

  WindowOptions options_;
  std::string origin_;
  PageOperations operations_;
  std::shared_ptr<WaitState> wait_ = std::make_shared<WaitState>();
  DWORD thread_ = 0;
  bool com_ready_ = false;
  HWND task_window_ = nullptr;
  HWND main_ = nullptr;
  HWND owner_ = nullptr;
  HBRUSH background_ = nullptr;
  ComRef<ICoreWebView2Environment> environment_;
  ComRef<ICoreWebView2Controller> controller_;
  ComRef<ICoreWebView2> view_;
  // The page went to a browser instead (no runtime, or the view failed).
  bool in_browser_ = false;
  bool browser_showing_ = false;
  AppBrowser browser_;
  // The main window is being destroyed to make way for the browser: that does not end the loop.
  bool leaving_view_ = false;
  bool finished_ = false;
  IFileDialog* dialog_ = nullptr;
  bool close_after_dialog_ = false;
  bool script_ran_ = false;
  bool script_reported_ = false;
};

void WindowsDesktopWindow::build() {
  thread_ = GetCurrentThreadId();
  // WebView2 and the folder dialog want a single-threaded apartment on the window's thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  com_ready_ = SUCCEEDED(com);
  if (const auto colour = page_messages::parse_colour(options_.background)) {
    background_ = CreateSolidBrush(RGB((*colour)[0], (*colour)[1], (*colour)[2]));
  }
  create_task_window();
  if (!task_window_) throw core::RunError(std::string(CANNOT_OPEN) + "无法创建窗口" + USE_SERVE);
  std::error_code error;
  fs::create_directories(options_.data_folder, error);

  const std::optional<webview_runtime::Choice> runtime = windows_window::find_installed_runtime();
  if (com_ready_ && (runtime || windows_window::loader_beside_program())) {
    start_view(runtime);
  } else {
    open_in_browser("未找到 WebView2 运行时");
  }
  if (in_browser_ && !browser_showing_) {
    throw core::RunError(std::string(CANNOT_OPEN) + "WebView2 不可用，也无法打开浏览器" + USE_SERVE);
  }
}

void WindowsDesktopWindow::create_task_window() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW tasks{};
  tasks.lpfnWndProc = task_procedure;
  tasks.hInstance = instance;
  tasks.lpszClassName = TASK_CLASS;
  RegisterClassW(&tasks);  // fails harmlessly when a window before this one registered it
  task_window_ = CreateWindowExW(0, TASK_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  if (task_window_) SetWindowLongPtrW(task_window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

bool WindowsDesktopWindow::create_main_window() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW main{};
  main.cbSize = sizeof main;
  main.lpfnWndProc = main_procedure;
  main.hInstance = instance;
  main.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW, in its wide form
  main.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));      // IDI_APPLICATION
  main.lpszClassName = MAIN_CLASS;
  RegisterClassExW(&main);

  const UINT dpi = dpi_of(nullptr);
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int work_width = work.right - work.left;
  const int work_height = work.bottom - work.top;
  const int width = std::min(scaled(options_.width, dpi), work_width);
  const int height = std::min(scaled(options_.height, dpi), work_height);
  main_ = CreateWindowExW(WS_EX_APPWINDOW, MAIN_CLASS, widen(options_.title).c_str(),
                          WS_POPUP | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_CLIPCHILDREN,
                          work.left + (work_width - width) / 2, work.top + (work_height - height) / 2, width, height,
                          nullptr, nullptr, instance, this);
  return main_ != nullptr;
}

void WindowsDesktopWindow::start_view(const std::optional<webview_runtime::Choice>& runtime) {
  follow_monitor_scale();
  if (!create_main_window()) {
    view_failed(HRESULT_FROM_WIN32(GetLastError()));
    return;
  }
  std::weak_ptr<WindowsDesktopWindow> weak = weak_from_this();
  auto created = make_callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [weak](HRESULT result, ICoreWebView2Environment* environment) {
        if (auto self = weak.lock()) self->environment_ready(result, environment);
        return S_OK;
      });
  const HRESULT started = windows_window::start_environment(runtime, options_.data_folder, created.get());
  if (FAILED(started)) view_failed(started);
}

void WindowsDesktopWindow::environment_ready(HRESULT result, ICoreWebView2Environment* environment) {
  if (!main_ || in_browser_) return;
  if (FAILED(result) || !environment) {
    view_failed(FAILED(result) ? result : E_FAIL);
    return;
  }
  environment_ = ComRef<ICoreWebView2Environment>::share(environment);
  std::weak_ptr<WindowsDesktopWindow> weak = weak_from_this();
  auto created = make_callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [weak](HRESULT outcome, ICoreWebView2Controller* controller) {
        if (auto self = weak.lock()) {
          self->controller_ready(outcome, controller);
        } else if (controller) {
          controller->Close();
        }
        return S_OK;
      });
  const HRESULT started = environment->CreateCoreWebView2Controller(main_, created.get());
  if (FAILED(started)) view_failed(started);
}

void WindowsDesktopWindow::controller_ready(HRESULT result, ICoreWebView2Controller* controller) {
  if (!main_ || in_browser_) {
    // The window closed (or gave way to the browser) while the view was being made.
    if (controller) controller->Close();
    return;
  }
  if (FAILED(result) || !controller) {
    view_failed(FAILED(result) ? result : E_FAIL);
    return;
  }
  controller_ = ComRef<ICoreWebView2Controller>::share(controller);
  const HRESULT got = controller->get_CoreWebView2(view_.put());
  if (FAILED(got) || !view_) {
    view_failed(FAILED(got) ? got : E_NOINTERFACE);
    return;
  }
  ComRef<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view_->get_Settings(settings.put())) && settings) {
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
  }
  ComRef<ICoreWebView2Controller2> second;
  const auto colour = page_messages::parse_colour(options_.background);
  if (colour && SUCCEEDED(controller->QueryInterface(ICoreWebView2Controller2::INTERFACE_ID,
                                                     reinterpret_cast<void**>(second.put())))) {
    second->put_DefaultBackgroundColor(Color{255, (*colour)[0], (*colour)[1], (*colour)[2]});
  }

  std::weak_ptr<WindowsDesktopWindow> weak = weak_from_this();
  EventRegistrationToken token{};
  view_->add_WebMessageReceived(
      make_callback<ICoreWebView2WebMessageReceivedEventHandler>([weak](
                                                                     ICoreWebView2*,
                                                                     ICoreWebView2WebMessageReceivedEventArgs* args) {
        if (auto self = weak.lock(); self && args) self->page_message(args);
        return S_OK;
      }).get(),
      &token);
  view_->add_NavigationStarting(
      make_callback<ICoreWebView2NavigationStartingEventHandler>([weak](
                                                                     ICoreWebView2*,
                                                                     ICoreWebView2NavigationStartingEventArgs* args) {
        if (auto self = weak.lock(); self && args) self->navigation_starting(args);
        return S_OK;
      }).get(),
      &token);
  view_->add_NewWindowRequested(
      make_callback<ICoreWebView2NewWindowRequestedEventHandler>([weak](
                                                                     ICoreWebView2*,
                                                                     ICoreWebView2NewWindowRequestedEventArgs* args) {
        if (auto self = weak.lock(); self && args) self->new_window_requested(args);
        return S_OK;
      }).get(),
      &token);
  view_->add_NavigationCompleted(
      make_callback<ICoreWebView2NavigationCompletedEventHandler>([weak](
                                                                      ICoreWebView2*,
                                                                      ICoreWebView2NavigationCompletedEventArgs* args) {
        if (auto self = weak.lock(); self && args) self->navigation_completed(args);
        return S_OK;
      }).get(),
      &token);
  place_view();
  controller_->put_IsVisible(IsIconic(main_) ? FALSE : TRUE);

  std::vector<std::string> names;
  for (const auto& [name, operation] : operations_) {
    (void)operation;
    names.push_back(name);
  }
  const std::wstring script = widen(page_messages::bridge_script(names, origin_, options_.text_select));
  // The page is loaded once the object is in place, so its first document already has it.
  auto added =
      make_callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>([weak](HRESULT, LPCWSTR) {
        if (auto self = weak.lock(); self && self->view_) self->view_->Navigate(widen(self->options_.url).c_str());
        return S_OK;
      });
  if (FAILED(view_->AddScriptToExecuteOnDocumentCreated(script.c_str(), added.get()))) {
    view_->Navigate(widen(options_.url).c_str());
  }
}

void WindowsDesktopWindow::view_failed(HRESULT result) {
  if (in_browser_) return;  // told twice: by the handler, then by the call that started it
  release_view();
  if (main_) {
    leaving_view_ = true;
    DestroyWindow(main_);
    leaving_view_ = false;
    main_ = nullptr;
  }
  open_in_browser("WebView2 无法启动（" + hresult_text(result) + "）");
}

bool WindowsDesktopWindow::open_in_browser(const std::optional<std::string>& reason) {
  in_browser_ = true;
  const std::optional<std::string> shown =
      browser_.open(options_.url, options_.data_folder, options_.width, options_.height);
  browser_showing_ = shown.has_value();
  const std::string why = reason ? *reason + "，" : "";
  if (shown) {
    core::log_line("[Kivo] " + why + (reason ? "已在浏览器中打开 Kivo：" : "已在浏览器中再次打开 Kivo：") + *shown);
  } else {
    core::log_line("[Kivo] " + why + "无法在浏览器中打开 Kivo");
  }
  return browser_showing_;
}

void WindowsDesktopWindow::bring_forward() {
  if (main_) {
    if (!IsWindowVisible(main_)) ShowWindow(main_, SW_SHOW);
    if (IsIconic(main_)) ShowWindow(main_, SW_RESTORE);
    SetForegroundWindow(main_);
    return;
  }
  // The browser's app window, or a new one when the user closed it.
  if (in_browser_ && !browser_.raise()) open_in_browser(std::nullopt);
}

void WindowsDesktopWindow::close_now() {
  if (dialog_) {
    // The dialog's own loop is running below this task: it ends first, then the window closes.
    close_after_dialog_ = true;
    dialog_->Close(HRESULT_FROM_WIN32(ERROR_CANCELLED));
    return;
  }
  if (main_) {
    // The view is closed before its parent window goes; the window's WM_DESTROY finishes.
    release_view();
    DestroyWindow(main_);
    return;
  }
  if (in_browser_) browser_.close();
  finish();
}

void WindowsDesktopWindow::finish() {
  if (finished_) return;
  finished_ = true;
  mark_closed();
  PostQuitMessage(0);
}

void WindowsDesktopWindow::release_view() {
  view_.reset();
  if (controller_) {
    controller_->Close();
    controller_.reset();
  }
  environment_.reset();
}

void WindowsDesktopWindow::release_all() {
  release_view();
  if (main_) {
    leaving_view_ = true;
    DestroyWindow(main_);
    main_ = nullptr;
  }
  if (owner_) DestroyWindow(owner_);
  owner_ = nullptr;
  HWND tasks = nullptr;
  {
    // Other threads read it to post their tasks.
    std::lock_guard lock(wait_->mutex);
    tasks = std::exchange(task_window_, nullptr);
  }
  if (tasks) DestroyWindow(tasks);
  if (background_) DeleteObject(background_);
  background_ = nullptr;
  if (com_ready_) CoUninitialize();
  com_ready_ = false;
}

void WindowsDesktopWindow::run() {
  if (GetCurrentThreadId() != thread_) return;
  if (!finished_) {
    if (main_) {
      ShowWindow(main_, SW_SHOWNORMAL);
      UpdateWindow(main_);
      SetForegroundWindow(main_);
    }
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  finished_ = true;
  mark_closed();
  release_all();
}

void WindowsDesktopWindow::run_tasks() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(wait_->mutex);
    tasks.swap(wait_->tasks);
  }
  for (auto& task : tasks) {
    // A task after the one that closed the window finds nothing to do.
    if (finished_) break;
    // Nothing may leave a window procedure; a failing task is dropped.
    try {
      task();
    } catch (...) {
    }
  }
}

std::optional<std::string> WindowsDesktopWindow::choose_folder(const std::string& start) {
  // The window's own thread would wait for itself.
  if (GetCurrentThreadId() == thread_) return std::nullopt;
  auto answer = std::make_shared<FolderAnswer>();
  answer->wait = wait_;
  post([this, start, answer] { answer->give(show_folder_dialog(start)); });
  std::unique_lock lock(wait_->mutex);
  wait_->changed.wait(lock, [&] { return answer->done || wait_->closed; });
  return answer->done ? answer->folder : std::nullopt;
}

std::optional<std::string> WindowsDesktopWindow::show_folder_dialog(const std::string& start) {
  // One dialog at a time: a second request while one is open (its loop runs this task) gets nothing.
  if (dialog_ || finished_) return std::nullopt;
  std::optional<std::string> chosen =
      windows_window::choose_folder_in_dialog(main_ ? main_ : dialog_owner(), start, &dialog_);
  if (close_after_dialog_) {
    close_after_dialog_ = false;
    close_now();
    return std::nullopt;
  }
  return chosen;
}

HWND WindowsDesktopWindow::dialog_owner() {
  // Without a window of its own the dialog would open behind the browser's: an owner that stays on top
  // (and is never shown) keeps it in front.
  if (owner_) return owner_;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW owner{};
  owner.lpfnWndProc = DefWindowProcW;
  owner.hInstance = instance;
  owner.lpszClassName = OWNER_CLASS;
  RegisterClassW(&owner);
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  owner_ = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, OWNER_CLASS, widen(options_.title).c_str(), WS_POPUP,
                           (work.left + work.right) / 2, (work.top + work.bottom) / 3, 0, 0, nullptr, nullptr, instance,
                           nullptr);
  return owner_;
}

LRESULT CALLBACK WindowsDesktopWindow::task_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == TASKS_MESSAGE) {
    if (auto* self = reinterpret_cast<WindowsDesktopWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
      self->run_tasks();
    }
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT CALLBACK WindowsDesktopWindow::main_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* created = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created->lpCreateParams));
  }
  auto* self = reinterpret_cast<WindowsDesktopWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self || (self->main_ && self->main_ != window)) return DefWindowProcW(window, message, wparam, lparam);
  if (!self->main_ && message != WM_NCCREATE && message != WM_CREATE && message != WM_NCCALCSIZE &&
      message != WM_GETMINMAXINFO) {
    // Messages of creation come before CreateWindowEx returns the handle; later ones after the window
    // has gone (the browser took over) are the system's to handle.
    return DefWindowProcW(window, message, wparam, lparam);
  }
  return self->handle_main(window, message, wparam, lparam);
}

LRESULT WindowsDesktopWindow::handle_main(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCALCSIZE:
      // No frame: the page is the whole window, and draws its own title bar (asked at creation too).
      return 0;
    case WM_NCHITTEST:
      return hit_test(lparam);
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      const UINT dpi = dpi_of(window);
      limits->ptMinTrackSize.x = scaled(options_.min_width, dpi);
      limits->ptMinTrackSize.y = scaled(options_.min_height, dpi);
      // Maximised, a frameless window covers the work area, not the task bar.
      HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
      MONITORINFO info{};
      info.cbSize = sizeof info;
      if (monitor && GetMonitorInfoW(monitor, &info)) {
        limits->ptMaxPosition.x = info.rcWork.left - info.rcMonitor.left;
        limits->ptMaxPosition.y = info.rcWork.top - info.rcMonitor.top;
        limits->ptMaxSize.x = info.rcWork.right - info.rcWork.left;
        limits->ptMaxSize.y = info.rcWork.bottom - info.rcWork.top;
      }
      return 0;
    }
    case WM_SIZE:
      if (controller_) {
        controller_->put_IsVisible(wparam == SIZE_MINIMIZED ? FALSE : TRUE);
        if (wparam != SIZE_MINIMIZED) place_view();
      }
      return 0;
    case WM_MOVE:
    case WM_MOVING:
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      break;
    case WM_CLOSE:
      // Alt+F4 or the task bar: the view is closed before its parent window goes.
      release_view();
      DestroyWindow(window);
      return 0;
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_ERASEBKGND: {
      // The colour of the page until it paints, and of the strip around it.
      RECT client{};
      GetClientRect(window, &client);
      FillRect(reinterpret_cast<HDC>(wparam), &client, background_ ? background_ : GetSysColorBrush(COLOR_WINDOW));
      return 1;
    }
    case WM_SETFOCUS:
      if (controller_) controller_->MoveFocus(MOVE_FOCUS_PROGRAMMATIC);
      return 0;
    case DRAG_MESSAGE:
      start_drag();
      return 0;
    case WM_DESTROY:
      release_view();
      main_ = nullptr;
      if (!leaving_view_) {
        // The window closed (the page's close, the tray's exit, Alt+F4): the program ends.
        finish();
      }
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT WindowsDesktopWindow::hit_test(LPARAM lparam) const {
  if (!main_ || IsZoomed(main_)) return HTCLIENT;
  POINT point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
  ScreenToClient(main_, &point);
  RECT client{};
  GetClientRect(main_, &client);
  const int edge = scaled(kResizeEdge, dpi_of(main_));
  const bool left = point.x < edge;
  const bool right = point.x >= client.right - edge;
  const bool top = point.y < edge;
  const bool bottom = point.y >= client.bottom - edge;
  if (top && left) return HTTOPLEFT;
  if (top && right) return HTTOPRIGHT;
  if (bottom && left) return HTBOTTOMLEFT;
  if (bottom && right) return HTBOTTOMRIGHT;
  if (left) return HTLEFT;
  if (right) return HTRIGHT;
  if (top) return HTTOP;
  if (bottom) return HTBOTTOM;
  return HTCLIENT;
}

void WindowsDesktopWindow::place_view() {
  if (!controller_ || !main_) return;
  RECT bounds{};
  GetClientRect(main_, &bounds);
  // A strip of the window's own colour stays around the page, where the pointer resizes the window.
  if (!IsZoomed(main_)) {
    const int edge = scaled(kResizeEdge, dpi_of(main_));
    InflateRect(&bounds, -edge, -edge);
  }
  controller_->put_Bounds(bounds);
}

void WindowsDesktopWindow::start_drag() {
  // The page asked on a press in its title bar; by now the button may be up again.
  const int button = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  if (!main_ || !(GetAsyncKeyState(button) & 0x8000)) return;
  POINT cursor{};
  GetCursorPos(&cursor);
  ReleaseCapture();
  SendMessageW(main_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y));
}

void WindowsDesktopWindow::answer(const std::string& json) {
  if (view_) view_->PostWebMessageAsJson(widen(json).c_str());
}

void WindowsDesktopWindow::page_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  // Only our own page may call the window's operations.
  const std::string source = runtime_text([&](LPWSTR* out) { return args->get_Source(out); });
  if (!page_messages::is_own_page(source, origin_)) return;
  const std::string json = runtime_text([&](LPWSTR* out) { return args->get_WebMessageAsJson(out); });
  const auto message = page_messages::parse(json);
  if (const auto* call = std::get_if<page_messages::Call>(&message)) {
    if (call->name == page_messages::START_DRAG) {
      answer(page_messages::answer(call->id, true));
      if (main_) PostMessageW(main_, DRAG_MESSAGE, 0, 0);
      return;
    }
    const auto operation = operations_.find(call->name);
    if (operation == operations_.end()) {
      answer(page_messages::refusal(call->id, "unknown operation"));
      return;
    }
    bool result = false;
    try {
      result = operation->second();
    } catch (const std::exception& error) {
      answer(page_messages::refusal(call->id, error.what()));
      return;
    }
    answer(page_messages::answer(call->id, result));
  } else if (const auto* test = std::get_if<page_messages::TestResult>(&message)) {
    if (options_.script_for_test.empty() || script_reported_) return;
    script_reported_ = true;
    std::printf("%s%s\n", RESULT_MARK, test->json.c_str());
    std::fflush(stdout);
  }
}

void WindowsDesktopWindow::navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
  const std::string uri = runtime_text([&](LPWSTR* out) { return args->get_Uri(out); });
  if (page_messages::is_own_page(uri, origin_) || uri == "about:blank") return;
  // The window has no address bar or back button: it keeps the program's page.
  args->put_Cancel(TRUE);
  leave_for_browser(uri);
}

void WindowsDesktopWindow::new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args) {
  const std::string uri = runtime_text([&](LPWSTR* out) { return args->get_Uri(out); });
  args->put_Handled(TRUE);
  leave_for_browser(uri);
}

void WindowsDesktopWindow::leave_for_browser(const std::string& uri) {
  // Links that leave the program (target=_blank, or another site) open in the default browser.
  if (page_messages::opens_in_browser(uri) && options_.open_external) options_.open_external(uri);
}

void WindowsDesktopWindow::navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
  BOOL success = FALSE;
  args->get_IsSuccess(&success);
  if (!success || script_ran_ || options_.script_for_test.empty() || !view_) return;
  script_ran_ = true;
  view_->ExecuteScript(widen(page_messages::test_script(options_.script_for_test)).c_str(), nullptr);
}

}  // namespace

std::shared_ptr<DesktopWindow> create_desktop_window(const WindowOptions& options, PageOperations operations) {
  WindowOptions given = options;
  if (!given.open_external)
    given.open_external = [](const std::string& url) { windows_window::open_in_default_browser(url); };
  auto window = std::make_shared<WindowsDesktopWindow>(given, std::move(operations));
  window->build();
  return window;
}

}  // namespace kivo::platform
