#pragma once
// Runs the Office readers a user meets (python-docx, openpyxl, LibreOffice) as child processes on the
// files we wrote. Header-only, so the tool tests can use it too. A reader that is not installed is a
// reason to skip, reported by `missing_*`; a reader that runs and fails is a test failure. The readers
// are Linux programs: the Windows build of these tests skips them (KIVO_SKIP_WITHOUT_READERS), and
// there run_process starts nothing.
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "support/skip.hpp"

// At the start of a test that reads our files back with Python or LibreOffice.
#define KIVO_SKIP_WITHOUT_READERS() \
  KIVO_SKIP_ON_WINDOWS("the Office readers (Python, LibreOffice) are Linux programs; the Linux build runs this")

namespace kivo::office::testing {

struct ProcessOutput {
  int exit_code = -1;  // 128 + signal when killed, -1 when it could not start
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Runs `argv` (looked up on PATH) for at most `timeout`; the child is killed by its pid when it overruns.
inline ProcessOutput run_process(const std::vector<std::string>& argv, std::chrono::seconds timeout) {
  ProcessOutput result;
#ifdef _WIN32
  (void)argv;
  (void)timeout;
  return result;
#else
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return result;
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    const int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd >= 0) ::dup2(null_fd, 0);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (pid < 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[8192];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (pollfd& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
#endif
}

inline std::filesystem::path reader_script(const std::string& name) {
  return std::filesystem::path(__FILE__).parent_path() / "readers" / name;
}

// The Debian packages install into the system interpreter, which a python3 earlier on PATH (a pyenv
// shim, a virtual environment) does not see.
inline std::string python_for(const std::string& module) {
  for (const char* candidate : {"/usr/bin/python3", "python3"}) {
    if (run_process({candidate, "-c", "import " + module}, std::chrono::seconds(60)).exit_code == 0) return candidate;
  }
  return "";
}

// Why a Python reader cannot run here ("python3-docx is not installed"), or nullopt when it can.
inline std::optional<std::string> missing_python_module(const std::string& module, const std::string& package) {
  if (!python_for(module).empty()) return std::nullopt;
  return package + " is not installed (no python3 can import " + module + ")";
}

inline std::optional<std::string> missing_libreoffice() {
  const ProcessOutput probe = run_process({"sh", "-c", "command -v soffice"}, std::chrono::seconds(10));
  if (probe.exit_code == 0) return std::nullopt;
  return "LibreOffice (soffice) is not installed";
}

// Runs readers/<script> on `file` and parses the JSON it prints. The reader's own failure (a file it
// cannot open) is reported through `error`.
struct ReaderResult {
  core::Json data;
  std::string error;  // empty on success
};

inline ReaderResult read_with_python(const std::string& script, const std::filesystem::path& file,
                                     const std::string& module = "json") {
  const std::string python = python_for(module);
  const ProcessOutput output = run_process(
      {python.empty() ? "python3" : python, reader_script(script).string(), file.string()}, std::chrono::seconds(120));
  ReaderResult result;
  if (output.exit_code != 0) {
    result.error = script + " exited with " + std::to_string(output.exit_code) + ": " + output.err;
    return result;
  }
  std::optional<core::Json> data = core::try_parse_json(output.out);
  if (!data) {
    result.error = script + " printed no JSON: " + output.out + output.err;
    return result;
  }
  result.data = std::move(*data);
  return result;
}

// Has LibreOffice Impress open the presentation and save it as flat ODF, then reads the slides from
// that: [{"frames": [{"class": "title", "paragraphs": [...]}, ...]}, ...].
inline ReaderResult read_with_impress(const std::filesystem::path& file, const std::filesystem::path& scratch) {
  std::filesystem::create_directories(scratch / "out");
  const ProcessOutput convert =
      run_process({"soffice", "-env:UserInstallation=file://" + (scratch / "profile").string(), "--headless",
                   "--norestore", "--convert-to", "fodp", "--outdir", (scratch / "out").string(), file.string()},
                  std::chrono::seconds(180));
  const std::filesystem::path converted = scratch / "out" / (file.stem().string() + ".fodp");
  ReaderResult result;
  if (convert.exit_code != 0 || !std::filesystem::exists(converted)) {
    result.error = "LibreOffice could not open the presentation (exit " + std::to_string(convert.exit_code) +
                   (convert.timed_out ? ", timed out" : "") + "): " + convert.out + convert.err;
    return result;
  }
  return read_with_python("read_fodp.py", converted);
}

}  // namespace kivo::office::testing
