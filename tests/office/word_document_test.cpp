/*
 * Saves a document and checks its package structure, the styles and texts python-docx reads from
 * it, the accepted heading levels, and how save treats an existing target. The structure and
 * python-docx tests share sample(), whose paragraphs appear one for one and in order in the
 * expected JSON.
 */
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "office/office_fixture.hpp"
#include "office/package_reader.hpp"
#include "office/reader_process.hpp"
#include "office/word_document.hpp"
#include "support/skip.hpp"

namespace kivo::office::testing {
namespace {

using core::Json;

class WordDocumentTest : public ScratchTest {
 protected:
  // Level 0 comes back as the Title style, and levels 1 and 2 as Heading 1 and Heading 2. The
  // paragraphs hold what is easily lost in XML: line breaks, tabs, spaces at either end, an empty
  // paragraph and a control character.
  WordDocument sample() const {
    WordDocument document;
    document.add_heading("季度报告 <草稿> & 附录", 0);
    document.add_heading("概述", 1);
    document.add_paragraph("第一行\n第二行\t制表  ");
    document.add_paragraph("");
    document.add_paragraph(std::string("控制\x01字符"));
    document.add_heading("细节", 2);
    document.add_paragraph("  前导空格");
    return document;
  }
};

TEST_F(WordDocumentTest, PackageIsStructurallySound) {
  const std::filesystem::path file = scratch_ / "report.docx";
  sample().save(file);
  const auto parts = read_parts(file);
  ASSERT_FALSE(parts.empty());
  EXPECT_EQ(package_problems(parts), std::vector<std::string>{});
  EXPECT_TRUE(parts.contains("word/document.xml"));
  EXPECT_TRUE(parts.contains("word/styles.xml"));
}

TEST_F(WordDocumentTest, PythonDocxReadsStylesAndTextAsWritten) {
  KIVO_SKIP_WITHOUT_READERS();
  if (auto missing = missing_python_module("docx", "python3-docx")) KIVO_SKIP_OR_FAIL(*missing);
  const std::filesystem::path file = scratch_ / "report.docx";
  sample().save(file);
  const ReaderResult read = read_with_python("read_docx.py", file, "docx");
  ASSERT_EQ(read.error, "");
  // The control character U+0001 is not allowed in XML 1.0, so the text is expected back without
  // it and with its neighbours intact.
  const Json expected = Json::array({
      {{"style", "Title"}, {"text", "季度报告 <草稿> & 附录"}},
      {{"style", "Heading 1"}, {"text", "概述"}},
      {{"style", "Normal"}, {"text", "第一行\n第二行\t制表  "}},
      {{"style", "Normal"}, {"text", ""}},
      {{"style", "Normal"}, {"text", "控制字符"}},
      {{"style", "Heading 2"}, {"text", "细节"}},
      {{"style", "Normal"}, {"text", "  前导空格"}},
  });
  EXPECT_EQ(read.data["paragraphs"], expected);
  // The level 0 heading also has to become the title in the document properties.
  EXPECT_EQ(read.data["core_title"], "季度报告 <草稿> & 附录");
}

TEST_F(WordDocumentTest, HeadingLevelsOutsideTheStylesAreRefused) {
  WordDocument document;
  EXPECT_THROW(document.add_heading("x", -1), std::invalid_argument);
  EXPECT_THROW(document.add_heading("x", 10), std::invalid_argument);
  // 9 is the highest accepted level; with the 0 used in sample(), both ends of the range are
  // covered.
  EXPECT_NO_THROW(document.add_heading("x", 9));
}

TEST_F(WordDocumentTest, SaveReplacesTheWholeFileAndReportsFailures) {
  const std::filesystem::path file = scratch_ / "nested" / "a.docx";
  std::filesystem::create_directories(file.parent_path());
  // The old file is larger than the new document, so writing over it without truncating would
  // leave its tail and fail the size check.
  std::ofstream(file, std::ios::binary) << std::string(200000, 'x');
  sample().save(file);
  const std::string bytes = slurp(file);
  EXPECT_LT(bytes.size(), 200000u);
  EXPECT_EQ(bytes.substr(0, 2), "PK");
  EXPECT_FALSE(read_parts(file).empty());

  std::filesystem::create_directories(scratch_ / "folder.docx");
  // A folder already has the target's name, so the file cannot be put in place.
  EXPECT_THROW(sample().save(scratch_ / "folder.docx"), core::IoError);
  // No temporary file is left behind by the failed replace.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(scratch_)) ++entries;
  // The two entries are "nested" and "folder.docx"; the iterator does not descend into them.
  EXPECT_EQ(entries, 2u);
}

}  // namespace
}  // namespace kivo::office::testing
