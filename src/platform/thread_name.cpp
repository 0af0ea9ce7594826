// Both back ends name threads through POSIX threads (mingw-w64's posix threads on Windows, which keep
// the name for pthread_getname_np); Windows also gets the name as the thread's description, which
// debuggers and crash reports show.
#include "platform/thread_name.hpp"

#include <pthread.h>

#include <string>

#ifdef _WIN32
#include <windows.h>

#include "platform/windows/wide_text.hpp"
#endif

namespace kivo::platform {

namespace {

#ifdef _WIN32
// SetThreadDescription exists from Windows 10 1607 on: looked up, not linked.
void describe_thread(const std::string& name) {
  using Describe = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const Describe describe = [] {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    FARPROC found = kernel != nullptr ? GetProcAddress(kernel, "SetThreadDescription") : nullptr;
    return reinterpret_cast<Describe>(reinterpret_cast<void*>(found));
  }();
  if (describe != nullptr) describe(GetCurrentThread(), widen(name).c_str());
}
#else
void describe_thread(const std::string&) {}
#endif

}  // namespace

void set_thread_name(std::string_view name) {
  // Linux keeps 15 bytes plus the terminator; cut before a continuation byte so the name stays UTF-8.
  size_t size = name.size() < 15 ? name.size() : 15;
  if (size < name.size())
    while (size > 0 && (static_cast<unsigned char>(name[size]) & 0xC0) == 0x80) --size;
  std::string cut(name.substr(0, size));
  pthread_setname_np(pthread_self(), cut.c_str());
  describe_thread(cut);
}

}  // namespace kivo::platform
