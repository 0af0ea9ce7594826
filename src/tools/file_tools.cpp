// list_files and read_file, the shared file helpers, and the family's registration.
#include "tools/file_tools.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>
#include <vector>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "tools/file_tools_internal.hpp"
#include "tools/text_lines.hpp"
#include "tools/tool_registry.hpp"
#include "tools/tool_runtime.hpp"

namespace kivo::tools {
namespace fs = std::filesystem;

namespace {

// Path handlers here share one order: resolve the path, build its display form, call `approve`,
// and only then check the status and read. Listing runs through `list_tree`, which starts a
// `Lister` at depth 0 and turns its stop signal into `truncated`. Reading loads the whole file,
// numbers the requested lines and trims the joined text. Failures leave as exceptions, which
// `ToolRuntime::execute` turns into error results.
constexpr char NATIVE_SEPARATOR = static_cast<char>(fs::path::preferred_separator);

struct ListedEntry {
  std::string name;    // as shown
  // Needed to build the real path when descending, as the shown name may differ from it; sorting
  // and display use `name`.
  std::string stored;  // as the folder holds it
  bool folder = false;
  bool link = false;
};

class Lister {
 public:
  Lister(size_t depth_limit, bool inside, size_t max_entries)
      : depth_limit_(depth_limit), inside_(inside), max_entries_(max_entries) {}

  // Returns false once the entry cap is reached.
  bool visit(const fs::path& folder, const std::string& display, size_t depth) {
    std::vector<ListedEntry> folders;
    std::vector<ListedEntry> files;
    std::vector<platform::FolderEntry> listed;
    // The system's own listing tells each entry's type without a look at the entry itself; a folder that
    // fails while being read gives what was read before (an unreadable one nothing), never a failure.
    platform::Env::system().list_folder(folder, listed);
    for (platform::FolderEntry& entry : listed) {
      ListedEntry item;
      item.name = display_text(entry.name);
      item.link = entry.type == platform::FileType::Link;
      item.folder = entry.type == platform::FileType::Folder;
      if (item.link) {
        // A link to a folder is listed as a folder, not entered.
        std::error_code type_error;
        // With an error code a failed check gives false instead of throwing, so a broken link is
        // listed as a file.
        item.folder = fs::is_directory(folder / platform::files::path_from_utf8(entry.name), type_error);
      }
      // Moved only now, because the lines above still read `entry.name`.
      item.stored = std::move(entry.name);
      if (item.folder) {
        // Links to folders are filtered by name too, while a plain file with such a name stays
        // listed.
        if (!is_skipped_folder_name(item.name)) folders.push_back(std::move(item));
      } else {
        files.push_back(std::move(item));
      }
    }
    auto by_name = [](const ListedEntry& a, const ListedEntry& b) { return a.name < b.name; };
    std::sort(folders.begin(), folders.end(), by_name);
    std::sort(files.begin(), files.end(), by_name);
    // At the limit only files remain: with a limit of 1, `src/` and `src/a.txt` are listed but
    // `src/sub/` is not.
    if (depth >= depth_limit_) folders.clear();
    // `folders[i]` stays at `entries[first_folder + i]`, since deeper visits only append.
    const size_t first_folder = entries.size();
    for (const ListedEntry& item : folders) entries.push_back(child_display(display, item.name, inside_) + "/");
    for (const ListedEntry& item : files) entries.push_back(child_display(display, item.name, inside_));
    // Reaching the cap exactly also counts as stopping, even if nothing else was left to list. A
    // folder's own entries are all added first, so the surplus is cut here.
    if (entries.size() >= max_entries_) {
      entries.resize(max_entries_);
      return false;
    }
    for (size_t i = 0; i < folders.size(); ++i) {
      const ListedEntry& item = folders[i];
      if (item.link) continue;  // listed, not entered
      // A copy, not a reference: the recursive call appends to `entries` and may reallocate it.
      // The trailing slash goes because `child_display` adds its own.
      std::string child = entries[first_folder + i];
      child.pop_back();
      if (!visit(folder / platform::files::path_from_utf8(item.stored), child, depth + 1)) return false;
    }
    return true;
  }

  std::vector<std::string> entries;

