// Word documents: the body's paragraphs and tables from the main document part.
#include <algorithm>
#include <functional>
#include <pugixml.hpp>
#include <vector>

#include "core/text.hpp"
#include "preview/office_readers.hpp"
#include "preview/xml_names.hpp"
#include "preview/zip_package.hpp"

namespace kivo::preview {

using core::Json;

namespace {

bool is(pugi::xml_node node, std::string_view name) { return local_name(node.name()) == name; }

// Text of the runs of one paragraph, hyperlinks and tracked insertions included. Deleted text, text
// boxes (paragraphs of their own) and the fallback copy of alternate content are not part of it.
// Real runs nest a few levels (hyperlink, insertion, field, smart tag); a hostile file nests hundreds of
// thousands, and the recursion would run out of stack. Deeper content is left out.
constexpr int kMaxNesting = 64;

void collect_run_text(pugi::xml_node node, std::string& out, int depth = 0) {
  if (depth > kMaxNesting) return;
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string_view name = local_name(child.name());
    if (name == "t") {
      out += child.text().get();
    } else if (name == "tab") {
      out += '\t';
    } else if (name == "br" || name == "cr") {
      out += '\n';
    } else if (name == "del" || name == "txbxContent" || name == "Fallback" || name == "pPr" || name == "rPr" ||
               name == "instrText") {
      continue;
    } else {
      collect_run_text(child, out, depth + 1);
    }
  }
}

std::string paragraph_text(pugi::xml_node paragraph) {
  std::string text;
  collect_run_text(paragraph, text);
  return text;
}

std::string cell_text(pugi::xml_node cell) {
  std::vector<std::string> lines;
  for (pugi::xml_node child : cell.children())
    if (is(child, "p")) lines.push_back(paragraph_text(child));
  return core::text::join(lines, "\n");
}

// Children of a container, with content controls opened up so their paragraphs, rows or cells count
// where they stand.
void for_each_content(pugi::xml_node parent, const std::function<void(pugi::xml_node)>& visit, int depth = 0) {
  if (depth > kMaxNesting) return;
  for (pugi::xml_node child : parent.children()) {
    if (child.type() != pugi::node_element) continue;
    if (is(child, "sdt")) {
      for (pugi::xml_node content : child.children())
        if (is(content, "sdtContent")) for_each_content(content, visit, depth + 1);
      continue;
    }
    visit(child);
  }
}

// A merged cell shows its text in every grid column it covers; a cell continuing a vertical merge
// shows the text of the cell above.
Json table_rows(pugi::xml_node table) {
  Json rows = Json::array();
  std::vector<std::string> previous;
  for_each_content(table, [&](pugi::xml_node row) {
    if (!is(row, "tr") || rows.size() >= WORD_MAX_TABLE_ROWS) return;
    std::vector<std::string> cells;
    for_each_content(row, [&](pugi::xml_node cell) {
      if (!is(cell, "tc")) return;
      pugi::xml_node properties = cell.find_child([](pugi::xml_node n) { return is(n, "tcPr"); });
      long span = 1;
      bool continues_merge = false;
      for (pugi::xml_node property : properties.children()) {
        if (is(property, "gridSpan")) span = std::clamp<long>(attribute(property, "val").as_int(1), 1, 64);
        if (is(property, "vMerge")) {
          const std::string_view value = attribute(property, "val").value();
          continues_merge = value.empty() || value == "continue";
        }
      }
      const std::string own = cell_text(cell);
      for (long i = 0; i < span; ++i) {
        const size_t column = cells.size();
        cells.push_back(continues_merge && column < previous.size() ? previous[column] : own);
      }
    });
    Json row_texts = Json::array();
    for (const std::string& text : cells) row_texts.push_back(text);
    rows.push_back(std::move(row_texts));
    previous = std::move(cells);
  });
  return rows;
}

std::string main_document_part(const ZipPackage& package) {
  for (const auto& [id, relationship] : read_relationships(package, ""))
    if (type_ends_with(relationship, "/officeDocument")) return relationship.target;
  return "word/document.xml";
}

}  // namespace

Json read_word(const std::filesystem::path& path) {
  ZipPackage package(path, "Word");
  const std::string part = main_document_part(package);
  const std::string xml = package.read_part(part);
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_buffer(xml.data(), xml.size());
  if (!parsed) package.fail(part + "：" + parsed.description());
  pugi::xml_node body = document.document_element().find_child([](pugi::xml_node n) { return is(n, "body"); });
  if (!body) package.fail(part + "：没有正文");

  Json paragraphs = Json::array();
  Json tables = Json::array();
  for_each_content(body, [&](pugi::xml_node child) {
    if (is(child, "p") && paragraphs.size() < WORD_MAX_PARAGRAPHS) {
      std::string text = paragraph_text(child);
      if (!core::text::trim(text).empty()) paragraphs.push_back(std::move(text));
    } else if (is(child, "tbl") && tables.size() < WORD_MAX_TABLES) {
      tables.push_back(table_rows(child));
    }
  });
  return Json{{"paragraphs", std::move(paragraphs)}, {"tables", std::move(tables)}};
}

}  // namespace kivo::preview
