// The house presentation template: one master, two layouts and a theme in Office's default colours.
// The fonts are Office's choices for Chinese text.
#include "office/package_parts.hpp"
#include "office/presentation.hpp"

namespace kivo::office::pptx_template {

namespace {

// Binds the prefixes a, r and p on a root element. The text has no leading space, so the caller
// must write one after the element name.
constexpr const char* NAMESPACES =
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"";

// The shape tree's own group properties, which must stand before the first shape in p:spTree. They
// take id 1, so the shapes below are numbered from 2 to keep ids unique.
constexpr const char* GROUP_HEAD =
    "<p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>"
    "<p:grpSpPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"0\" cy=\"0\"/><a:chOff x=\"0\" y=\"0\"/>"
    "<a:chExt cx=\"0\" cy=\"0\"/></a:xfrm></p:grpSpPr>";

struct Box {
  // Offset and size in EMU, 914400 to the inch.
  long x, y, cx, cy;
};

// Builds one placeholder by pasting its arguments into fixed XML. Nothing is escaped here: ph,
// body_pr and list_style must be well-formed XML, and name and prompt must not contain & or <, nor
// name a double quote.
std::string shape(int id, const std::string& name, const std::string& ph, Box box, const std::string& body_pr,
                  const std::string& list_style, const std::string& prompt) {
  return "<p:sp><p:nvSpPr><p:cNvPr id=\"" + std::to_string(id) + "\" name=\"" + name +
         "\"/><p:cNvSpPr><a:spLocks noGrp=\"1\"/></p:cNvSpPr><p:nvPr>" + ph +
         "</p:nvPr></p:nvSpPr><p:spPr><a:xfrm><a:off x=\"" + std::to_string(box.x) + "\" y=\"" + std::to_string(box.y) +
         "\"/><a:ext cx=\"" + std::to_string(box.cx) + "\" cy=\"" + std::to_string(box.cy) +
         "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></p:spPr><p:txBody>" + body_pr +
         "<a:lstStyle>" + list_style + "</a:lstStyle><a:p><a:r><a:rPr lang=\"zh-CN\"/><a:t>" + prompt +
         "</a:t></a:r></a:p></p:txBody></p:sp>";
}

// The master and layout 1 share these boxes, so a change moves both. The title ends at 365125 +
// 1325563 = 1690688, which leaves 134937 EMU above the body.
constexpr Box TITLE_BOX{838200, 365125, 10515600, 1325563};
constexpr Box BODY_BOX{838200, 1825625, 10515600, 4351338};

// Styles for nine outline levels. The elements count from lvl1pPr but a paragraph's lvl attribute
// counts from 0, so a bullet of level 8 uses lvl9pPr.
std::string body_levels() {
  std::string levels;
  for (int level = 1; level <= 9; ++level) {
    const long indent = 228600;
    // The negative indent pulls the first line back, so the bullet sits at margin - indent and the
    // text at the margin. Level 3 has margin 228600 + 2 * 457200 = 1143000 and its bullet at
    // 914400, one inch in.
    const long margin = indent + (level - 1) * 457200;
    // Hundredths of a point: 28 pt, 24 pt, then 20 pt from level 3 down.
    const int size = level == 1 ? 2800 : level == 2 ? 2400 : 2000;
    levels += "<a:lvl" + std::to_string(level) + "pPr marL=\"" + std::to_string(margin) + "\" indent=\"-" +
              std::to_string(indent) +
              "\" algn=\"l\" defTabSz=\"914400\" rtl=\"0\" eaLnBrk=\"1\" latinLnBrk=\"0\" hangingPunct=\"1\">"
              "<a:lnSpc><a:spcPct val=\"90000\"/></a:lnSpc><a:spcBef><a:spcPts val=\"1000\"/></a:spcBef>"
              "<a:buFont typeface=\"Arial\"/><a:buChar char=\"&#8226;\"/><a:defRPr sz=\"" +
              std::to_string(size) +
              "\" kern=\"1200\"><a:solidFill><a:schemeClr val=\"tx1\"/></a:solidFill><a:latin typeface=\"+mn-lt\"/>"
              "<a:ea typeface=\"+mn-ea\"/><a:cs typeface=\"+mn-cs\"/></a:defRPr></a:lvl" +
              std::to_string(level) + "pPr>";
  }
  return levels;
}

}  // namespace

// Holds the text styles both layouts inherit, so its own shapes pass no list style. In the layout
// list, rId1 and rId2 must match the relationships written for this part, and the layout ids must
// be at least 2147483648 and differ from each other and from the master's id.
std::string slide_master() {
  // Appended in steps: GCC 12 takes the one long chain of temporaries for an overflow (-Warray-bounds).
  std::string head = "<p:sldMaster ";
  head += NAMESPACES;
  // Index 1001 picks the theme's first background fill, which takes the colour given here: bg1,
  // mapped to lt1 by p:clrMap.
  head += "><p:cSld><p:bg><p:bgRef idx=\"1001\"><a:schemeClr val=\"bg1\"/></p:bgRef></p:bg><p:spTree>";
  head += GROUP_HEAD;
  return xml_part(
      head +
      shape(2, "标题占位符 1", "<p:ph type=\"title\"/>", TITLE_BOX,
            "<a:bodyPr vert=\"horz\" lIns=\"91440\" tIns=\"45720\" rIns=\"91440\" bIns=\"45720\" rtlCol=\"0\" "
            "anchor=\"ctr\"><a:normAutofit/></a:bodyPr>",
            "", "单击此处编辑母版标题样式") +
      shape(3, "文本占位符 2", "<p:ph type=\"body\" idx=\"1\"/>", BODY_BOX,
            "<a:bodyPr vert=\"horz\" lIns=\"91440\" tIns=\"45720\" rIns=\"91440\" bIns=\"45720\" rtlCol=\"0\">"
            "<a:normAutofit/></a:bodyPr>",
            "", "单击此处编辑母版文本样式") +
      "</p:spTree></p:cSld>"
      "<p:clrMap bg1=\"lt1\" tx1=\"dk1\" bg2=\"lt2\" tx2=\"dk2\" accent1=\"accent1\" accent2=\"accent2\" "
      "accent3=\"accent3\" accent4=\"accent4\" accent5=\"accent5\" accent6=\"accent6\" hlink=\"hlink\" "
      "folHlink=\"folHlink\"/>"
      "<p:sldLayoutIdLst><p:sldLayoutId id=\"2147483649\" r:id=\"rId1\"/>"
      "<p:sldLayoutId id=\"2147483650\" r:id=\"rId2\"/></p:sldLayoutIdLst>"
      "<p:txStyles><p:titleStyle><a:lvl1pPr algn=\"l\" defTabSz=\"914400\" rtl=\"0\" eaLnBrk=\"1\" "
      "latinLnBrk=\"0\" hangingPunct=\"1\"><a:lnSpc><a:spcPct val=\"90000\"/></a:lnSpc><a:spcBef><a:spcPct "
      "val=\"0\"/></a:spcBef><a:buNone/><a:defRPr sz=\"4400\" kern=\"1200\"><a:solidFill><a:schemeClr "
      "val=\"tx1\"/></a:solidFill><a:latin typeface=\"+mj-lt\"/><a:ea typeface=\"+mj-ea\"/><a:cs "
      "typeface=\"+mj-cs\"/></a:defRPr></a:lvl1pPr></p:titleStyle>"
      "<p:bodyStyle>" +
      body_levels() +
      "</p:bodyStyle>"
      "<p:otherStyle><a:defPPr><a:defRPr lang=\"zh-CN\"/></a:defPPr><a:lvl1pPr marL=\"0\" algn=\"l\" "
      "defTabSz=\"914400\" rtl=\"0\" eaLnBrk=\"1\" latinLnBrk=\"0\" hangingPunct=\"1\"><a:defRPr sz=\"1800\" "
      "kern=\"1200\"><a:solidFill><a:schemeClr val=\"tx1\"/></a:solidFill><a:latin typeface=\"+mn-lt\"/><a:ea "
      "typeface=\"+mn-ea\"/><a:cs typeface=\"+mn-cs\"/></a:defRPr></a:lvl1pPr></p:otherStyle></p:txStyles>"
      "</p:sldMaster>");
}

// Any number other than 0 gives title and content. Placeholders inherit from the master, so a
// shape states only its box and what differs.
std::string slide_layout(int layout) {
  std::string shapes;
  std::string head;
  if (layout == 0) {
    head = "<p:sldLayout " + std::string(NAMESPACES) + " type=\"title\" preserve=\"1\"><p:cSld name=\"标题幻灯片\">";
    // The title is anchored to the bottom of its box, at 1122363 + 2387600 = 3509963, so a longer
    // title grows upwards, away from the subtitle at 3602038. The subtitle switches off the bullet
    // and indent of the master's body style.
    shapes =
        shape(2, "标题 1", "<p:ph type=\"ctrTitle\"/>", {1524000, 1122363, 9144000, 2387600},
              "<a:bodyPr anchor=\"b\"/>", "<a:lvl1pPr algn=\"ctr\"><a:defRPr sz=\"6000\"/></a:lvl1pPr>",
              "单击此处编辑母版标题样式") +
        shape(3, "副标题 2", "<p:ph type=\"subTitle\" idx=\"1\"/>", {1524000, 3602038, 9144000, 1655762}, "<a:bodyPr/>",
              "<a:lvl1pPr marL=\"0\" indent=\"0\" algn=\"ctr\"><a:buNone/><a:defRPr sz=\"2400\"/></a:lvl1pPr>",
              "单击此处编辑母版副标题样式");
  } else {
    head = "<p:sldLayout " + std::string(NAMESPACES) + " type=\"obj\" preserve=\"1\"><p:cSld name=\"标题和内容\">";
    shapes = shape(2, "标题 1", "<p:ph type=\"title\"/>", TITLE_BOX, "<a:bodyPr/>", "", "单击此处编辑母版标题样式") +
             shape(3, "内容占位符 2", "<p:ph idx=\"1\"/>", BODY_BOX, "<a:bodyPr/>", "", "单击此处编辑母版文本样式");
  }
  return xml_part(head + "<p:spTree>" + GROUP_HEAD + shapes +
                  "</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sldLayout>");
}

// Supplies what the master names indirectly: +mj-* means majorFont, +mn-* minorFont, and tx1 goes
// through p:clrMap to dk1. The colours must keep the schema's order: dk1, lt1, dk2, lt2, accents,
// links.
std::string theme() {
  const auto scheme_colour = [](const char* name, const char* rgb) {
    return std::string("<a:") + name + "><a:srgbClr val=\"" + rgb + "\"/></a:" + name + ">";
  };
  const auto fonts = [](const char* latin, const char* hans) {
    return std::string("<a:latin typeface=\"") + latin +
           "\"/><a:ea typeface=\"\"/><a:cs typeface=\"\"/>"
           "<a:font script=\"Hans\" typeface=\"" +
           hans + "\"/>";
  };
  // phClr stands for the colour given where the style is used, so one fill serves every entry. The
  // schema wants at least three entries in each style list, hence the repeats.
  const std::string fill = "<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>";
  std::string lines;
  // Line widths in EMU, 12700 to the point: 0.5, 1 and 1.5 pt.
  for (const char* width : {"6350", "12700", "19050"}) {
    lines += std::string("<a:ln w=\"") + width + "\" cap=\"flat\" cmpd=\"sng\" algn=\"ctr\">" + fill +
             "<a:prstDash val=\"solid\"/><a:miter lim=\"800000\"/></a:ln>";
  }
  return xml_part(
      "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" name=\"Kivo\"><a:themeElements>"
      "<a:clrScheme name=\"Office\"><a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:dk1>"
      "<a:lt1><a:sysClr val=\"window\" lastClr=\"FFFFFF\"/></a:lt1>" +
      scheme_colour("dk2", "44546A") + scheme_colour("lt2", "E7E6E6") + scheme_colour("accent1", "4472C4") +
      scheme_colour("accent2", "ED7D31") + scheme_colour("accent3", "A5A5A5") + scheme_colour("accent4", "FFC000") +
      scheme_colour("accent5", "5B9BD5") + scheme_colour("accent6", "70AD47") + scheme_colour("hlink", "0563C1") +
      scheme_colour("folHlink", "954F72") + "</a:clrScheme><a:fontScheme name=\"Office\"><a:majorFont>" +
      fonts("Calibri Light", "等线 Light") + "</a:majorFont><a:minorFont>" + fonts("Calibri", "等线") +
      "</a:minorFont></a:fontScheme><a:fmtScheme name=\"Office\"><a:fillStyleLst>" + fill + fill + fill +
      "</a:fillStyleLst><a:lnStyleLst>" + lines +
      "</a:lnStyleLst><a:effectStyleLst><a:effectStyle><a:effectLst/></a:effectStyle><a:effectStyle><a:effectLst/>"
      "</a:effectStyle><a:effectStyle><a:effectLst/></a:effectStyle></a:effectStyleLst><a:bgFillStyleLst>" +
      fill + fill + fill +
      "</a:bgFillStyleLst></a:fmtScheme></a:themeElements><a:objectDefaults/><a:extraClrSchemeLst/></a:theme>");
}

std::string presentation_properties() { return xml_part("<p:presentationPr " + std::string(NAMESPACES) + "/>"); }

// The sz values are thousandths of a percent, so 15620 gives the left pane 15.62% of the width.
std::string view_properties() {
  return xml_part("<p:viewPr " + std::string(NAMESPACES) +
                  "><p:normalViewPr><p:restoredLeft sz=\"15620\"/><p:restoredTop sz=\"94660\"/></p:normalViewPr>"
                  "<p:gridSpacing cx=\"72008\" cy=\"72008\"/></p:viewPr>");
}

// The list defines no styles itself; def only names the default one by its id.
std::string table_styles() {
  return xml_part(
      "<a:tblStyleLst xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
      "def=\"{5C22544A-7EE6-4342-B048-85BDC9FD1C3A}\"/>");
}

}  // namespace kivo::office::pptx_template
