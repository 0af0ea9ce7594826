// Presentations: the texts of each slide's shapes, in the order the slide lists them.
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "preview/office_readers.hpp"
#include "preview/xml_names.hpp"
#include "preview/zip_package.hpp"

namespace kivo::preview {

using core::Json;

namespace {

bool is(pugi::xml_node node, std::string_view name) { return local_name(node.name()) == name; }

// Gives the first matching direct child, or a null node. pugixml accepts calls on a null node, so
// lookups can be chained without a test at each step.
pugi::xml_node child_named(pugi::xml_node node, std::string_view name) {
  return node.find_child([name](pugi::xml_node n) { return is(n, name); });
}

// Runs and fields give the text of their "t" child, and a break becomes a line feed. Other
// children, such as paragraph properties, add nothing.
std::string paragraph_text(pugi::xml_node paragraph) {
  std::string text;
  for (pugi::xml_node child : paragraph.children()) {
    if (is(child, "r") || is(child, "fld")) {
      text += child_named(child, "t").text().get();
    } else if (is(child, "br")) {
      text += '\n';
    }
  }
  return text;
}

// A shape's text frame: its paragraphs, one per line.
std::string text_frame_text(pugi::xml_node body) {
  // An empty paragraph still adds its line, so blank lines inside a shape are kept.
  std::vector<std::string> lines;
  for (pugi::xml_node child : body.children())
    if (is(child, "p")) lines.push_back(paragraph_text(child));
  return core::text::join(lines, "\n");
}

// Only plain shapes carry a text frame of their own; pictures, graphic frames (tables, charts) and
// groups are passed over.
Json slide_texts(const ZipPackage& package, const std::string& part) {
  const std::string xml = package.read_part(part);
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_buffer(xml.data(), xml.size());
  if (!parsed) package.fail(part + "：" + parsed.description());
  Json texts = Json::array();
  // If either element is missing, the tree is a null node and the loop below does not run; the
  // slide then has an empty list of texts.
  pugi::xml_node tree = child_named(child_named(document.document_element(), "cSld"), "spTree");
  for (pugi::xml_node shape : tree.children()) {
    if (!is(shape, "sp")) continue;
    pugi::xml_node body = child_named(shape, "txBody");
    if (!body) continue;
    std::string text = text_frame_text(body);
    // Trimming serves only the test for blank text; the text itself is stored with its spaces.
    if (!core::text::trim(text).empty()) texts.push_back(std::move(text));
  }
  return texts;
}

// Looks among the relationships of the package itself, named by the empty string, and falls back
// to the usual path when none has the wanted type.
std::string presentation_part(const ZipPackage& package) {
  for (const auto& [id, relationship] : read_relationships(package, ""))
    if (type_ends_with(relationship, "/officeDocument")) return relationship.target;
  return "ppt/presentation.xml";
}

}  // namespace

// Slides follow the order of the slide list in the presentation part, not the names of their
// parts. Each entry holds only a relationship id, which leads to the slide's own part.
Json read_powerpoint(const std::filesystem::path& path) {
  ZipPackage package(path, "PowerPoint");
  const std::string part = presentation_part(package);
  const std::string xml = package.read_part(part);
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_buffer(xml.data(), xml.size());
  if (!parsed) package.fail(part + "：" + parsed.description());
  // Ids have meaning only within the part that uses them, so this part's relationships are read
  // rather than the package's.
  const auto relationships = read_relationships(package, part);

  Json slides = Json::array();
  pugi::xml_node list = child_named(document.document_element(), "sldIdLst");
  for (pugi::xml_node entry : list.children()) {
    if (!is(entry, "sldId")) continue;
    // Slides beyond the limit are left out without an error, and their parts are not read.
    if (slides.size() >= POWERPOINT_MAX_SLIDES) break;
    const auto found = relationships.find(relationship_id(entry).value());
    // The number is that of the slide being read: with two slides stored, the message names slide
    // 3.
    if (found == relationships.end())
      package.fail(part + "：幻灯片 " + std::to_string(slides.size() + 1) + " 缺少关系");
    slides.push_back(Json{{"number", slides.size() + 1}, {"texts", slide_texts(package, found->second.target)}});
  }
  return Json{{"slides", std::move(slides)}};
}

}  // namespace kivo::preview
