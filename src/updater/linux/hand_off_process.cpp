/*
 * Reports the running process on Linux but refuses the update hand-off: starting it throws
 * whatever program and arguments are given.
 */
#include "updater/hand_off_process.hpp"

#include <unistd.h>

#include <system_error>

#include "core/errors.hpp"

namespace kivo::updater {

bool hand_off_supported() { return false; }

unsigned long current_process_id() { return static_cast<unsigned long>(::getpid()); }

std::filesystem::path running_executable() {
  std::error_code ec;
  // The error_code form keeps a failed link read from throwing; the caller gets an empty path.
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

void start_detached_process(const std::filesystem::path&, const std::vector<std::string>&) {
  throw core::UpdateError("首个正式版只支持在 Windows 上安装更新");
}

}  // namespace kivo::updater
