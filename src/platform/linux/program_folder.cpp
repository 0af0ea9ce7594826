/*
 * Finds the running executable's folder through /proc/self/exe, or gives the current folder if
 * that link cannot be read.
 */
#include "platform/desktop_services.hpp"

namespace kivo::platform {

std::filesystem::path program_folder() {
  std::error_code ec;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path(ec);
  return program.parent_path();
}

}  // namespace kivo::platform
