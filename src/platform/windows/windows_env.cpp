// The system Env on Windows. Windows has no openat: a folder handle holds the folder open without
// FILE_SHARE_DELETE (so it cannot be renamed, removed or replaced by a junction while the walk uses it)
// and keeps its full path, under which the calls inside it name their entries. Every open of an entry
// inside a folder passes FILE_FLAG_OPEN_REPARSE_POINT, so a symbolic link or junction at the name is
// never followed. Files are opened with FILE_SHARE_DELETE, so that a reader never keeps the atomic
// replace of a file from going through; handles are not inherited by child processes, and there is no
// text mode to translate line ends.
#include <windows.h>

// clang-format off
#include <aclapi.h>
#include <winioctl.h>
// clang-format on

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync.hpp"
#include "platform/env.hpp"
#include "platform/thread_name.hpp"
#include "platform/windows/wide_text.hpp"

namespace kivo::platform {

namespace {

// The errno value nearest to a Windows error.
int errno_of(DWORD code) {
  switch (code) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_NO_MORE_FILES:
      return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_CANNOT_MAKE:
    case ERROR_NETWORK_ACCESS_DENIED:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
    case ERROR_NOT_A_REPARSE_POINT:
      return EINVAL;
    case ERROR_BUSY:
    case ERROR_PATH_BUSY:
    case ERROR_USER_MAPPED_FILE:
      return EBUSY;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return ENOSYS;
    default:
      return EIO;
  }
}

int last_error() { return errno_of(GetLastError()); }

int result(BOOL ok) { return ok ? 0 : last_error(); }

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The path in the form the file calls take: one with MAX_PATH or more characters gets the "\\?\" prefix,
// which lifts the limit (and the system's rewriting of the path, so only a path without "." or ".."
// names gets it; the file rules pass resolved paths).
std::wstring system_path(std::wstring path) {
  // CreateDirectoryW's own limit is MAX_PATH less the room for an 8.3 name.
  if (path.size() < MAX_PATH - 12 || path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0) return path;
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  std::wstring cleaned;
  cleaned.reserve(path.size() + 8);
  for (size_t i = 0; i < path.size(); ++i) {
    // Doubled separators are one, except at the start of a share ("\\server").
    if (i > 1 && path[i] == L'\\' && cleaned.back() == L'\\') continue;
    cleaned += path[i];
  }
  for (size_t start = 0; start < cleaned.size();) {
    size_t end = cleaned.find(L'\\', start);
    if (end == std::wstring::npos) end = cleaned.size();
    const std::wstring_view name(cleaned.data() + start, end - start);
    if (name == L"." || name == L"..") return path;
    start = end + 1;
  }
  const bool drive = cleaned.size() >= 3 && cleaned[1] == L':' && cleaned[2] == L'\\';
  if (drive) return L"\\\\?\\" + cleaned;
  if (cleaned.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + cleaned.substr(2);
  return path;
}

std::wstring system_path(const fs::path& path) { return system_path(path.native()); }

// The path of the entry `name` in `folder`; empty when `name` is not a single name (a separator in it,
// or a colon, which would name a stream of a file).
std::wstring entry_path(const FileDescriptor& folder, const std::string& name) {
  std::wstring wide = widen(name);
  if (wide.empty() || wide.find_first_of(L"\\/:") != std::wstring::npos) return {};
  return system_path(folder.folder_path() + wide);
}

// ---- Access lists ----

// The TOKEN_USER record of this process (the user's SID), read once.
const TOKEN_USER* current_user() {
  static const std::vector<unsigned char> record = [] {
    std::vector<unsigned char> buffer;
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return buffer;
    UniqueHandle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    buffer.resize(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) buffer.clear();
    return buffer;
  }();
  return record.empty() ? nullptr : reinterpret_cast<const TOKEN_USER*>(record.data());
}

// Security attributes whose access list lets the current user alone in, not inherited from the folder
// above; for a folder the entry is inherited by everything created inside it.
class OwnerOnly {
 public:
  explicit OwnerOnly(bool folder) {
    const TOKEN_USER* user = current_user();
    if (user == nullptr) return;
    EXPLICIT_ACCESS_W entry{};
    entry.grfAccessPermissions = GENERIC_ALL;
    entry.grfAccessMode = SET_ACCESS;
    entry.grfInheritance = folder ? SUB_CONTAINERS_AND_OBJECTS_INHERIT : NO_INHERITANCE;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_USER;
    entry.Trustee.ptstrName = reinterpret_cast<LPWSTR>(user->User.Sid);
    if (SetEntriesInAclW(1, &entry, nullptr, &acl_) != ERROR_SUCCESS) {
      acl_ = nullptr;
      return;
    }
    if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl_, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      return;
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
    ready_ = true;
  }
  ~OwnerOnly() {
    if (acl_ != nullptr) LocalFree(acl_);
  }
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;

  bool ready() const { return ready_; }
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  PACL acl_ = nullptr;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ready_ = false;
};

bool owner_only(unsigned mode) { return (mode & 077) == 0; }

// ---- Status ----

bool is_link_tag(DWORD tag) { return IsReparseTagNameSurrogate(tag); }

// The reparse data of a symbolic link or a junction, as the file system control code returns it.
struct ReparseData {
  ULONG tag;
  USHORT data_length;
  USHORT reserved;
  USHORT substitute_offset;
  USHORT substitute_length;
  USHORT print_offset;
  USHORT print_length;
  // A symbolic link has flags here (SYMLINK_FLAG_RELATIVE); a junction starts its names.
  ULONG flags;
};

// Whether the mount point reparse data at an open handle names a volume (\??\Volume{…}\): a volume
// mounted in a folder is that folder's content, not a link to another folder. A junction, which has the
// same tag, names a folder (\??\C:\x) and stays a link.
bool is_volume_mount_point(HANDLE handle) {
  std::vector<unsigned char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD size = 0;
  if (!DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(), static_cast<DWORD>(buffer.size()),
                       &size, nullptr) ||
      size < offsetof(ReparseData, flags))
    return false;
  ReparseData header{};
  std::memcpy(&header, buffer.data(), offsetof(ReparseData, flags));
  if (header.tag != IO_REPARSE_TAG_MOUNT_POINT) return false;
  const size_t start = offsetof(ReparseData, flags) + header.substitute_offset;
  if (start + header.substitute_length > size || header.substitute_length % 2 != 0) return false;
  std::wstring name(header.substitute_length / 2, L'\0');
  std::memcpy(name.data(), buffer.data() + start, header.substitute_length);
  constexpr std::wstring_view prefix = L"\\??\\Volume{";
  constexpr std::wstring_view suffix = L"}\\";
  return name.size() > prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
         name.find(L'\\', prefix.size()) == name.size() - 1;
}

// The status of an open handle (opened with FILE_FLAG_OPEN_REPARSE_POINT, it describes a link itself).
int status_of(HANDLE handle, FileStatus& out) {
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    out = {FileType::Other, 0666, 0};
    return 0;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return last_error();
  const DWORD attributes = info.dwFileAttributes;
  out.size = (static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    // A reparse point that only stores data (a cloud or deduplicated file) is the file itself.
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) ||
        (is_link_tag(tag.ReparseTag) &&
         !(tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT && is_volume_mount_point(handle)))) {
      out.type = FileType::Link;
      out.mode = 0777;
      return 0;
    }
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    out.type = FileType::Folder;
    out.mode = 0777;
    out.size = 0;
  } else {
    out.type = FileType::Regular;
    out.mode = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  }
  return 0;
}

