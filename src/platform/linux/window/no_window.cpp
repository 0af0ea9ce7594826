// A build without WebKitGTK has no desktop window; the headless start still works.
#include "core/errors.hpp"
#include "platform/desktop_window.hpp"

namespace kivo::platform {

std::shared_ptr<DesktopWindow> create_desktop_window(const WindowOptions&, PageOperations) {
  throw core::RunError("无法打开桌面窗口：此版本构建时没有 WebKitGTK。可使用 kivo serve 在浏览器中打开 Kivo");
}

}  // namespace kivo::platform
