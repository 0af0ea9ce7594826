// A stand-in for the WebView2 runtime's client library (EmbeddedBrowserWebView.dll) and for
// WebView2Loader.dll in the desktop window's checks. Each entry appends what it was given, one line, to
// the file KIVO_FAKE_RUNTIME_LOG names, then does what KIVO_FAKE_RUNTIME_MODE says:
//   refuse      return E_FAIL at once;
//   fail-later  answer E_ACCESSDENIED through the handler from the caller's message loop.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/windows/window/webview2_interfaces.hpp"

using namespace kivo::platform::webview2;

namespace {

std::wstring environment(const wchar_t* name) {
  wchar_t value[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(value, length) : std::wstring();
}

void append_line(const std::wstring& text) {
  const std::wstring log = environment(L"KIVO_FAKE_RUNTIME_LOG");
  if (log.empty()) return;
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string line(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), line.data(), size, nullptr, nullptr);
  line.push_back('\n');
  if (FILE* file = _wfopen(log.c_str(), L"ab")) {
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
  }
}

std::wstring text_or_null(LPCWSTR text) { return text ? std::wstring(L"'") + text + L"'" : L"null"; }

ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* waiting = nullptr;

void CALLBACK answer_later(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  if (auto* handler = waiting) {
    waiting = nullptr;
    handler->Invoke(E_ACCESSDENIED, nullptr);
    handler->Release();
  }
}

HRESULT act(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  const std::wstring mode = environment(L"KIVO_FAKE_RUNTIME_MODE");
  if (mode == L"fail-later" && handler) {
    handler->AddRef();
    waiting = handler;
    SetTimer(nullptr, 0, 50, answer_later);
    return S_OK;
  }
  return E_FAIL;
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(bool own_loader, int runtime_kind, LPCWSTR user_data_folder,
                                                IUnknown* options,
                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  std::wstring target = L"none";
  ICoreWebView2EnvironmentOptions* asked = nullptr;
  if (options && SUCCEEDED(options->QueryInterface(ICoreWebView2EnvironmentOptions::INTERFACE_ID,
                                                   reinterpret_cast<void**>(&asked)))) {
    LPWSTR version = nullptr;
    if (SUCCEEDED(asked->get_TargetCompatibleBrowserVersion(&version)) && version) {
      target = version;
      CoTaskMemFree(version);
    }
    asked->Release();
  }
  append_line(L"internal own_loader=" + std::to_wstring(own_loader ? 1 : 0) + L" kind=" +
              std::to_wstring(runtime_kind) + L" data=" + text_or_null(user_data_folder) + L" target=" + target);
  return act(handler);
}

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(LPCWSTR browser_folder, LPCWSTR user_data_folder,
                                             ICoreWebView2EnvironmentOptions* options,
                                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  append_line(L"loader folder=" + text_or_null(browser_folder) + L" data=" + text_or_null(user_data_folder) +
              L" options=" + (options ? L"yes" : L"no"));
  return act(handler);
}
