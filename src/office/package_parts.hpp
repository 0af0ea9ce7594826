#pragma once
// Parts every Office package carries: the content-type index, relationship lists and the document
// properties.
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace kivo::office {

inline constexpr std::string_view REL_OFFICE_DOCUMENT =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
inline constexpr std::string_view REL_CORE_PROPERTIES =
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";
inline constexpr std::string_view REL_EXTENDED_PROPERTIES =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties";
inline constexpr std::string_view REL_BASE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

struct Override {
  std::string part_name;  // "/word/document.xml"
  std::string content_type;
};

struct Relationship {
  std::string id;
  std::string type;  // a full URI, or a short name appended to REL_BASE
  std::string target;
};

// A pugixml document as UTF-8 bytes with the standalone declaration Office writes.
std::string xml_bytes(const pugi::xml_document& document);
// The same for a literal part.
std::string xml_part(std::string_view body);

// [Content_Types].xml with the rels/xml defaults and the overrides given. The core and extended
// properties are added by the caller.
std::string content_types(const std::vector<Override>& overrides);
std::string relationships(const std::vector<Relationship>& relationships);

// docProps/core.xml and docProps/app.xml; `title` goes into the document properties.
std::string core_properties(std::string_view title);
std::string app_properties();

}  // namespace kivo::office
