#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "platform/desktop_services.hpp"

extern char** environ;

namespace kivo::platform {

bool open_url(const std::string& url) {
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
  // Reap the opener in the background so it never lingers as a zombie.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return true;
}

}  // namespace kivo::platform
