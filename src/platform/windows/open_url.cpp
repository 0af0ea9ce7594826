// The default browser through the shell. Only web addresses are handed over: the shell would run a
// program path or open a file given in the same way.
// The Windows headers need this order.
// clang-format off
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
// clang-format on

#include <string>

#include "core/text.hpp"
#include "platform/desktop_services.hpp"
#include "platform/windows/wide_text.hpp"

namespace kivo::platform {

bool open_url(const std::string& url) {
  const std::string lower = core::text::ascii_lower(url);
  if (!lower.starts_with("http://") && !lower.starts_with("https://")) return false;
  // The shell may hand the address on through COM; it asks for an apartment on the calling thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const std::wstring address = widen(url);
  const auto result =
      reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (SUCCEEDED(com)) CoUninitialize();
  return result > 32;
}

}  // namespace kivo::platform
