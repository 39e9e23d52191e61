/*
 * Writes pages as CSV, JSON Lines and sitemap XML, then reads the result back with a parser or
 * compares it with the exact text expected. The CSV tests work in a temporary folder with a
 * private scratch folder beside it, so leftovers can be detected after success and after failure.
 * Sitemap tests build the pages in memory, turn them into one string and have xmllint check it
 * against the schema. Sources are re-readable, which lets the CSV writer look at the pages before
 * it writes its header.
 */
#include "vellumkit/exporter/flat.h"

#include <gtest/gtest.h>
#include <fstream>
#include <sstream>

#include "exporter/export_pages.h"
#include "support/csv_reader.h"
#include "support/private_tmp.h"
#include "support/process_runner.h"
#include "support/sandbox.h"
#include "vellumkit/support/process.h"

namespace {

using namespace vellumkit::exporter;
using vellumkit::json;
using vktest::html_page;
using vktest::source_of;
namespace fs = std::filesystem;

// Cells are looked up by header name, so the tests do not depend on the position of a fixed
// column.
std::size_t column(const std::vector<std::string>& header, const std::string& name) {
  const auto it = std::find(header.begin(), header.end(), name);
  EXPECT_NE(it, header.end()) << name;
  return static_cast<std::size_t>(it - header.begin());
}

TEST(CsvExport, ReadBackByACsvParser) {
  vktest::TempDir out;
  vktest::PrivateTmp tmp;
  json a = html_page("https://exemple.fr/a"), b = html_page("https://exemple.fr/b"),
       c = html_page("https://exemple.fr/c");
  a["title"] = "=HYPERLINK(\"http://evil\",\"x\")";
  b["title"] = "Virgule, \"guillemets\"\net ligne";
  b["indexable"] = false;
  // The header comes before any row, so a key found on the last page must already be known when
  // the first line is written. Rows are then padded: pages a and b get an empty cell in this
  // column.
  c["custom"] = {{"prix", "12,50 €"}};  // a key first met on the last page
  const IssuesByPage issues = {{"https://exemple.fr/a", {"Title trop court (<30)", "H1 manquant"}}};
  write_csv_stream(source_of({a, b, c}), out / "run.csv", &issues, "fr");

  const auto table = vktest::parse_csv(vktest::read_text(out / "run.csv"));
  EXPECT_TRUE(table.bom);
  // There are four rows, the header and three pages, although one title contains a line feed:
  // quoting keeps it inside its cell.
  ASSERT_EQ(table.rows.size(), 4u);
  const auto& header = table.rows[0];
  ASSERT_EQ(header.size(), FIXED_COLUMNS + 1);
  EXPECT_EQ(header.back(), "extrait: prix");
  for (const auto& row : table.rows) EXPECT_EQ(row.size(), header.size());
  const auto title = column(header, "title");
  EXPECT_EQ(table.rows[1][title], "'=HYPERLINK(\"http://evil\",\"x\")");
  EXPECT_EQ(table.rows[2][title], "Virgule, \"guillemets\"\net ligne");
  EXPECT_EQ(table.rows[1][column(header, "problemes")], "Title trop court (<30) | H1 manquant");
  EXPECT_EQ(table.rows[2][column(header, "indexable")], "non");
  EXPECT_EQ(table.rows[1].back(), "");
  EXPECT_EQ(table.rows[2].back(), "");
  EXPECT_EQ(table.rows[3].back(), "12,50 €");
  EXPECT_EQ(table.rows[1][column(header, "status")], "200");
  // The .part file next to the target must be gone once the export is complete.
  EXPECT_FALSE(fs::exists(out / "run.csv.part"));
  EXPECT_TRUE(tmp.empty());
}

TEST(CsvExport, EnglishHeaders) {
  vktest::TempDir out;
  vktest::PrivateTmp tmp;
  json a = html_page("https://exemple.fr/a");
  a["custom"] = {{"auteur", "Moi"}};
  const IssuesByPage issues = {{"https://exemple.fr/a", {"Title manquant"}}};
  write_csv_stream(source_of({a}), out / "en.csv", &issues, "en");
  const auto table = vktest::parse_csv(vktest::read_text(out / "en.csv"));
  const auto& header = table.rows.at(0);
  EXPECT_EQ(header.back(), "extract: auteur");
  EXPECT_EQ(table.rows[1][column(header, "issues")], "Missing title");
  // The header and the issue labels are translated, but this value stays in French.
  EXPECT_EQ(table.rows[1][column(header, "indexable")], "oui");
}

TEST(CsvExport, FailureLeavesTheTargetAsItWasAndNoScratch) {
  vktest::TempDir out;
  vktest::PrivateTmp tmp;
  vktest::write_text(out / "run.csv", "ancien contenu");
  json pages = json::array();
  for (int i = 0; i < 5; ++i) pages.push_back(html_page("https://exemple.fr/" + std::to_string(i)));
  // The fourth read of a walk throws, so the failure comes after some pages were already
  // delivered.
  vktest::CountingSource failing(pages, 3);
  EXPECT_THROW(write_csv_stream(failing.source(), out / "run.csv"), std::runtime_error);
  // The old content survives, so the target must not be opened for writing before the new file is
  // complete.
  EXPECT_EQ(vktest::read_text(out / "run.csv"), "ancien contenu");
  EXPECT_FALSE(fs::exists(out / "run.csv.part"));
  EXPECT_TRUE(tmp.empty());

  // A folder that cannot hold the file: its parent is a regular file.
  vktest::write_text(out / "fichier", "x");
  // This time the source is sound and the failure comes from the destination; the scratch folder
  // must be empty all the same.
  EXPECT_THROW(write_csv_stream(source_of(pages), out / "fichier" / "run.csv"), std::runtime_error);
  EXPECT_TRUE(tmp.empty());
}

TEST(JsonlExport, OneParsableRecordPerPageWithDefaults) {
  vktest::TempDir out;
  json a = html_page("https://exemple.fr/é");
  a["h1"] = {"Titre"};
  a["faq"] = {{{"q", "Pourquoi ?"}, {"a", "Parce que."}}};
  a["text"] = "Texte complet\navec ligne";
  a["word_count"] = 4;
  // This record lacks the other fields, and the export must still give it the same keys as a full
  // one.
  const json bare = {{"url", "https://exemple.fr/nu"}};
  write_jsonl_stream(source_of({a, bare}), out / "t.jsonl");
  const std::string text = vktest::read_text(out / "t.jsonl");
  // Each record ends with a line feed, the last one included, unlike the dataset of the bundle,
  // which ends without one.
  ASSERT_TRUE(text.ends_with("\n"));
  // There is no byte order mark, which the CSV does have; a JSON parser reading the first line
  // could refuse it.
  EXPECT_EQ(text.find("\xEF\xBB\xBF"), std::string::npos);
  std::istringstream in(text);
  std::vector<json> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  ASSERT_EQ(lines.size(), 2u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : lines[0].items()) keys.push_back(k);
  // The source record has many more fields; these eight are written, in this order.
  EXPECT_EQ(keys, (std::vector<std::string>{"url", "status", "title", "meta_description", "h1",
                                            "word_count", "faq", "text"}));
  EXPECT_EQ(lines[0]["text"], "Texte complet\navec ligne");
  EXPECT_EQ(lines[0]["faq"][0]["q"], "Pourquoi ?");
  // Missing texts become empty strings, missing lists empty arrays and the word count 0, but an
  // unknown status stays null, so it cannot be taken for a real code.
  EXPECT_EQ(lines[1], (json{{"url", "https://exemple.fr/nu"},
                            {"status", nullptr},
                            {"title", ""},
                            {"meta_description", ""},
                            {"h1", json::array()},
                            {"word_count", 0},
                            {"faq", json::array()},
                            {"text", ""}}));
  // Spaced separators, non-ASCII as is.
  EXPECT_TRUE(text.starts_with("{\"url\": \"https://exemple.fr/é\", \"status\": 200, "));
  EXPECT_NE(text.find("[{\"q\": \"Pourquoi ?\", \"a\": \"Parce que.\"}]"), std::string::npos);
}

std::string sitemap_of(const json& pages) {
  auto stream = vellumkit::storage::stream_list(std::make_shared<const json>(pages));
  return to_sitemap_xml(*stream);
}

void expect_valid_sitemap(const std::string& xml) {
  const auto xmllint = vellumkit::support::find_on_path("xmllint");
  // A missing tool fails the test instead of skipping it. The ASSERT leaves this helper alone, so
  // the caller goes on with its own checks.
  ASSERT_TRUE(xmllint) << "xmllint missing: scripts/bootstrap.sh installs libxml2-utils";
  vktest::TempDir dir;
  vktest::write_text(dir / "sitemap.xml", xml);
  // With --noout the document is not printed, and the exit code is 0 when it matches the schema.
  vktest::ProcessRunner lint({*xmllint, "--noout", "--schema",
                              std::string(VK_FIXTURES_DIR) + "/exporter/sitemap-0.9.xsd",
                              (dir / "sitemap.xml").string()});
  EXPECT_EQ(lint.finish(std::chrono::seconds(120)), 0) << lint.err();
}

TEST(SitemapExport, ListsSelfCanonicalIndexablePagesOnce) {
  json pages = json::array();
  // Each page starts as an indexable one answered 200, and the callback then changes what the case
  // is about, so an excluded page fails on one condition.
  auto add = [&](const std::string& url, auto&& change) {
    json p = html_page(url);
    change(p);
    pages.push_back(p);
  };
  auto keep = [](json&) {};
  // The canonical differs from the URL by its final slash alone, which still counts as pointing to
  // itself.
  add("https://exemple.fr/b", [](json& p) { p["canonical"] = "https://exemple.fr/b/"; });
  add("https://exemple.fr/b/", keep);  // same key as /b: listed once
  // The canonical names another page, so this one is left out.
  add("https://exemple.fr/c", [](json& p) { p["canonical"] = "https://exemple.fr/autre"; });
  add("https://exemple.fr/a b&c", [](json& p) { p["date_modified"] = "2024-05-06T10:00:00Z"; });
  add("https://exemple.fr/d#frag", [](json& p) {
    p["date_published"] = " 2023-01-02";
    p["final_url"] = "https://exemple.fr/d#frag";
  });
  // The é is encoded as %C3%A9, while the existing %20 stays as it is and does not become %2520.
  // "hier" is not a date, so no lastmod is written.
  add("https://exemple.fr/é?q=1&r=%20", [](json& p) { p["date_modified"] = "hier"; });
  add("https://exemple.fr/noindex", [](json& p) { p["indexable"] = false; });
  add("https://exemple.fr/404", [](json& p) { p["status"] = 404; });
  add("https://exemple.fr/pdf", [](json& p) { p["content_type_html"] = false; });
  add("https://exemple.fr/redir", [](json& p) {
    p["redirect_chain"] = {{{"from", "x"}, {"status", 301}, {"to", "y"}}};
  });
  // A null is not taken as permission: the page is listed when indexable is true.
  add("https://exemple.fr/nullidx", [](json& p) { p["indexable"] = nullptr; });

  const std::string xml = sitemap_of(pages);
  expect_valid_sitemap(xml);
  // The entries follow the text order of the URLs, not the order in which pages were added: /b
  // came first but stands after "/a b&c". The space is percent-encoded and the & is escaped for
  // XML. The fragment of /d is dropped.
  EXPECT_EQ(xml,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n"
            "  <url>\n    <loc>https://exemple.fr/a%20b&amp;c</loc>\n"
            "    <lastmod>2024-05-06</lastmod>\n  </url>\n"
            "  <url>\n    <loc>https://exemple.fr/b</loc>\n  </url>\n"
            "  <url>\n    <loc>https://exemple.fr/d</loc>\n  </url>\n"  // " 2023-01-0" is no date
            "  <url>\n    <loc>https://exemple.fr/%C3%A9?q=1&amp;r=%20</loc>\n  </url>\n"
            "</urlset>\n");
}

TEST(SitemapExport, CapsAtFiftyThousandWithAComment) {
  json pages = json::array();
  // The bound is inclusive, which gives 50,001 pages, one more than the limit.
  for (int i = 0; i <= 50000; ++i) {
    char url[64];
    // Five padded digits make text order and number order agree. The pages arrive from p50000 down
    // to p00000, so cutting before sorting would lose p00000 instead of p50000.
    std::snprintf(url, sizeof url, "https://exemple.fr/p%05d", 50000 - i);  // reverse order
    pages.push_back({{"url", url},
                     {"final_url", url},
                     {"status", 200},
                     {"content_type_html", true},
                     {"indexable", true}});
  }
  const std::string xml = sitemap_of(pages);
  // The comment gives the number of pages found, 50,001, not the number kept.
  EXPECT_NE(xml.find("  <!-- 50001 URLs indexables ; tronqué à 50 000 (limite par fichier). Pour "
                     "un site plus grand, un sitemap-index multi-fichiers est nécessaire. -->\n"),
            std::string::npos);
  std::size_t count = 0;
  // The closing > in the pattern keeps the root element <urlset from being counted.
  for (auto pos = xml.find("<url>"); pos != std::string::npos; pos = xml.find("<url>", pos + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 50000u);
  // The < after the digits ties the match to the end of a loc element.
  EXPECT_NE(xml.find("p00000<"), std::string::npos);
  EXPECT_NE(xml.find("p49999<"), std::string::npos);
  EXPECT_EQ(xml.find("p50000<"), std::string::npos);  // the last in text order is left out
  expect_valid_sitemap(xml);
}

}  // namespace
