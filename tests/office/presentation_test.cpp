/*
 * Saves a small deck and checks it from two sides: the package's own XML through package_reader,
 * and what LibreOffice Impress makes of the file. Both tests save the deck built by sample(), so a
 * change there has to be matched in both sets of expectations. The remaining test covers refused
 * outline levels and writes no file.
 */
#include <gtest/gtest.h>

#include "office/office_fixture.hpp"
#include "office/package_reader.hpp"
#include "office/presentation.hpp"
#include "office/reader_process.hpp"
#include "support/skip.hpp"

namespace kivo::office::testing {
namespace {

using core::Json;

class PresentationTest : public ScratchTest {
 protected:
  // Covers the awkward cases in three slides: characters that XML must escape (& < >), a newline
  // inside one bullet, a second outline level, and a content slide without bullets.
  Presentation sample() const {
    Presentation presentation;
    presentation.add_title_slide("年度回顾 & 展望", "由 Kivo 生成");
    presentation.add_content_slide("要点", {{"增长 <30%>", 0}, {"两行\n第二行", 0}, {"细节", 1}});
    presentation.add_content_slide("空白页", {});
    return presentation;
  }
};

TEST_F(PresentationTest, PackageIsStructurallySoundWithSlidesInOrder) {
  const std::filesystem::path file = scratch_ / "deck.pptx";
  sample().save(file);
  const auto parts = read_parts(file);
  ASSERT_FALSE(parts.empty());
  EXPECT_EQ(package_problems(parts), std::vector<std::string>{});

  const std::vector<Slide> slides = read_slides(parts);
  // Stops the test here on a wrong count, because the lines below index into the slides.
  ASSERT_EQ(slides.size(), 3u);
  EXPECT_EQ(slides[0].layout, "ppt/slideLayouts/slideLayout1.xml");
  EXPECT_EQ(slides[1].layout, "ppt/slideLayouts/slideLayout2.xml");
  EXPECT_EQ(slides[2].layout, "ppt/slideLayouts/slideLayout2.xml");
  ASSERT_EQ(slides[0].shapes.size(), 2u);
  EXPECT_EQ(slides[0].shapes[0].placeholder, "ctrTitle@");
  EXPECT_EQ(slides[0].shapes[0].paragraphs, std::vector<std::string>{"年度回顾 & 展望"});
  EXPECT_EQ(slides[0].shapes[1].placeholder, "subTitle@1");
  EXPECT_EQ(slides[0].shapes[1].paragraphs, std::vector<std::string>{"由 Kivo 生成"});
  ASSERT_EQ(slides[1].shapes.size(), 2u);
  EXPECT_EQ(slides[1].shapes[0].placeholder, "title@");
  EXPECT_EQ(slides[1].shapes[1].placeholder, "@1");
  // Three paragraphs, not four: the newline in the second bullet has to be stored as a break
  // within its paragraph.
  EXPECT_EQ(slides[1].shapes[1].paragraphs, (std::vector<std::string>{"增长 <30%>", "两行\n第二行", "细节"}));
  EXPECT_EQ(slides[1].shapes[1].levels, (std::vector<int>{0, 0, 1}));
  // A slide without bullets still has a body shape holding one empty paragraph.
  EXPECT_EQ(slides[2].shapes[1].paragraphs, std::vector<std::string>{""});
}

TEST_F(PresentationTest, OutlineLevelsOutsideTheTemplateAreRefused) {
  Presentation presentation;
  // The level is checked when the slide is added, so the error comes before any save.
  EXPECT_THROW(presentation.add_content_slide("x", {{"a", 9}}), std::invalid_argument);
  EXPECT_THROW(presentation.add_content_slide("x", {{"a", -1}}), std::invalid_argument);
}

// LibreOffice Impress is the presentation program a user here opens the file with.
TEST_F(PresentationTest, ImpressOpensTheSlidesWithTheirTexts) {
  KIVO_SKIP_WITHOUT_READERS();
  if (auto missing = missing_libreoffice()) KIVO_SKIP_OR_FAIL(*missing);
  const std::filesystem::path file = scratch_ / "deck.pptx";
  sample().save(file);
  const ReaderResult read = read_with_impress(file, scratch_ / "impress");
  ASSERT_EQ(read.error, "");
  ASSERT_EQ(read.data.size(), 3u) << read.data.dump();
  // Collects the paragraphs of each frame of one class on a page. The result is nested, one inner
  // array per frame, so a missing or doubled frame fails the comparison as well as a wrong text.
  const auto texts_of = [&](size_t page, const char* kind) {
    Json texts = Json::array();
    for (const Json& frame : read.data[page]["frames"]) {
      if (frame["class"] == kind) texts.push_back(frame["paragraphs"]);
    }
    return texts;
  };
  EXPECT_EQ(texts_of(0, "title"), Json::array({Json::array({"年度回顾 & 展望"})}));
  EXPECT_EQ(texts_of(0, "subtitle"), Json::array({Json::array({"由 Kivo 生成"})}));
  EXPECT_EQ(texts_of(1, "title"), Json::array({Json::array({"要点"})}));
  EXPECT_EQ(texts_of(1, "outline"), Json::array({Json::array({"增长 <30%>", "两行\n第二行", "细节"})}));
  EXPECT_EQ(texts_of(2, "title"), Json::array({Json::array({"空白页"})}));
}

}  // namespace
}  // namespace kivo::office::testing
