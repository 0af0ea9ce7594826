// Office files made to hurt the reader: nesting deep enough to exhaust the stack, parts that inflate far
// beyond the file's size, a shared-string table of millions of items. Each is cut or refused with a
// message; none may crash the program or take memory without bound.
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "preview/package_builder.hpp"
#include "preview/preview.hpp"
#include "preview/zip_package.hpp"

namespace kivo::preview {
namespace {

using core::Json;
using kivo::testing::TempFolder;
using testing::word_package;
using testing::word_paragraph;
using testing::write_zip;

std::string repeat(const std::string& text, size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

TEST(HostilePackages, DeepNestingIsCutInsteadOfExhaustingTheStack) {
  constexpr size_t kDepth = 400000;
  struct Case {
    const char* name;
    std::string body;
  };
  const Case cases[] = {
      {"runs in runs", "<w:p>" + repeat("<w:hyperlink>", kDepth) + "<w:r><w:t>深处</w:t></w:r>" +
                           repeat("</w:hyperlink>", kDepth) + "</w:p>"},
      {"content controls in content controls",
       repeat("<w:sdt><w:sdtContent>", kDepth) + word_paragraph("深处") + repeat("</w:sdtContent></w:sdt>", kDepth)},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_zip(folder / "deep.docx", word_package(word_paragraph("正文") + c.body));
    const Json preview = preview_file(folder / "deep.docx");
    EXPECT_EQ(preview["paragraphs"], Json::array({"正文"}));
  }
}

TEST(HostilePackages, APartInflatingBeyondTheLimitIsRefused) {
  TempFolder folder;
  // Compresses to a few tens of kilobytes.
  write_zip(folder / "bomb.docx", word_package(word_paragraph(std::string(MAX_WHOLE_PART_BYTES, 'a'))));
  try {
    preview_file(folder / "bomb.docx");
    FAIL() << "a part beyond the limit was read";
  } catch (const core::InvalidInput& error) {
    EXPECT_NE(std::string(error.what()).find("word/document.xml：解压后超过 20 MB，无法预览"), std::string::npos)
        << error.what();
  }
}

TEST(HostilePackages, SharedStringsPastTheKeptCountShowEmpty) {
  TempFolder folder;
  std::vector<std::string> strings(1000000, "a");
  strings.push_back("末尾");
  testing::Parts parts = testing::excel_package(
      {{"表",
        "<row r=\"1\">" + testing::excel_cell("A1", "0", "s") + testing::excel_cell("B1", "1000000", "s") + "</row>",
        ""}},
      strings);
  // Runs count, phonetic guides do not.
  for (auto& [name, xml] : parts) {
    if (name != "xl/sharedStrings.xml") continue;
    const std::string first = "<si><t xml:space=\"preserve\">a</t></si>";
    xml.replace(xml.find(first), first.size(), "<si><r><t>漢</t></r><rPh><t>かん</t></rPh><r><t>字</t></r></si>");
  }
  write_zip(folder / "strings.xlsx", parts);
  const Json preview = preview_file(folder / "strings.xlsx");
  EXPECT_EQ(preview["sheets"][0]["rows"], Json::array({Json::array({"漢字", ""})}));
}

}  // namespace
}  // namespace kivo::preview
