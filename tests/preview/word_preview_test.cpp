// Word previews: body paragraphs and tables, and their limits.
#include <gtest/gtest.h>

#include <fstream>

#include "core/errors.hpp"
#include "preview/package_builder.hpp"
#include "preview/preview.hpp"

namespace kivo::preview {
namespace {

using core::Json;
using kivo::testing::TempFolder;
using testing::word_package;
using testing::word_paragraph;
using testing::word_table;
using testing::write_zip;

// Goes through a real file because the preview picks its reader from the file's extension; `name`
// lets a test vary that, as with the upper-case .DOCX.
Json preview_word(const TempFolder& folder, const std::string& body, const std::string& name = "doc.docx") {
  write_zip(folder / name, word_package(body));
  return preview_file(folder / name);
}

TEST(WordPreview, ListsNonBlankBodyParagraphsUntrimmedAndTablesApart) {
  TempFolder folder;
  const std::string body = word_paragraph("第一段") + "<w:p/>" + word_paragraph("   ") + word_paragraph("\t") +
                           word_table(2, 2) + word_paragraph("  缩进的段落 ") + "<w:p><w:pPr/></w:p>";
  const Json preview = preview_word(folder, body, "报告.DOCX");
  EXPECT_EQ(preview["kind"], "word");
  EXPECT_EQ(preview["suffix"], ".docx");
  // Blank paragraphs, whether empty, spaces or a tab, are left out, yet the kept text retains its
  // outer spaces. Texts of table cells do not show up here.
  EXPECT_EQ(preview["paragraphs"], (Json{"第一段", "  缩进的段落 "}));
  // Json::array is spelled out because a braced list of pairs that start with a string builds an
  // object, as the slide expectations rely on.
  EXPECT_EQ(preview["tables"], (Json{Json::array({Json::array({"r1c1", "r1c2"}), Json::array({"r2c1", "r2c2"})})}));
}

TEST(WordPreview, ParagraphTextJoinsRunsHyperlinksTabsAndBreaksButNotDeletions) {
  TempFolder folder;
  // Text under w:del and the field instruction PAGE must not appear, while inserted text must.
  // w:tab becomes \t and w:br becomes \n, each at its place within the run.
  const std::string body =
      "<w:p><w:r><w:t>开头</w:t></w:r><w:r><w:tab/><w:t>制表</w:t><w:br/><w:t>换行</w:t></w:r>"
      "<w:hyperlink r:id=\"rId9\"><w:r><w:t>链接</w:t></w:r></w:hyperlink>"
      "<w:del w:id=\"1\"><w:r><w:delText>删掉的</w:delText></w:r></w:del>"
      "<w:ins w:id=\"2\"><w:r><w:t>插入的</w:t></w:r></w:ins>"
      "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>PAGE</w:instrText></w:r>"
      "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>";
  EXPECT_EQ(preview_word(folder, body)["paragraphs"], (Json{"开头\t制表\n换行链接插入的"}));
}

TEST(WordPreview, MergedCellsRepeatTheirTextAcrossTheGrid) {
  TempFolder folder;
  // The first row has two cells over three grid columns, since the first spans two. The vertical
  // merge therefore starts in column 3 although it is the row's second cell, and the next row's
  // third cell continues it. Matching by cell index instead of grid column would miss it.
  const std::string body =
      "<w:tbl>"
      "<w:tr><w:tc><w:tcPr><w:gridSpan w:val=\"2\"/></w:tcPr>" +
      word_paragraph("横跨") +
      "</w:tc>"
      "<w:tc><w:tcPr><w:vMerge w:val=\"restart\"/></w:tcPr>" +
      word_paragraph("竖跨") +
      "</w:tc></w:tr>"
      "<w:tr><w:tc>" +
      word_paragraph("a") + word_paragraph("b") + "</w:tc><w:tc>" + word_paragraph("c") +
      "</w:tc>"
      "<w:tc><w:tcPr><w:vMerge/></w:tcPr><w:p/></w:tc></w:tr>"
      "</w:tbl>";
  // The continuing cell holds only an empty paragraph, so its text has to come from the cell
  // above. Two paragraphs in one cell are joined by a newline.
  EXPECT_EQ(preview_word(folder, body)["tables"],
            (Json{Json{Json{"横跨", "横跨", "竖跨"}, Json{"a\nb", "c", "竖跨"}}}));
}

TEST(WordPreview, StopsAtAThousandParagraphsTwentyTablesAndAHundredRows) {
  TempFolder folder;
  std::string body;
  // An empty paragraph precedes each text, so a limit that counted blanks would end at 500 instead
  // of 1000.
  for (int i = 1; i <= 1005; ++i) body += "<w:p/>" + word_paragraph("段落 " + std::to_string(i));
  body += word_table(150, 1);
  // Together with the 150-row table this makes 25 tables, five over the limit. The long one comes
  // first so that it is among those kept and shows the cut at 100 rows.
  for (int i = 0; i < 24; ++i) body += word_table(1, 1);
  const Json preview = preview_word(folder, body);
  ASSERT_EQ(preview["paragraphs"].size(), 1000u);
  EXPECT_EQ(preview["paragraphs"].back(), "段落 1000");
  ASSERT_EQ(preview["tables"].size(), 20u);
  ASSERT_EQ(preview["tables"][0].size(), 100u);
  EXPECT_EQ(preview["tables"][0][99], (Json{"r100c1"}));
}

TEST(WordPreview, ContentControlsAndOtherPrefixesReadAlike) {
  TempFolder folder;
  const std::string body =
      "<w:sdt><w:sdtPr/><w:sdtContent>" + word_paragraph("控件里的段落") + "</w:sdtContent></w:sdt>";
  EXPECT_EQ(preview_word(folder, body)["paragraphs"], (Json{"控件里的段落"}));

  testing::Parts parts = word_package("");
  // Index 2 is word/document.xml in the order word_package returns. The new body binds the prefix
  // x to the same namespace, so elements must be recognised by namespace and not by the letters
  // "w:".
  parts[2].second =
      "<x:document xmlns:x=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><x:body>"
      "<x:p><x:r><x:t>别的前缀</x:t></x:r></x:p></x:body></x:document>";
  write_zip(folder / "prefix.docx", parts);
  EXPECT_EQ(preview_file(folder / "prefix.docx")["paragraphs"], (Json{"别的前缀"}));
}

TEST(WordPreview, ADamagedOrForeignFileFailsAsInvalidInput) {
  TempFolder folder;
  // The temporary stream is destroyed at the end of this statement, so the file is closed before
  // the preview opens it.
  std::ofstream(folder / "fake.docx", std::ios::binary) << "this is not a zip archive";
  try {
    preview_file(folder / "fake.docx");
    FAIL() << "no failure";
  } catch (const core::InvalidInput& error) {
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // detail after the colon free to vary.
    EXPECT_EQ(std::string(error.what()).rfind("文件已损坏或不是有效的 Word 文件：", 0), 0u) << error.what();
  }
  // The archive itself is valid, but the relationships name no main part and the document's
  // elements are never closed.
  write_zip(folder / "noxml.docx",
            {{"_rels/.rels", "<Relationships/>"}, {"word/document.xml", "<w:document><w:body>"}});
  EXPECT_THROW(preview_file(folder / "noxml.docx"), core::InvalidInput);
  // A sound zip with none of the Word parts must fail the same way, not preview as an empty
  // document.
  write_zip(folder / "empty.docx", {{"readme.txt", "x"}});
  EXPECT_THROW(preview_file(folder / "empty.docx"), core::InvalidInput);
}

}  // namespace
}  // namespace kivo::preview
