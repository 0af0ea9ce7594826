// The file rules on Windows' own terms: drive roots and both separators, junctions and links refused on
// the walk (and under Wine, Linux mount points walked, Unix links not), a folder held while it is written into, access
// lists for the account's own data, and pipes, devices and stream names that are not files.
#include <windows.h>
// clang-format off
#include <aclapi.h>
#include <winioctl.h>
// clang-format on
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/random.hpp"
#include "platform/files.hpp"
#include "platform/folder_fixture.hpp"
#include "platform/windows/wide_text.hpp"

namespace kivo::platform::files {
namespace {

using core::IoError;

bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool is_reparse_point(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A junction at `link` to the folder `target` (no privilege needed), written as the documented mount
// point reparse data; false when the file system refuses it.
bool make_junction(const fs::path& target, const fs::path& link) {
  std::error_code error;
  if (!fs::create_directory(link, error)) return false;
  HANDLE handle = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const std::wstring substitute = L"\\??\\" + target.native();
  const std::wstring print = target.native();
  const size_t names = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  // Tag, data length, reserved, then four name offsets and lengths and the names.
  std::vector<unsigned char> data(8 + 8 + names);
  const auto put16 = [&](size_t at, size_t value) {
    const auto v = static_cast<USHORT>(value);
    std::memcpy(data.data() + at, &v, 2);
  };
  const ULONG tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(data.data(), &tag, 4);
  put16(4, 8 + names);
  put16(8, 0);
  put16(10, substitute.size() * sizeof(wchar_t));
  put16(12, (substitute.size() + 1) * sizeof(wchar_t));
  put16(14, print.size() * sizeof(wchar_t));
  std::memcpy(data.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(data.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
              (print.size() + 1) * sizeof(wchar_t));
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()),
                                  nullptr, 0, &returned, nullptr);
  CloseHandle(handle);
  if (!ok || !is_reparse_point(link)) {
    fs::remove(link, error);
    return false;
  }
  return true;
}

// A junction, else a symbolic link to the folder; false when neither can be made here.
bool link_folder(const fs::path& target, const fs::path& link) {
  if (make_junction(target, link)) return true;
  std::error_code error;
  fs::create_directory_symlink(target, link, error);
  return !error && is_reparse_point(link);
}

class WindowsFilesTest : public FolderTest {};

TEST_F(WindowsFilesTest, DriveRootsAndBothSeparatorsResolve) {
  const fs::path root = resolve(root_);
  struct Case {
    fs::path path;
    fs::path expected;
  };
  const Case cases[] = {
      {L"C:\\", L"C:\\"},
      {L"c:/", L"C:\\"},
      {L"C:\\..\\..", L"C:\\"},
      {L"C:/a/./b/../c/", L"C:\\a\\c"},
      {L"C:\\a\\/\\b", L"C:\\a\\b"},
      {path_from_utf8(forward_slashes(root_) + "/文件夹/./x/../名字.txt"), root / L"文件夹" / L"名字.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve(c.path).native(), c.expected.native()) << utf8_path(c.path);
  }
  EXPECT_TRUE(is_within(resolve(path_from_utf8(forward_slashes(root_) + "/a")), root));
  EXPECT_FALSE(is_within(resolve(root_ / L".." / L"other"), root));
  EXPECT_EQ(forward_slashes(L"C:\\a\\名字.txt"), "C:/a/名字.txt");
}

TEST_F(WindowsFilesTest, AJunctionIsFollowedByResolveButNeverWalkedThroughByAWrite) {
  const fs::path outside = root_ / L"outside";
  const fs::path workspace = root_ / L"workspace";
  fs::create_directories(outside);
  fs::create_directories(workspace);
  if (!link_folder(outside, workspace / L"d")) GTEST_SKIP() << "this file system makes neither junctions nor links";
  EXPECT_EQ(resolve(workspace / L"d" / L"x.txt"), resolve(outside) / L"x.txt");
  FileStatus info;
  EXPECT_EQ(Env::system().link_status(workspace / L"d", info), 0);
  EXPECT_EQ(info.type, FileType::Link);
  try {
    atomic_write(workspace / L"d" / L"f.txt", "x");
    ADD_FAILURE() << "wrote through a junction";
  } catch (const IoError& error) {
    EXPECT_NE(std::string(error.what()).find("[Errno " + std::to_string(ELOOP) + "]"), std::string::npos)
        << error.what();
  }
  EXPECT_THROW(create_new_file(workspace / L"d" / L"new" / L"f.txt", Access::Ordinary, 0644), IoError);
  EXPECT_FALSE(fs::exists(outside / L"f.txt"));
  EXPECT_FALSE(fs::exists(outside / L"new"));
}

TEST_F(WindowsFilesTest, AFolderBeingWrittenIntoCannotBeRenamedAway) {
  if (under_wine()) GTEST_SKIP() << "Wine renames a folder held open without FILE_SHARE_DELETE";
  const fs::path folder = root_ / L"文件夹";
  ReplacementFile file(folder / L"f.txt", Access::Ordinary);
  EXPECT_FALSE(MoveFileExW(folder.c_str(), (root_ / L"moved").c_str(), 0)) << "the held folder was renamed";
  ASSERT_EQ(Env::system().write(file.descriptor(), "内容"), 0);
  file.commit();
  EXPECT_EQ(read_all(folder / L"f.txt"), "内容");
  EXPECT_FALSE(fs::exists(root_ / L"moved"));
}

// The access list of `path`: whether it is protected from inheritance, and its entries as (SID, inherit flags).
struct AccessList {
  bool is_protected = false;
  std::vector<std::pair<std::vector<unsigned char>, BYTE>> entries;
};

AccessList access_list(const fs::path& path) {
  AccessList out;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &descriptor) != ERROR_SUCCESS) {
    return out;
  }
  std::unique_ptr<void, decltype(&LocalFree)> owned(descriptor, LocalFree);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  out.is_protected = (control & SE_DACL_PROTECTED) != 0;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    const auto* bytes = static_cast<const unsigned char*>(sid);
    out.entries.push_back({std::vector<unsigned char>(bytes, bytes + GetLengthSid(sid)), allowed->Header.AceFlags});
  }
  return out;
}

