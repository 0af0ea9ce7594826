// Workbooks: the first worksheets, streamed row by row and stopped at the preview's limits.
#include <expat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "preview/excel_values.hpp"
#include "preview/office_readers.hpp"
#include "preview/xml_names.hpp"
#include "preview/zip_package.hpp"

namespace kivo::preview {

using core::Json;

namespace {

bool is(pugi::xml_node node, std::string_view name) { return local_name(node.name()) == name; }

pugi::xml_document parse_part(const ZipPackage& package, const std::string& part) {
  pugi::xml_document document;
  const std::string xml = package.read_part(part);
  const pugi::xml_parse_result parsed = document.load_buffer(xml.data(), xml.size());
  if (!parsed) package.fail(part + "：" + parsed.description());
  return document;
}

// Cells name shared strings by index; strings past this many are not kept (such cells show empty, as an
// unknown index does).
constexpr size_t kMaxSharedStrings = 1000000;

// One part fed to expat as it inflates; a reader derived from it may stop early (a limit reached), which
// is not a failure.
class StreamedPart {
 protected:
  // `reader` is what the handlers get as their user data.
  void stream(const ZipPackage& package, const std::string& part, void* reader, XML_StartElementHandler on_start,
              XML_EndElementHandler on_end, XML_CharacterDataHandler on_text) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (parser == nullptr) throw std::bad_alloc();
    parser_ = parser;
    XML_SetUserData(parser, reader);
    XML_SetElementHandler(parser, on_start, on_end);
    XML_SetCharacterDataHandler(parser, on_text);
    std::string failure;
    try {
      package.stream_part(part, [&](const char* data, size_t size) {
        if (XML_Parse(parser, data, static_cast<int>(size), XML_FALSE) == XML_STATUS_ERROR) {
          if (XML_GetErrorCode(parser) != XML_ERROR_ABORTED) failure = XML_ErrorString(XML_GetErrorCode(parser));
          return false;
        }
        return true;
      });
      if (failure.empty() && !stopped_ && XML_Parse(parser, "", 0, XML_TRUE) == XML_STATUS_ERROR)
        failure = XML_ErrorString(XML_GetErrorCode(parser));
    } catch (...) {
      XML_ParserFree(parser);
      parser_ = nullptr;
      throw;
    }
    XML_ParserFree(parser);
    parser_ = nullptr;
    if (!failure.empty()) package.fail(part + "：" + failure);
  }

  void stop() {
    stopped_ = true;
    XML_StopParser(parser_, XML_FALSE);
  }

 private:
  XML_Parser parser_ = nullptr;
  bool stopped_ = false;
};

// The strings of the shared-string table that the shown cells name, streamed: a workbook may hold millions
// of strings, and the preview names a few hundred of them, so only those are kept and the reading ends
// after the last one named (the rest of the part is not even inflated). The text of an item is its own
// text or its runs', without phonetic guides.
class SharedStringsReader : StreamedPart {
 public:
  // `wanted`: the indices, ascending and without repeats. Returns their texts in the same order; an index
  // past the table's end gives "".
  std::vector<std::string> read(const ZipPackage& package, const std::string& part, const std::vector<size_t>& wanted) {
    wanted_ = &wanted;
    strings_.assign(wanted.size(), std::string());
    if (!wanted.empty())
      stream(package, part, this, &SharedStringsReader::on_start, &SharedStringsReader::on_end,
             &SharedStringsReader::on_text);
    return std::move(strings_);
  }

 private:
  static void on_start(void* data, const char* name, const char**) {
    static_cast<SharedStringsReader*>(data)->start(local_name(name));
  }
  static void on_end(void* data, const char*) { static_cast<SharedStringsReader*>(data)->end(); }
  static void on_text(void* data, const char* text, int length) {
    auto* reader = static_cast<SharedStringsReader*>(data);
    if (reader->capturing_) reader->strings_[reader->next_].append(text, static_cast<size_t>(length));
  }

  // `open_` holds, per open element below an item, whether text inside it still counts: an item's runs
  // count, its phonetic guides and anything else do not.
  void start(std::string_view name) {
    ++depth_;
    if (depth_ == 2) {
      in_item_ = name == "si";
      if (!in_item_) return;
      kept_ = (*wanted_)[next_] == items_;
      open_.assign(1, kept_);
      return;
    }
    if (depth_ < 2 || !in_item_) return;
    const bool parent_counts = open_.back();
    open_.push_back(parent_counts && name == "r");
    capturing_ = parent_counts && name == "t";
  }

