// The child on Windows: CreateProcessW with two pipes, each read to its end by a thread of its own
// (anonymous pipes cannot be polled). The readers share their state with the Subprocess, so one still
// blocked in a read (a grandchild holds the pipe) may outlive it. Line ends are read as LF.
#include "support/subprocess.hpp"

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/windows_spawn.hpp"

namespace kivo::testing {

std::string own_program() {
  std::wstring path(32768, L'\0');
  const DWORD size = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(size);
  return windows::narrow(path);
}

struct Subprocess::Capture {
  std::mutex mutex;
  std::condition_variable changed;
  std::string out, err;  // read and not yet taken by drain
  int open_streams = 2;
};

Subprocess::Subprocess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                       bool unset_empty)
    : capture_(std::make_shared<Capture>()) {
  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  if (!CreatePipe(&out_read, &out_write, nullptr, 0) || !CreatePipe(&err_read, &err_write, nullptr, 0))
    throw std::runtime_error("CreatePipe failed");
  HANDLE input = windows::open_null_input();
  windows::Started started;
  try {
    started = windows::start_process(argv, env, unset_empty, input, out_write, err_write);
  } catch (...) {
    for (HANDLE handle : {out_read, out_write, err_read, err_write, input}) CloseHandle(handle);
    throw;
  }
  // Only the child holds the write ends now, so the reads end when it (and what it started) has exited.
  CloseHandle(out_write);
  CloseHandle(err_write);
  CloseHandle(input);
  process_ = started.process;
  pid_ = static_cast<pid_t>(started.id);
  const auto read_to_end = [](std::shared_ptr<Capture> capture, HANDLE pipe, bool is_out) {
    char buffer[8192];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      std::lock_guard hold(capture->mutex);
      (is_out ? capture->out : capture->err).append(buffer, got);
      capture->changed.notify_all();
    }
    CloseHandle(pipe);
    std::lock_guard hold(capture->mutex);
    --capture->open_streams;
    capture->changed.notify_all();
  };
  std::thread(read_to_end, capture_, out_read, true).detach();
  std::thread(read_to_end, capture_, err_read, false).detach();
}

Subprocess::~Subprocess() {
  if (!exit_code_ && process_ != nullptr) {
    TerminateProcess(process_, 128 + 9);
    WaitForSingleObject(process_, INFINITE);
  }
  if (process_ != nullptr) CloseHandle(process_);
}

namespace {

// Appends `bytes` with each CRLF (the console's line end on Windows) as LF, so tests read the lines as
// on Linux. A CR at the end may be the first half of a pair split across reads: it is checked again
// with the next bytes.
void append_lines(std::string& text, const std::string& bytes) {
  size_t from = text.empty() ? 0 : text.size() - 1;
  text += bytes;
  size_t to = from;
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    text[to++] = text[i];
  }
  text.resize(to);
}

}  // namespace

void Subprocess::drain(std::chrono::milliseconds timeout) {
  std::unique_lock hold(capture_->mutex);
  capture_->changed.wait_for(
      hold, timeout, [&] { return !capture_->out.empty() || !capture_->err.empty() || capture_->open_streams == 0; });
  append_lines(out_, capture_->out);
  append_lines(err_, capture_->err);
  capture_->out.clear();
  capture_->err.clear();
}

void Subprocess::signal(int number) {
  if (exit_code_ || process_ == nullptr) return;
  const windows::Started child{static_cast<HANDLE>(process_), static_cast<DWORD>(pid_)};
  if (number == SIGINT || number == SIGTERM) {
    windows::request_stop(child, static_cast<UINT>(128 + number));
  } else {
    TerminateProcess(child.process, static_cast<UINT>(128 + number));
  }
}

std::optional<int> Subprocess::wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!exit_code_) {
    if (WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) {
      DWORD code = 0;
      GetExitCodeProcess(process_, &code);
      exit_code_ = static_cast<int>(code);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    drain(std::chrono::milliseconds(20));
  }
  // The pipes close when the last holder exits; a short wait takes the child's last words.
  {
    std::unique_lock hold(capture_->mutex);
    capture_->changed.wait_for(hold, std::chrono::milliseconds(500), [&] { return capture_->open_streams == 0; });
  }
  drain(std::chrono::milliseconds(0));
  return exit_code_;
}

}  // namespace kivo::testing
