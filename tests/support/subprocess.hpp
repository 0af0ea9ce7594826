#pragma once
// Runs a program of ours as a child for tests: its output is captured, and only this child (by pid) is
// ever signalled.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kivo::testing {

class Subprocess {
 public:
  // Starts `argv` with the current environment plus `env` (an empty value unsets the variable when
  // `unset_empty` is true). stdout and stderr are captured separately. On Windows the child has a
  // hidden console of its own and standard input from the null device, and `argv[0]` without an
  // extension means the `.exe` of that name; its output is read with CRLF line ends as LF.
  Subprocess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
             bool unset_empty = false);
  ~Subprocess();
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  pid_t pid() const { return pid_; }
  // Reads stdout until it holds `count` lines or the time is up; returns what was read so far.
  std::string read_stdout_lines(size_t count, std::chrono::milliseconds timeout);
  // On Windows SIGINT and SIGTERM become Ctrl+C in the child's console (the stop a console program
  // handles); any other number ends the process at once with 128 + the number, as a signal would.
  void signal(int number);
  // Waits for the exit; nullopt when it did not exit in time. Returns the exit code, or 128 + signal.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // Everything captured so far (after the exit: everything).
  std::string stdout_text();
  std::string stderr_text();

 private:
  void drain(std::chrono::milliseconds timeout);
  pid_t pid_ = -1;
#ifdef _WIN32
  struct Capture;  // the threads reading both pipes
  std::shared_ptr<Capture> capture_;
  void* process_ = nullptr;  // the process handle
#else
  int out_fd_ = -1;
  int err_fd_ = -1;
#endif
  std::string out_;
  std::string err_;
  std::optional<int> exit_code_;
};

// The folder of the built programs (KIVO_TEST_BIN_DIR, set by CTest).
std::string bin_dir();
// The path of this test program (UTF-8), to start it again as a child.
std::string own_program();

}  // namespace kivo::testing
