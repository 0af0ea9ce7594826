/*
 * Builds one JSON object that describes a file for preview. The case-folded suffix alone picks the
 * kind: code and web files are decoded as text, while Office files go to their readers, whose
 * members are merged into the object. The name, suffix and size are set before that choice, so an
 * unsupported file has them too, with a message in place of content.
 */
#include "preview/preview.hpp"

#include "core/text.hpp"
#include "platform/files.hpp"
#include "preview/office_readers.hpp"

namespace kivo::preview {

using core::Json;

// The list is built on the first call and shared afterwards. Suffixes are compared exactly after
// case folding, so an entry must be in lower case and include its dot.
const std::vector<std::string_view>& TEXT_SUFFIXES() {
  static const std::vector<std::string_view> suffixes = {
      ".c",   ".h",   ".cs",  ".go",   ".js",   ".kt",   ".md",   ".py",   ".rb",   ".rs",  ".sh",
      ".ts",  ".cpp", ".css", ".csv",  ".hpp",  ".jsx",  ".log",  ".php",  ".ps1",  ".sql", ".tsx",
      ".txt", ".xml", ".yml", ".java", ".json", ".scss", ".toml", ".yaml", ".swift"};
  return suffixes;
}

std::string file_suffix(std::string_view name) {
  const size_t dot = name.rfind('.');
  // Only the last dot counts: "a.tar.GZ" gives ".gz", while ".profile" and "name." give "".
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return "";
  return core::text::casefold(name.substr(dot));
}

namespace {

bool is_text_suffix(std::string_view suffix) {
  for (std::string_view known : TEXT_SUFFIXES())
    if (known == suffix) return true;
  return false;
}

// The file read whole and decoded leniently: a bad byte sequence becomes U+FFFD, never a failure.
std::string decoded_text(const std::filesystem::path& path, size_t max_chars) {
  // Bad bytes are replaced before the cut, so the limit applies to the text that is shown.
  return core::text::cut(core::text::sanitize(platform::files::read_all(path)), max_chars);
}

// A key already present is overwritten, so a reader's members must not reuse names such as `kind`
// or `size`.
void merge(Json& into, const Json& members) {
  for (auto it = members.begin(); it != members.end(); ++it) into[it.key()] = it.value();
}

}  // namespace

Json preview_file(const std::filesystem::path& path) {
  const std::string name = platform::files::utf8_path(path.filename());
  const std::string suffix = file_suffix(name);
  // Opened without waiting first: a FIFO, socket or device is refused at once instead of blocking a
  // reader (the text reads below are as careful).
  platform::FileStatus info;
  {
    // The descriptor lives only in this block, while info outlives it to supply the size.
    const platform::files::FileDescriptor file = platform::files::open_regular_file(path);
    if (int error = platform::Env::system().status(file, info)) platform::files::raise_os_error(error, path);
  }
  const uintmax_t size = info.size;

  Json preview = Json::object();
  preview["name"] = name;
  preview["suffix"] = suffix;
  preview["size"] = size;
  if (is_text_suffix(suffix)) {
    preview["kind"] = "code";
    preview["content"] = decoded_text(path, CODE_PREVIEW_CHARS);
  } else if (suffix == ".htm" || suffix == ".html") {
    preview["kind"] = "web";
    preview["content"] = decoded_text(path, WEB_PREVIEW_CHARS);
  } else if (suffix == ".docx") {
    preview["kind"] = "word";
    // An exception from a reader passes straight through, so a damaged document gives no partial
    // preview.
    merge(preview, read_word(path));
  } else if (suffix == ".xlsx" || suffix == ".xlsm") {
    preview["kind"] = "excel";
    merge(preview, read_excel(path));
  } else if (suffix == ".pptx") {
    preview["kind"] = "powerpoint";
    merge(preview, read_powerpoint(path));
  } else {
    preview["kind"] = "unsupported";
    preview["message"] = UNSUPPORTED_MESSAGE;
  }
  return preview;
}

}  // namespace kivo::preview
