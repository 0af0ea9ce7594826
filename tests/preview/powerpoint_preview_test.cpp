// PowerPoint previews: the texts of each slide's shapes, slides numbered in the presentation's order.
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "preview/package_builder.hpp"
#include "preview/preview.hpp"

namespace kivo::preview {
namespace {

using core::Json;
using kivo::testing::TempFolder;
using testing::picture_shape;
using testing::powerpoint_package;
using testing::text_shape;
using testing::write_zip;

// The kind check is non-fatal, so a wrong kind is reported and the slides are still handed to the
// caller's own checks.
Json preview_slides(const TempFolder& folder, const std::vector<std::string>& trees) {
  write_zip(folder / "deck.pptx", powerpoint_package(trees));
  const Json preview = preview_file(folder / "deck.pptx");
  EXPECT_EQ(preview["kind"], "powerpoint");
  return preview["slides"];
}

TEST(PowerPointPreview, ShowsTheFirstHundredSlidesInListOrder) {
  TempFolder folder;
  std::vector<std::string> trees;
  // 120 slides overshoot the limit of 100. Their relationship ids run from rId1000 down to rId881,
  // so sorting by id would put slide 120 first, and index 99 must hold slide 100.
  for (int i = 1; i <= 120; ++i) trees.push_back(text_shape(2, {"第 " + std::to_string(i) + " 页"}));
  const Json slides = preview_slides(folder, trees);
  ASSERT_EQ(slides.size(), 100u);
  EXPECT_EQ(slides[0], (Json{{"number", 1}, {"texts", {"第 1 页"}}}));
  EXPECT_EQ(slides[99], (Json{{"number", 100}, {"texts", {"第 100 页"}}}));
}

TEST(PowerPointPreview, OnlyShapesWithTextFramesGiveTexts) {
  TempFolder folder;
  // The grouped shape does have a text frame, but it is nested in p:grpSp, and the expected texts
  // leave it out along with the table's.
  const std::string group = "<p:grpSp><p:nvGrpSpPr/><p:grpSpPr/>" + text_shape(5, {"组里的文字"}) + "</p:grpSp>";
  const std::string table =
      "<p:graphicFrame><p:nvGraphicFramePr/><a:graphic><a:graphicData><a:tbl><a:tr><a:tc><a:txBody><a:p><a:r>"
      "<a:t>表格文字</a:t></a:r></a:p></a:txBody></a:tc></a:tr></a:tbl></a:graphicData></a:graphic></p:graphicFrame>";
  const std::string empty_shape = text_shape(6, {"  ", ""});
  const std::string no_frame = "<p:sp><p:nvSpPr/><p:spPr/></p:sp>";
  const Json slides =
      preview_slides(folder, {picture_shape(2), text_shape(2, {"标题"}) + picture_shape(3) + group + table +
                                                    empty_shape + no_frame + text_shape(7, {"第一行", "第二行"})});
  // A slide with only a picture still gets its entry, with an empty list, so later slides keep
  // their numbers.
  EXPECT_EQ(slides[0], (Json{{"number", 1}, {"texts", Json::array()}}));
  // One text per shape, with its paragraphs joined by a newline. The shape of blank paragraphs
  // adds no empty string.
  EXPECT_EQ(slides[1]["texts"], (Json{"标题", "第一行\n第二行"}));
}

TEST(PowerPointPreview, FieldsAndLineBreaksBelongToTheirParagraph) {
  TempFolder folder;
  // The field's stored text "3" is taken as it stands, though this is slide 1: the number is not
  // worked out again. The a:br gives the newline inside a single paragraph.
  const std::string shape =
      "<p:sp><p:nvSpPr/><p:spPr/><p:txBody><a:bodyPr/><a:p><a:r><a:t>第</a:t></a:r><a:fld id=\"{1}\" type=\"slidenum\">"
      "<a:t>3</a:t></a:fld><a:br/><a:r><a:t>页</a:t></a:r><a:endParaRPr/></a:p></p:txBody></p:sp>";
  EXPECT_EQ(preview_slides(folder, {shape})[0]["texts"], (Json{"第3\n页"}));
}

TEST(PowerPointPreview, ASlideWithoutItsPartFailsAsInvalidInput) {
  TempFolder folder;
  testing::Parts parts = powerpoint_package({text_shape(2, {"a"})});
  // Only the part goes; the slide list and the relationship still point to it, so the reader meets
  // a dangling target.
  std::erase_if(parts, [](const auto& part) { return part.first == "ppt/slides/slide1.xml"; });
  write_zip(folder / "broken.pptx", parts);
  EXPECT_THROW(preview_file(folder / "broken.pptx"), core::InvalidInput);
}

}  // namespace
}  // namespace kivo::preview
