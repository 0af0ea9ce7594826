// The child on Linux: fork and exec, both streams read through non-blocking pipes.
#include "support/subprocess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace kivo::testing {

std::string own_program() {
  char path[4096];
  // readlink writes no terminating null, so the string is built from the returned length.
  const ssize_t size = ::readlink("/proc/self/exe", path, sizeof path);
  return size > 0 ? std::string(path, static_cast<size_t>(size)) : "";
}

Subprocess::Subprocess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                       bool unset_empty) {
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::close(out[0]);
    ::close(err[0]);
    ::close(out[1]);
    ::close(err[1]);
    // This runs in the child, so the test runner's own environment stays as it was.
    for (const auto& [name, value] : env) {
      if (value.empty() && unset_empty)
        ::unsetenv(name.c_str());
      else
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    // Signals blocked in the test runner must not stay blocked in the child.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The list must end in a null pointer. execv does not search PATH, so argv[0] has to be a
    // path.
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    // Reached only when execv failed; wait then returns 127. _Exit skips the exit handlers and the
    // stdio buffers copied from the runner.
    std::_Exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
  ::fcntl(out_fd_, F_SETFL, O_NONBLOCK);
  ::fcntl(err_fd_, F_SETFL, O_NONBLOCK);
}

Subprocess::~Subprocess() {
  // Once exit_code_ is set the child has been reaped and its pid may belong to another process, so
  // it must not be signalled.
  if (!exit_code_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

void Subprocess::drain(std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (::poll(fds, 2, static_cast<int>(timeout.count())) <= 0) return;
  char buffer[8192];
  for (int i = 0; i < 2; ++i) {
    // A hang-up counts too, because bytes written before the child closed its end can still be in
    // the pipe.
    if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
    // Takes at most 8192 bytes per stream and call, so callers repeat it for longer output.
    ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) (i == 0 ? out_ : err_).append(buffer, static_cast<size_t>(n));
  }
}

void Subprocess::signal(int number) {
  if (!exit_code_ && pid_ > 0) ::kill(pid_, number);
}

std::optional<int> Subprocess::wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!exit_code_) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // An exit with 3 gives 3; a death by SIGKILL (9) gives 137.
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // Reading while waiting matters: a child blocked on a full pipe would never exit.
    drain(std::chrono::milliseconds(20));
  }
  // Collects what was left in the pipes at the exit, up to 20 * 8192 = 163840 bytes per stream.
  for (int i = 0; i < 20; ++i) drain(std::chrono::milliseconds(1));
  return exit_code_;
}

}  // namespace kivo::testing
