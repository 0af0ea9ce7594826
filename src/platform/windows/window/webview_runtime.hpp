#pragma once
// Which installed WebView2 runtime the window uses, decided from what the system says about it (the
// registry entries its updater writes, the system folders, an override in the environment) and what is
// on disk. Kept apart from the system calls, so the choice is tested on any system.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::platform::webview_runtime {

using Version = std::array<uint32_t, 4>;

// The oldest runtime the window's interfaces work with.
inline constexpr Version MINIMUM_VERSION = {86, 0, 616, 0};

// "120.0.2210.91" as four numbers; anything else (three parts, letters, a part above 2^32) is nothing.
std::optional<Version> parse_version(std::string_view text);
std::string version_text(const Version& version);

// The runtime's client library inside a runtime folder (…\Application\<version>, or a fixed-version
// runtime's folder): EBWebView\x64\EmbeddedBrowserWebView.dll.
std::filesystem::path client_library(const std::filesystem::path& runtime_folder);

// One registration of the installed runtime, per machine or per user.
struct Registration {
  bool per_user = false;
  // The runtime folder itself (the updater's client state, value "EBWebView"); may be empty.
  std::filesystem::path runtime_folder;
  // The installed version (the updater's client entry, value "pv") and, when given, the folder that
  // holds the version folders (value "location").
  std::string version;
  std::filesystem::path location;
};

// The system folders an installation goes to when its registration names none.
struct SystemFolders {
  std::filesystem::path program_files_x86;
  std::filesystem::path program_files;
  std::filesystem::path local_app_data;
};

struct Candidate {
  std::filesystem::path folder;
  // A fixed-version runtime (named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER) rather than the installed one.
  bool fixed = false;
};

// The folders to look at, in order: the fixed folder when given, then for each registration its
// runtime folder and its version below its location (or below the default folders: Program Files (x86)
// and Program Files for a machine-wide one, the local application data for a per-user one).
std::vector<Candidate> candidates(const std::optional<std::filesystem::path>& fixed_folder,
                                  const std::vector<Registration>& registrations, const SystemFolders& folders);

struct Choice {
  std::filesystem::path runtime_folder;
  std::filesystem::path client_library;
  std::string version;  // empty for a fixed folder whose name tells none
  bool fixed = false;
};

// A fixed folder whose client library exists wins; otherwise the installed candidate of the highest
// version (the last part of its folder name) not below MINIMUM_VERSION whose client library exists.
// Nothing when no candidate holds a usable runtime.
std::optional<Choice> choose(const std::vector<Candidate>& candidates);

}  // namespace kivo::platform::webview_runtime
