// The notification-area icon: a hidden window on its own thread receives the icon's mouse messages, and
// puts the icon back when the taskbar is made anew (Explorer restarted).
#include "platform/tray_controller.hpp"

// The Windows headers need this order.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <atomic>
#include <string>
#include <thread>

#include "core/sync.hpp"
#include "platform/thread_name.hpp"

namespace kivo::platform {

namespace {

constexpr UINT ICON_MESSAGE = WM_APP + 31;
constexpr UINT_PTR COMMAND_OPEN = 1;
constexpr UINT_PTR COMMAND_EXIT = 2;

std::atomic<unsigned long long> next_instance{1};

}  // namespace

struct TrayController::State {
  std::function<void()> show;
  std::function<void()> exit;
  std::atomic<HWND> window{nullptr};
  std::atomic<bool> available{false};
  std::atomic<bool> stopping{false};
  UINT taskbar_created = 0;
  bool icon_filled = false;
  NOTIFYICONDATAW icon{};
  core::Event ready;
  core::Event finished;
  bool started = false;
  std::wstring class_name;
};

namespace {

// The window procedure runs only on the tray thread, which serves exactly one controller.
thread_local TrayController::State* current_state = nullptr;

void show_menu(TrayController::State& state, HWND window) {
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  AppendMenuW(menu, MF_STRING, COMMAND_OPEN, L"打开 Kivo");
  AppendMenuW(menu, MF_STRING, COMMAND_EXIT, L"退出");
  POINT cursor{};
  GetCursorPos(&cursor);
  // The menu closes on a click elsewhere only when its owner is the foreground window.
  SetForegroundWindow(window);
  const BOOL command = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, window, nullptr);
  // Without a message after it, the menu would not close on the next click elsewhere.
  PostMessageW(window, WM_NULL, 0, 0);
  if (command == static_cast<BOOL>(COMMAND_OPEN)) {
    if (state.show) state.show();
  } else if (command == static_cast<BOOL>(COMMAND_EXIT)) {
    if (state.exit) state.exit();
  }
  DestroyMenu(menu);
}

LRESULT CALLBACK tray_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  TrayController::State* state = current_state;
  if (state && message == ICON_MESSAGE) {
    const UINT mouse = static_cast<UINT>(lparam);
    if (mouse == WM_LBUTTONUP || mouse == WM_LBUTTONDBLCLK) {
      if (state->show) state->show();
    } else if (mouse == WM_RBUTTONUP) {
      show_menu(*state, window);
    }
    return 0;
  }
  if (state && state->taskbar_created != 0 && message == state->taskbar_created && state->icon_filled) {
    // A new taskbar knows no icons; the message also comes when the taskbar merely changed, so an icon it
    // still has is only brought up to date.
    state->available =
        Shell_NotifyIconW(NIM_MODIFY, &state->icon) != FALSE || Shell_NotifyIconW(NIM_ADD, &state->icon) != FALSE;
    return 0;
  }
  if (message == WM_CLOSE) {
    DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    if (state && state->icon_filled) Shell_NotifyIconW(NIM_DELETE, &state->icon);
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void tray_thread(std::shared_ptr<TrayController::State> state) {
  current_state = state.get();
  state->taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW window_class{};
  window_class.style = 0;
  window_class.lpfnWndProc = tray_window_procedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = state->class_name.c_str();
  if (!RegisterClassW(&window_class)) {
    state->ready.set();
    return;
  }
  HWND window =
      CreateWindowExW(0, state->class_name.c_str(), L"Kivo", 0, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
  if (!window) {
    UnregisterClassW(state->class_name.c_str(), instance);
    state->ready.set();
    return;
  }
  state->window = window;

  state->icon.cbSize = sizeof(NOTIFYICONDATAW);
  state->icon.hWnd = window;
  state->icon.uID = 1;
  state->icon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  state->icon.uCallbackMessage = ICON_MESSAGE;
  // The program's own icon when it carries one, else the system's generic one (IDI_APPLICATION).
  HICON own_icon = nullptr;
  wchar_t program[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
  if (length > 0 && length < MAX_PATH && ExtractIconExW(program, 0, nullptr, &own_icon, 1) == 0) own_icon = nullptr;
  state->icon.hIcon = own_icon != nullptr ? own_icon : LoadIconW(nullptr, MAKEINTRESOURCEW(32512));
  wcsncpy(state->icon.szTip, L"Kivo 智能体", sizeof(state->icon.szTip) / sizeof(wchar_t) - 1);
  state->icon_filled = true;
  state->available = Shell_NotifyIconW(NIM_ADD, &state->icon) != FALSE;
  state->ready.set();
  // A stop that came before the window existed could not reach it.
  if (state->stopping) PostMessageW(window, WM_CLOSE, 0, 0);

  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  state->window = nullptr;
  if (own_icon != nullptr) DestroyIcon(own_icon);
  UnregisterClassW(state->class_name.c_str(), instance);
  current_state = nullptr;
}

}  // namespace

TrayController::TrayController(std::function<void()> show, std::function<void()> exit)
    : state_(std::make_shared<State>()) {
  state_->show = std::move(show);
  state_->exit = std::move(exit);
  state_->class_name = L"KivoTrayWindow-" + std::to_wstring(next_instance++);
}

TrayController::~TrayController() { stop(); }

bool TrayController::start() {
  if (state_->started) return state_->available;
  state_->started = true;
  std::thread([state = state_] {
    platform::set_thread_name("kivo-system-tray");
    tray_thread(state);
    state->finished.set();
  }).detach();
  state_->ready.wait_for(std::chrono::seconds(2));
  return state_->available;
}

void TrayController::stop() {
  if (!state_->started) return;
  state_->stopping = true;
  if (HWND window = state_->window.load()) PostMessageW(window, WM_CLOSE, 0, 0);
  state_->finished.wait_for(std::chrono::seconds(2));
}

bool TrayController::available() const { return state_->available; }

bool TrayController::thread_started_for_test() const { return state_->started; }

}  // namespace kivo::platform
