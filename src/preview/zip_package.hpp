#pragma once
// Read-only access to the parts of an Office package (a zip archive) and its relationships.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace kivo::preview {

class ZipPackage {
 public:
  // Throws core::InvalidInput naming `format` (e.g. "Word") when the file is not a readable zip archive.
  ZipPackage(const std::filesystem::path& file, std::string_view format);
  ~ZipPackage();
  ZipPackage(const ZipPackage&) = delete;
  ZipPackage& operator=(const ZipPackage&) = delete;

  bool has_part(const std::string& name) const;
  // The whole part; throws core::InvalidInput when it is missing or damaged.
  std::string read_part(const std::string& name) const;
  // Hands the part to `consume` chunk by chunk until it returns false or the part ends.
  void stream_part(const std::string& name, const std::function<bool(const char*, size_t)>& consume) const;
  // "文件已损坏或不是有效的 {format} 文件：{detail}"
  [[noreturn]] void fail(std::string_view detail) const;

 private:
  struct Archive;
  std::unique_ptr<Archive> archive_;
  std::string format_;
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
