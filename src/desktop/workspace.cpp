#include "desktop/workspace.hpp"

#include <cstdlib>

#include "core/errors.hpp"
#include "platform/files.hpp"

namespace kivo::desktop {

namespace fs = std::filesystem;

fs::path desktop_workspace() {
  fs::path folder;
  if (const char* named = std::getenv("KIVO_WORKSPACE"); named && *named) {
    folder = platform::files::resolve_user_path(named);
  } else {
    // Documents is taken literally as that subfolder of the home folder.
    const fs::path documents = platform::files::home_folder() / "Documents";
    folder = documents / WORKSPACE_FOLDER_NAME;
    std::error_code ec;
    if (!fs::exists(folder, ec) && fs::is_directory(documents / LEGACY_WORKSPACE_FOLDER_NAME, ec)) {
      folder = documents / LEGACY_WORKSPACE_FOLDER_NAME;
    }
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw core::IoError(ec.message());
  return platform::files::resolve(fs::absolute(folder));
}

}  // namespace kivo::desktop
