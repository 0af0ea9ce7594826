// The copy goes through the file rules, as on Linux: the source is opened as a regular file (a pipe or
// device refused without waiting), the target's folder is walked without following a junction or link
// and held open, and the copy is created under a new name or replaces the target by the atomic rename.
// The bytes are moved by the handles' reads and writes; the times are set on the copy's handle.
#include <windows.h>

#include <memory>

#include "platform/file_copy.hpp"
#include "platform/files.hpp"

namespace kivo::platform {

namespace {

void copy_bytes(Env& env, const files::FileDescriptor& in, const files::FileDescriptor& out, const fs::path& source,
                const fs::path& target) {
  constexpr size_t BUFFER = 1 << 20;
  const std::unique_ptr<char[]> buffer(new char[BUFFER]);
  for (;;) {
    size_t count = 0;
    if (int error = env.read(in, buffer.get(), BUFFER, count)) files::raise_os_error(error, source);
    if (count == 0) return;
    if (int error = env.write(out, std::string_view(buffer.get(), count))) files::raise_os_error(error, target);
  }
}

}  // namespace

uintmax_t copy_file_with_times(const fs::path& source, const fs::path& target, CopyTarget kind, files::Access access) {
  Env& env = Env::system();
  files::FileDescriptor in = files::open_regular_file(source, env);
  FileStatus info;
  if (int error = env.status(in, info)) files::raise_os_error(error, source);
  FILETIME accessed{};
  FILETIME written{};
  if (!GetFileTime(in.handle(), nullptr, &accessed, &written)) files::raise_os_error(EIO, source);
  const auto finish = [&](const files::FileDescriptor& out) {
    copy_bytes(env, in, out, source, target);
    if (!SetFileTime(out.handle(), nullptr, &accessed, &written)) files::raise_os_error(EIO, target);
    FileStatus copied;
    if (int error = env.status(out, copied)) files::raise_os_error(error, target);
    return copied.size;
  };
  if (kind == CopyTarget::New) {
    files::FileDescriptor out = files::create_new_file(target, access, info.mode, env);
    const uintmax_t size = finish(out);
    if (int error = env.close(out)) files::raise_os_error(error, target);
    return size;
  }
  files::ReplacementFile out(target, access, env);
  const uintmax_t size = finish(out.descriptor());
  out.commit();
  return size;
}

}  // namespace kivo::platform
