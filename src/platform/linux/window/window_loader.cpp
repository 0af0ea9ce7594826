// Loads the window module only when a window is wanted: the headless start and the tests that need no
// window never map GTK, WebKit or the threads their libraries start.
#include <dlfcn.h>

#include "core/errors.hpp"
#include "platform/desktop_services.hpp"
#include "platform/desktop_window.hpp"
#include "platform/linux/window/window_module.hpp"

namespace kivo::platform {

namespace {

const char* const CANNOT_OPEN = "无法打开桌面窗口：";
const char* const USE_SERVE = "。可使用 kivo serve 在浏览器中打开 Kivo";

}  // namespace

std::shared_ptr<DesktopWindow> create_desktop_window(const WindowOptions& options, PageOperations operations) {
  const std::string module = (program_folder() / KIVO_WINDOW_MODULE_FILE).string();
  // Never unloaded: the window's library threads live until the process ends.
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    throw core::RunError(std::string(CANNOT_OPEN) + "找不到桌面窗口组件（" + (reason ? reason : module) + "）" +
                         USE_SERVE);
  }
  auto entry = reinterpret_cast<KivoWindowModuleEntry>(dlsym(handle, KIVO_WINDOW_MODULE_SYMBOL));
  if (!entry) throw core::RunError(std::string(CANNOT_OPEN) + "桌面窗口组件无效" + USE_SERVE);
  WindowOptions given = options;
  if (!given.open_external) given.open_external = [](const std::string& url) { open_url(url); };
  std::shared_ptr<DesktopWindow> window;
  std::string failure;
  entry(given, std::move(operations), window, failure);
  if (!window) throw core::RunError(std::string(CANNOT_OPEN) + failure + USE_SERVE);
  return window;
}

}  // namespace kivo::platform
