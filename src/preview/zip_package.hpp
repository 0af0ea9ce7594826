#pragma once
// Read-only access to the parts of an Office package (a zip archive) and its relationships.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace kivo::preview {

// What one preview may inflate: a small file can hold gigabytes. A part read whole is also parsed into a
// tree, which takes several times its size, so it has the lower limit.
inline constexpr size_t MAX_WHOLE_PART_BYTES = 20u * 1024 * 1024;
inline constexpr size_t MAX_PACKAGE_BYTES = 128u * 1024 * 1024;

class ZipPackage {
 public:
  // Throws core::InvalidInput naming `format` (e.g. "Word") when the file is not a readable zip archive.
  ZipPackage(const std::filesystem::path& file, std::string_view format);
  ~ZipPackage();
  ZipPackage(const ZipPackage&) = delete;
  ZipPackage& operator=(const ZipPackage&) = delete;

  bool has_part(const std::string& name) const;
  // The whole part; throws core::InvalidInput when it is missing, damaged or beyond MAX_WHOLE_PART_BYTES.
  std::string read_part(const std::string& name) const;
  // Hands the part to `consume` chunk by chunk until it returns false or the part ends. Throws
  // core::InvalidInput once the package has inflated more than MAX_PACKAGE_BYTES.
  void stream_part(const std::string& name, const std::function<bool(const char*, size_t)>& consume) const;
  // "文件已损坏或不是有效的 {format} 文件：{detail}"
  [[noreturn]] void fail(std::string_view detail) const;

 private:
  struct Archive;
  std::unique_ptr<Archive> archive_;
  std::string format_;
  mutable size_t inflated_ = 0;  // bytes handed out so far, across parts
};

struct Relationship {
  std::string type;    // the full relationship type address
  std::string target;  // the part name it points to, resolved against the source part, no leading '/'
};

// The relationships of `part` ("xl/workbook.xml" → "xl/_rels/workbook.xml.rels") by id; empty when the
// package has none for it. External targets are left out.
std::map<std::string, Relationship> read_relationships(const ZipPackage& package, const std::string& part);

// Resolves a relationship target against the folder of its source part ("worksheets/sheet1.xml" from
// "xl/workbook.xml" → "xl/worksheets/sheet1.xml"; "/xl/x.xml" stays "xl/x.xml").
std::string resolve_part_name(const std::string& source_part, const std::string& target);

bool type_ends_with(const Relationship& relationship, std::string_view suffix);

}  // namespace kivo::preview
