/*
 * Runs the system's folder picker and turns the picked shell item into a UTF-8 path. The dialog
 * gets its options and start folder, is lent out through `showing` while it is open, and is then
 * asked for its result. A failure to create it, show it or read its result ends in nullopt, just
 * like a cancel. COM must already be initialised on the calling thread.
 */
#include "platform/windows/window/folder_dialog.hpp"

// clang-format off
#include <shlobj.h>
// clang-format on

#include <filesystem>
#include <system_error>

#include "platform/windows/wide_text.hpp"
#include "platform/windows/window/webview2_interfaces.hpp"

namespace kivo::platform::windows_window {

using webview2::ComRef;

std::optional<std::string> choose_folder_in_dialog(HWND owner, const std::string& start, IFileDialog** showing) {
  ComRef<IFileOpenDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                              reinterpret_cast<void**>(dialog.put())))) {
    return std::nullopt;
  }
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  options &= ~static_cast<FILEOPENDIALOGOPTIONS>(FOS_ALLOWMULTISELECT);
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR);
  dialog->SetTitle(L"选择项目文件夹");
  dialog->SetOkButtonLabel(L"选择");
  const std::wstring folder = widen(start);
  std::error_code error;
  // The error_code overload does not throw: a start that is missing or no folder just leaves the
  // dialog its own default.
  if (!folder.empty() && std::filesystem::is_directory(std::filesystem::path(folder), error)) {
    ComRef<IShellItem> item;
    if (SUCCEEDED(SHCreateItemFromParsingName(folder.c_str(), nullptr, IID_IShellItem,
                                              reinterpret_cast<void**>(item.put())))) {
      dialog->SetFolder(item.get());
    }
  }
  // A borrowed pointer without a reference of its own, so it is cleared right after Show, before
  // `dialog` releases the object.
  if (showing) *showing = dialog.get();
  const HRESULT shown = dialog->Show(owner);
  if (showing) *showing = nullptr;
  if (FAILED(shown)) return std::nullopt;
  ComRef<IShellItem> chosen;
  if (FAILED(dialog->GetResult(chosen.put())) || !chosen) return std::nullopt;
  LPWSTR path = nullptr;
  if (FAILED(chosen->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) return std::nullopt;
  std::string text = narrow(path);
  CoTaskMemFree(path);
  return text;
}

}  // namespace kivo::platform::windows_window
