/*
 * Opens a zip archive read-only, inflates its entries on request and follows the references
 * between them. Reading a part whole goes through the chunked reader, so one running byte total in
 * the package object covers both ways of reading. Relationship lookup derives the name of the
 * .rels entry, parses it and returns targets as part names that can be passed back to the package.
 */
#include "preview/zip_package.hpp"

#include <zip.h>

#include <pugixml.hpp>
#include <vector>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"

namespace kivo::preview {

// The handle stays null when zip_open fails; the constructor's throw still destroys this object,
// hence the null test.
struct ZipPackage::Archive {
  zip_t* handle = nullptr;
  ~Archive() {
    // Opened read-only: discarding never writes anything back.
    if (handle != nullptr) zip_discard(handle);
  }
};

namespace {

struct OpenEntry {
  zip_file_t* file = nullptr;
  ~OpenEntry() {
    if (file != nullptr) zip_fclose(file);
  }
};

}  // namespace

ZipPackage::ZipPackage(const std::filesystem::path& file, std::string_view format)
    : archive_(std::make_unique<Archive>()), format_(format) {
  int code = 0;
  // libzip takes UTF-8 names on every system.
  archive_->handle = zip_open(platform::files::utf8_path(file).c_str(), ZIP_RDONLY, &code);
  if (archive_->handle == nullptr) {
    // A failed zip_open leaves no handle to ask, so the message is built from the code and copied
    // before zip_error_fini releases the error.
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const std::string detail = zip_error_strerror(&error);
    zip_error_fini(&error);
    fail(detail);
  }
}

// Defined here because unique_ptr needs the complete Archive to delete it.
ZipPackage::~ZipPackage() = default;

void ZipPackage::fail(std::string_view detail) const {
  throw core::InvalidInput("文件已损坏或不是有效的 " + format_ + " 文件：" + std::string(detail));
}

bool ZipPackage::has_part(const std::string& name) const {
  // Index 0 is a valid entry; a missing name gives -1.
  return zip_name_locate(archive_->handle, name.c_str(), 0) >= 0;
}

void ZipPackage::stream_part(const std::string& name, const std::function<bool(const char*, size_t)>& consume) const {
  OpenEntry entry;
  entry.file = zip_fopen(archive_->handle, name.c_str(), 0);
  if (entry.file == nullptr) fail("缺少 " + name + "（" + zip_strerror(archive_->handle) + "）");
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const zip_int64_t got = zip_fread(entry.file, buffer.data(), buffer.size());
    if (got < 0) fail(name + "：" + zip_file_strerror(entry.file));
    if (got == 0) return;
    // Counted before the chunk is handed on and never reset: reading a 10 MB part twice uses 20 MB
    // of the 128.
    inflated_ += static_cast<size_t>(got);
    if (inflated_ > MAX_PACKAGE_BYTES) fail(name + "：解压后的内容超过 128 MB，无法预览");
    if (!consume(buffer.data(), static_cast<size_t>(got))) return;
  }
}

std::string ZipPackage::read_part(const std::string& name) const {
  std::string content;
  stream_part(name, [&](const char* data, size_t size) {
    // Tested before appending, so content never grows past the limit; the throw leaves through
    // stream_part, whose OpenEntry closes the entry.
    if (content.size() + size > MAX_WHOLE_PART_BYTES) fail(name + "：解压后超过 20 MB，无法预览");
    content.append(data, size);
    return true;
  });
  return content;
}

std::string resolve_part_name(const std::string& source_part, const std::string& target) {
  std::string joined;
  if (core::text::starts_with(target, "/")) {
    joined = target.substr(1);
  } else {
    const size_t slash = source_part.rfind('/');
    joined = (slash == std::string::npos ? "" : source_part.substr(0, slash + 1)) + target;
  }
  // From "xl/worksheets/sheet1.xml", the target "../media/a.png" joins to
  // "xl/worksheets/../media/a.png" and comes out as "xl/media/a.png". A ".." with no folder left
  // to remove is dropped.
  std::vector<std::string> parts;
  for (const std::string& piece : core::text::split(joined, '/')) {
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(piece);
  }
  return core::text::join(parts, "/");
}

std::map<std::string, Relationship> read_relationships(const ZipPackage& package, const std::string& part) {
  std::map<std::string, Relationship> relationships;
  const size_t slash = part.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : part.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? part : part.substr(slash + 1);
  // An empty part name gives "_rels/.rels", the package's own relationships.
  const std::string rels_part = folder + "_rels/" + name + ".rels";
  if (!package.has_part(rels_part)) return relationships;
  const std::string xml = package.read_part(rels_part);
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_buffer(xml.data(), xml.size());
  if (!parsed) package.fail(rels_part + "：" + parsed.description());
  for (pugi::xml_node node : document.document_element().children()) {
    if (std::string_view(node.name()) != "Relationship") continue;
    if (std::string_view(node.attribute("TargetMode").value()) == "External") continue;
    // A repeated Id overwrites the earlier entry, so the last one counts.
    relationships[node.attribute("Id").value()] =
        Relationship{node.attribute("Type").value(), resolve_part_name(part, node.attribute("Target").value())};
  }
  return relationships;
}

bool type_ends_with(const Relationship& relationship, std::string_view suffix) {
  return core::text::ends_with(relationship.type, suffix);
}

}  // namespace kivo::preview