std::vector<unsigned char> current_user_sid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  CloseHandle(token);
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  const auto* bytes = static_cast<const unsigned char*>(sid);
  return std::vector<unsigned char>(bytes, bytes + GetLengthSid(sid));
}

TEST_F(WindowsFilesTest, PrivateFilesAndFoldersAreTheUsersAlone) {
  atomic_write(root_ / L"data" / L"sub" / L"settings.json", "{}", Access::Private);
  atomic_write(root_ / L"workspace" / L"a.txt", "a", Access::Ordinary);
  if (under_wine()) GTEST_SKIP() << "Wine keeps no access lists: it makes them up from the Unix mode";
  const AccessList file = access_list(root_ / L"data" / L"sub" / L"settings.json");
  const std::vector<unsigned char> user = current_user_sid();
  ASSERT_TRUE(file.is_protected);
  ASSERT_EQ(file.entries.size(), 1u);
  EXPECT_EQ(file.entries[0].first, user);
  const AccessList folder = access_list(root_ / L"data");
  EXPECT_TRUE(folder.is_protected);
  ASSERT_EQ(folder.entries.size(), 1u);
  EXPECT_EQ(folder.entries[0].first, user);
  EXPECT_EQ(folder.entries[0].second & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
            OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
  // A workspace file keeps what its folder gives.
  EXPECT_FALSE(access_list(root_ / L"workspace" / L"a.txt").is_protected);

  // The release key's form: the user's alone from its creation on.
  FileDescriptor key;
  ASSERT_EQ(Env::system().create_file(root_ / L"key.pem", 0600, key), 0);
  ASSERT_EQ(Env::system().close(key), 0);
  const AccessList key_list = access_list(root_ / L"key.pem");
  EXPECT_TRUE(key_list.is_protected);
  ASSERT_EQ(key_list.entries.size(), 1u);
  EXPECT_EQ(key_list.entries[0].first, user);
}

TEST_F(WindowsFilesTest, ANewFileByPathIsMadeOnceAndNeverThroughAName) {
  FileDescriptor key;
  ASSERT_EQ(Env::system().create_file(root_ / L"密钥.pem", 0600, key), 0);
  ASSERT_EQ(Env::system().write(key, "key"), 0);
  ASSERT_EQ(Env::system().close(key), 0);
  EXPECT_EQ(Env::system().create_file(root_ / L"密钥.pem", 0600, key), EEXIST);
  EXPECT_EQ(read_all(root_ / L"密钥.pem"), "key");
  EXPECT_EQ(Env::system().create_file(root_ / L"NUL", 0600, key), EINVAL);
  EXPECT_EQ(names(), (std::vector<std::string>{"密钥.pem"}));
}

// Runs `call` on a thread and says whether it came back within two seconds.
template <typename Call>
bool answers_promptly(Call call) {
  auto done = std::async(std::launch::async, call);
  return done.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
}

TEST_F(WindowsFilesTest, APipeOrADeviceIsRefusedWithoutWaiting) {
  const std::wstring pipe_name = L"\\\\.\\pipe\\kivo-test-" + widen(core::hex(core::random_bytes(6)));
  HANDLE pipe =
      CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 4, 4096, 4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  std::string message;
  EXPECT_TRUE(answers_promptly([&] {
    try {
      read_all(fs::path(pipe_name));
    } catch (const IoError& error) {
      message = error.what();
    }
  }));
  EXPECT_EQ(message, "目标不是普通文件，不能读取：" + narrow(pipe_name));
  EXPECT_FALSE(try_read_all(fs::path(pipe_name)).has_value());
  CloseHandle(pipe);

  // A folder's "NUL" is the device, not a file, for every Windows program: never read, never replaced.
  const fs::path device = root_ / L"NUL";
  EXPECT_TRUE(answers_promptly([&] { EXPECT_FALSE(try_read_all(device).has_value()); }));
  EXPECT_THROW(atomic_write(device, "x"), IoError);
  EXPECT_TRUE(names().empty());
}

TEST_F(WindowsFilesTest, AStreamNameIsRefusedAndMakesNoFile) {
  atomic_write(root_ / L"a.txt", "a");
  EXPECT_THROW(atomic_write(root_ / L"a.txt:hidden", "x"), IoError);
  EXPECT_THROW(create_new_file(root_ / L"b.txt:hidden", Access::Ordinary, 0644), IoError);
  EXPECT_EQ(names(), (std::vector<std::string>{"a.txt"}));
  EXPECT_EQ(read_all(root_ / L"a.txt"), "a");
}

// Runs a Linux program from Wine (which starts an ELF file as the Linux program it is), waiting for it at
// most ten seconds; false when it cannot start. (Wine does not tell such a program's exit status.)
bool run_linux_program(const std::wstring& program, const std::wstring& arguments) {
  std::wstring command = L"\"" + program + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process))
    return false;
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, 10000);
  CloseHandle(process.hProcess);
  return true;
}

