/*
 * Builds a .docx by keeping the main part as text rather than as one XML tree. The constructor
 * writes an empty document and cuts it in two where paragraphs belong; each added heading or
 * paragraph is then turned into XML at once and appended between the halves, in call order. Saving
 * or asking for bytes joins head, paragraphs and tail in a new package with the fixed styles,
 * settings and properties, and changes nothing, so more text can follow. The style ids used by
 * paragraphs must match those in the styles part.
 */
#include "office/word_document.hpp"

#include <pugixml.hpp>
#include <stdexcept>

#include "office/package_parts.hpp"
#include "office/xml_text.hpp"
#include "office/zip_package.hpp"
#include "platform/files.hpp"

namespace kivo::office {

namespace {

constexpr const char* WORD_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
// A threshold, not a limit: a piece that has reached it takes no further paragraph.
constexpr size_t PIECE_BYTES = 1 << 20;
constexpr std::string_view WORD_TYPE = "application/vnd.openxmlformats-officedocument.wordprocessingml.";

// The look of the template: Office's own defaults for Chinese documents (DengXian, 10.5 pt body).
std::string styles_part() {
  // Font sizes are in half-points, so 21 is 10.5 pt. Spacing is in twentieths of a point, so
  // after=120 is 6 pt, but line with the auto rule counts 240ths of a line: 300 is 1.25 lines.
  std::string xml =
      "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
      "<w:docDefaults><w:rPrDefault><w:rPr>"
      "<w:rFonts w:ascii=\"Calibri\" w:hAnsi=\"Calibri\" w:eastAsia=\"等线\" w:cs=\"Times New Roman\"/>"
      "<w:kern w:val=\"2\"/><w:sz w:val=\"21\"/><w:szCs w:val=\"22\"/>"
      "<w:lang w:val=\"en-US\" w:eastAsia=\"zh-CN\" w:bidi=\"ar-SA\"/></w:rPr></w:rPrDefault>"
      "<w:pPrDefault><w:pPr><w:spacing w:after=\"120\" w:line=\"300\" w:lineRule=\"auto\"/></w:pPr>"
      "</w:pPrDefault></w:docDefaults>"
      "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name "
      "w:val=\"Normal\"/><w:qFormat/></w:style>"
      "<w:style w:type=\"character\" w:default=\"1\" w:styleId=\"DefaultParagraphFont\">"
      "<w:name w:val=\"Default Paragraph Font\"/><w:uiPriority "
      "w:val=\"1\"/><w:semiHidden/><w:unhideWhenUsed/></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Title\"><w:name w:val=\"Title\"/><w:basedOn w:val=\"Normal\"/>"
      "<w:next w:val=\"Normal\"/><w:uiPriority w:val=\"10\"/><w:qFormat/>"
      "<w:pPr><w:spacing w:before=\"240\" w:after=\"240\"/><w:jc w:val=\"center\"/><w:outlineLvl w:val=\"0\"/></w:pPr>"
      "<w:rPr><w:b/><w:bCs/><w:sz w:val=\"44\"/><w:szCs w:val=\"44\"/></w:rPr></w:style>";
  // Heading sizes from 16 pt down to the body size.
  const int sizes[] = {32, 30, 28, 26, 24, 24, 22, 22, 21};
  // The id "Heading" + n is what add_heading() writes, so both must change together. Outline
  // levels count from 0: level 9 takes sizes[8], 21 half-points, and outline level 8.
  for (int level = 1; level <= 9; ++level) {
    const std::string n = std::to_string(level);
    const std::string size = std::to_string(sizes[level - 1]);
    xml += "<w:style w:type=\"paragraph\" w:styleId=\"Heading" + n + "\"><w:name w:val=\"heading " + n +
           "\"/><w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:uiPriority w:val=\"9\"/><w:qFormat/>"
           "<w:pPr><w:keepNext/><w:keepLines/><w:spacing w:before=\"240\" w:after=\"120\"/><w:outlineLvl w:val=\"" +
           std::to_string(level - 1) + "\"/></w:pPr><w:rPr><w:b/><w:bCs/><w:sz w:val=\"" + size +
           "\"/><w:szCs w:val=\"" + size + "\"/></w:rPr></w:style>";
  }
  xml += "</w:styles>";
  return xml_part(xml);
}

// The tab stop of 420 twentieths is 21 pt, two characters of body text. Without compatibilityMode
// 15, Word opens the file in compatibility mode.
std::string settings_part() {
  return xml_part(
      "<w:settings xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
      "<w:defaultTabStop w:val=\"420\"/><w:characterSpacingControl w:val=\"compressPunctuation\"/>"
      "<w:compat><w:compatSetting w:name=\"compatibilityMode\" w:uri=\"http://schemas.microsoft.com/office/word\" "
      "w:val=\"15\"/></w:compat></w:settings>");
}

// Puts the text in one run, with elements for breaks and tabs because Word does not treat the raw
// characters as such. "a\r\nb\tc" becomes text a, a break, text b, a tab, text c. Empty text adds
// no run.
void append_text_run(pugi::xml_node paragraph, std::string_view text) {
  const std::string safe = xml_safe(text);
  if (safe.empty()) return;
  pugi::xml_node run = paragraph.append_child("w:r");
  std::string piece;
  const auto flush = [&] {
    if (piece.empty()) return;
    pugi::xml_node t = run.append_child("w:t");
    // Without this, Word drops spaces at the ends of the text.
    t.append_attribute("xml:space") = "preserve";
    t.text() = piece.c_str();
    piece.clear();
  };
  for (size_t i = 0; i < safe.size(); ++i) {
    // Going byte by byte cannot split a character: in UTF-8, CR, LF and tab never occur inside a
    // multibyte sequence.
    const char c = safe[i];
    if (c == '\r' && i + 1 < safe.size() && safe[i + 1] == '\n') continue;  // CR LF is one break
    if (c == '\n' || c == '\r') {
      flush();
      run.append_child("w:br");
    } else if (c == '\t') {
      flush();
      run.append_child("w:tab");
    } else {
      piece += c;
    }
  }
  // Writes the text after the last break or tab, which would otherwise be lost.
  flush();
}

// Appends each piece pugixml writes to a string.
struct AppendingWriter : pugi::xml_writer {
  std::string* out;
  explicit AppendingWriter(std::string& target) : out(&target) {}
  // pugixml may call this several times for one save, so it must append.
  void write(const void* data, size_t size) override { out->append(static_cast<const char*>(data), size); }
};

}  // namespace

WordDocument::WordDocument() {
  pugi::xml_document document;
  pugi::xml_node root = document.append_child("w:document");
  root.append_attribute("xmlns:w") = WORD_NS;
  root.append_attribute("xmlns:r") = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  pugi::xml_node body = root.append_child("w:body");
  // A4 with Word's usual margins; paragraphs go before this.
  pugi::xml_node section = body.append_child("w:sectPr");
  pugi::xml_node size = section.append_child("w:pgSz");
  // Page size and margins are in twentieths of a point: 11906 by 16838 is 210 by 297 mm, and 1440
  // is one inch.
  size.append_attribute("w:w") = "11906";
  size.append_attribute("w:h") = "16838";
  pugi::xml_node margins = section.append_child("w:pgMar");
  for (auto [name, value] : {std::pair{"w:top", "1440"},
                             {"w:right", "1800"},
                             {"w:bottom", "1440"},
                             {"w:left", "1800"},
                             {"w:header", "851"},
                             {"w:footer", "992"},
                             {"w:gutter", "0"}}) {
    margins.append_attribute(name) = value;
  }
  const std::string whole = xml_bytes(document);
  // The head ends with w:body still open; the tail starts at the section properties, which must be
  // the body's last child, and closes both elements.
  const size_t split = whole.find("<w:sectPr");
  head_ = whole.substr(0, split);
  tail_ = whole.substr(split);
}

// The small tree lives only for this call. Its w: prefix is declared by the root in head_, not
// here, which pugixml does not check. A null style leaves out w:pPr, so the default style applies.
void WordDocument::append_paragraph(const char* style, std::string_view text) {
  pugi::xml_document document;
  pugi::xml_node paragraph = document.append_child("w:p");
  if (style != nullptr) paragraph.append_child("w:pPr").append_child("w:pStyle").append_attribute("w:val") = style;
  append_text_run(paragraph, text);
  // The size is tested before appending, so a piece can pass the threshold by one paragraph. The
  // extra quarter, 262144 bytes, usually takes that up without a reallocation.
  if (paragraphs_.empty() || paragraphs_.back().size() >= PIECE_BYTES) {
    paragraphs_.emplace_back().reserve(PIECE_BYTES + PIECE_BYTES / 4);
  }
  AppendingWriter writer(paragraphs_.back());
  // Raw format adds no indentation, and an XML declaration is not allowed in the middle of a part.
  document.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
}

void WordDocument::add_heading(std::string_view text, int level) {
  if (level < 0 || level > 9) throw std::invalid_argument("heading level must be 0 to 9");
  if (level == 0) {
    // An empty title does not count: a later level-0 heading can still set it.
    if (title_.empty()) title_ = std::string(text);
    append_paragraph("Title", text);
    return;
  }
  const std::string style = "Heading" + std::to_string(level);
  append_paragraph(style.c_str(), text);
}

void WordDocument::add_paragraph(std::string_view text) { append_paragraph(nullptr, text); }

// Each part needs its content type, and relationship ids need to be unique only within their own
// part, so rId1 can appear twice.
ZipPackage WordDocument::package() const {
  const std::string type(WORD_TYPE);
  ZipPackage package;
  package.add(
      "[Content_Types].xml",
      content_types({{"/word/document.xml", type + "document.main+xml"},
                     {"/word/styles.xml", type + "styles+xml"},
                     {"/word/settings.xml", type + "settings+xml"},
                     {"/docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml"},
                     {"/docProps/app.xml", "application/vnd.openxmlformats-officedocument.extended-properties+xml"}}));
  package.add("_rels/.rels", relationships({{"rId1", std::string(REL_OFFICE_DOCUMENT), "word/document.xml"},
                                            {"rId2", std::string(REL_CORE_PROPERTIES), "docProps/core.xml"},
                                            {"rId3", std::string(REL_EXTENDED_PROPERTIES), "docProps/app.xml"}}));
  // Views into this object's strings avoid joining them. bytes() and save() use the package within
  // one expression, while those strings stay unchanged.
  std::vector<std::string_view> pieces{head_};
  pieces.insert(pieces.end(), paragraphs_.begin(), paragraphs_.end());
  pieces.push_back(tail_);
  package.add_view("word/document.xml", std::move(pieces));
  package.add("word/_rels/document.xml.rels",
              relationships({{"rId1", "styles", "styles.xml"}, {"rId2", "settings", "settings.xml"}}));
  package.add("word/styles.xml", styles_part());
  package.add("word/settings.xml", settings_part());
  package.add("docProps/core.xml", core_properties(title_));
  package.add("docProps/app.xml", app_properties());
  return package;
}

std::string WordDocument::bytes() const { return package().bytes(); }

void WordDocument::save(const std::filesystem::path& path) const { package().save(path); }

}  // namespace kivo::office
