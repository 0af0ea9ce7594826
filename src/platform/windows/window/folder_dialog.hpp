#pragma once
// The system's folder dialog (IFileOpenDialog picking folders), on the window's thread.
// clang-format off
#include <windows.h>
#include <shobjidl.h>
// clang-format on

#include <optional>
#include <string>

namespace kivo::platform::windows_window {

// Shows the dialog over `owner` (may be null), starting at `start` when that is a folder, and waits for
// the user: the chosen folder (UTF-8), or nothing when the user cancels. While it is shown, `*showing`
// holds the dialog, so a close of the window can close it first (IFileDialog::Close).
std::optional<std::string> choose_folder_in_dialog(HWND owner, const std::string& start, IFileDialog** showing);

}  // namespace kivo::platform::windows_window
