/*
 * Checks the spreadsheet export by writing real workbooks into a temporary folder and reading them
 * back. One sample of pages, issues, broken links, clusters and keywords feeds the French and
 * English tests, which go through write_book and compare sheet names, rows and cells. The naming
 * and percentage helpers are called directly. The last test runs the writer on a source that
 * throws and looks at what stays in the folder.
 */
#include "vellumkit/exporter/workbook.h"

#include <gtest/gtest.h>

#include "exporter/export_pages.h"
#include "support/sandbox.h"
#include "support/xlsx_reader.h"
#include "vellumkit/exporter/workbook_sheets.h"

namespace {

using namespace vellumkit::exporter;
using vellumkit::json;
using vktest::html_page;
using vktest::source_of;
using Strings = std::vector<std::string>;

// A label has its forbidden characters blanked, is trimmed and cut to 24 characters, then gets its
// count, and the whole is held to the 31 characters a sheet name may have. In the long case 24
// characters plus " (12345" make 31, so the closing bracket is lost; its duplicate gives up three
// more characters to fit " #2". A label with nothing left becomes "Probleme".
TEST(WorkbookNames, IssueSheetNames) {
  struct Case {
    std::vector<std::pair<std::string, std::size_t>> labels;
    Strings names;
  };
  const Case cases[] = {
      {{{"Title/manquant", 3}, {"Title:manquant", 3}, {"title?manquant", 3}},
       {"Title manquant (3)", "Title manquant (3) #2", "title manquant (3) #3"}},
      {{{"Un libellé vraiment très long pour une feuille", 12345},
        {"Un libellé vraiment très long, encore", 12345}},
       {"Un libellé vraiment très (12345", "Un libellé vraiment très (12 #2"}},
      {{{"\\/?*[]:", 4}}, {"Probleme (4)"}},
      {{{"  Espaces  ", 1}}, {"Espaces (1)"}},
      {{{"Vingt-quatre caractères pile", 7}},
       {"Vingt-quatre caractères  (7)"}},                     // blank at the cut stays
      {{{"ÉTÉ", 1}, {"été", 1}}, {"ÉTÉ (1)", "été (1) #2"}},  // compared without letter case
  };
  for (const auto& c : cases) EXPECT_EQ(issue_sheet_names(c.labels), c.names);
}

// Halves go to the even number: 12.5 gives 12 while 13.5 gives 14. A null cohesion counts as zero,
// and a whole number is accepted as well as a fraction.
TEST(WorkbookNames, CohesionPercent) {
  EXPECT_EQ(cohesion_percent(0.125), "12%");
  EXPECT_EQ(cohesion_percent(0.135), "14%");
  EXPECT_EQ(cohesion_percent(nullptr), "0%");
  EXPECT_EQ(cohesion_percent(1), "100%");
}

// Owns what the writer is given. The issue maps are passed on by pointer, so a fixture has to live
// until the workbook is written.
struct Fixture {
  json pages = json::array();
  IssueMap issues;
  IssuesByPage bypage;
  json broken, cocoons, keywords;
};

Fixture sample() {
  Fixture f;
  json a = html_page("https://exemple.fr/a"), b = html_page("https://exemple.fr/b");
  // A leading "+" could be taken for a formula by a spreadsheet, so the tests expect this title
  // back with an apostrophe in front.
  a["title"] = "+Promo";
  // Only page b has this value; it must still add a column to the whole sheet.
  b["custom"] = {{"prix", "9"}};
  b["response_time_ms"] = 1234.5;
  f.pages = {a, b};
  // Covers a null status, a label too long for a sheet name and an issue without rows, which must
  // get no sheet.
  f.issues = IssueMap(json{
      {"Title trop court (<30)",
       {{{"url", "https://exemple.fr/a"}, {"status", 200}, {"title", "+Promo"}},
        {{"url", "https://exemple.fr/b"}, {"status", nullptr}, {"title", "Page b"}}}},
      {"Liens non explorables (JS)", {{{"url", "https://exemple.fr/b"}, {"status", 200}}}},
      {"Sans lignes", json::array()},
  });
  // Built from the issues just set, so it has to follow them; it feeds the issues column of the
  // Pages sheet.
  f.bypage = _invert_issues(f.issues);
  // The entries are out of label order and the first lists its source pages unsorted, so the
  // expected rows prove that the writer sorts. The last has a blank problem and no source pages:
  // it must still give one row, under the default label.
  f.broken = {
      {{"probleme", "serveur saturé (5xx non confirmé)"},
       {"url", "https://lent.fr/x"},
       {"scope", "externe"},
       {"type", "page"},
       {"status", 502},
       {"size", nullptr},
       {"via", "lien interne · sitemap"},
       {"froms", {"https://exemple.fr/c", "https://exemple.fr/a", "https://exemple.fr/b"}},
       {"count", 3}},
      {{"probleme", "injoignable"},
       {"url", "https://lent.fr/x"},
       {"scope", "externe"},
       {"type", "page"},
       {"status", nullptr},
       {"via", ""},
       {"froms", {"https://exemple.fr/a", "https://exemple.fr/b", "https://exemple.fr/c"}},
       {"count", 3}},
      {{"probleme", ""},
       {"url", "https://exemple.fr/mort"},
       {"scope", "interne"},
       {"type", "page"},
       {"status", 404},
       {"via", "sitemap"},
       {"count", 1}},
  };
  // The second cluster lacks cohesion and hub, and one orphan is a bare string instead of an
  // object; both must still give a row.
  f.cocoons = {{"clusters",
                {{{"theme", "vélo · route"}, {"size", 4}, {"cohesion", 0.125}, {"hub", "/velo"}},
                 {{"theme", "cocon"}, {"size", 2}}}},
               {"orphans", {{{"url", "/seule"}, {"cocon", "vélo"}, {"out", 2}}, "/brute"}},
               {"unclustered", {{{"url", "/hors"}, {"inl", 1}}}}};
  // The inner json::array calls are needed: in plain braces, a list of pairs that start with a
  // string would become a JSON object.
  f.keywords = {{"top_words", json::array({json::array({"vélo", 12})})},
                {"top_bigrams", json::array({json::array({"vélo route", 5})})},
                {"top_trigrams", json::array()}};
  return f;
}

// The book is read back into memory before the temporary folder goes out of scope, so the result
// can be used after the file is gone.
vktest::XlsxBook write_book(const Fixture& f, const std::string& lang, bool with_extras) {
  vktest::TempDir dir;
  WorkbookData data;
  data.broken = f.broken;
  data.issues = &f.issues;
  data.issues_by_page = &f.bypage;
  if (with_extras) {
    data.cocoons = f.cocoons;
    data.keywords = f.keywords;
  }
  data.lang = lang;
  write_xlsx_stream(source_of(f.pages), dir / "book.xlsx", data);
  // The writer works in a ".part" file, which must be gone once the workbook is complete.
  EXPECT_FALSE(std::filesystem::exists(dir / "book.xlsx.part"));
  return vktest::read_xlsx(dir / "book.xlsx");
}

TEST(Workbook, FrenchSheetsInOrderWithTheirCells) {
  const auto book = write_book(sample(), "fr", true);
  EXPECT_EQ(book.names(), (Strings{"Pages", "Title trop court (<30) (2)",
                                   "Liens non explorables (J (1)", "Liens & ressources cassés",
                                   "Cocons", "Orphelines", "Hors cocon", "Mots-clés"}));
  const auto* pages = book.sheet("Pages");
  ASSERT_TRUE(pages);
  ASSERT_EQ(pages->rows.size(), 3u);
  EXPECT_EQ(pages->rows[0].front(), "url");
  EXPECT_EQ(pages->rows[0].back(), "extrait: prix");
  // Row 0 is the header, so rows 1 and 2 are pages a and b.
  EXPECT_EQ(pages->rows[1][13], "'+Promo");
  EXPECT_EQ(pages->rows[2][3], "1234.5");
  EXPECT_EQ(pages->rows[1][36], "Title trop court (<30)");
  EXPECT_EQ(pages->rows[2][36], "Title trop court (<30) | Liens non explorables (JS)");
  EXPECT_EQ(pages->rows[2].back(), "9");
  // Header kept in view, filter over the used range.
  EXPECT_NE(pages->xml.find("topLeftCell=\"A2\""), std::string::npos);
  // AL is the 38th column: the issues column at index 36, then the one custom column. Row 3 is the
  // header plus two pages.
  EXPECT_NE(pages->xml.find("<autoFilter ref=\"A1:AL3\""), std::string::npos);
  EXPECT_NE(book.styles_xml.find("FF1A1D27"), std::string::npos);
  EXPECT_NE(book.styles_xml.find("FFE8A33D"), std::string::npos);

  const auto* issue = book.sheet("Title trop court (<30) (2)");
  ASSERT_TRUE(issue);
  EXPECT_EQ(issue->rows[0], (Strings{"url", "statut", "title"}));
  EXPECT_EQ(issue->rows[1], (Strings{"https://exemple.fr/a", "200", "'+Promo"}));
  // The null status comes out as an empty cell and does not shift the title to the left.
  EXPECT_EQ(issue->rows[2], (Strings{"https://exemple.fr/b", "", "Page b"}));

  const auto* links = book.sheet("Liens & ressources cassés");
  ASSERT_TRUE(links);
  ASSERT_EQ(links->rows.size(), 8u);  // 3 + 3 saturated-link rows, 1 without source
  EXPECT_EQ(links->rows[0].front(), "probleme");
  EXPECT_EQ(links->rows[1], (Strings{"cassé", "", "https://exemple.fr/mort", "interne", "page",
                                     "404", "sitemap", "", "1"}));
  EXPECT_EQ(links->rows[2][0], "injoignable");
  EXPECT_EQ(links->rows[2][1], "https://exemple.fr/a");
  EXPECT_EQ(links->rows[5][0], "serveur saturé (5xx non confirmé)");
  EXPECT_EQ(links->rows[5][1], "https://exemple.fr/a");  // sorted by source page
  EXPECT_EQ(links->rows[7][1], "https://exemple.fr/c");
  EXPECT_EQ(links->rows[5][6], "lien interne · sitemap");

  EXPECT_EQ(book.sheet("Cocons")->rows[1], (Strings{"vélo · route", "4", "12%", "/velo"}));
  // A missing cohesion reads "0%", and with no hub the row ends after three cells.
  EXPECT_EQ(book.sheet("Cocons")->rows[2], (Strings{"cocon", "2", "0%"}));
  EXPECT_EQ(book.sheet("Orphelines")->rows[2], (Strings{"/brute"}));
  EXPECT_EQ(book.sheet("Hors cocon")->rows[1], (Strings{"/hors", "1"}));
  const auto* kw = book.sheet("Mots-clés");
  EXPECT_EQ(kw->rows[1], (Strings{"vélo", "12", "mot"}));
  EXPECT_EQ(kw->rows[2], (Strings{"vélo route", "5", "groupe de 2"}));
}

TEST(Workbook, EnglishNamesHeadersAndLabels) {
  const auto book = write_book(sample(), "en", true);
  EXPECT_EQ(book.names(), (Strings{"Pages", "Title too short (<30) (2)",
                                   "Non-crawlable links (JS) (1)", "Broken links & resources",
                                   "Clusters", "Orphans", "Outside clusters", "Keywords"}));
  const auto* links = book.sheet("Broken links & resources");
  ASSERT_TRUE(links);
  EXPECT_EQ(links->rows[0], (Strings{"issue", "source_page", "broken_link", "category", "type",
                                     "status", "detected_via", "size_bytes", "total_pages"}));
  // Rows are sorted by the label as shown, after translation: "unreachable" now follows "serveur
  // saturé", whereas the French "injoignable" came before it.
  EXPECT_EQ(links->rows[1][0], "broken");
  EXPECT_EQ(links->rows[2][0], "serveur saturé (5xx non confirmé)");  // no English label
  EXPECT_EQ(links->rows[5][0], "unreachable");
  // The parts around the dot are translated one by one; "sitemap" reads the same in both
  // languages.
  EXPECT_EQ(links->rows[2][6], "internal link · sitemap");
  EXPECT_EQ(book.sheet("Title too short (<30) (2)")->rows[0], (Strings{"url", "status", "title"}));
  EXPECT_EQ(book.sheet("Pages")->rows[0][36], "issues");
  EXPECT_EQ(book.sheet("Pages")->rows[1][36], "Title too short (<30)");
  EXPECT_EQ(book.sheet("Keywords")->rows[2][2], "2-word group");
  EXPECT_EQ(book.sheet("Clusters")->rows[0][0], "cluster (topic)");
}

// Without cluster and keyword data their four sheets are left out altogether, not written empty.
TEST(Workbook, WithoutClusterAndKeywordDataOnlyThreeKinds) {
  const auto book = write_book(sample(), "fr", false);
  EXPECT_EQ(book.names(), (Strings{"Pages", "Title trop court (<30) (2)",
                                   "Liens non explorables (J (1)", "Liens & ressources cassés"}));
}

TEST(Workbook, FailingSourceLeavesNoFile) {
  vktest::TempDir dir;
  vktest::CountingSource failing(
      {html_page("https://exemple.fr/a"), html_page("https://exemple.fr/b")}, 1);
  EXPECT_THROW(write_xlsx_stream(failing.source(), dir / "book.xlsx", WorkbookData{}),
               std::runtime_error);
  // An empty folder rules out both a finished workbook and a leftover ".part" file.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
