#pragma once
// Finding the installed WebView2 runtime and starting an environment on it, without the SDK's loader
// library: the runtime's client library is loaded from the folder its updater registered, and its
// environment entry is called the way WebView2Loader.dll calls it. A WebView2Loader.dll beside the
// program, when there, is used instead through its documented entry.
#include <filesystem>
#include <optional>

#include "platform/windows/window/webview2_interfaces.hpp"
#include "platform/windows/window/webview_runtime.hpp"

namespace kivo::platform::windows_window {

// The runtime the registry and the disk tell of (or the one WEBVIEW2_BROWSER_EXECUTABLE_FOLDER names).
std::optional<webview_runtime::Choice> find_installed_runtime();

// WebView2Loader.dll in the program's folder, when there.
std::optional<std::filesystem::path> loader_beside_program();

// Starts creating an environment whose browser keeps its data in `user_data`. The handler is called
// with the outcome on this thread, from its message loop (or at once); a failure to start at all is
// returned instead.
HRESULT start_environment(const std::optional<webview_runtime::Choice>& runtime, const std::filesystem::path& user_data,
                          webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace kivo::platform::windows_window
