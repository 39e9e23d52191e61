/*
 * Checks how a page record becomes a row of cells: the guard on spreadsheet formulas, the names of
 * structured data types, the flattening of a page and the column list. _flatten produces the
 * page's own cells, _flatten_with_issues adds the issue labels and custom values, and _cols
 * supplies headers in the chosen language with ids that do not depend on it. The tests read cells
 * by id, so a translated header does not change where a value is found.
 */
#include "vellumkit/exporter/columns.h"

#include <gtest/gtest.h>

#include "exporter/export_pages.h"

namespace {

using namespace vellumkit::exporter;
using vellumkit::json;

TEST(CellGuard, FormulasAndControlCharacters) {
  struct Case {
    json in, out;
  };
  // A text starting with =, +, -, @, tab or carriage return gets an apostrophe in front, which
  // keeps a spreadsheet from reading it as a formula. Control characters are removed before that
  // check, otherwise "\x01=" would hide the sign. Values that are not text keep their type, so -42
  // stays a number while "-42" is guarded.
  const Case cases[] = {
      {"=HYPERLINK(\"http://x\")", "'=HYPERLINK(\"http://x\")"},
      {"+33 1 23", "'+33 1 23"},
      {"-42", "'-42"},  // the text of a negative number
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tTab", "'\tTab"},
      {"\rCR", "'\rCR"},
      {"Bell\x07 here", "Bell here"},
      {"\x01=still a formula", "'=still a formula"},  // removal comes first
      {"a\nb\tc\rd", "a\nb\tc\rd"},                   // line feed, tab, CR stay inside
      {"Normal title", "Normal title"},
      {"", ""},
      {-42, -42},  // numbers pass unchanged
      {3.5, 3.5},
      {true, true},
      {nullptr, nullptr},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(_csv_safe(in), out) << in.dump();
}

TEST(LdType, TypesOfABlock) {
  struct Case {
    json block;
    std::string type;
  };
  // Types are joined with + in order of first appearance and without repeats, also across the
  // items of a graph: A, then A and B, gives "A+B". Empty, null and non-text types are passed
  // over, as are graph items that are not objects. When nothing is left, or the block is itself an
  // array or a text, the result is "unknown".
  const Case cases[] = {
      {{{"@type", "Article"}}, "Article"},
      {{{"@type", {"Product", "Product", "Offer"}}}, "Product+Offer"},
      {{{"@type", {"", nullptr}}}, "unknown"},
      {{{"@type", 5}}, "unknown"},
      {{{"@graph", {{{"@type", "Organization"}}, {{"@type", "WebSite"}}, "x"}}},
       "Organization+WebSite"},
      {{{"@graph", {{{"@type", "A"}}, {{"@type", {"A", "B"}}}}}}, "A+B"},
      {{{"@graph", json::array()}}, "unknown"},
      {{{"@graph", "nope"}}, "unknown"},
      {{{"name", "x"}}, "unknown"},
      {json::array({{{"@type", "Article"}}}), "unknown"},
      {"text", "unknown"},
  };
  for (const auto& [block, type] : cases) EXPECT_EQ(_ld_type(block), type) << block.dump();
}

TEST(Flatten, CellsOfAFullPage) {
  json page = vktest::html_page("https://exemple.fr/a");
  page["redirect_chain"] = {{{"from", "A"}, {"status", 301}, {"to", "B"}},
                            {{"from", "B"}, {"status", 302}, {"to", "C"}}};
  page["h2"] = {"Un", "Deux"};
  page["hreflang"] = {{{"lang", "fr"}, {"url", "https://exemple.fr/a"}},
                      {{"lang", "en"}, {"url", "https://exemple.fr/en/a"}}};
  page["images"] = {{{"src", "a.png"}, {"has_alt", true}}, {{"src", "b.png"}, {"has_alt", false}}};
  // A weight of zero gives an empty cell, not a 0.
  page["images_weight"] = 0;
  page["json_ld"] = {{{"@type", "Article"}}, {{"@graph", {{{"@type", "Person"}}}}}};
  // The é is character 300 but takes bytes 300 and 301, so a cut by bytes would split it. The line
  // feed after it falls outside the excerpt.
  page["text"] = std::string(299, 'x') + "é\nplus";
  page["title"] = "Élan";
  page["indexable"] = false;
  page["status"] = nullptr;
  const json c = _flatten(page);
  // Each hop is written in full, so B appears both as the end of the first and the start of the
  // second.
  EXPECT_EQ(c["redirect_chain"], "A (301) → B → B (302) → C");
  EXPECT_EQ(c["h2"], "Un | Deux");
  EXPECT_EQ(c["hreflang"], "fr:https://exemple.fr/a | en:https://exemple.fr/en/a");
  EXPECT_EQ(c["images_count"], 2);
  EXPECT_EQ(c["images_missing_alt"], 1);
  EXPECT_EQ(c["images_weight_bytes"], "");
  EXPECT_EQ(c["json_ld_types"], "Article | Person");
  EXPECT_EQ(c["text_excerpt"], std::string(299, 'x') + "é");  // 300 characters, not bytes
  EXPECT_EQ(c["title_length"], 4);
  EXPECT_EQ(c["indexable"], "non");
  EXPECT_EQ(c["status"], "");
  // The missing fixed column is the one for issues, which _flatten does not know about.
  EXPECT_EQ(c.size(), FIXED_COLUMNS - 1);
}

// A record with nothing but a URL must not fail. Unknown values become empty cells, while counts
// and lengths become 0.
TEST(Flatten, MissingFieldsGiveEmptyCells) {
  const json c = _flatten(json{{"url", "https://exemple.fr/"}});
  for (const char* key : {"final_url", "status", "response_time_ms", "lang", "indexable",
                          "redirect_chain", "h1", "json_ld_types", "text_excerpt"}) {
    EXPECT_EQ(c[key], "") << key;
  }
  EXPECT_EQ(c["internal_links_count"], 0);
  EXPECT_EQ(c["title_length"], 0);
}

TEST(Columns, EnglishHeadersAndCustomColumns) {
  const Columns fr = _cols({"prix"}, "fr");
  const Columns en = _cols({"prix"}, "en");
  ASSERT_EQ(fr.size(), FIXED_COLUMNS + 1);
  EXPECT_EQ(fr.front().header, "url");
  // The issues column is the last of the fixed ones, and custom columns come after it.
  EXPECT_EQ(fr[FIXED_COLUMNS - 1].header, "problemes");
  EXPECT_EQ(en[FIXED_COLUMNS - 1].header, "issues");
  EXPECT_EQ(fr.back().header, "extrait: prix");
  EXPECT_EQ(en.back().header, "extract: prix");
  // The id is the same in both languages, so the same row can be written under either set of
  // headers.
  EXPECT_EQ(en.back().id, fr.back().id);
}

TEST(Columns, IssueLabelsTranslatedOneByOneAndIndexableStaysFrench) {
  json page = vktest::html_page("https://exemple.fr/a");
  page["custom"] = {{"prix", "=1+1"}};
  // The third label has no translation and must come through unchanged in English, next to two
  // that are translated.
  const IssuesByPage issues = {
      {"https://exemple.fr/a",
       {"Title manquant", "Liens non explorables (JS)", "Étiquette libre"}}};
  const json en = _flatten_with_issues(page, {"prix"}, &issues, "en");
  EXPECT_EQ(en["problemes"], "Missing title | Non-crawlable links (JS) | Étiquette libre");
  EXPECT_EQ(en["indexable"], "oui");
  EXPECT_EQ(en[custom_id("prix")], "'=1+1");  // custom values are guarded too
  const json fr = _flatten_with_issues(page, {"prix"}, &issues, "fr");
  EXPECT_EQ(fr["problemes"], "Title manquant | Liens non explorables (JS) | Étiquette libre");
}

TEST(Columns, CustomKeysInFirstOccurrenceOrder) {
  json a = vktest::html_page("https://exemple.fr/a"), b = vktest::html_page("https://exemple.fr/b");
  a["custom"] = {{"z", "1"}, {"a", "2"}};
  b["custom"] = {{"m", "3"}, {"z", "4"}};
  // The first page gives z then a; the second adds m, and its z is already known. The result is
  // neither sorted nor repeated.
  EXPECT_EQ(_custom_keys(vktest::source_of({a, b})), (std::vector<std::string>{"z", "a", "m"}));
}

}  // namespace