  void end() {
    capturing_ = false;
    if (depth_ > 2 && in_item_) open_.pop_back();
    if (depth_ == 2 && in_item_) {
      in_item_ = false;
      ++items_;
      if (kept_ && ++next_ == wanted_->size()) stop();
    }
    --depth_;
  }

  const std::vector<size_t>* wanted_ = nullptr;
  std::vector<std::string> strings_;
  size_t next_ = 0;   // the position in wanted_ of the next string to keep
  size_t items_ = 0;  // items of the table passed so far
  std::vector<bool> open_;
  int depth_ = 0;
  bool in_item_ = false;
  bool kept_ = false;
  bool capturing_ = false;
};

// The date style of each cell format (its index in cellXfs).
std::vector<excel::DateStyle> read_cell_styles(const ZipPackage& package, const std::string& part) {
  std::vector<excel::DateStyle> styles;
  if (part.empty() || !package.has_part(part)) return styles;
  pugi::xml_document document = parse_part(package, part);
  pugi::xml_node root = document.document_element();
  std::map<int, std::string> codes;
  for (pugi::xml_node list : root.children()) {
    if (!is(list, "numFmts")) continue;
    for (pugi::xml_node format : list.children())
      if (is(format, "numFmt"))
        codes[attribute(format, "numFmtId").as_int(-1)] = attribute(format, "formatCode").value();
  }
  for (pugi::xml_node list : root.children()) {
    if (!is(list, "cellXfs")) continue;
    for (pugi::xml_node format : list.children()) {
      if (!is(format, "xf")) continue;
      const int id = attribute(format, "numFmtId").as_int(0);
      const auto code = codes.find(id);
      styles.push_back(excel::date_style(id, code == codes.end() ? "" : code->second));
    }
  }
  return styles;
}

struct Workbook {
  const ZipPackage& package;
  std::vector<excel::DateStyle> styles;
  bool date1904 = false;
};

struct SharedFormula {
  std::string text;
  excel::CellPosition origin;
};

// The streaming state of one worksheet.
class SheetReader : StreamedPart {
 public:
  explicit SheetReader(const Workbook& workbook) : workbook_(workbook) {}

  void read(const std::string& part) {
    stream(workbook_.package, part, this, &SheetReader::on_start, &SheetReader::on_end, &SheetReader::on_text);
  }

  // The shared-string indices the cells read name, in the order met.
  void add_string_indices(std::vector<size_t>& indices) const {
    for (const auto& [row, cells] : cells_)
      for (const auto& [column, cell] : cells)
        if (cell.string_index) indices.push_back(*cell.string_index);
  }

  // The used size as the sheet records it; a sheet that records none is as large as the cells read.
  // `strings` gives the text of the shared strings `wanted` names (both in the same order).
  Json rows(const std::vector<size_t>& wanted, const std::vector<std::string>& strings) const {
    const auto text_of = [&](const Cell& cell) -> std::string {
      if (!cell.string_index) return cell.text;
      const auto found = std::lower_bound(wanted.begin(), wanted.end(), *cell.string_index);
      return strings[static_cast<size_t>(found - wanted.begin())];
    };
    const long last_row = std::min(dimension_ ? dimension_->row : seen_.row, EXCEL_MAX_ROWS);
    const long last_column = std::min(dimension_ ? dimension_->column : seen_.column, EXCEL_MAX_COLUMNS);
    Json rows = Json::array();
    for (long row = 1; row <= last_row; ++row) {
      Json texts = Json::array();
      const auto found = cells_.find(row);
      for (long column = 1; column <= last_column; ++column) {
        if (found == cells_.end()) {
          texts.push_back("");
          continue;
        }
        const auto cell = found->second.find(column);
        texts.push_back(cell == found->second.end() ? std::string() : text_of(cell->second));
      }
      rows.push_back(std::move(texts));
    }
    return rows;
  }

