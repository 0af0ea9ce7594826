// Both back ends name threads through POSIX threads (mingw-w64's posix threads on Windows).
#include "platform/thread_name.hpp"

#include <pthread.h>

#include <string>

namespace kivo::platform {

void set_thread_name(std::string_view name) {
  // Linux keeps 15 bytes plus the terminator; cut before a continuation byte so the name stays UTF-8.
  size_t size = name.size() < 15 ? name.size() : 15;
  if (size < name.size())
    while (size > 0 && (static_cast<unsigned char>(name[size]) & 0xC0) == 0x80) --size;
  std::string cut(name.substr(0, size));
  pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace kivo::platform
