/*
 * Builds small Word, Excel and PowerPoint packages in memory as ordered lists of part name and
 * content, then writes such a list to disk as a zip archive. Each package function joins its
 * caller's XML fragments with the content types, relationships and main part that tie the package
 * together. Relationship ids are the link between parts: the id written in the workbook or
 * presentation must match the one in its .rels part. Fragments passed in as XML go in unescaped,
 * while plain text passes through the escaping helper first. Nothing touches the disk until the
 * list is handed to the zip writer, so a test can alter or drop parts in between.
 */
#include "preview/package_builder.hpp"

#include <zip.h>

#include <stdexcept>

#include "platform/files.hpp"

namespace kivo::testing {

namespace fs = std::filesystem;

// Throws std::runtime_error on any failure, after releasing the archive handle, so a test stops at
// the broken fixture instead of previewing a partial file.
void write_zip(const fs::path& file, const Parts& parts) {
  int code = 0;
  // ZIP_TRUNCATE drops whatever an earlier write left under the same name, so a test can reuse one
  // file name without old parts surviving.
  zip_t* archive = zip_open(platform::files::utf8_path(file).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (archive == nullptr) throw std::runtime_error("zip_open failed");
  // The sources keep pointers into `parts` until zip_close has written them.
  for (const auto& [name, content] : parts) {
    // The last argument 0 tells libzip not to free the buffer, which still belongs to the strings
    // in `parts`.
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    // Once zip_file_add succeeds the archive owns the source, so it may be freed here only because
    // adding failed. zip_source_free accepts the null left by a failed zip_source_buffer.
    if (source == nullptr || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
      zip_source_free(source);
      zip_discard(archive);
      throw std::runtime_error("zip_file_add failed: " + name);
    }
  }
  // zip_close does the actual writing. When it fails the archive stays open, so it has to be
  // discarded to release it.
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    throw std::runtime_error("zip_close failed");
  }
}

namespace {

const std::string XML_HEAD = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
const std::string RELS_NS = "http://schemas.openxmlformats.org/package/2006/relationships";
const std::string DOC_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// The target is relative to the package root, hence "word/document.xml" without a leading slash. A
// reader starts from this relationship to find the main part.
std::string root_rels(const std::string& target) {
  return std::string(XML_HEAD) + "<Relationships xmlns=\"" + RELS_NS + "\"><Relationship Id=\"rId1\" Type=\"" +
         DOC_REL + "/officeDocument\" Target=\"" + target + "\"/></Relationships>";
}

// The content types a real reader looks the parts up by; `overrides` are (part name, type) pairs.
std::string content_types(const std::vector<std::pair<std::string, std::string>>& overrides = {}) {
  std::string xml =
      XML_HEAD +
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
  // Overrides name parts with a leading slash, added here, so callers pass the same name they use
  // in the part list. With no overrides the xml default covers each part except the .rels ones.
  for (const auto& [part, type] : overrides)
    xml += "<Override PartName=\"/" + part + "\" ContentType=\"application/vnd.openxmlformats-officedocument." + type +
           "+xml\"/>";
  return xml + "</Types>";
}

// Works byte by byte, which is enough for UTF-8 because the bytes of multi-byte characters never
// equal these four ASCII ones. Quotes are escaped too, since sheet names go into an attribute: a"b
// becomes a&quot;b.
std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '&')
      out += "&amp;";
    else if (c == '"')
      out += "&quot;";
    else
      out += c;
  }
  return out;
}

}  // namespace

// Keep word/document.xml as the third entry: a Word test replaces the body through parts[2].
// `body_xml` is inserted as it stands, so malformed XML reaches the reader unchanged.
Parts word_package(const std::string& body_xml) {
  return {
      {"[Content_Types].xml", content_types()},
      {"_rels/.rels", root_rels("word/document.xml")},
      {"word/document.xml", std::string(XML_HEAD) +
                                "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                                "xmlns:r=\"" +
                                DOC_REL + "\"><w:body>" + body_xml + "<w:sectPr/></w:body></w:document>"}};
}

