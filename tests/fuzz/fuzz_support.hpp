#pragma once
// Helpers shared by the fuzz targets: the input as text, and a scratch folder of this process for the
// readers that take a file path.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace kivo::fuzz {

namespace fs = std::filesystem;

inline std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A folder of this process under KIVO_FUZZ_SCRATCH (scripts/fuzz gives one and removes it afterwards:
// libFuzzer ends without running exit handlers), else on a memory file system when there is one (Linux;
// Windows has none, and under Wine /dev/shm is only a Linux folder seen on drive Z:). Removed when the
// process exits normally. The path itself is never destroyed: the exit handler, registered while the path
// is being made, would run after the path's destructor and read a destroyed object.
inline const fs::path& scratch() {
  static const fs::path* const folder = [] {
    const char* given = std::getenv("KIVO_FUZZ_SCRATCH");
#ifdef _WIN32
    const bool memory = false;
#else
    const bool memory = fs::is_directory("/dev/shm");
#endif
    fs::path base = given != nullptr && *given != '\0' ? fs::path(given)
                    : memory                           ? fs::path("/dev/shm")
                                                       : fs::temp_directory_path();
    auto* made = new fs::path(base / ("kivo-fuzz-" + std::to_string(::getpid())));
    fs::create_directories(*made);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(scratch(), ignored);
    });
    return made;
  }();
  return *folder;
}

inline void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A broken invariant is a finding: abort so that libFuzzer keeps the input.
#define KIVO_FUZZ_CHECK(condition) \
  do {                             \
    if (!(condition)) {            \
      __builtin_trap();            \
    }                              \
  } while (0)

}  // namespace kivo::fuzz
