#include "platform/thread_name.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>

namespace kivo::platform {
namespace {

std::string thread_name_after(std::string_view requested) {
  std::string result;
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
  EXPECT_EQ(thread_name_after("kivo-local-server"), "kivo-local-serv");
  EXPECT_EQ(thread_name_after("kivo-中文中文中"), "kivo-中文中");  // 14 bytes: the next character does not fit
}

}  // namespace
}  // namespace kivo::platform