// The path of an open file or folder as the system reached it in the end, in the form the Windows API
// takes (C:\x, \\server\share\x; a volume without a drive letter keeps its \\?\ name).
int final_path_of(HANDLE handle, std::wstring& out) {
  std::wstring name(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD length = GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return last_error();
    if (length < name.size()) {
      name.resize(length);
      if (name.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        out = L"\\\\" + name.substr(8);
      } else if (name.rfind(L"\\\\?\\", 0) == 0 && name.size() >= 6 && name[5] == L':') {
        out = name.substr(4);
      } else {
        out = name;
      }
      return 0;
    }
    name.assign(length, L'\0');
  }
  return ENAMETOOLONG;
}

// Whether two paths in the Windows API's form name the same entry by the same names: separators of
// either kind, a trailing one, the \\?\ prefix and the drive letter's case aside. Names are
// compared exactly, so that a link to a neighbour whose name differs only in case never passes for it.
bool same_names(std::wstring_view a, std::wstring_view b) {
  const auto plain = [](std::wstring_view path) {
    std::wstring out(path);
    for (wchar_t& c : out)
      if (c == L'/') c = L'\\';
    if (out.rfind(L"\\\\?\\UNC\\", 0) == 0) {
      out = L"\\\\" + out.substr(8);
    } else if (out.rfind(L"\\\\?\\", 0) == 0 && out.size() >= 6 && out[5] == L':') {
      out = out.substr(4);
    }
    while (out.size() > 1 && out.back() == L'\\') out.pop_back();
    if (out.size() >= 2 && out[1] == L':' && out[0] >= L'a' && out[0] <= L'z')
      out[0] = static_cast<wchar_t>(out[0] - L'a' + L'A');
    return out;
  };
  return plain(a) == plain(b);
}