 private:
  size_t depth_limit_;
  bool inside_;
  size_t max_entries_;
};

// Right-aligns the number to six columns, so 42 becomes four spaces and "42 | "; longer numbers
// widen the label rather than being cut.
std::string numbered_line(long long number, std::string_view text) {
  std::string label = std::to_string(number);
  std::string line;
  line.reserve(text.size() + 10);
  if (label.size() < 6) line.append(6 - label.size(), ' ');
  line += label;
  line += " | ";
  line += text;
  return line;
}

}  // namespace

bool is_skipped_folder_name(std::string_view name) {
  return std::find(SKIPPED_FOLDER_NAMES.begin(), SKIPPED_FOLDER_NAMES.end(), name) != SKIPPED_FOLDER_NAMES.end();
}

std::string child_display(const std::string& parent, const std::string& name, bool inside_workspace) {
  // Children of the workspace root, shown as ".", get no prefix: `src`, not `./src`.
  if (inside_workspace) return parent == "." ? name : parent + "/" + name;
  // A file system root already ends in a separator, so adding another would double it.
  if (!parent.empty() && (parent.back() == NATIVE_SEPARATOR || parent.back() == '/')) return parent + name;
  return parent + NATIVE_SEPARATOR + name;
}

// Opened without waiting: a FIFO or device put in the file's place is refused, never read from.
std::string read_file_bytes(const fs::path& path) { return platform::files::read_all(path); }

void write_text_file(const fs::path& path, std::string_view content) {
  platform::files::atomic_write(path, to_platform_newlines(content), platform::files::Access::Ordinary);
}

core::Json list_files(const ToolRuntime& runtime, const core::Json& arguments) {
  const std::string path_text = text_argument(arguments, "path", ".");
  const fs::path target = runtime.resolve(path_text);
  const std::string display = runtime.display_path(target);
  runtime.approve("read", "列出文件 " + display);

  std::error_code error;
  const fs::file_status status = fs::status(target, error);
  // A status that could not be read counts as not existing too, because `error` is not looked at
  // separately.
  if (!fs::exists(status)) throw core::ToolError("路径不存在：" + path_text);
  core::Json result = core::Json::object();
  if (!fs::is_directory(status)) {
    result["entries"] = core::Json::array({display});
    return result;
  }
  // The numbers are read where the steps use them, so a missing path is reported as such whatever they say.
  const long long max_depth = whole_number_argument(arguments, "max_depth", 3);
  // Clamped before the cast, as a negative number would become a huge unsigned depth: -5 gives 1
  // and 50 gives 6.
  const size_t depth_limit = static_cast<size_t>(std::clamp<long long>(max_depth, 1, 6));
  ListedTree tree =
      list_tree(target, display, depth_limit, runtime.is_inside_workspace(target), LIST_FILES_MAX_ENTRIES);
  result["entries"] = std::move(tree.entries);
  result["truncated"] = tree.truncated;
  return result;
}

ListedTree list_tree(const fs::path& folder, const std::string& display, size_t depth_limit, bool inside_workspace,
                     size_t max_entries) {
  Lister lister(depth_limit, inside_workspace, max_entries);
  const bool complete = lister.visit(folder, display, 0);
  return {std::move(lister.entries), !complete};
}

core::Json read_file(const ToolRuntime& runtime, const core::Json& arguments) {
  const std::string path_text = text_argument(arguments, "path");
  const fs::path target = runtime.resolve(path_text);
  const std::string display = runtime.display_path(target);
  runtime.approve("read", "读取文件 " + display);

  std::error_code error;
  // Follows links, and gives the same error for a folder as for a missing path.
  if (!fs::is_regular_file(target, error)) throw core::ToolError("文件不存在：" + path_text);
  const long long start_line = whole_number_argument(arguments, "start_line", 1);
  const long long end_line = whole_number_argument(arguments, "end_line", 400);
  const long long first = std::max<long long>(1, start_line);
  constexpr long long MORE_LINES = static_cast<long long>(READ_FILE_MAX_LINES) - 1;
  // Guards the signed addition: a `start_line` near the largest value would overflow when 1999 is
  // added.
  const long long widest = first > std::numeric_limits<long long>::max() - MORE_LINES
                               ? std::numeric_limits<long long>::max()
                               : first + MORE_LINES;
  const long long last = std::max(first, std::min(end_line, widest));

  const std::string text = read_file_bytes(target);
  require_utf8(text);
  long long number = 0;
  std::string content;
  for_each_line(text, [&](std::string_view line) {
    ++number;
    if (number >= first && number <= last) {
      // Works for blank lines as well, since a numbered line is never empty.
      if (!content.empty()) content += '\n';
      content += numbered_line(number, line);
    }
    // Going on past `last` lets `number` end as the file's total line count.
    return true;
  });
  Trimmed trimmed = runtime.trim(content);
  core::Json result = core::Json::object();
  result["path"] = display;
  result["content"] = std::move(trimmed.text);
  result["total_lines"] = number;
  // Lines left out before `first` do not count: 1 to 400 of 1000 is truncated, 900 to 1000 is not.
  result["truncated"] = trimmed.cut || last < number;
  return result;
}

void register_file_tools(ToolRegistry& registry) {
  // The names must match the tool schemas, because `execute` looks up the schema and then the
  // handler by the same name.
  registry.add("list_files", list_files);
  registry.add("read_file", read_file);
  registry.add("search_text", search_text);
  registry.add("write_file", write_file);
  registry.add("edit_file", edit_file);
}

}  // namespace kivo::tools
