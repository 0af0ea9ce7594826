/*
 * Starts the child through windows::start_process and keeps its process handle for waiting and
 * ending. The three stream handles are closed here whether the start succeeds or throws, while the
 * process handle stays open until the destructor. Once code_ is set, the child counts as ended and
 * is not signalled again.
 */
#include "support/child_process.hpp"

#include <stdexcept>

#include "support/windows_spawn.hpp"

namespace kivo::testing {

namespace {

HANDLE create_for_writing(const std::filesystem::path& file) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  // Readable by the test while the child writes.
  return CreateFileW(file.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     &attributes, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                           const std::filesystem::path& out_file, const std::filesystem::path& err_file) {
  HANDLE out = create_for_writing(out_file);
  HANDLE err = create_for_writing(err_file);
  HANDLE input = windows::open_null_input();
  // Only the handles that did open are closed. This has to happen here, since a destructor does
  // not run when its constructor throws.
  if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE || input == INVALID_HANDLE_VALUE) {
    for (HANDLE handle : {out, err, input})
      if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    throw std::runtime_error("cannot open the output files of " + argv.at(0));
  }
  windows::Started started;
  try {
    started = windows::start_process(argv, env, true, input, out, err);
  } catch (...) {
    for (HANDLE handle : {out, err, input}) CloseHandle(handle);
    throw;
  }
  for (HANDLE handle : {out, err, input}) CloseHandle(handle);
  process_ = started.process;
  pid_ = static_cast<pid_t>(started.id);
}

ChildProcess::~ChildProcess() {
  if (!code_) {
    kill();
    exit_code(true);
  }
  if (process_ != nullptr) CloseHandle(process_);
}

std::optional<int> ChildProcess::exit_code(bool block) {
  if (code_) return code_;
  // The wait comes first because GetExitCodeProcess reports STILL_ACTIVE (259) for a running
  // process. A timeout of 0 only polls and leaves code_ empty.
  if (WaitForSingleObject(process_, block ? INFINITE : 0) == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    code_ = static_cast<int>(code);
  }
  return code_;
}

void ChildProcess::request_stop() {
  // Passes 143, the value the Linux version reports for a child ended by SIGTERM.
  if (!code_) windows::request_stop({static_cast<HANDLE>(process_), static_cast<DWORD>(pid_)}, 128 + 15);
}

void ChildProcess::kill() {
  if (!code_) TerminateProcess(process_, 128 + 9);
}

}  // namespace kivo::testing
