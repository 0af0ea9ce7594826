#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.hpp"
#include "platform/file_descriptor.hpp"

// Every call that reaches the system takes the Env to go through, the system's by default.
namespace kivo::platform::files {

namespace fs = std::filesystem;

// Who may read what a write creates.
enum class Access {
  // New files and folders get the umask's permissions; a replaced file keeps its mode. Workspace files.
  Ordinary,
  // Folders 0700, files 0600 (a replaced file too): the account's own data.
  Private,
};

// Replaces `target` atomically: a temporary file in the same folder, flushed, then renamed over the
// target name, so a reader sees the old or the new content, never a part. `target` must be resolved
// (see resolve): its folder is reached from the root one name at a time without following any link,
// creating missing folders, and the file is created and renamed inside that folder, so a link put in
// place after the path was checked is never followed (a linked folder fails, a linked file name is
// itself replaced). An existing target that is not a regular file is refused before anything is written.
// Throws IoError.
void atomic_write(const fs::path& target, std::string_view bytes, Access access = Access::Ordinary,
                  Env& env = Env::system());
// Creates `folder` and its missing parents (links followed; with Private, each folder created is 0700).
void create_folders(const fs::path& folder, Access access, Env& env = Env::system());
// The resolved folder `folder`, opened by walking it from the root one name at a time without
// following links (ELOOP when a link is met); missing folders are created when `create` is true.
FileDescriptor open_folder(const fs::path& folder, Access access, bool create, Env& env = Env::system());
// The regular file at `path` opened for reading. A FIFO, socket or device is refused without waiting on
// it ("目标不是普通文件，不能读取：…"); other failures carry the operating system's message. Throws IoError.
FileDescriptor open_regular_file(const fs::path& path, Env& env = Env::system());
// "目标不是普通文件，不能写入：<path>" when something other than a regular file (a FIFO, socket or device)
// is at `path`; folders give the system's "Is a directory". Nothing is opened.
void refuse_non_regular_target(const fs::path& path, Env& env = Env::system());
[[noreturn]] void raise_not_regular_for_writing(const fs::path& path);

// Reads the whole regular file; throws IoError with the operating system's message.
std::string read_all(const fs::path& path, Env& env = Env::system());
// nullopt when the file cannot be read or is not a regular file.
std::optional<std::string> try_read_all(const fs::path& path, Env& env = Env::system());

// Expands a leading "~" to the home folder, then resolves the path as resolve() does.
fs::path resolve_user_path(std::string_view text);
// Resolves a path, existing or not, one component at a time as the system walks it: "." is dropped,
// ".." goes up from the folder reached so far (not from the text), and each link met is replaced by its
// target (also a link whose target is missing) and the walk goes on from there. Names that do not exist
// are kept as written. Relative paths start at the current folder. The result is absolute, without
// "..", links or a trailing separator. Throws IoError when links nest too deep (a loop).
fs::path resolve(const fs::path& path, Env& env = Env::system());
// True when `path` is `root` or lies under it (both already resolved).
bool is_within(const fs::path& path, const fs::path& root);
// The path as UTF-8 text with forward slashes.
std::string forward_slashes(const fs::path& path);
fs::path home_folder();

// The path as UTF-8 text, whatever the platform's native form.
std::string utf8_path(const fs::path& path);
// A path from UTF-8 text.
fs::path path_from_utf8(std::string_view text);
// The path as a library that opens files by a narrow name (fopen) needs it: the bytes themselves on
// Linux; on Windows its form in the ANSI code page, or else its short (8.3) form, when one of them names
// exactly this path (the short form only exists for an existing path); nullopt when neither does.
std::optional<std::string> narrow_file_name(const fs::path& path);
// Throws IoError with the operating system's message in the form an OSError shows it:
// "[Errno 2] 文件或文件夹不存在: '/x'" (the path quoted like Python's repr; common errors in Chinese).
[[noreturn]] void raise_os_error(int error, const fs::path& path);
// The same with a free-form subject after the colon, e.g. "pipe".
[[noreturn]] void raise_os_error_about(int error, std::string_view subject);

// A file written under a temporary name in the target's folder, reached as atomic_write reaches it,
// and renamed over the target name by commit(); dropped without a commit, it is removed and the target
// stays as it was. The temporary file has the mode the target will have: 0600 with Private; with
// Ordinary the replaced file's mode, or the umask's for a new file.
class ReplacementFile {
 public:
  ReplacementFile(const fs::path& target, Access access, Env& env = Env::system());
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  const FileDescriptor& descriptor() const { return file_; }
  // Whether a regular file is being replaced (false for a new name).
  bool replaces_existing() const { return replaces_existing_; }
  // Flushes the file, renames it over the target inside the folder and makes the rename durable.
  void commit();

 private:
  Env& env_;
  fs::path target_;
  FileDescriptor folder_;
  FileDescriptor file_;
  std::string temp_name_;
  bool replaces_existing_ = false;
  bool committed_ = false;
};

// Creates the file `target` exclusively (the name must not exist, not even as a link) in its folder,
// reached as atomic_write reaches it, with `mode` (0600 with Private). Throws IoError.
FileDescriptor create_new_file(const fs::path& target, Access access, unsigned mode, Env& env = Env::system());

}  // namespace kivo::platform::files
