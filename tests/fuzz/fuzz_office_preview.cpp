// The Office readers of the file preview, over a workspace file. Built once per format
// (KIVO_OFFICE_FORMAT: 1 Word, 2 Excel, 3 PowerPoint). An input starting "PK" is the file itself (damaged
// archives, zip bombs); any other input is XML, split at form feeds into the parts the reader looks at,
// and packed into a valid archive, so the mutations reach the XML readers. A damaged file is refused with
// a message; nothing may crash, hang or take unbounded memory.
#include <zip.h>

#include <vector>

#include "core/errors.hpp"
#include "fuzz_support.hpp"
#include "platform/files.hpp"
#include "preview/office_readers.hpp"
#include "preview/preview.hpp"

using namespace kivo;

namespace {

constexpr const char* kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

std::string relationships(const std::vector<std::pair<std::string, std::string>>& targets) {
  std::string xml =
      "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  int id = 1;
  for (const auto& [type, target] : targets)
    xml += "<Relationship Id=\"rId" + std::to_string(id++) + "\" Type=\"" + std::string(kRel) + "/" + type +
           "\" Target=\"" + target + "\"/>";
  return xml + "</Relationships>";
}

// The input's parts by name: the first for the main content, then the format's supporting parts; a
// supporting part left out gets a plain default.
std::vector<std::pair<std::string, std::string>> package_parts(std::string_view input) {
  std::vector<std::string> pieces;
  for (size_t at = 0;;) {
    const size_t cut = input.find('\f', at);
    pieces.emplace_back(input.substr(at, cut == std::string_view::npos ? std::string_view::npos : cut - at));
    if (cut == std::string_view::npos) break;
    at = cut + 1;
  }
  [[maybe_unused]] auto piece = [&](size_t i, std::string fallback) {
    return i < pieces.size() ? pieces[i] : fallback;
  };
#if KIVO_OFFICE_FORMAT == 1
  return {{"_rels/.rels", relationships({{"officeDocument", "word/document.xml"}})}, {"word/document.xml", pieces[0]}};
#elif KIVO_OFFICE_FORMAT == 2
  const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
  return {{"_rels/.rels", relationships({{"officeDocument", "xl/workbook.xml"}})},
          {"xl/worksheets/sheet1.xml", pieces[0]},
          {"xl/sharedStrings.xml", piece(1, "<sst " + ns + "/>")},
          {"xl/styles.xml", piece(2, "<styleSheet " + ns + "/>")},
          {"xl/workbook.xml",
           piece(3, "<workbook " + ns + " xmlns:r=\"" + kRel +
                        "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>")},
          {"xl/_rels/workbook.xml.rels", relationships({{"worksheet", "worksheets/sheet1.xml"},
                                                        {"sharedStrings", "sharedStrings.xml"},
                                                        {"styles", "styles.xml"}})}};
#elif KIVO_OFFICE_FORMAT == 3
  const std::string ns =
      "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" xmlns:r=\"" + std::string(kRel) + "\"";
  return {{"_rels/.rels", relationships({{"officeDocument", "ppt/presentation.xml"}})},
          {"ppt/slides/slide1.xml", pieces[0]},
          {"ppt/presentation.xml",
           piece(1, "<p:presentation " + ns +
                        "><p:sldIdLst><p:sldId id=\"256\" r:id=\"rId1\"/></p:sldIdLst></p:presentation>")},
          {"ppt/_rels/presentation.xml.rels", relationships({{"slide", "slides/slide1.xml"}})}};
#else
#error "KIVO_OFFICE_FORMAT names the format"
#endif
}

// Stored, not compressed: the archive is rebuilt for every input.
void write_package(const fuzz::fs::path& path, const std::vector<std::pair<std::string, std::string>>& parts) {
  int code = 0;
  // libzip takes UTF-8 names on every system.
  zip_t* archive = zip_open(kivo::platform::files::utf8_path(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  KIVO_FUZZ_CHECK(archive != nullptr);
  for (const auto& [name, content] : parts) {
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    KIVO_FUZZ_CHECK(index >= 0);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  KIVO_FUZZ_CHECK(zip_close(archive) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#if KIVO_OFFICE_FORMAT == 1
  static const auto path = fuzz::scratch() / "document.docx";
#elif KIVO_OFFICE_FORMAT == 2
  static const auto path = fuzz::scratch() / "workbook.xlsx";
#else
  static const auto path = fuzz::scratch() / "slides.pptx";
#endif
  const std::string_view input = fuzz::as_text(data, size);
  if (input.substr(0, 2) == "PK") {
    fuzz::write_file(path, input);
  } else {
    write_package(path, package_parts(input));
  }
  try {
    core::Json preview = preview::preview_file(path);
    KIVO_FUZZ_CHECK(preview.is_object());
  } catch (const core::InvalidInput&) {
  } catch (const core::IoError&) {
  }
  return 0;
}
