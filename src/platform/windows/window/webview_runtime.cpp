/*
 * Finds a WebView2 runtime in two steps: candidates() turns the override, the registrations and
 * the system folders into an ordered list without touching the disk, and choose() picks from that
 * list by testing for the client library. An installed candidate's version is taken from its
 * folder name through parse_version(), not from the registration, so the folder name decides its
 * rank. No state is kept between calls.
 */
#include "platform/windows/window/webview_runtime.hpp"

#include <cctype>
#include <charconv>
#include <system_error>

namespace kivo::platform::webview_runtime {

namespace fs = std::filesystem;

namespace {

const fs::path RUNTIME_BELOW_SYSTEM_FOLDER = fs::path(u8"Microsoft") / u8"EdgeWebView" / u8"Application";

// The error_code overload makes a missing or unreadable path count as false instead of throwing.
bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// The version in a folder's name: the whole name, or the end of a fixed-version runtime's name
// ("Microsoft.WebView2.FixedVersionRuntime.120.0.2210.91.x64").
std::optional<Version> version_in_name(const std::string& name) {
  if (auto whole = parse_version(name)) return whole;
  for (size_t start = 0; start < name.size(); ++start) {
    if (start > 0 && name[start - 1] != '.') continue;
    size_t end = start;
    int dots = 0;
    while (end < name.size() && (std::isdigit(static_cast<unsigned char>(name[end])) || name[end] == '.')) {
      // Stops before a fourth dot: in "120.0.2210.91.x64" the run is "120.0.2210.91", without the
      // trailing dot that parse_version() would reject.
      if (name[end] == '.' && ++dots == 4) break;
      ++end;
    }
    if (auto version = parse_version(std::string_view(name).substr(start, end - start))) return version;
  }
  return std::nullopt;
}

std::string folder_name(const fs::path& folder) {
  fs::path name = folder.filename();
  if (name.empty()) name = folder.parent_path().filename();  // a trailing separator
  const std::u8string text = name.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  Version version{};
  size_t position = 0;
  for (size_t part = 0; part < version.size(); ++part) {
    if (part > 0) {
      if (position >= text.size() || text[position] != '.') return std::nullopt;
      ++position;
    }
    const char* begin = text.data() + position;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(begin, end, version[part]);
    // from_chars reports an empty part, a sign or a space as invalid and a value above 32 bits as
    // out of range, so one test covers them.
    if (error != std::errc() || stop == begin) return std::nullopt;
    position += static_cast<size_t>(stop - begin);
  }
  // Leftover text fails the whole parse: "1.2.3.4.5" stops with ".5" unread.
  if (position != text.size()) return std::nullopt;
  return version;
}

std::string version_text(const Version& version) {
  return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." + std::to_string(version[2]) + "." +
         std::to_string(version[3]);
}

fs::path client_library(const fs::path& runtime_folder) {
  return runtime_folder / u8"EBWebView" / u8"x64" / u8"EmbeddedBrowserWebView.dll";
}

std::vector<Candidate> candidates(const std::optional<fs::path>& fixed_folder,
                                  const std::vector<Registration>& registrations, const SystemFolders& folders) {
  std::vector<Candidate> found;
  if (fixed_folder && !fixed_folder->empty()) found.push_back({*fixed_folder, true});
  for (const Registration& registration : registrations) {
    if (!registration.runtime_folder.empty()) found.push_back({registration.runtime_folder, false});
    // Only four dotted numbers may become a folder name below, so text holding separators or ".."
    // adds no path. The runtime folder added above stays listed either way.
    if (!parse_version(registration.version)) continue;
    const fs::path version = fs::path(std::u8string(registration.version.begin(), registration.version.end()));
    std::vector<fs::path> roots;
    if (!registration.location.empty()) {
      roots.push_back(registration.location);
    } else if (registration.per_user) {
      roots.push_back(folders.local_app_data);
    } else {
      roots.push_back(folders.program_files_x86);
      roots.push_back(folders.program_files);
    }
    for (const fs::path& root : roots) {
      // An empty root would leave a relative path, looked up from the current folder.
      if (root.empty()) continue;
      const fs::path below = registration.location.empty() ? root / RUNTIME_BELOW_SYSTEM_FOLDER : root;
      found.push_back({below / version, false});
    }
  }
  return found;
}

std::optional<Choice> choose(const std::vector<Candidate>& candidates) {
  std::optional<Choice> best;
  std::optional<Version> best_version;
  for (const Candidate& candidate : candidates) {
    const fs::path library = client_library(candidate.folder);
    if (candidate.fixed) {
      if (!is_file(library)) continue;
      const std::optional<Version> version = version_in_name(folder_name(candidate.folder));
      // Returns at once, without the minimum version check and even if an installed runtime was
      // already found.
      return Choice{candidate.folder, library, version ? version_text(*version) : "", true};
    }
    const std::optional<Version> version = parse_version(folder_name(candidate.folder));
    if (!version || *version < MINIMUM_VERSION) continue;
    // On equal versions the earlier candidate stays. Since best_version is set only after the
    // library is found, a newer folder without it cannot hide an older complete one.
    if (best_version && *version <= *best_version) continue;
    if (!is_file(library)) continue;
    best = Choice{candidate.folder, library, version_text(*version), false};
    best_version = version;
  }
  return best;
}

}  // namespace kivo::platform::webview_runtime
