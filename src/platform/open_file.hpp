#pragma once
// Opening a file with the program the system associates with it, as a double-click in the file
// manager would.
#include <filesystem>

namespace kivo::platform {

// Starts the associated program on `file` and returns without waiting for it. Throws core::IoError
// with the system's message when the shell cannot open it (no associated program); on systems other
// than Windows it throws core::InvalidInput "首个正式版只支持 Windows 系统默认程序".
void open_with_default_program(const std::filesystem::path& file);

}  // namespace kivo::platform
