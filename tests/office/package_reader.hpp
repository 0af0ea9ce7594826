/*
 * Loads a saved package into a map from part name to bytes, and the other functions work on that
 * map without going back to the disk. relationships_of turns one part's links into names that can
 * be looked up in the same map; package_problems uses them to find dangling links, and read_slides
 * to get from the presentation to its slides and their layouts. Failures come back as values: an
 * empty map, a problem line or a skipped slide. A test should therefore check that the map is not
 * empty and that the slide count is right before it indexes into the results.
 */
#pragma once
// Reads an Office package back with libzip and pugixml: the parts, the checks PowerPoint and Word make
// before they show anything (every part typed, every override and internal relationship pointing at a
// part that exists, every XML part well formed), and the slides of a presentation in show order.
#include <zip.h>

#include <filesystem>
#include <map>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "platform/files.hpp"

namespace kivo::office::testing {

// Part name ("word/document.xml") → bytes; empty when the archive cannot be opened.
inline std::map<std::string, std::string> read_parts(const std::filesystem::path& file) {
  std::map<std::string, std::string> parts;
  int error = 0;
  zip_t* archive = zip_open(platform::files::utf8_path(file).c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) return parts;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    // An entry that cannot be described, opened or read in full is left out, so package_problems
    // later sees it as a missing part if something refers to it.
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0) continue;
    zip_file_t* entry = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    if (entry == nullptr) continue;
    std::string bytes(stat.size, '\0');
    const zip_int64_t read = zip_fread(entry, bytes.data(), stat.size);
    zip_fclose(entry);
    // zip_fread returns -1 on an error, so this comparison drops failed reads as well as short
    // ones. The name belongs to the archive and is copied into the map before zip_close.
    if (read == static_cast<zip_int64_t>(stat.size)) parts[stat.name] = std::move(bytes);
  }
  zip_close(archive);
  return parts;
}

// Resolves a relationship target by path text alone. From "ppt/slides",
// "../slideLayouts/slideLayout1.xml" gives "ppt/slideLayouts/slideLayout1.xml". An absolute
// "/ppt/x.xml" replaces the base, and its leading slash is dropped because zip entry names have
// none.
inline std::string join_part(const std::string& base_dir, const std::string& target) {
  std::filesystem::path joined = std::filesystem::path(base_dir) / target;
  std::string normal = joined.lexically_normal().generic_string();
  if (!normal.empty() && normal.front() == '/') normal.erase(0, 1);
  return normal;
}

// The rels part of `part` ("ppt/slides/slide1.xml" → "ppt/slides/_rels/slide1.xml.rels").
inline std::string rels_of(const std::string& part) {
  const std::filesystem::path path(part);
  return join_part(path.parent_path().generic_string(), "_rels/" + path.filename().string() + ".rels");
}

// Relationship id → target part name, for the relationships of `part`.
inline std::map<std::string, std::string> relationships_of(const std::map<std::string, std::string>& parts,
                                                           const std::string& part) {
  std::map<std::string, std::string> links;
  // An empty name stands for the package itself, whose relationships are in "_rels/.rels".
  const auto found = parts.find(part.empty() ? "_rels/.rels" : rels_of(part));
  if (found == parts.end()) return links;
  pugi::xml_document document;
  // Gives the same empty result as a part without relationships; package_problems reports the
  // malformed rels part when its own loop reaches it.
  if (!document.load_buffer(found->second.data(), found->second.size())) return links;
  // Targets are relative to the folder of the part that owns the relationships, not to the _rels
  // folder.
  const std::string base = std::filesystem::path(part).parent_path().generic_string();
  for (pugi::xml_node rel : document.child("Relationships").children("Relationship")) {
    // External targets are addresses outside the package, so no part could match them.
    if (std::string(rel.attribute("TargetMode").value()) == "External") continue;
    links[rel.attribute("Id").value()] = join_part(base, rel.attribute("Target").value());
  }
  return links;
}

