/*
 * Builds the XML parts common to Office packages as strings. The index, the relationship lists and
 * the core properties are assembled as pugixml trees, which escape text and attribute values, and
 * are written by xml_bytes(). The application properties are a literal that only gets its
 * declaration from xml_part(). Both routes start with the same declaration line.
 */
#include "office/package_parts.hpp"

#include <sstream>

#include "core/time.hpp"
#include "office/xml_text.hpp"

namespace kivo::office {

namespace {

// Collects pugixml's output; save() may deliver it in several consecutive pieces, so each call
// appends.
struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

// Office readers want W3CDTF without fractions.
std::string w3c_now() {
  const std::string iso =
      core::format_iso(std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()));
  // Nineteen characters are the length of "YYYY-MM-DDTHH:MM:SS"; anything behind them is cut. The
  // Z declares UTC, so format_iso has to deliver UTC.
  return iso.substr(0, 19) + "Z";
}

}  // namespace

std::string xml_bytes(const pugi::xml_document& document) {
  StringWriter writer;
  writer.out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
  // The declaration is already in `out`, and format_no_declaration keeps pugixml from adding a
  // second one. format_raw leaves out indentation and line breaks between elements.
  document.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return writer.out;
}

// The body is neither parsed nor escaped: it must be well-formed and bring no declaration of its
// own.
std::string xml_part(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n" + std::string(body);
}

// Defaults apply by file extension and overrides by exact part name, with the override winning. An
// XML part without an override counts as plain application/xml.
std::string content_types(const std::vector<Override>& overrides) {
  pugi::xml_document document;
  pugi::xml_node types = document.append_child("Types");
  types.append_attribute("xmlns") = "http://schemas.openxmlformats.org/package/2006/content-types";
  pugi::xml_node rels = types.append_child("Default");
  rels.append_attribute("Extension") = "rels";
  rels.append_attribute("ContentType") = "application/vnd.openxmlformats-package.relationships+xml";
  pugi::xml_node xml = types.append_child("Default");
  xml.append_attribute("Extension") = "xml";
  xml.append_attribute("ContentType") = "application/xml";
  for (const Override& entry : overrides) {
    pugi::xml_node node = types.append_child("Override");
    node.append_attribute("PartName") = entry.part_name.c_str();
    node.append_attribute("ContentType") = entry.content_type.c_str();
  }
  return xml_bytes(document);
}

// Ids are written as given and must be unique within one list, because other parts refer to them.
std::string relationships(const std::vector<Relationship>& list) {
  pugi::xml_document document;
  pugi::xml_node root = document.append_child("Relationships");
  root.append_attribute("xmlns") = "http://schemas.openxmlformats.org/package/2006/relationships";
  for (const Relationship& entry : list) {
    pugi::xml_node node = root.append_child("Relationship");
    node.append_attribute("Id") = entry.id.c_str();
    // "slide" becomes REL_BASE followed by "slide". The core-properties type has a different base,
    // so it must be given as a full URI.
    const std::string type =
        entry.type.find("://") == std::string::npos ? std::string(REL_BASE) + entry.type : entry.type;
    node.append_attribute("Type") = type.c_str();
    node.append_attribute("Target") = entry.target.c_str();
  }
  return xml_bytes(document);
}

std::string core_properties(std::string_view title) {
  pugi::xml_document document;
  pugi::xml_node root = document.append_child("cp:coreProperties");
  // pugixml does not check prefixes, so each one used below must be declared here, including the
  // one inside the xsi:type value.
  root.append_attribute("xmlns:cp") = "http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
  root.append_attribute("xmlns:dc") = "http://purl.org/dc/elements/1.1/";
  root.append_attribute("xmlns:dcterms") = "http://purl.org/dc/terms/";
  root.append_attribute("xmlns:dcmitype") = "http://purl.org/dc/dcmitype/";
  root.append_attribute("xmlns:xsi") = "http://www.w3.org/2001/XMLSchema-instance";
  root.append_child("dc:title").text() = xml_safe(title).c_str();
  root.append_child("dc:creator").text() = "Kivo";
  // The clock is read once, so both stamps are equal.
  const std::string now = w3c_now();
  for (const char* name : {"dcterms:created", "dcterms:modified"}) {
    pugi::xml_node stamp = root.append_child(name);
    stamp.append_attribute("xsi:type") = "dcterms:W3CDTF";
    stamp.text() = now.c_str();
  }
  return xml_bytes(document);
}

std::string app_properties() {
  return xml_part(
      "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
      "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
      "<Application>Kivo</Application></Properties>");
}

}  // namespace kivo::office