// xml:space="preserve" keeps leading, trailing and blank-only text, which tests of untrimmed and
// blank paragraphs depend on.
std::string word_paragraph(const std::string& text) {
  return "<w:p><w:r><w:t xml:space=\"preserve\">" + escape(text) + "</w:t></w:r></w:p>";
}

// Rows and columns in the cell texts count from 1, so the cell at index [99][0] reads "r100c1".
// Zero rows give a table without any row.
std::string word_table(int rows, int columns) {
  std::string xml = "<w:tbl><w:tblPr/>";
  for (int r = 1; r <= rows; ++r) {
    xml += "<w:tr>";
    for (int c = 1; c <= columns; ++c)
      xml += "<w:tc><w:tcPr/>" + word_paragraph("r" + std::to_string(r) + "c" + std::to_string(c)) + "</w:tc>";
    xml += "</w:tr>";
  }
  return xml + "</w:tbl>";
}

Parts excel_package(const std::vector<SheetSpec>& sheets, const std::vector<std::string>& shared_strings) {
  const std::string main_ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  std::string workbook =
      std::string(XML_HEAD) + "<workbook xmlns=\"" + main_ns + "\" xmlns:r=\"" + DOC_REL + "\"><workbookPr/><sheets>";
  std::string rels = std::string(XML_HEAD) + "<Relationships xmlns=\"" + RELS_NS + "\">";
  Parts parts = {{"[Content_Types].xml", content_types()}, {"_rels/.rels", root_rels("xl/workbook.xml")}};
  for (size_t i = 0; i < sheets.size(); ++i) {
    // One number ties a sheet together: the first sheet gets sheetId 1, relationship rId1 and the
    // part sheet1.xml. The workbook entry, the relationship and the part name must all use it.
    const std::string number = std::to_string(i + 1);
    workbook +=
        "<sheet name=\"" + escape(sheets[i].name) + "\" sheetId=\"" + number + "\" r:id=\"rId" + number + "\"/>";
    rels += "<Relationship Id=\"rId" + number + "\" Type=\"" + DOC_REL + "/worksheet\" Target=\"worksheets/sheet" +
            number + ".xml\"/>";
    std::string sheet = std::string(XML_HEAD) + "<worksheet xmlns=\"" + main_ns + "\">";
    if (!sheets[i].dimension.empty()) sheet += "<dimension ref=\"" + sheets[i].dimension + "\"/>";
    sheet += "<sheetData>" + sheets[i].sheet_data_xml + "</sheetData></worksheet>";
    parts.emplace_back("xl/worksheets/sheet" + number + ".xml", sheet);
  }
  workbook += "</sheets></workbook>";
  // The ids rIdS and rIdT end in letters, so they cannot collide with the numbered sheet ids
  // however many sheets there are.
  rels += "<Relationship Id=\"rIdS\" Type=\"" + DOC_REL + "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
  rels += "<Relationship Id=\"rIdT\" Type=\"" + DOC_REL + "/styles\" Target=\"styles.xml\"/>";
  rels += "</Relationships>";
  std::string strings = std::string(XML_HEAD) + "<sst xmlns=\"" + main_ns + "\">";
  for (const std::string& text : shared_strings)
    strings += "<si><t xml:space=\"preserve\">" + escape(text) + "</t></si>";
  strings += "</sst>";
  // A cell's s attribute is a position in cellXfs, counted from 0: 1 picks number format 14, 2
  // picks the custom 164 defined just above it, 3 picks 21. Reordering the xf entries would change
  // what existing tests' cells mean.
  const std::string styles =
      std::string(XML_HEAD) + "<styleSheet xmlns=\"" + main_ns +
      "\"><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"yyyy/mm/dd hh:mm\"/></numFmts>"
      "<cellXfs count=\"4\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/>"
      "<xf numFmtId=\"21\"/></cellXfs></styleSheet>";
  parts.emplace_back("xl/workbook.xml", workbook);
  parts.emplace_back("xl/_rels/workbook.xml.rels", rels);
  parts.emplace_back("xl/sharedStrings.xml", strings);
  parts.emplace_back("xl/styles.xml", styles);
  return parts;
}

