// /bin/sh -c in a process group of its own. The group is killed at the time limit, which also stops
// children that outlive the shell and keep its output pipes open.
#include "platform/command_shell.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "core/errors.hpp"
#include "platform/files.hpp"

extern char** environ;

namespace kivo::platform {
namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
  platform::files::FileDescriptor read_end;
  platform::files::FileDescriptor write_end;
};

void make_pipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) platform::files::raise_os_error_about(errno, "pipe");
  pipe.read_end.reset(fds[0]);
  pipe.write_end.reset(fds[1]);
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

// Appends what fits under the cap; the rest is dropped. Returns false at end of stream.
bool drain(platform::files::FileDescriptor& fd, std::string& sink, size_t cap) {
  char buffer[65536];
  const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) {
    fd.reset();
    return false;
  }
  const size_t count = static_cast<size_t>(n);
  const size_t room = cap == 0 ? count : (sink.size() < cap ? cap - sink.size() : 0);
  sink.append(buffer, std::min(count, room));
  return true;
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return status;
}

long long whole_seconds(std::chrono::milliseconds limit) {
  return std::max<long long>(1, (limit.count() + 999) / 1000);
}

}  // namespace

ShellOutcome run_shell_command(const ShellCommand& command) {
  Pipe out;
  Pipe err;
  make_pipe(out);
  make_pipe(err);

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out.write_end.get(), 1);
  posix_spawn_file_actions_adddup2(&setup.actions, err.write_end.get(), 2);
  posix_spawn_file_actions_addchdir_np(&setup.actions, command.working_folder.c_str());
  // A process group of its own (group id = the shell's pid), default signal handling and an empty mask,
  // whatever the server thread had.
  sigset_t all_signals;
  sigset_t no_signals;
  sigfillset(&all_signals);
  sigemptyset(&no_signals);
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  posix_spawnattr_setsigdefault(&setup.attributes, &all_signals);
  posix_spawnattr_setsigmask(&setup.attributes, &no_signals);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::string program = "/bin/sh";
  std::string dash_c = "-c";
  std::string text = command.command;
  char* argv[] = {program.data(), dash_c.data(), text.data(), nullptr};
  pid_t pid = -1;
  const int spawn_error = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv, environ);
  if (spawn_error != 0) platform::files::raise_os_error_about(spawn_error, command.working_folder.string());
  out.write_end.reset();
  err.write_end.reset();

  const Clock::time_point deadline = Clock::now() + command.time_limit;
  ShellOutcome outcome;
  bool timed_out = false;
  while (out.read_end.is_open() || err.read_end.is_open()) {
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd fds[2];
    nfds_t count = 0;
    platform::files::FileDescriptor* sources[2];
    std::string* sinks[2];
    if (out.read_end.is_open()) {
      fds[count] = {out.read_end.get(), POLLIN, 0};
      sources[count] = &out.read_end;
      sinks[count++] = &outcome.standard_output;
    }
    if (err.read_end.is_open()) {
      fds[count] = {err.read_end.get(), POLLIN, 0};
      sources[count] = &err.read_end;
      sinks[count++] = &outcome.standard_error;
    }
    const int ready = ::poll(fds, count, static_cast<int>(std::min<long long>(remaining.count() + 1, 60000)));
    if (ready < 0 && errno != EINTR) {
      timed_out = true;  // cannot watch the pipes any longer: stop the command rather than hang
      break;
    }
    for (nfds_t i = 0; ready > 0 && i < count; ++i) {
      if (fds[i].revents != 0) drain(*sources[i], *sinks[i], command.max_capture_bytes);
    }
  }

  // Both streams are closed; the shell is normally gone by now or about to be. The shell is waited for
  // without being reaped, so its pid (the group id) cannot be reused before the group is killed.
  int status = 0;
  while (!timed_out) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) break;
    if (Clock::now() >= deadline) {
      timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (timed_out) ::kill(-pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) throw CommandTimedOut(command.command, whole_seconds(command.time_limit));
  outcome.exit_code = exit_code_of(status);
  return outcome;
}

}  // namespace kivo::platform
