#pragma once
// Named pipes for tests of code that must never wait on one. A call that does wait would hang the test
// for good; `answers_promptly` runs it on a thread and, after a bounded wait, opens the pipe's other
// end without blocking, which releases the call, and reports the failure. Windows has no named pipes
// in the file system (its pipes live under \\.\pipe\, out of a folder's reach): the tests skip there.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>

#include "support/skip.hpp"

// At the start of a test that makes a FIFO.
#define KIVO_SKIP_WITHOUT_FIFOS() KIVO_SKIP_ON_WINDOWS("Windows has no named pipes in the file system")

namespace kivo::testing {

inline void make_fifo(const std::filesystem::path& path) {
#ifdef _WIN32
  throw std::runtime_error("no FIFOs on Windows: " + path.string());
#else
  if (::mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed: " + path.string());
#endif
}

inline bool is_fifo(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_fifo(std::filesystem::symlink_status(path, error));
}

// True when `call` returned (or threw) within two seconds.
template <typename Call>
bool answers_promptly(const std::filesystem::path& fifo, Call call) {
  auto done = std::async(std::launch::async, [&] {
    try {
      call();
    } catch (...) {
    }
  });
  if (done.wait_for(std::chrono::seconds(2)) == std::future_status::ready) return true;
#ifndef _WIN32
  // A writer waits for a reader and a reader for a writer; either end opened without blocking frees it.
  // The read end stays open until the call is over, so that its writes do not raise SIGPIPE.
  int reader = -1;
  for (int attempt = 0; attempt < 100 && done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready;
       ++attempt) {
    if (reader < 0) reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  done.wait();
  if (reader >= 0) ::close(reader);
#else
  (void)fifo;
  done.wait();
#endif
  return false;
}

}  // namespace kivo::testing
