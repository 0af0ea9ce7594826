/*
 * The part of Subprocess shared by both platforms: its readers pull in new output through drain,
 * then return the text gathered since the start.
 */
#include "support/subprocess.hpp"

#include <cstdlib>

namespace kivo::testing {

std::string bin_dir() {
  const char* dir = std::getenv("KIVO_TEST_BIN_DIR");
  return dir ? dir : "build/bin";
}

std::string Subprocess::read_stdout_lines(size_t count, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Counts over all of out_, so lines returned by earlier calls count too.
  auto lines = [&] {
    size_t n = 0;
    for (char c : out_) n += c == '\n';
    return n;
  };
  while (lines() < count && std::chrono::steady_clock::now() < deadline) drain(std::chrono::milliseconds(50));
  return out_;
}

std::string Subprocess::stdout_text() {
  drain(std::chrono::milliseconds(0));
  return out_;
}
std::string Subprocess::stderr_text() {
  drain(std::chrono::milliseconds(0));
  return err_;
}

}  // namespace kivo::testing
