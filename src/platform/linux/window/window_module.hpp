#pragma once
// The entry point of the window module (libkivo-window.so beside the program), which the desktop start
// loads at run time.
#include <memory>
#include <string>

#include "platform/desktop_window.hpp"

#define KIVO_WINDOW_MODULE_ENTRY kivo_create_desktop_window
inline constexpr const char* KIVO_WINDOW_MODULE_FILE = "libkivo-window.so";
inline constexpr const char* KIVO_WINDOW_MODULE_SYMBOL = "kivo_create_desktop_window";

// Creates the window into `window`, or leaves it empty and says why in `failure`.
using KivoWindowModuleEntry = void (*)(const kivo::platform::WindowOptions& options,
                                       kivo::platform::PageOperations operations,
                                       std::shared_ptr<kivo::platform::DesktopWindow>& window, std::string& failure);

extern "C" void KIVO_WINDOW_MODULE_ENTRY(const kivo::platform::WindowOptions& options,
                                         kivo::platform::PageOperations operations,
                                         std::shared_ptr<kivo::platform::DesktopWindow>& window, std::string& failure);
