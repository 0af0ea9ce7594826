// The Windows desktop window is an embedded WebView2; its SDK headers are not part of this build.
#include "platform/desktop_window.hpp"
#include "core/errors.hpp"

namespace kivo::platform {

std::shared_ptr<DesktopWindow> create_desktop_window(const WindowOptions&, PageOperations) {
  throw core::RunError("无法打开桌面窗口：此版本构建时没有 WebView2。可使用 kivo serve 在浏览器中打开 Kivo");
}

}  // namespace kivo::platform