// With type "s" the value is an index from 0 into the shared strings, not the text itself. An
// empty type leaves the attribute out, which marks a plain number.
std::string excel_cell(const std::string& reference, const std::string& value, const std::string& type) {
  const std::string type_attribute = type.empty() ? "" : " t=\"" + type + "\"";
  return "<c r=\"" + reference + "\"" + type_attribute + "><v>" + escape(value) + "</v></c>";
}

Parts powerpoint_package(const std::vector<std::string>& slide_trees) {
  const std::string p_ns = "http://schemas.openxmlformats.org/presentationml/2006/main";
  const std::string a_ns = "http://schemas.openxmlformats.org/drawingml/2006/main";
  std::string presentation = std::string(XML_HEAD) + "<p:presentation xmlns:p=\"" + p_ns + "\" xmlns:a=\"" + a_ns +
                             "\" xmlns:r=\"" + DOC_REL + "\"><p:sldIdLst>";
  std::string rels = std::string(XML_HEAD) + "<Relationships xmlns=\"" + RELS_NS + "\">";
  std::vector<std::pair<std::string, std::string>> types = {
      {"ppt/presentation.xml", "presentationml.presentation.main"}};
  Parts parts = {{"_rels/.rels", root_rels("ppt/presentation.xml")}};
  for (size_t i = 0; i < slide_trees.size(); ++i) {
    const std::string number = std::to_string(i + 1);
    types.emplace_back("ppt/slides/slide" + number + ".xml", "presentationml.slide");
    // The relationship ids run backwards, so only the list's order can give the slide order.
    const std::string rel_id = "rId" + std::to_string(1000 - i);
    // Slide ids start at 256, the lowest value the format allows. They are separate from the
    // relationship ids: slide 1 has id 256 and r:id rId1000, slide 2 has 257 and rId999.
    presentation += "<p:sldId id=\"" + std::to_string(256 + i) + "\" r:id=\"" + rel_id + "\"/>";
    rels += "<Relationship Id=\"" + rel_id + "\" Type=\"" + DOC_REL + "/slide\" Target=\"slides/slide" + number +
            ".xml\"/>";
    parts.emplace_back("ppt/slides/slide" + number + ".xml", std::string(XML_HEAD) + "<p:sld xmlns:p=\"" + p_ns +
                                                                 "\" xmlns:a=\"" + a_ns + "\" xmlns:r=\"" + DOC_REL +
                                                                 "\"><p:cSld><p:spTree><p:nvGrpSpPr/><p:grpSpPr/>" +
                                                                 slide_trees[i] + "</p:spTree></p:cSld></p:sld>");
  }
  presentation +=
      "</p:sldIdLst><p:sldSz cx=\"9144000\" cy=\"6858000\"/><p:notesSz cx=\"6858000\" cy=\"9144000\"/>"
      "</p:presentation>";
  rels += "</Relationships>";
  // Added only after the loop because `types` gains one override per slide. The position in the
  // archive does not matter to readers, which look parts up by name.
  parts.emplace_back("[Content_Types].xml", content_types(types));
  parts.emplace_back("ppt/presentation.xml", presentation);
  parts.emplace_back("ppt/_rels/presentation.xml.rels", rels);
  return parts;
}

// Each entry becomes one paragraph with a single run. An empty list leaves a text frame without
// paragraphs. The id should differ from those of the slide's other shapes.
std::string text_shape(int id, const std::vector<std::string>& paragraphs) {
  std::string xml = "<p:sp><p:nvSpPr><p:cNvPr id=\"" + std::to_string(id) + "\" name=\"Text " + std::to_string(id) +
                    "\"/><p:cNvSpPr txBox=\"1\"/><p:nvPr/></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/>";
  for (const std::string& text : paragraphs)
    xml += "<a:p><a:r><a:rPr lang=\"zh-CN\"/><a:t>" + escape(text) + "</a:t></a:r></a:p>";
  return xml + "</p:txBody></p:sp>";
}

// The picture has a description but no text frame and no image data, so a preview that shows the
// description as slide text can be told apart from one that does not.
std::string picture_shape(int id) {
  return "<p:pic><p:nvPicPr><p:cNvPr id=\"" + std::to_string(id) +
         "\" name=\"Picture\" descr=\"说明文字\"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr><p:blipFill/><p:spPr/></p:pic>";
}

}  // namespace kivo::testing