// A Linux path as the Windows programs under Wine name it, on drive Z:.
fs::path on_drive_z(const std::string& linux_path) {
  std::wstring path = L"Z:" + widen(linux_path);
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  return fs::path(path);
}

// A Unix symbolic link at `link` to `target` (Linux paths), made by the Linux ln; true once it is there.
bool make_unix_link(const std::string& target, const std::string& link) {
  if (!run_linux_program(L"Z:\\usr\\bin\\ln", L"-s \"" + widen(target) + L"\" \"" + widen(link) + L"\"")) return false;
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (is_reparse_point(on_drive_z(link))) return true;
    Sleep(100);
  }
  return false;
}

bool is_linux_folder(const char* path) {
  const DWORD attributes = GetFileAttributesW(on_drive_z(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Under Wine the whole Linux tree is drive Z:, whose root ("/") and every Linux mount point (/dev, /proc,
// /dev/shm) Wine marks as reparse points, as it marks Unix symbolic links. The walk goes from the root and
// through mount points, which are the folders they show; it never goes through a Unix link, not even one
// to a mount point.
TEST_F(WindowsFilesTest, UnderWineLinuxFoldersAndMountPointsAreWalkedButUnixLinksAreNot) {
  if (!under_wine()) GTEST_SKIP() << "Linux folders show through Wine's drive Z: only";
  const std::string linux_root = "/tmp/kivo-wine-" + core::hex(core::random_bytes(6));
  const fs::path root = on_drive_z(linux_root);
  struct Cleanup {
    std::string folder;
    ~Cleanup() { run_linux_program(L"Z:\\usr\\bin\\rm", L"-rf \"" + widen(folder) + L"\""); }
  } cleanup{linux_root};
  ASSERT_TRUE(fs::create_directory(root));

  // From drive Z:'s root down, and the path resolves to itself.
  atomic_write(root / L"工作区" / L"a.txt", "内容");
  EXPECT_EQ(read_all(root / L"工作区" / L"a.txt"), "内容");
  EXPECT_EQ(resolve(root / L"工作区" / L"a.txt").native(), (root / L"工作区" / L"a.txt").native());
  EXPECT_TRUE(is_within(resolve(root / L"工作区" / L"a.txt"), resolve(root)));

  // Mount points are folders.
  for (const char* mount_point : {"/dev", "/proc"}) {
    FileStatus info;
    ASSERT_EQ(Env::system().link_status(on_drive_z(mount_point), info), 0) << mount_point;
    EXPECT_EQ(info.type, FileType::Folder) << mount_point;
    EXPECT_EQ(resolve(on_drive_z(mount_point) / L"x").native(), (on_drive_z(mount_point) / L"x").native());
  }
  if (is_linux_folder("/dev/shm")) {
    const std::string name = "kivo-wine-" + core::hex(core::random_bytes(6));
    struct ShmCleanup {
      std::string folder;
      ~ShmCleanup() { run_linux_program(L"Z:\\usr\\bin\\rm", L"-rf \"" + widen(folder) + L"\""); }
    } shm_cleanup{"/dev/shm/" + name};
    const fs::path file = on_drive_z("/dev/shm/" + name) / L"f.txt";
    atomic_write(file, "x");
    EXPECT_EQ(read_all(file), "x");
  }

  // Unix links, to a folder and to a mount point: followed by resolve, never walked through by a write.
  fs::create_directories(root / L"outside");
  ASSERT_TRUE(make_unix_link(linux_root + "/outside", linux_root + "/工作区/d"));
  ASSERT_TRUE(make_unix_link("/dev", linux_root + "/工作区/dev"));
  for (const wchar_t* name : {L"d", L"dev"}) {
    const fs::path link = root / L"工作区" / name;
    FileStatus info;
    ASSERT_EQ(Env::system().link_status(link, info), 0);
    EXPECT_EQ(info.type, FileType::Link) << narrow(name);
    try {
      atomic_write(link / L"f.txt", "x");
      ADD_FAILURE() << "wrote through the Unix link " << narrow(name);
    } catch (const IoError& error) {
      EXPECT_NE(std::string(error.what()).find("[Errno " + std::to_string(ELOOP) + "]"), std::string::npos)
          << error.what();
    }
    EXPECT_THROW(create_new_file(link / L"new.txt", Access::Ordinary, 0644), IoError);
  }
  EXPECT_EQ(resolve(root / L"工作区" / L"d" / L"x.txt").native(), (root / L"outside" / L"x.txt").native());
  EXPECT_TRUE(fs::is_empty(root / L"outside"));
  EXPECT_FALSE(fs::exists(on_drive_z("/dev/f.txt")));
}

}  // namespace
}  // namespace kivo::platform::files
