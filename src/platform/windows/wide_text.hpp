/*
 * Both directions call the system converter twice, first to measure, then to fill a string of that
 * size; a failed measurement gives an empty string.
 */
#pragma once
// UTF-8 text to and from the UTF-16 the Windows API takes.
#include <windows.h>

#include <string>
#include <string_view>

namespace kivo::platform {

inline std::wstring widen(std::string_view text) {
  // The converter rejects a length of zero, so empty text returns early.
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return {};
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

inline std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  // The length is explicit, so no terminator is counted: L"é" measures 2 bytes.
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace kivo::platform
