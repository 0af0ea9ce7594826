/*
 * Sets a name on a short-lived thread, reads it back from the system and compares it with the
 * expected cut. Multi-byte characters in the names show that the limit counts UTF-8 bytes and that
 * no character is split.
 */
#include "platform/thread_name.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include "platform/windows/wide_text.hpp"
#endif

namespace kivo::platform {
namespace {

std::string thread_name_after(std::string_view requested) {
  std::string result;
  // A separate thread keeps the test runner's own name unchanged, and join() makes the result
  // complete before it is returned.
  std::thread([&] {
    set_thread_name(requested);
    char name[32] = {0};
    pthread_getname_np(pthread_self(), name, sizeof name);
    result = name;
  }).join();
  return result;
}

TEST(ThreadName, CutsAtFifteenBytesOnACharacterBoundary) {
  EXPECT_EQ(thread_name_after("kivo-scheduler"), "kivo-scheduler");
  // 17 bytes are asked for and the last two are cut.
  EXPECT_EQ(thread_name_after("kivo-local-server"), "kivo-local-serv");
  EXPECT_EQ(thread_name_after("kivo-中文中文中"), "kivo-中文中");  // 14 bytes: the next character does not fit
}

#ifdef _WIN32
// Debuggers and crash reports read the thread's description, which the system keeps from Windows 10 1607 on.
TEST(ThreadName, IsTheThreadsDescriptionOnWindows) {
  using Read = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  // Looked up at run time, because older systems lack the function.
  const auto read = reinterpret_cast<Read>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  if (read == nullptr) GTEST_SKIP() << "this Windows keeps no thread descriptions";
  std::string description;
  std::thread([&] {
    set_thread_name("kivo-调度-scheduler");
    PWSTR text = nullptr;
    if (SUCCEEDED(read(GetCurrentThread(), &text)) && text != nullptr) {
      description = narrow(text);
      LocalFree(text);
    }
  }).join();
  // 5 + 6 + 1 + 3 bytes make exactly 15.
  EXPECT_EQ(description, "kivo-调度-sch");
}
#endif

}  // namespace
}  // namespace kivo::platform