// Whether the name `path` is a reparse point although its handle, opened with FILE_FLAG_OPEN_REPARSE_POINT,
// is not: Wine opens a Unix symbolic link's target so and shows the link only in the attributes of the
// name. (A reparse point that only stores data, such as a cloud file, is one in both, and stays a file.)
// Wine marks a Linux mount point (drive Z:'s root "/", /proc, /dev/shm) in the same way, and opens it as
// itself: where the handle's final path is the name itself, nothing was followed. A link always leads to
// another entry, whose final path is not the link's name.
bool opened_past_a_link(HANDLE handle, const std::wstring& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return false;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  std::wstring reached;
  return final_path_of(handle, reached) != 0 || !same_names(reached, path);
}

// The entry at `path` itself, a link not followed.
int entry_status(const std::wstring& path, FileStatus& out) {
  if (path.empty()) return EINVAL;
  UniqueHandle handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (handle.get() != INVALID_HANDLE_VALUE) {
    if (int error = status_of(handle.get(), out)) return error;
    if (out.type != FileType::Other && opened_past_a_link(handle.get(), path)) out = {FileType::Link, 0777, 0};
    return 0;
  }
  const DWORD code = GetLastError();
  if (code != ERROR_SHARING_VIOLATION && code != ERROR_ACCESS_DENIED) return errno_of(code);
  // An entry that cannot even be opened for its attributes (a page file) is still listed by the folder.
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return errno_of(code);
  FindClose(search);
  const DWORD attributes = found.dwFileAttributes;
  out.size = (static_cast<std::uintmax_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && (found.dwReserved0 == 0 || is_link_tag(found.dwReserved0))) {
    out = {FileType::Link, 0777, out.size};
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    out = {FileType::Folder, 0777, 0};
  } else {
    out = {FileType::Regular, (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444u : 0666u, out.size};
  }
  return 0;
}

// ---- Links ----

// An NT path from a link ("\??\C:\x", "\??\UNC\server\share") in the form the Windows API takes.
std::wstring win32_path_of(std::wstring path) {
  if (path.rfind(L"\\??\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
  if (path.rfind(L"\\??\\", 0) == 0) {
    std::wstring rest = path.substr(4);
    if (rest.size() >= 2 && rest[1] == L':') return rest;
    return L"\\\\?\\" + rest;  // a volume by its GUID name
  }
  return path;
}

// Where the link at `path` leads in the end, as the system opens it (so only for a target that exists):
// for the links whose data cannot be read (Wine's Unix links, the reparse points of other programs).
int final_path(const std::wstring& path, std::wstring& target) {
  UniqueHandle handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE) return last_error();
  return final_path_of(handle.get(), target);
}

int link_target(const std::wstring& path, std::wstring& target) {
  UniqueHandle handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE) return last_error();
  std::vector<unsigned char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD size = 0;
  if (!DeviceIoControl(handle.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                       static_cast<DWORD>(buffer.size()), &size, nullptr)) {
    const int error = last_error();
    FileStatus info;
    if (entry_status(path, info) == 0 && info.type == FileType::Link) return final_path(path, target);
    return error;
  }
  ReparseData header{};
  if (size < offsetof(ReparseData, flags)) return EINVAL;
  std::memcpy(&header, buffer.data(), size < sizeof header ? size : sizeof header);
  size_t names = 0;  // where the name buffer starts
  bool relative = false;
  if (header.tag == IO_REPARSE_TAG_SYMLINK) {
    names = sizeof(ReparseData);
    relative = (header.flags & SYMLINK_FLAG_RELATIVE) != 0;
  } else if (header.tag == IO_REPARSE_TAG_MOUNT_POINT) {
    names = offsetof(ReparseData, flags);
  } else {
    // Another program's link (a WSL link, a cloud placeholder): only where it leads can be asked.
    FileStatus info;
    if (entry_status(path, info) == 0 && info.type == FileType::Link) return final_path(path, target);
    return EINVAL;  // not a link
  }
  const size_t start = names + header.substitute_offset;
  if (start + header.substitute_length > size || header.substitute_length % 2 != 0) return EINVAL;
  std::wstring name(header.substitute_length / 2, L'\0');
  std::memcpy(name.data(), buffer.data() + start, header.substitute_length);
  target = relative ? name : win32_path_of(name);
  return 0;
}

// ---- Folders ----

// Opens the folder at `path` for walking: a reparse point there is refused (ELOOP), like O_NOFOLLOW. The
// root a walk starts from (a drive's, a share's) is taken as it is: it is where the confinement begins, so
// there is no folder above it that a link there could lead out of (Wine marks drive Z:'s root, the Linux
// "/", as a reparse point).
enum class Place { Inside, Root };
int open_folder_handle(const std::wstring& path, FileDescriptor& out, Place place = Place::Inside) {
  if (path.empty()) return EINVAL;
  HANDLE handle =
      CreateFileW(system_path(path).c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  FileDescriptor folder(handle, is_separator(path.back()) ? path : path + L"\\");
  FileStatus info;
  if (int error = status_of(handle, info)) return error;
  if (info.type == FileType::Link || (place == Place::Inside && opened_past_a_link(handle, system_path(path))))
    return ELOOP;
  if (info.type != FileType::Folder) return ENOTDIR;
  out = std::move(folder);
  return 0;
}

int create_folder(const std::wstring& path, unsigned mode) {
  if (path.empty()) return EINVAL;
  if (owner_only(mode)) {
    OwnerOnly security(true);
    if (!security.ready()) return EACCES;
    return result(CreateDirectoryW(path.c_str(), security.attributes()));
  }
  return result(CreateDirectoryW(path.c_str(), nullptr));
}

// ---- Files ----

int create_new(const std::wstring& path, unsigned mode, FileDescriptor& out) {
  if (path.empty()) return EINVAL;
  std::optional<OwnerOnly> security;
  if (owner_only(mode)) {
    security.emplace(false);
    if (!security->ready()) return EACCES;
  }
  const DWORD attributes = (mode & 0200) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              security ? security->attributes() : nullptr, CREATE_NEW,
                              attributes | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  FileDescriptor file(handle);
  // A reserved device name ("NUL", "COM1") opens the device instead of creating a file.
  if (GetFileType(handle) != FILE_TYPE_DISK) return EINVAL;
  out = std::move(file);
  return 0;
}

// FileRenameInfoEx, which mingw-w64's headers declare only for a later _WIN32_WINNT than 0x0A00.
constexpr auto FILE_RENAME_INFO_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// The rename with POSIX semantics (Windows 10 1607 on, NTFS): the name is replaced even while a reader
// holds the old file open, as on Linux. False when the system or file system does not offer it.
bool rename_replacing_open_files(const std::wstring& from, const std::wstring& to) {
  // Write access for the flush afterwards, where the file allows it (not a read-only one).
  HANDLE handle =
      CreateFileW(from.c_str(), DELETE | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const bool writable = handle != INVALID_HANDLE_VALUE;
  if (!writable) {
    handle = CreateFileW(from.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  }
  if (handle == INVALID_HANDLE_VALUE) return false;
  UniqueHandle file(handle);
  const size_t name_bytes = to.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, to.data(), name_bytes);
  if (!SetFileInformationByHandle(handle, FILE_RENAME_INFO_EX, info, static_cast<DWORD>(buffer.size()))) return false;
  // As MOVEFILE_WRITE_THROUGH would: the renamed file's record on the disk before this returns.
  if (writable) FlushFileBuffers(handle);
  return true;
}

// Where the rename cannot replace a file that is open (before Windows 10 1607, FAT, Wine), a reader
// holding the target makes MoveFileExW fail with "access denied" until it lets go; so do the virus scanner
// and the search indexer, for a moment, after every write. Such a failure is tried again for up to a second.
constexpr auto REPLACE_PATIENCE = std::chrono::seconds(1);
constexpr auto REPLACE_RETRY_PAUSE = std::chrono::milliseconds(20);

int move_replacing(const std::wstring& from, const std::wstring& to) {
  if (from.empty() || to.empty()) return EINVAL;
  if (rename_replacing_open_files(from, to)) return 0;
  const auto give_up = std::chrono::steady_clock::now() + REPLACE_PATIENCE;
  while (true) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    const DWORD code = GetLastError();
    const DWORD existing = GetFileAttributesW(to.c_str());
    const bool folder = existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                        (existing & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    // A folder cannot be replaced by a file; say so as rename() does.
    if (code == ERROR_ACCESS_DENIED && folder) return EISDIR;
    const bool held = (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) &&
                      existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_READONLY) == 0;
    if (!held || std::chrono::steady_clock::now() >= give_up) return errno_of(code);
    std::this_thread::sleep_for(REPLACE_RETRY_PAUSE);
  }
}

// Removes a file, or a link itself (a link to a folder is removed as a folder is).
int remove_entry(const std::wstring& path, bool folders_too) {
  if (path.empty()) return EINVAL;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    if (!folders_too && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return EISDIR;
    return result(RemoveDirectoryW(path.c_str()));
  }
  return result(DeleteFileW(path.c_str()));
}

FileType listed_type(const WIN32_FIND_DATAW& found) {
  // No reparse tag is 0: Wine lists a Unix symbolic link so.
  if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      (found.dwReserved0 == 0 || is_link_tag(found.dwReserved0)))
    return FileType::Link;
  if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileType::Folder;
  if ((found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) return FileType::Other;
  return FileType::Regular;
}

class WindowsEnv final : public Env {
 public:
  int open_walk_start(const fs::path& root, FileDescriptor& out) override {
    std::wstring path = root.native();
    if (path.empty() || !root.has_root_directory()) {
      // The current folder, or that of a drive ("D:").
      const DWORD size = GetFullPathNameW(path.empty() ? L"." : path.c_str(), 0, nullptr, nullptr);
      if (size == 0) return last_error();
      std::wstring full(size, L'\0');
      const DWORD length = GetFullPathNameW(path.empty() ? L"." : path.c_str(), size, full.data(), nullptr);
      if (length == 0 || length >= size) return last_error();
      full.resize(length);
      path = std::move(full);
      return open_folder_handle(path, out);
    }
    return open_folder_handle(path, out, root.relative_path().empty() ? Place::Root : Place::Inside);
  }
  int open_folder_at(const FileDescriptor& folder, const std::string& name, FileDescriptor& out) override {
    if (name == "..") {
      // Up from the folder by its path: the one above holds no handle of ours.
      fs::path above = fs::path(folder.folder_path()).parent_path().parent_path();
      return open_folder_handle(above.native(), out);
    }
    const std::wstring wide = widen(name);
    if (wide.empty() || wide.find_first_of(L"\\/:") != std::wstring::npos) return EINVAL;
    return open_folder_handle(folder.folder_path() + wide, out);
  }
  int make_folder_at(const FileDescriptor& folder, const std::string& name, unsigned mode) override {
    return create_folder(entry_path(folder, name), mode);
  }
  int status_at(const FileDescriptor& folder, const std::string& name, FileStatus& out) override {
    return entry_status(entry_path(folder, name), out);
  }
  int check_writable_at(const FileDescriptor& folder, const std::string& name) override {
    const std::wstring path = entry_path(folder, name);
    if (path.empty()) return EINVAL;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0 && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return EACCES;
    UniqueHandle handle(CreateFileW(path.c_str(), FILE_WRITE_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (handle.get() != INVALID_HANDLE_VALUE) return 0;
    // Held open by someone who shares no writing: a matter for the write itself, not of permission.
    const DWORD code = GetLastError();
    return code == ERROR_SHARING_VIOLATION ? 0 : errno_of(code);
  }
  int create_file_at(const FileDescriptor& folder, const std::string& name, unsigned mode,
                     FileDescriptor& out) override {
    return create_new(entry_path(folder, name), mode, out);
  }
  int rename_at(const FileDescriptor& folder, const std::string& from, const std::string& to) override {
    return move_replacing(entry_path(folder, from), entry_path(folder, to));
  }
  int remove_at(const FileDescriptor& folder, const std::string& name) override {
    return remove_entry(entry_path(folder, name), false);
  }
  // The rename was made with MOVEFILE_WRITE_THROUGH, which returns once it is on the disk.
  int sync_folder(const FileDescriptor&) override { return 0; }

  int write(const FileDescriptor& file, std::string_view bytes) override {
    size_t written = 0;
    while (written < bytes.size()) {
      const size_t left = bytes.size() - written;
      const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
      DWORD done = 0;
      if (!WriteFile(file.handle(), bytes.data() + written, chunk, &done, nullptr)) return last_error();
      if (done == 0) return EIO;
      written += done;
    }
    return 0;
  }
  int sync(const FileDescriptor& file) override { return result(FlushFileBuffers(file.handle())); }
  int close(FileDescriptor& file) override { return file.close(); }
  int set_mode(const FileDescriptor& file, unsigned mode) override {
    // Only the read-only attribute has a meaning here; the access list was given at creation.
    FILE_BASIC_INFO info{};
    if (!GetFileInformationByHandleEx(file.handle(), FileBasicInfo, &info, sizeof info)) return last_error();
    DWORD attributes = info.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL);
    if ((mode & 0200) == 0) {
      attributes |= FILE_ATTRIBUTE_READONLY;
    } else {
      attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    }
    if (attributes == info.FileAttributes) return 0;
    info.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
    return result(SetFileInformationByHandle(file.handle(), FileBasicInfo, &info, sizeof info));
  }
  int status(const FileDescriptor& file, FileStatus& out) override { return status_of(file.handle(), out); }
  int read_all(const FileDescriptor& file, std::string& out) override {
    char buffer[65536];
    while (true) {
      size_t count = 0;
      if (int error = read(file, buffer, sizeof buffer, count)) return error;
      if (count == 0) return 0;
      out.append(buffer, count);
    }
  }
  int read(const FileDescriptor& file, char* buffer, size_t size, size_t& count) override {
    DWORD done = 0;
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    if (!ReadFile(file.handle(), buffer, chunk, &done, nullptr)) {
      count = 0;
      const DWORD code = GetLastError();
      return code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF ? 0 : errno_of(code);
    }
    count = done;
    return 0;
  }

  int open_for_reading(const fs::path& path, FileDescriptor& out) override {
    // Opening never waits on a pipe or a device (a pipe without a free instance fails at once); status()
    // tells them from a file by GetFileType, so they are refused before anything is read. A folder opens
    // too (with backup semantics), so that it is told apart from a missing file.
    HANDLE handle =
        CreateFileW(system_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return last_error();
    out = FileDescriptor(handle);
    return 0;
  }
  int make_blocking(const FileDescriptor&) override { return 0; }  // reads of a file always wait
  int create_file(const fs::path& path, unsigned mode, FileDescriptor& out) override {
    return create_new(system_path(path), mode, out);
  }
  int link_status(const fs::path& path, FileStatus& out) override { return entry_status(system_path(path), out); }
  int read_link(const fs::path& path, std::string& target) override {
    std::wstring wide;
    if (int error = link_target(system_path(path), wide)) return error;
    target = narrow(wide);
    return 0;
  }
  int make_folder(const fs::path& path, unsigned mode) override { return create_folder(system_path(path), mode); }
  int rename(const fs::path& from, const fs::path& to) override {
    return move_replacing(system_path(from), system_path(to));
  }
  int remove(const fs::path& path) override { return remove_entry(system_path(path), true); }
  int list_folder(const fs::path& folder, std::vector<FolderEntry>& out) override {
    std::wstring pattern = folder.native();
    if (pattern.empty()) pattern = L".";
    if (!is_separator(pattern.back())) pattern += L'\\';
    pattern = system_path(pattern + L"*");
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if (code == ERROR_FILE_NOT_FOUND) return 0;  // an empty drive root has not even "."
      const DWORD attributes = GetFileAttributesW(system_path(folder).c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ENOTDIR;
      return errno_of(code);
    }
    int error = 0;
    do {
      const std::wstring_view name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      out.push_back({narrow(name), listed_type(found)});
    } while (FindNextFileW(search, &found));
    if (GetLastError() != ERROR_NO_MORE_FILES) error = last_error();
    FindClose(search);
    return error;
  }

  core::SystemTime now() override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point steady_now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::nanoseconds duration) override { std::this_thread::sleep_for(duration); }
  bool wait_for(const core::Event& event, std::chrono::milliseconds timeout) override {
    return event.wait_for(timeout);
  }

  std::thread start_thread(std::string name, std::function<void()> body) override {
    return std::thread([name = std::move(name), body = std::move(body)] {
      platform::set_thread_name(name);
      body();
    });
  }
};

}  // namespace

namespace files {

void FileDescriptor::reset(void* handle) {
  if (handle_ != nullptr) CloseHandle(handle_);
  handle_ = handle;
  if (handle == nullptr) folder_path_.clear();
}

int FileDescriptor::close() {
  const int error = handle_ == nullptr ? 0 : result(CloseHandle(handle_));
  handle_ = nullptr;
  folder_path_.clear();
  return error;
}

}  // namespace files

Env::~Env() = default;

Env& Env::system() {
  // Never destroyed: detached threads may still use it while the program ends.
  static WindowsEnv* const env = new WindowsEnv;
  return *env;
}

}  // namespace kivo::platform
