/*
 * Runs a test's child with fork and execv and follows it by pid. exit_code reaps it and stores the
 * result in code_. From then on no method waits for or signals that pid, which the system may have
 * given to another process.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace kivo::testing {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                           const std::filesystem::path& out_file, const std::filesystem::path& err_file) {
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    for (const auto& [name, value] : env) {
      if (value.empty())
        ::unsetenv(name.c_str());
      else
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execv needs this null entry as the end of the list. If it fails, _exit(127) ends the child
    // without flushing stdio buffers copied from the test.
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
}

ChildProcess::~ChildProcess() {
  if (!code_) {
    kill();
    exit_code(true);
  }
}

std::optional<int> ChildProcess::exit_code(bool block) {
  if (code_) return code_;
  int status = 0;
  pid_t got = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  // With WNOHANG a running child gives 0, so code_ stays empty. A child ended by SIGKILL (9) gives
  // 128 + 9 = 137.
  if (got == pid_) code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return code_;
}

void ChildProcess::request_stop() {
  if (!code_) ::kill(pid_, SIGTERM);
}

void ChildProcess::kill() {
  if (!code_) ::kill(pid_, SIGKILL);
}

}  // namespace kivo::testing
