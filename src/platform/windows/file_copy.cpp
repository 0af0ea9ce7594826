// The copy is written through handles: the target's folder is held open, refusing a folder that is a
// reparse point (a junction or a link) and keeping it from being renamed or replaced while the copy is
// made; the copy is created under a new name without following a reparse point, then moved over the
// target (Replace) or created at the target name itself (New). The user's default ACL already keeps the
// account's data private, so Access changes nothing here. Not run here: only compile-checked.
#include <windows.h>

#include <string>
#include <system_error>

#include "core/errors.hpp"
#include "core/random.hpp"
#include "platform/file_copy.hpp"
#include "platform/windows/wide_text.hpp"

namespace kivo::platform {

namespace {

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (ok()) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

[[noreturn]] void fail(const fs::path& path) {
  const DWORD code = GetLastError();
  throw core::IoError("[WinError " + std::to_string(code) + "] " +
                      std::system_category().message(static_cast<int>(code)) + ": '" + narrow(path.wstring()) + "'");
}

bool is_reparse_point(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

void copy_bytes(HANDLE in, HANDLE out, const fs::path& source, const fs::path& target) {
  char buffer[1 << 16];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(in, buffer, sizeof buffer, &read, nullptr)) fail(source);
    if (read == 0) return;
    for (DWORD done = 0; done < read;) {
      DWORD written = 0;
      if (!WriteFile(out, buffer + done, read - done, &written, nullptr)) fail(target);
      done += written;
    }
  }
}

}  // namespace

uintmax_t copy_file_with_times(const fs::path& source, const fs::path& target, CopyTarget kind,
                               platform::files::Access) {
  Handle in(CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in.ok()) fail(source);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(in.get(), &info)) fail(source);
  if (GetFileType(in.get()) != FILE_TYPE_DISK || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    throw core::IoError("目标不是普通文件，不能读取：" + narrow(source.wstring()));
  }

  const fs::path folder = target.parent_path();
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) throw core::IoError(error.message() + ": " + narrow(folder.wstring()));
  // Held without FILE_SHARE_DELETE: the folder cannot be renamed away or replaced by a junction meanwhile.
  Handle held(CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!held.ok()) fail(folder);
  if (is_reparse_point(held.get())) {
    SetLastError(ERROR_CANT_ACCESS_FILE);
    fail(folder);
  }

  if (kind == CopyTarget::Replace) {
    Handle existing(CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (existing.ok() && !is_reparse_point(existing.get()) && GetFileType(existing.get()) != FILE_TYPE_DISK) {
      throw core::IoError("目标不是普通文件，不能写入：" + narrow(target.wstring()));
    }
  }
  const fs::path written_path =
      kind == CopyTarget::New ? target
                              : fs::path(target.wstring() + L"." + widen(core::hex(core::random_bytes(6))) + L".tmp");
  uintmax_t size = 0;
  {
    Handle out(CreateFileW(written_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!out.ok()) fail(target);
    copy_bytes(in.get(), out.get(), source, target);
    if (!SetFileTime(out.get(), nullptr, &info.ftLastAccessTime, &info.ftLastWriteTime)) fail(target);
    LARGE_INTEGER length{};
    if (!GetFileSizeEx(out.get(), &length)) fail(target);
    size = static_cast<uintmax_t>(length.QuadPart);
  }
  if (kind == CopyTarget::Replace &&
      !MoveFileExW(written_path.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD code = GetLastError();
    DeleteFileW(written_path.c_str());
    SetLastError(code);
    fail(target);
  }
  return size;
}

}  // namespace kivo::platform
