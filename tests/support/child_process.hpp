#pragma once
// A child whose standard output and error go to files (so a long run never blocks on a full pipe),
// with standard input from the null device; ended only by its own pid or handle.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kivo::testing {

class ChildProcess {
 public:
  // Starts `argv` with the current environment plus `env`, where an empty value unsets the variable.
  // Both files are created or emptied. On Windows `argv[0]` without an extension means its `.exe`.
  ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               const std::filesystem::path& out_file, const std::filesystem::path& err_file);
  // Ends and reaps the child when it still runs.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The exit code once the child has ended (128 + signal when a signal ended it); with `block`, waits.
  std::optional<int> exit_code(bool block);
  // SIGTERM on Linux; Ctrl+C in the child's console on Windows.
  void request_stop();
  // SIGKILL on Linux; TerminateProcess with 137 (128 + 9) on Windows.
  void kill();

 private:
  pid_t pid_ = -1;
  void* process_ = nullptr;  // Windows: the process handle
  std::optional<int> code_;
};

}  // namespace kivo::testing
