#pragma once
// A file copy that keeps the source's permission bits and access and modification times, using the
// kernel's copy facilities where there are any (a reflink, an in-kernel copy, sendfile).
#include <cstdint>
#include <filesystem>

namespace kivo::platform {

namespace fs = std::filesystem;

enum class CopyTarget { New, Replace };

// Returns the size of the copy. Throws core::IoError with the system's message; a New target that
// already exists is refused.
uintmax_t copy_file_with_times(const fs::path& source, const fs::path& target, CopyTarget kind);

}  // namespace kivo::platform
