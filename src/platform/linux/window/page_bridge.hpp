#pragma once
// The page-side object `window.kivoDesktop`: each operation posts its name to the window and answers
// with the window's reply as a promise.
#include <string>

#include "platform/desktop_window.hpp"

namespace kivo::platform {

#define PAGE_BRIDGE_HANDLER "kivoDesktop"

inline std::string page_bridge_script(const PageOperations& operations) {
  std::string members;
  for (const auto& [name, operation] : operations) {
    (void)operation;
    members += "    " + name + ": () => post('" + name + "'),\n";
  }
  // The object is fixed before any page script runs; the event tells a page that looked earlier.
  return "(() => {\n"
         "  const post = (name) => window.webkit.messageHandlers." PAGE_BRIDGE_HANDLER
         ".postMessage(name);\n"
         "  const api = Object.freeze({\n" +
         members +
         "    start_drag: () => post('start_drag'),\n"
         "  });\n"
         "  Object.defineProperty(window, 'kivoDesktop', { value: api, writable: false, configurable: false });\n"
         "  const ready = () => window.dispatchEvent(new Event('kivo-desktop-ready'));\n"
         "  ready();\n"
         "  document.addEventListener('DOMContentLoaded', ready, { once: true });\n"
         "})();\n";
}

}  // namespace kivo::platform