 private:
  static const char* find_attribute(const char** attributes, std::string_view name) {
    for (size_t i = 0; attributes[i] != nullptr; i += 2)
      if (local_name(attributes[i]) == name) return attributes[i + 1];
    return nullptr;
  }

  static void on_start(void* data, const char* name, const char** attributes) {
    static_cast<SheetReader*>(data)->start(local_name(name), attributes);
  }
  static void on_end(void* data, const char* name) { static_cast<SheetReader*>(data)->end(local_name(name)); }
  static void on_text(void* data, const char* text, int length) {
    auto* reader = static_cast<SheetReader*>(data);
    if (reader->capture_ != nullptr) reader->capture_->append(text, static_cast<size_t>(length));
  }

  void start(std::string_view name, const char** attributes) {
    if (name == "dimension") {
      const char* ref = find_attribute(attributes, "ref");
      if (ref != nullptr) {
        std::string_view text = ref;
        const size_t colon = text.find(':');
        if (auto last = excel::parse_reference(colon == std::string_view::npos ? text : text.substr(colon + 1))) {
          dimension_ = *last;
        }
      }
    } else if (name == "row") {
      const char* number = find_attribute(attributes, "r");
      row_ = number != nullptr ? std::atol(number) : row_ + 1;
      column_ = 0;
      if (row_ > EXCEL_MAX_ROWS) stop();
    } else if (name == "c") {
      const char* ref = find_attribute(attributes, "r");
      std::optional<excel::CellPosition> position = ref != nullptr ? excel::parse_reference(ref) : std::nullopt;
      column_ = position ? position->column : column_ + 1;
      if (position) row_ = position->row;
      const char* type = find_attribute(attributes, "t");
      type_ = type != nullptr ? type : "n";
      const char* style = find_attribute(attributes, "s");
      style_ = style != nullptr ? std::atol(style) : 0;
      value_.clear();
      formula_.clear();
      has_formula_ = false;
      in_cell_ = true;
    } else if (in_cell_ && name == "v") {
      capture_ = &value_;
    } else if (in_cell_ && name == "f") {
      start_formula(attributes);
    } else if (in_cell_ && name == "rPh") {
      in_phonetic_ = true;
    } else if (in_cell_ && name == "t" && !in_phonetic_) {
      capture_ = &value_;  // inline string text
    }
  }

  void start_formula(const char** attributes) {
    has_formula_ = true;
    capture_ = &formula_;
    const char* kind = find_attribute(attributes, "t");
    const char* index = find_attribute(attributes, "si");
    shared_index_.reset();
    if (kind != nullptr && std::string_view(kind) == "shared" && index != nullptr) shared_index_ = std::atol(index);
  }

  void end(std::string_view name) {
    if (name == "v" || name == "t" || name == "f") {
      if (name == "f") finish_formula();
      capture_ = nullptr;
    } else if (name == "rPh") {
      in_phonetic_ = false;
    } else if (name == "c") {
      in_cell_ = false;
      if (row_ >= 1 && row_ <= EXCEL_MAX_ROWS && column_ >= 1 && column_ <= EXCEL_MAX_COLUMNS) {
        if (auto index = string_index()) {
          cells_[row_][column_] = Cell{"", index};
        } else {
          std::string text = cell_text();
          if (!text.empty()) cells_[row_][column_] = Cell{std::move(text), std::nullopt};
        }
        seen_.row = std::max(seen_.row, row_);
        seen_.column = std::max(seen_.column, column_);
      }
    }
  }

  // A shared formula is written once; the other cells of its range repeat it moved to their place.
  void finish_formula() {
    if (!shared_index_) return;
    const excel::CellPosition here{row_, column_};
    if (!formula_.empty()) {
      shared_[*shared_index_] = SharedFormula{formula_, here};
      return;
    }
    const auto found = shared_.find(*shared_index_);
    if (found != shared_.end())
      formula_ = excel::shift_formula(found->second.text, here.row - found->second.origin.row,
                                      here.column - found->second.origin.column);
  }

  // The shared string a cell shows, looked up once the sheets are read; none for a cell with a formula, of
  // another type or with an index that names nothing (strings past kMaxSharedStrings are not looked up).
  std::optional<size_t> string_index() const {
    if (type_ != "s" || (has_formula_ && !formula_.empty())) return std::nullopt;
    char* end = nullptr;
    const long index = std::strtol(value_.c_str(), &end, 10);
    if (value_.empty() || *end != '\0' || index < 0 || static_cast<size_t>(index) >= kMaxSharedStrings)
      return std::nullopt;
    return static_cast<size_t>(index);
  }

