#pragma once
// A file copy that keeps the source's access and modification times, using the kernel's copy facilities
// where there are any (a reflink, an in-kernel copy, sendfile).
#include <cstdint>
#include <filesystem>

#include "platform/files.hpp"

namespace kivo::platform {

namespace fs = std::filesystem;

// New: the target name must not exist (not even as a link). Replace: the copy is written beside the
// target and renamed over it, so the target is never written through a link and never left partial.
enum class CopyTarget { New, Replace };

// Copies the regular file `source` to `target` (resolved; its folder is reached without following links
// and created when missing, as platform::files::atomic_write does) with the source's file times. Permission
// bits: with Private 0600; with Ordinary a New copy has the source's, a Replace keeps the replaced file's
// (the umask's for a new name). Returns the size of the copy. A source or existing target that is not a regular file is
// refused. Throws core::IoError with the system's message.
uintmax_t copy_file_with_times(const fs::path& source, const fs::path& target, CopyTarget kind,
                               platform::files::Access access);

}  // namespace kivo::platform
