#include "platform/open_file.hpp"
#include "core/errors.hpp"

namespace kivo::platform {

// The first release hands files only to the Windows shell.
void open_with_default_program(const std::filesystem::path& /*file*/) {
  throw core::InvalidInput("首个正式版只支持 Windows 系统默认程序");
}

}  // namespace kivo::platform
