#pragma once
#include <filesystem>

namespace kivo::desktop {

inline constexpr const char* WORKSPACE_FOLDER_NAME = "Kivo 工作空间";
inline constexpr const char* LEGACY_WORKSPACE_FOLDER_NAME = "Tulo 工作空间";

// The desktop start's default workspace: KIVO_WORKSPACE when set and not empty (a leading ~ expanded),
// else "Kivo 工作空间" in ~/Documents (or "Tulo 工作空间" there when only that one exists). The folder is
// created with its parents; the absolute, resolved path is returned. Throws core::IoError when it cannot
// be created.
std::filesystem::path desktop_workspace();

}  // namespace kivo::desktop
