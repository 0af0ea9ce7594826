/*
 * Builds a PowerPoint file from title slides and bullet slides. Each add call makes a slide's XML
 * tree, serializes it at once and stores the bytes in slides_ and the layout number in layouts_;
 * the two vectors share an index and must grow together. package() derives part names,
 * relationship ids and content types from the slide positions and adds the master, layouts and
 * theme from the template functions. bytes() and save() both go through package().
 */
#include "office/presentation.hpp"

#include <pugixml.hpp>
#include <stdexcept>
#include <tuple>

#include "office/package_parts.hpp"
#include "office/xml_text.hpp"
#include "office/zip_package.hpp"
#include "platform/files.hpp"

namespace kivo::office {

namespace {

// Only a prefix: with "slide+xml" appended it is the full content type of a slide.
constexpr std::string_view PML_TYPE = "application/vnd.openxmlformats-officedocument.presentationml.";

// Makes the frame common to both kinds of slide and returns the shape tree, to which the shapes
// are added. The root group takes id 1, so shapes start at 2. The returned node is only a handle
// into `document`, which must outlive it.
pugi::xml_node slide_root(pugi::xml_document& document) {
  pugi::xml_node root = document.append_child("p:sld");
  root.append_attribute("xmlns:a") = "http://schemas.openxmlformats.org/drawingml/2006/main";
  root.append_attribute("xmlns:r") = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  root.append_attribute("xmlns:p") = "http://schemas.openxmlformats.org/presentationml/2006/main";
  pugi::xml_node tree = root.append_child("p:cSld").append_child("p:spTree");
  pugi::xml_node group = tree.append_child("p:nvGrpSpPr");
  pugi::xml_node id = group.append_child("p:cNvPr");
  id.append_attribute("id") = "1";
  id.append_attribute("name") = "";
  group.append_child("p:cNvGrpSpPr");
  group.append_child("p:nvPr");
  pugi::xml_node transform = tree.append_child("p:grpSpPr").append_child("a:xfrm");
  // Only the first entry spells out std::tuple; the element type is deduced from it and the other
  // three braces convert to it.
  for (auto [name, x, y] :
       {std::tuple{"a:off", "x", "y"}, {"a:ext", "cx", "cy"}, {"a:chOff", "x", "y"}, {"a:chExt", "cx", "cy"}}) {
    pugi::xml_node node = transform.append_child(name);
    node.append_attribute(x) = "0";
    node.append_attribute(y) = "0";
  }
  // The schema wants this element after p:cSld. It keeps the master's colour mapping.
  root.append_child("p:clrMapOvr").append_child("a:masterClrMapping");
  return tree;
}

// A placeholder shape that takes its place and look from the layout; its text body is returned.
pugi::xml_node placeholder(pugi::xml_node tree, int id, const char* name, const char* type, const char* index) {
  pugi::xml_node shape = tree.append_child("p:sp");
  pugi::xml_node properties = shape.append_child("p:nvSpPr");
  pugi::xml_node c_nv = properties.append_child("p:cNvPr");
  // Ids must be unique within a slide.
  c_nv.append_attribute("id") = id;
  c_nv.append_attribute("name") = name;
  properties.append_child("p:cNvSpPr").append_child("a:spLocks").append_attribute("noGrp") = "1";
  pugi::xml_node ph = properties.append_child("p:nvPr").append_child("p:ph");
  // Type and idx are how a placeholder finds its counterpart in the layout, and a null leaves the
  // attribute out. The titles pass only a type, the content body only an idx, the subtitle both.
  if (type != nullptr) ph.append_attribute("type") = type;
  if (index != nullptr) ph.append_attribute("idx") = index;
  // Empty but present: the schema requires p:spPr in a shape.
  shape.append_child("p:spPr");
  pugi::xml_node body = shape.append_child("p:txBody");
  body.append_child("a:bodyPr");
  body.append_child("a:lstStyle");
  return body;
}

// Turns line breaks into a:br elements within one paragraph. "a\nb" gives a run, a break and a
// run; "a\n\nb" gives two breaks with no empty run between them. Going byte by byte does not harm
// UTF-8, since control characters never occur inside a multibyte sequence.
void append_runs(pugi::xml_node paragraph, std::string_view text) {
  const std::string safe = xml_safe(text);
  std::string piece;
  const auto flush = [&] {
    if (piece.empty()) return;
    pugi::xml_node run = paragraph.append_child("a:r");
    run.append_child("a:rPr").append_attribute("lang") = "zh-CN";
    run.append_child("a:t").text() = piece.c_str();
    piece.clear();
  };
  for (size_t i = 0; i < safe.size(); ++i) {
    const char c = safe[i];
    // The first half of a CRLF pair is skipped so the pair makes one break; a lone carriage return
    // makes its own.
    if (c == '\r' && i + 1 < safe.size() && safe[i + 1] == '\n') continue;
    if (c == '\n' || c == '\r' || c == '\v') {
      flush();
      paragraph.append_child("a:br").append_child("a:rPr").append_attribute("lang") = "zh-CN";
    } else {
      piece += c;
    }
  }
  // Text behind the last break is still waiting in `piece`.
  flush();
  // The schema wants this as the last child of the paragraph. For an empty text it is the only
  // one.
  paragraph.append_child("a:endParaRPr").append_attribute("lang") = "zh-CN";
}

void append_paragraph(pugi::xml_node body, std::string_view text, int level) {
  pugi::xml_node paragraph = body.append_child("a:p");
  // Level 0 is the default and needs no a:pPr. Where there is one, it has to stand before the
  // runs, so it is added first.
  if (level > 0) paragraph.append_child("a:pPr").append_attribute("lvl") = level;
  append_runs(paragraph, text);
}

std::string serialize(const pugi::xml_document& document) { return xml_bytes(document); }

}  // namespace

void Presentation::add_title_slide(std::string_view title, std::string_view subtitle) {
  pugi::xml_document document;
  pugi::xml_node tree = slide_root(document);
  append_paragraph(placeholder(tree, 2, "标题 1", "ctrTitle", nullptr), title, 0);
  append_paragraph(placeholder(tree, 3, "副标题 2", "subTitle", "1"), subtitle, 0);
  // The first title slide with a non-empty title names the document; later ones do not replace it,
  // and content slides do not set it.
  if (title_.empty()) title_ = std::string(title);
  slides_.push_back(serialize(document));
  slides_.back().shrink_to_fit();
  // Layout numbers count from 0 while the files count from 1, so 0 means slideLayout1.xml.
  layouts_.push_back(0);
}

void Presentation::add_content_slide(std::string_view title, const std::vector<Bullet>& bullets) {
  pugi::xml_document document;
  pugi::xml_node tree = slide_root(document);
  append_paragraph(placeholder(tree, 2, "标题 1", "title", nullptr), title, 0);
  pugi::xml_node body = placeholder(tree, 3, "内容占位符 2", nullptr, "1");
  for (const Bullet& bullet : bullets) {
    // The check runs before anything is stored, so a bad level throws and leaves the presentation
    // as it was. 0 to 8 are the nine outline levels of DrawingML.
    if (bullet.level < 0 || bullet.level > 8) throw std::invalid_argument("outline level must be 0 to 8");
    append_paragraph(body, bullet.text, bullet.level);
  }
  // A text body needs a paragraph even when empty.
  if (bullets.empty()) body.append_child("a:p");
  slides_.push_back(serialize(document));
  slides_.back().shrink_to_fit();
  // 1 stands for slideLayout2.xml.
  layouts_.push_back(1);
}

// The override list, the relationship lists and the add calls must agree on every part. Overrides
// name a part with a leading slash, the add calls without one. A new kind of part needs its entry
// in each of them.
ZipPackage Presentation::package() const {
  const std::string type(PML_TYPE);
  std::vector<Override> overrides = {
      {"/ppt/presentation.xml", type + "presentation.main+xml"},
      {"/ppt/slideMasters/slideMaster1.xml", type + "slideMaster+xml"},
      {"/ppt/slideLayouts/slideLayout1.xml", type + "slideLayout+xml"},
      {"/ppt/slideLayouts/slideLayout2.xml", type + "slideLayout+xml"},
      {"/ppt/theme/theme1.xml", "application/vnd.openxmlformats-officedocument.theme+xml"},
      {"/ppt/presProps.xml", type + "presProps+xml"},
      {"/ppt/viewProps.xml", type + "viewProps+xml"},
      {"/ppt/tableStyles.xml", type + "tableStyles+xml"},
      {"/docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml"},
      {"/docProps/app.xml", "application/vnd.openxmlformats-officedocument.extended-properties+xml"}};
  for (size_t i = 1; i <= slides_.size(); ++i) {
    overrides.push_back({"/ppt/slides/slide" + std::to_string(i) + ".xml", type + "slide+xml"});
  }

  // rId1 is the master, the slides follow, then the presentation-wide parts.
  std::vector<Relationship> links = {{"rId1", "slideMaster", "slideMasters/slideMaster1.xml"}};
  std::string slide_ids;
  // Two slides get rId2 and rId3 and the slide ids 256 and 257. The format allows no slide id
  // below 256, hence 255 + i with i starting at 1. The same rid must appear in the link and in the
  // slide list, as it ties the two together.
  for (size_t i = 1; i <= slides_.size(); ++i) {
    const std::string rid = "rId" + std::to_string(i + 1);
    links.push_back({rid, "slide", "slides/slide" + std::to_string(i) + ".xml"});
    slide_ids += "<p:sldId id=\"" + std::to_string(255 + i) + "\" r:id=\"" + rid + "\"/>";
  }
  // rId1 and one id per slide are taken. With two slides `next` is 4, and the remaining parts get
  // rId4 to rId7.
  const size_t next = slides_.size() + 2;
  links.push_back({"rId" + std::to_string(next), "presProps", "presProps.xml"});
  links.push_back({"rId" + std::to_string(next + 1), "viewProps", "viewProps.xml"});
  links.push_back({"rId" + std::to_string(next + 2), "theme", "theme/theme1.xml"});
  links.push_back({"rId" + std::to_string(next + 3), "tableStyles", "tableStyles.xml"});

  // The children stand in schema order: masters, slides, then sizes. Without slides the list
  // element is left out altogether. Sizes are in EMU, 914400 to the inch, so the slide measures
  // 13.333 by 7.5 inches, which is 16:9.
  const std::string presentation = xml_part(
      "<p:presentation xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
      "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" saveSubsetFonts=\"1\">"
      "<p:sldMasterIdLst><p:sldMasterId id=\"2147483648\" r:id=\"rId1\"/></p:sldMasterIdLst>" +
      (slide_ids.empty() ? std::string() : "<p:sldIdLst>" + slide_ids + "</p:sldIdLst>") +
      "<p:sldSz cx=\"12192000\" cy=\"6858000\"/><p:notesSz cx=\"6858000\" cy=\"9144000\"/></p:presentation>");

  // A part's relationships are stored in a _rels folder beside it, under its file name plus
  // ".rels". Targets are relative to the part's own folder, hence "slides/" from ppt but
  // "../theme/" from ppt/slideMasters.
  ZipPackage package;
  package.add("[Content_Types].xml", content_types(overrides));
  package.add("_rels/.rels", relationships({{"rId1", std::string(REL_OFFICE_DOCUMENT), "ppt/presentation.xml"},
                                            {"rId2", std::string(REL_CORE_PROPERTIES), "docProps/core.xml"},
                                            {"rId3", std::string(REL_EXTENDED_PROPERTIES), "docProps/app.xml"}}));
  package.add("ppt/presentation.xml", presentation);
  package.add("ppt/_rels/presentation.xml.rels", relationships(links));
  package.add("ppt/slideMasters/slideMaster1.xml", pptx_template::slide_master());
  package.add("ppt/slideMasters/_rels/slideMaster1.xml.rels",
              relationships({{"rId1", "slideLayout", "../slideLayouts/slideLayout1.xml"},
                             {"rId2", "slideLayout", "../slideLayouts/slideLayout2.xml"},
                             {"rId3", "theme", "../theme/theme1.xml"}}));
  // Each layout points back to the master, whose own list names both layouts.
  for (int layout = 0; layout < 2; ++layout) {
    const std::string name = "slideLayout" + std::to_string(layout + 1) + ".xml";
    package.add("ppt/slideLayouts/" + name, pptx_template::slide_layout(layout));
    package.add("ppt/slideLayouts/_rels/" + name + ".rels",
                relationships({{"rId1", "slideMaster", "../slideMasters/slideMaster1.xml"}}));
  }
  // A content slide has 1 in layouts_ and so links to slideLayout2.xml. The file names must follow
  // the same numbering as the overrides and links above.
  for (size_t i = 0; i < slides_.size(); ++i) {
    const std::string name = "slide" + std::to_string(i + 1) + ".xml";
    package.add_view("ppt/slides/" + name, {slides_[i]});
    package.add("ppt/slides/_rels/" + name + ".rels",
                relationships({{"rId1", "slideLayout",
                                "../slideLayouts/slideLayout" + std::to_string(layouts_[i] + 1) + ".xml"}}));
  }
  package.add("ppt/theme/theme1.xml", pptx_template::theme());
  package.add("ppt/presProps.xml", pptx_template::presentation_properties());
  package.add("ppt/viewProps.xml", pptx_template::view_properties());
  package.add("ppt/tableStyles.xml", pptx_template::table_styles());
  package.add("docProps/core.xml", core_properties(title_));
  package.add("docProps/app.xml", app_properties());
  return package;
}

// Each call builds the package anew, so the time in docProps/core.xml is that of the call and two
// results can differ.
std::string Presentation::bytes() const { return package().bytes(); }

void Presentation::save(const std::filesystem::path& path) const { package().save(path); }

}  // namespace kivo::office