  std::string cell_text() const {
    if (has_formula_ && !formula_.empty()) return "=" + formula_;
    if (type_ == "s") return "";
    if (type_ == "b") return value_.empty() ? "" : (value_ == "0" ? "FALSE" : "TRUE");
    if (type_ == "n" && !value_.empty()) {
      const excel::DateStyle style = style_ >= 0 && static_cast<size_t>(style_) < workbook_.styles.size()
                                         ? workbook_.styles[static_cast<size_t>(style_)]
                                         : excel::DateStyle::None;
      return excel::number_text(value_, style, workbook_.date1904);
    }
    return value_;  // inline strings, formula text results, errors, ISO dates
  }

  // A cell's text, or the shared string it names (looked up after all sheets are read).
  struct Cell {
    std::string text;
    std::optional<size_t> string_index;
  };

  const Workbook& workbook_;
  std::optional<excel::CellPosition> dimension_;
  excel::CellPosition seen_;
  long row_ = 0;
  long column_ = 0;
  std::string type_;
  long style_ = 0;
  std::string value_;
  std::string formula_;
  bool has_formula_ = false;
  bool in_cell_ = false;
  bool in_phonetic_ = false;
  std::string* capture_ = nullptr;
  std::optional<long> shared_index_;
  std::map<long, SharedFormula> shared_;
  std::map<long, std::map<long, Cell>> cells_;
};

std::string workbook_part(const ZipPackage& package) {
  for (const auto& [id, relationship] : read_relationships(package, ""))
    if (type_ends_with(relationship, "/officeDocument")) return relationship.target;
  return "xl/workbook.xml";
}

}  // namespace

Json read_excel(const std::filesystem::path& path) {
  ZipPackage package(path, "Excel");
  const std::string part = workbook_part(package);
  pugi::xml_document document = parse_part(package, part);
  const auto relationships = read_relationships(package, part);
  std::string strings_part;
  std::string styles_part;
  for (const auto& [id, relationship] : relationships) {
    if (type_ends_with(relationship, "/sharedStrings")) strings_part = relationship.target;
    if (type_ends_with(relationship, "/styles")) styles_part = relationship.target;
  }
  Workbook workbook{package, read_cell_styles(package, styles_part)};
  pugi::xml_node root = document.document_element();
  for (pugi::xml_node child : root.children()) {
    if (!is(child, "workbookPr")) continue;
    const std::string_view value = attribute(child, "date1904").value();
    workbook.date1904 = value == "1" || value == "true";
  }

  // The sheets' cells first (each stops at the preview's limits), then the shared strings they name.
  std::vector<std::pair<std::string, std::unique_ptr<SheetReader>>> read;
  for (pugi::xml_node list : root.children()) {
    if (!is(list, "sheets")) continue;
    for (pugi::xml_node sheet : list.children()) {
      if (!is(sheet, "sheet") || read.size() >= EXCEL_MAX_SHEETS) continue;
      const auto found = relationships.find(relationship_id(sheet).value());
      if (found == relationships.end())
        package.fail(part + "：工作表 " + attribute(sheet, "name").value() + " 缺少关系");
      // Chart sheets and other sheet kinds hold no cells.
      if (!type_ends_with(found->second, "/worksheet")) continue;
      auto reader = std::make_unique<SheetReader>(workbook);
      reader->read(found->second.target);
      read.emplace_back(attribute(sheet, "name").value(), std::move(reader));
    }
  }
  std::vector<size_t> wanted;
  for (const auto& [name, reader] : read) reader->add_string_indices(wanted);
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  std::vector<std::string> strings(wanted.size());
  if (!wanted.empty() && !strings_part.empty() && package.has_part(strings_part))
    strings = SharedStringsReader().read(package, strings_part, wanted);

  Json sheets = Json::array();
  for (auto& [name, reader] : read) sheets.push_back(Json{{"name", name}, {"rows", reader->rows(wanted, strings)}});
  return Json{{"sheets", std::move(sheets)}};
}

}  // namespace kivo::preview
