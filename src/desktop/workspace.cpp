/*
 * Chooses the workspace folder, then creates and resolves it the same way whichever source it came
 * from.
 */
#include "desktop/workspace.hpp"

#include "core/errors.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"

namespace kivo::desktop {

namespace fs = std::filesystem;

fs::path desktop_workspace() {
  fs::path folder;
  if (const auto named = platform::environment_variable("KIVO_WORKSPACE"); named && !named->empty()) {
    folder = platform::files::resolve_user_path(*named);
  } else {
    // Documents is taken literally as that subfolder of the home folder.
    const fs::path documents = platform::files::home_folder() / "Documents";
    folder = documents / platform::files::path_from_utf8(WORKSPACE_FOLDER_NAME);
    std::error_code ec;
    // When both folders exist the current name wins, and when neither does it is the one created.
    // With `ec`, a failed look counts as "not there" instead of throwing.
    if (!fs::exists(folder, ec) &&
        fs::is_directory(documents / platform::files::path_from_utf8(LEGACY_WORKSPACE_FOLDER_NAME), ec)) {
      folder = documents / platform::files::path_from_utf8(LEGACY_WORKSPACE_FOLDER_NAME);
    }
  }
  std::error_code ec;
  // A folder that already exists is not an error here.
  fs::create_directories(folder, ec);
  if (ec) throw core::IoError(ec.message());
  return platform::files::resolve(fs::absolute(folder));
}

}  // namespace kivo::desktop
