#pragma once
// An owned handle of an open file or folder (a POSIX file descriptor on Linux, a HANDLE on Windows).
#ifdef _WIN32
#include <string>
#include <utility>
#endif

namespace kivo::platform::files {

#ifndef _WIN32

// An owned POSIX file descriptor, closed when it goes.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      reset(other.fd_);
      other.fd_ = -1;
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  void reset(int fd = -1);
  // Closes now and reports the result: a delayed write error may only show up here.
  int close();

 private:
  int fd_ = -1;
};

#else

// An owned Windows HANDLE (kept as void* so that this header needs no <windows.h>), closed when it goes.
// Windows has no openat: a folder is held as its handle, which keeps it from being renamed, removed or
// replaced while it is open, together with its full path, under which the calls inside it name entries.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(void* handle, std::wstring folder_path = {})
      : handle_(handle), folder_path_(std::move(folder_path)) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept
      : handle_(other.handle_), folder_path_(std::move(other.folder_path_)) {
    other.handle_ = nullptr;
  }
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      reset(other.handle_);
      folder_path_ = std::move(other.folder_path_);
      other.handle_ = nullptr;
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  void* handle() const { return handle_; }
  // The folder's path with a trailing separator ("" for a file): an entry's path is folder_path() + name.
  const std::wstring& folder_path() const { return folder_path_; }
  bool is_open() const { return handle_ != nullptr; }
  void reset(void* handle = nullptr);
  // Closes now and reports the result (0 or an errno value).
  int close();

 private:
  void* handle_ = nullptr;
  std::wstring folder_path_;
};

#endif

}  // namespace kivo::platform::files
