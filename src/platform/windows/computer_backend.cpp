// The desktop through user32, gdi32/GDI+ and shell32. Every call runs on the run's thread; EnumWindows
// calls back on that same thread.
#include "platform/computer_backend.hpp"

// The Windows headers need this order.
// clang-format off
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <gdiplus.h>
// clang-format on

#include <thread>

#include "core/errors.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/wide_text.hpp"

namespace kivo::platform {
namespace {

// Reverses the cast in collect_window, so a handle listed by enumerate_windows comes back here as
// the same window.
HWND window_of(int64_t handle) { return reinterpret_cast<HWND>(static_cast<intptr_t>(handle)); }

// EnumWindows calls this once per top-level window before it returns, so the caller's local vector
// can safely be passed as an address in `context`. Hidden and untitled windows are skipped.
BOOL CALLBACK collect_window(HWND window, LPARAM context) {
  auto& windows = *reinterpret_cast<std::vector<DesktopWindow>*>(context);
  if (!IsWindowVisible(window)) return TRUE;
  const int length = GetWindowTextLengthW(window);
  if (length <= 0) return TRUE;
  // GetWindowTextW counts the terminator in its limit but not in its result: a title of 5
  // characters needs room for 6 and returns 5, and the resize below drops the spare one.
  std::wstring title(static_cast<size_t>(length) + 1, L'\0');
  const int copied = GetWindowTextW(window, title.data(), length + 1);
  title.resize(static_cast<size_t>(copied > 0 ? copied : 0));
  windows.push_back({static_cast<int64_t>(reinterpret_cast<intptr_t>(window)), narrow(title)});
  return TRUE;  // always to the end
}

// The device context of the whole screen, given back by the destructor so that the throws in
// capture_screen_png release it too.
class ScreenDc {
 public:
  ScreenDc() : dc_(GetDC(nullptr)) {}
  ~ScreenDc() {
    if (dc_ != nullptr) ReleaseDC(nullptr, dc_);
  }
  ScreenDc(const ScreenDc&) = delete;
  ScreenDc& operator=(const ScreenDc&) = delete;
  HDC get() const { return dc_; }

 private:
  HDC dc_;
};

// GDI+ writes the PNG; it is started for the one capture and shut down again.
void save_png(HBITMAP bitmap, const std::filesystem::path& path) {
  namespace gdip = Gdiplus::DllExports;
  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR token = 0;
  if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) throw core::ComputerError("无法截取桌面");
  // {557CF406-1A04-11D3-9A73-0000F81EF32E}: the built-in PNG encoder.
  const CLSID png = {0x557CF406, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
  Gdiplus::GpBitmap* image = nullptr;
  Gdiplus::Status status = gdip::GdipCreateBitmapFromHBITMAP(bitmap, nullptr, &image);
  if (status == Gdiplus::Ok) {
    status = gdip::GdipSaveImageToFile(image, path.c_str(), &png, nullptr);
    // The image has to go while GDI+ still runs, so the status is looked at only after both the
    // disposal and the shutdown.
    gdip::GdipDisposeImage(image);
    Gdiplus::GdiplusShutdown(token);
    if (status != Gdiplus::Ok) throw core::IoError("无法保存桌面截图：" + narrow(path.native()));
    return;
  }
  Gdiplus::GdiplusShutdown(token);
  throw core::ComputerError("无法截取桌面");
}

class WindowsComputerBackend final : public ComputerBackend {
 public:
  bool supported() const override { return true; }

  std::vector<DesktopWindow> enumerate_windows() override {
    std::vector<DesktopWindow> windows;
    EnumWindows(collect_window, reinterpret_cast<LPARAM>(&windows));
    return windows;
  }

  void show_window(int64_t handle, int command) override { ShowWindow(window_of(handle), command); }

  bool set_foreground_window(int64_t handle) override { return SetForegroundWindow(window_of(handle)) != 0; }

