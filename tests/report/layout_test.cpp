/*
 * Tests the report layout from inline markup to the finished PDF. parse_markup turns tags into
 * plain text plus style runs and links; the Document tests build a story of flowables on a small
 * page and read the result back through PdfFile. There, check() must report status 0, the
 * extracted text shows what landed on which page, and qdf() exposes link objects to a text search.
 */
#include <gtest/gtest.h>

#include "report/pdf_tools.h"
#include "vellumkit/report/layout/document.h"
#include "vellumkit/report/layout/flowable.h"
#include "vellumkit/report/layout/markup.h"

namespace vellumkit::report::layout {
namespace {

// The numbers fit together as a margin of 20 on each side: 300 - 40 = 260 and 400 - 40 = 360. A
// page this small fills up after few rows.
PageGeometry small_page() {
  return {300, 400, 20, 20, 260, 360};
}

// para() takes markup, so the text is escaped first and a < in a cell stays a character.
std::shared_ptr<const Row> text_row(const std::string& a, const std::string& b) {
  return std::make_shared<const Row>(
      Row{Cell{para(escape_text(a), ParaStyle{})}, Cell{para(escape_text(b), ParaStyle{})}});
}

TEST(Markup, StylesLinksEntitiesAndMalformedInput) {
  // Good and broken markup in one string: the unknown <zz>, the lone & and the unclosed <b at the
  // end must come out as literal text, and <br/> as a newline.
  const Marked m = parse_markup(
      "a <b>gras</b> &amp; <font color=\"#ff0000\" size=\"8\">rouge</font><br/>"
      "<a href=\"https://x.fr/?a=1&amp;b=&quot;2&quot;\"><u>lien</u></a> &#8594; <zz> & <b");
  EXPECT_EQ(m.text, "a gras & rouge\nlien → <zz> & <b");
  ASSERT_EQ(m.links.size(), 1u);
  EXPECT_EQ(m.links[0].target, "https://x.fr/?a=1&b=\"2\"");
  // Link offsets count in the parsed text, not in the source, and end is exclusive.
  EXPECT_EQ(m.text.substr(m.links[0].start, m.links[0].end - m.links[0].start), "lien");
  bool bold = false, red = false;
  // Runs are found by their text rather than by index, so the test does not depend on how many
  // there are. A run with other bounds leaves its flag false and fails the check.
  for (const auto& r : m.runs) {
    const std::string piece = m.text.substr(r.start, r.end - r.start);
    if (piece == "gras") bold = r.style.bold;
    if (piece == "rouge") red = r.style.color == hex("#ff0000") && r.style.size == 8;
  }
  EXPECT_TRUE(bold);
  EXPECT_TRUE(red);
}

TEST(Markup, EscapedHostileTextComesBackUnchanged) {
  const std::string hostile = "<b>x</b> & \"q\" ' <a href=\"javascript:1\">";
  EXPECT_EQ(parse_markup(escape_text(hostile)).text, hostile);
  // The attribute form must escape the quotes too, or the first one inside the text would end the
  // href early.
  const std::string attr = "<a href=\"" + escape_attr(hostile) + "\">t</a>";
  const Marked m = parse_markup(attr);
  ASSERT_EQ(m.links.size(), 1u);
  EXPECT_EQ(m.links[0].target, hostile);
  EXPECT_EQ(m.text, "t");
}

TEST(Document, LongTableSplitsAcrossPagesWithItsHeadRepeated) {
  std::vector<std::shared_ptr<const Row>> rows = {text_row("TÊTE A", "TÊTE B")};
  for (int i = 1; i <= 60; ++i) rows.push_back(text_row("ligne " + std::to_string(i), "★ ✓ ✖ →"));
  TableStyle style;
  // Row 0 is the head, to be drawn again on each page the table continues on.
  style.repeat_rows = 1;
  style.row_rule = 0.5;
  Document doc(small_page(), "t", "a");
  int decorated = 0;
  // Page numbers start at 1, so the last one kept in decorated must equal the page count.
  doc.on_page = [&](Canvas& c, int page) {
    decorated = page;
    c.draw_string(20, 385, "page " + std::to_string(page), Weight::Regular, 8);
  };
  vktest::PdfFile pdf(
      doc.build({para("<b>Titre</b>", ParaStyle{}),
                 std::make_shared<Table>(std::vector<double>{0, 80}, rows, style)}));
  EXPECT_EQ(pdf.check().status, 0) << pdf.check().out;
  ASSERT_GE(pdf.pages(), 2);
  EXPECT_EQ(decorated, pdf.pages());
  const std::string p1 = pdf.flat_text(1), p2 = pdf.flat_text(2);
  EXPECT_NE(p1.find("TÊTE A"), std::string::npos);
  EXPECT_NE(p2.find("TÊTE A"), std::string::npos);  // head repeated
  EXPECT_NE(p1.find("ligne 1 "), std::string::npos);
  EXPECT_NE(p1.find("page 1"), std::string::npos);
  EXPECT_NE(p2.find("page 2"), std::string::npos);
  // Every row appears exactly once over the pages.
  const std::string all = pdf.flat_text();
  for (int i = 1; i <= 60; ++i) {
    // The trailing space matters: without it, "ligne 1" would also match "ligne 10" to "ligne 19"
    // and break the exactly-once check.
    const std::string row = "ligne " + std::to_string(i) + " ";
    const auto first = all.find(row);
    ASSERT_NE(first, std::string::npos) << row;
    EXPECT_EQ(all.find(row, first + 1), std::string::npos) << row;
  }
  for (const char* symbol : {"★", "✓", "✖", "→"}) {  // through the fallback font
    EXPECT_NE(all.find(symbol), std::string::npos) << symbol;
  }
}

TEST(Document, LinksAndNamedDestinationsBecomeAnnotations) {
  Document doc(small_page(), "t", "a");
  const std::string url = "https://exemple.fr/a?b=1&c=\"2\"";
  Story story = {
      para("<a href=\"#s_fin\">aller</a> "
           "<a href=\"" +
               escape_attr(url) + "\"><u>site</u></a>",
           ParaStyle{})};
  // The fillers put the destination well after the link, which therefore names a place not yet
  // laid out when its own paragraph comes up.
  for (int i = 0; i < 40; ++i) story.push_back(para("remplissage", ParaStyle{}));
  story.push_back(para("Fin", ParaStyle{}, "s_fin"));
  vktest::PdfFile pdf(doc.build(story));
  EXPECT_EQ(pdf.check().status, 0);
  const std::string qdf = pdf.qdf();
  EXPECT_NE(qdf.find("/URI (https://exemple.fr/a?b=1&c=\"2\")"), std::string::npos);
  EXPECT_NE(qdf.find("s_fin"), std::string::npos);
}

TEST(Document, LinkTargetsWithParenthesesOrBackslashesKeepTheFileSound) {
  // The title holds an unbalanced parenthesis, a delimiter of PDF strings that has to be escaped
  // there.
  Document doc(small_page(), "<b>t</b> & \"(", "a");
  // Each awkward character must end up percent-encoded: ( as %28, ) as %29, the backslash as %5C,
  // the space as %20, and é as its two UTF-8 bytes, %C3%A9.
  const std::string url = "https://exemple.fr/(a)\\b c/é";
  vktest::PdfFile pdf(doc.build({para("<a href=\"" + escape_attr(url) + "\">x</a>", ParaStyle{})}));
  EXPECT_EQ(pdf.check().status, 0) << pdf.check().err;
  EXPECT_NE(pdf.qdf().find("/URI (https://exemple.fr/%28a%29%5Cb%20c/%C3%A9)"), std::string::npos);
}

TEST(Document, OversizedElementIsDrawnOnceInsteadOfLooping) {
  Document doc(small_page(), "t", "a");
  // The drawing is 900 high and the frame 360, so no page can hold it; moving it to the next page
  // would go on for ever. A single page in the result shows it was drawn where it stood.
  vktest::PdfFile pdf(doc.build({std::make_shared<Drawing>(900, [](Canvas& c, double w, double h) {
    c.set_color(hex("#ff0000"));
    c.rect(0, 0, w, h);
    c.fill();
  })}));
  EXPECT_EQ(pdf.check().status, 0);
  EXPECT_EQ(pdf.pages(), 1);
}

}  // namespace
}  // namespace vellumkit::report::layout