// Everything wrong with the package's structure, one line each; empty when sound.
inline std::vector<std::string> package_problems(const std::map<std::string, std::string>& parts) {
  std::vector<std::string> problems;
  const auto types = parts.find("[Content_Types].xml");
  if (types == parts.end()) return {"no [Content_Types].xml"};
  pugi::xml_document type_document;
  if (!type_document.load_buffer(types->second.data(), types->second.size())) return {"[Content_Types].xml is not XML"};
  std::map<std::string, std::string> defaults;
  std::map<std::string, std::string> overrides;
  for (pugi::xml_node node : type_document.child("Types").children("Default")) {
    defaults[node.attribute("Extension").value()] = node.attribute("ContentType").value();
  }
  for (pugi::xml_node node : type_document.child("Types").children("Override")) {
    // PartName starts with a slash and zip entry names do not: "/word/document.xml" is looked up
    // as "word/document.xml".
    const std::string name = std::string(node.attribute("PartName").value()).substr(1);
    overrides[name] = node.attribute("ContentType").value();
    if (!parts.contains(name)) problems.push_back("override for a missing part: " + name);
  }
  for (const auto& [name, bytes] : parts) {
    // The type list was parsed above and has no type of its own.
    if (name == "[Content_Types].xml") continue;
    const size_t dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    // Either an override for the exact name or a default for the extension is enough.
    // "_rels/.rels" has the extension "rels".
    if (!overrides.contains(name) && !defaults.contains(extension)) problems.push_back("part without a type: " + name);
    pugi::xml_document document;
    // Each part is parsed whatever its extension, so this check suits packages made up of XML
    // parts; a picture would be reported.
    if (!document.load_buffer(bytes.data(), bytes.size())) problems.push_back("not well-formed XML: " + name);
    // A rels part has no relationships of its own to follow.
    if (name.ends_with(".rels")) continue;
    for (const auto& [id, target] : relationships_of(parts, name)) {
      if (!parts.contains(target)) problems.push_back(name + " " + id + " points at a missing part: " + target);
    }
  }
  for (const auto& [id, target] : relationships_of(parts, "")) {
    if (!parts.contains(target)) problems.push_back("package " + id + " points at a missing part: " + target);
  }
  return problems;
}

// Joins the runs of one paragraph and turns each a:br into a newline, so a line break inside a
// paragraph stays distinct from a new paragraph.
inline std::string drawing_paragraph_text(pugi::xml_node paragraph) {
  std::string text;
  for (pugi::xml_node child : paragraph.children()) {
    if (std::string(child.name()) == "a:r") text += child.child("a:t").text().get();
    if (std::string(child.name()) == "a:br") text += "\n";
  }
  return text;
}

// paragraphs and levels run in parallel: levels[i] is the outline level of paragraphs[i].
struct SlideShape {
  std::string placeholder;  // the ph type ("title", "ctrTitle", "subTitle", "" for a body) and "@idx"
  std::vector<std::string> paragraphs;
  std::vector<int> levels;
};

struct Slide {
  std::string layout;  // the layout part it uses
  std::vector<SlideShape> shapes;
};

// The slides in the order the presentation lists them.
inline std::vector<Slide> read_slides(const std::map<std::string, std::string>& parts) {
  std::vector<Slide> slides;
  const auto presentation = parts.find("ppt/presentation.xml");
  if (presentation == parts.end()) return slides;
  pugi::xml_document document;
  document.load_buffer(presentation->second.data(), presentation->second.size());
  const auto links = relationships_of(parts, "ppt/presentation.xml");
  // Show order comes from this list, not from the numbers in the slide part names. pugixml gives
  // empty nodes for missing elements, so a presentation that did not parse yields no slides.
  for (pugi::xml_node id : document.child("p:presentation").child("p:sldIdLst").children("p:sldId")) {
    const auto link = links.find(id.attribute("r:id").value());
    if (link == links.end() || !parts.contains(link->second)) continue;
    Slide slide;
    for (const auto& [rid, target] : relationships_of(parts, link->second)) {
      // The layout is recognised by its part name, as the relationship types are not kept in the
      // map.
      if (target.find("slideLayout") != std::string::npos) slide.layout = target;
    }
    pugi::xml_document part;
    const std::string& bytes = parts.at(link->second);
    part.load_buffer(bytes.data(), bytes.size());
    for (pugi::xml_node shape : part.child("p:sld").child("p:cSld").child("p:spTree").children("p:sp")) {
      SlideShape read;
      const pugi::xml_node ph = shape.child("p:nvSpPr").child("p:nvPr").child("p:ph");
      // A missing attribute reads as an empty string: type "title" without idx gives "title@", and
      // a body with idx 1 gives "@1".
      read.placeholder = std::string(ph.attribute("type").value()) + "@" + ph.attribute("idx").value();
      for (pugi::xml_node paragraph : shape.child("p:txBody").children("a:p")) {
        read.paragraphs.push_back(drawing_paragraph_text(paragraph));
        read.levels.push_back(paragraph.child("a:pPr").attribute("lvl").as_int(0));
      }
      slide.shapes.push_back(std::move(read));
    }
    slides.push_back(std::move(slide));
  }
  return slides;
}

}  // namespace kivo::office::testing