  void pause(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

  // The records go in as one SendInput call, so other input can't fall between them. The result is
  // the number of events inserted, which is below records.size() when the system blocks some.
  unsigned send_input(const std::vector<KeyboardInput>& records) override {
    std::vector<INPUT> inputs(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
      INPUT& input = inputs[i];
      ZeroMemory(&input, sizeof input);
      input.type = INPUT_KEYBOARD;
      input.ki.wVk = records[i].virtual_key;
      input.ki.wScan = records[i].scan;
      input.ki.dwFlags = records[i].flags;
      input.ki.time = records[i].time;
      input.ki.dwExtraInfo = static_cast<ULONG_PTR>(records[i].extra_info);
    }
    return SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  }

  void key_event(uint8_t virtual_key, uint32_t flags) override { keybd_event(virtual_key, 0, flags, 0); }

  ScreenSize primary_screen_size() override { return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

  void set_cursor_position(int x, int y) override { SetCursorPos(x, y); }

  // With zero offsets the event happens where the cursor stands, so set_cursor_position comes
  // first. The leading :: picks the Win32 function over this member.
  void mouse_event(uint32_t flags) override { ::mouse_event(flags, 0, 0, 0, 0); }

  // Copies the screen into a bitmap in memory and hands that to save_png. The returned size is
  // that of all monitors together, unlike primary_screen_size, so a pixel (x, y) of the picture
  // lies at (left + x, top + y) on the desktop.
  CapturedImage capture_screen_png(const std::filesystem::path& path) override {
    // The virtual screen spans every monitor; its origin may lie left of or above the primary one.
    const int left = GetSystemMetrics(SM_XVIRTUALSCREEN);
    const int top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    const int height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    ScreenDc screen;
    if (screen.get() == nullptr || width <= 0 || height <= 0) throw core::ComputerError("无法截取桌面");
    HDC memory = CreateCompatibleDC(screen.get());
    // Made from the screen's context, since a new memory context holds a monochrome bitmap and one
    // compatible with it would lose the colours.
    HBITMAP bitmap = CreateCompatibleBitmap(screen.get(), width, height);
    bool captured = false;
    if (memory != nullptr && bitmap != nullptr) {
      HGDIOBJ previous = SelectObject(memory, bitmap);
      // With a 1920 wide monitor left of the primary one, `left` is -1920: that column lands at 0
      // in the bitmap and the primary screen starts at 1920. CAPTUREBLT takes layered windows
      // along.
      captured = BitBlt(memory, 0, 0, width, height, screen.get(), left, top, SRCCOPY | CAPTUREBLT) != 0;
      // GDI+ must not be given a bitmap that is still selected into a device context, so the old
      // one goes back first.
      SelectObject(memory, previous);
    }
    if (memory != nullptr) DeleteDC(memory);
    if (!captured) {
      if (bitmap != nullptr) DeleteObject(bitmap);
      throw core::ComputerError("无法截取桌面");
    }
    try {
      save_png(bitmap, path);
    } catch (...) {
      DeleteObject(bitmap);
      throw;
    }
    DeleteObject(bitmap);
    return {width, height};
  }

  bool open_in_default_browser(const std::string& url) override {
    // The shell may hand the address on through COM; it asks for an apartment on the calling thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const std::wstring address = widen(url);
    const auto result =
        reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // S_FALSE (already initialized) also counts as success and needs its matching call; a thread
    // already in another kind of apartment gets a failure code and must not be uninitialized here.
    if (SUCCEEDED(com)) CoUninitialize();
    // ShellExecuteW returns a number dressed as a handle: values up to 32 are errors.
    return result > 32;
  }

  std::optional<std::filesystem::path> environment_folder(const std::string& name) override {
    const std::wstring variable = widen(name);
    const DWORD size = GetEnvironmentVariableW(variable.c_str(), nullptr, 0);
    // The size includes the terminator, so 0 means not set and 1 means empty; neither names a
    // folder. For "C:\Temp" it is 8, and the second call returns 7.
    if (size <= 1) return std::nullopt;
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(variable.c_str(), value.data(), size);
    // A length of at least `size` means the value grew between the two calls.
    if (length == 0 || length >= size) return std::nullopt;
    value.resize(length);
    return std::filesystem::path(value);
  }

  bool start_detached(const std::filesystem::path& program, const std::vector<std::string>& arguments) override {
    std::wstring line;
    append_quoted(line, program.native());
    for (const std::string& argument : arguments) append_quoted(line, widen(argument));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // No handles are inherited: the browser must not hold the server's sockets or files open.
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP, nullptr,
                        nullptr, &startup, &process)) {
      return false;
    }
    // Closing these handles doesn't end the program; it only gives up this process's hold on it.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
  }
};

}  // namespace

ComputerBackend& system_computer_backend() {
  static WindowsComputerBackend backend;
  return backend;
}

}  // namespace kivo::platform
