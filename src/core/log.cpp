/*
 * Joins the line and its newline into one buffer before locking, so the lock covers just one write
 * and flush.
 */
#include "core/log.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace kivo::core {

void log_line(std::string_view line) {
  static std::mutex mutex;
  std::string out;
  out.reserve(line.size() + 1);
  out.append(line);
  out.push_back('\n');
  std::lock_guard lock(mutex);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

}  // namespace kivo::core
