/*
 * Checks how a stored run becomes an export: the page source that remembers small runs, the file
 * names, the cluster summary, the context computed per format and the self-contained bundle. The
 * memo tests wrap a counting source and walk it several times; the number of walks opened
 * underneath tells whether pages came from memory. The context and bundle tests first create a
 * sandbox, then store a run in it and ask for it by domain and id. Enrichments are passed as
 * callbacks, so a test can count their calls or recognise their result in the output.
 */
#include "vellumkit/exporter/assembly.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <sstream>
#include <vector>

#include "exporter/export_pages.h"
#include "exporter/run_fixture.h"
#include "support/sandbox.h"
#include "vellumkit/exporter/bundle.h"
#include "vellumkit/exporter/memo.h"

namespace {

using namespace vellumkit::exporter;
using vellumkit::json;
using vktest::html_page;

// These records hold a URL and nothing else, so thousands of them stay far below a limit in bytes
// and the page count decides.
json tiny_pages(int n) {
  json pages = json::array();
  for (int i = 0; i < n; ++i) pages.push_back({{"url", "https://exemple.fr/" + std::to_string(i)}});
  return pages;
}

// The count starts at 1 when compared, so the default of -1 never matches and the walk goes to the
// end. With stop_after 4 the stream is dropped right after its fourth page, before it could report
// its end.
int walk(const vellumkit::storage::ReReadableSource& src, int stop_after = -1) {
  auto stream = src();
  int n = 0;
  while (stream->next()) {
    if (++n == stop_after) break;
  }
  return n;
}

TEST(SmallRunMemo, ReadsARunOfAtMostTheCapOnce) {
  // The source handed out by run points back to run, so run is declared before the memo and
  // outlives it.
  vktest::CountingSource run(tiny_pages(5000));
  // No cap is given, so this and the next test pin the default: 5,000 pages are held, 5,001 are
  // not. The first pass opens the run and the other five are served from memory.
  const auto memo = _source_memorisee(run.source());
  for (int pass = 0; pass < 6; ++pass) EXPECT_EQ(walk(memo), 5000);
  EXPECT_EQ(run.opened, 1);
}

// One page over the cap is enough to give up holding the run. The walk must still deliver the
// 5,001 pages, including those read before the cap was passed.
TEST(SmallRunMemo, ALargerRunIsReadOnEveryPass) {
  vktest::CountingSource run(tiny_pages(5001));
  const auto memo = _source_memorisee(run.source());
  for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(walk(memo), 5001);
  EXPECT_EQ(run.opened, 3);
}

TEST(SmallRunMemo, AnAbandonedWalkKeepsNothing) {
  vktest::CountingSource run(tiny_pages(10));
  // The cap equals the run's length, so a complete walk can be held. The first walk stops at page
  // 4 and opens the run once, the second reads it to the end and opens it again, and the third
  // comes from memory: two openings. Had the partial walk been kept, the second would have
  // returned 4 pages.
  const auto memo = _source_memorisee(run.source(), 10);
  EXPECT_EQ(walk(memo, 4), 4);
  EXPECT_EQ(walk(memo), 10);
  EXPECT_EQ(walk(memo), 10);
  EXPECT_EQ(run.opened, 2);
}

// Twenty pages are far below the cap of 5,000, so the limit in bytes must be what stops the
// holding: the texts alone take 20,000 bytes against 11,000 allowed.
TEST(SmallRunMemo, HeavyPagesAreStreamedInsteadOfHeld) {
  json pages = tiny_pages(20);
  for (auto& page : pages) page["text"] = std::string(1000, 'x');
  vktest::CountingSource run(pages);
  // About 10 pages: each holds its 1000-byte text and some more.
  const auto memo = _source_memorisee(run.source(), 5000, 10 * 1100);
  for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(walk(memo), 20);
  EXPECT_EQ(run.opened, 3);
}

// What the allocator holds in use right now (every arena, mapped blocks included).
std::size_t allocated_now() {
  const struct mallinfo2 info = mallinfo2();
  // Large blocks are mapped outside the arenas and counted apart, so both figures are needed.
  return info.uordblks + info.hblkhd;
}

TEST(SmallRunMemo, HeapBytesAreWhatTheAllocatorHolds) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator keeps no glibc figures";
#endif
  // A crawled page as the run stores it: short fields, a long text, links with contexts.
  json page = html_page("https://exemple.fr/une-page-assez-longue");
  page["text"] = std::string(20000, 't');
  // One title fits in a short string's own buffer and the other needs a block on the heap, so both
  // layouts take part in the count.
  page["h2"] = {"Section", "Une section au titre plus long que seize octets"};
  for (int k = 0; k < 60; ++k) {
    page["internal_links"].push_back({{"url", "https://exemple.fr/p" + std::to_string(k)},
                                      {"anchor", "Lien " + std::to_string(k)},
                                      {"nofollow", false},
                                      {"ctxs", {{"header", "nav"}}}});
  }
  const json parsed = json::parse(page.dump());
  std::vector<json> copies;
  // The vector's own buffer is allocated before the first reading, so it is not counted as part of
  // the pages.
  copies.reserve(100);
  const std::size_t before = allocated_now();
  for (int i = 0; i < 100; ++i) copies.push_back(parsed);
  const double held = static_cast<double>(allocated_now() - before);
  // The estimate is asked of a copy, like those measured, because a copy may have less spare
  // capacity than the record it came from.
  const double counted = 100.0 * static_cast<double>(heap_bytes(copies.front()));
  EXPECT_NEAR(counted, held, held * 0.05) << "a page holds " << held / 100 << " bytes";
  // The texts alone are far from it: the structure costs as much again.
  EXPECT_GT(held / 100, 2.0 * 20000);
}

TEST(ExportNames, StemsAndFileNames) {
  struct Case {
    std::string fmt;
    std::optional<std::string> name;
    std::string stem;
  };
  // A run of forbidden characters or spaces becomes one dash, and dashes, dots, underscores and
  // spaces are trimmed from the ends: "../../etc/passwd" gives "etc-passwd", with no path left in
  // it. A name with nothing left becomes "export", and a long one is cut at 80 characters. Without
  // a name the stem depends on the format.
  const Case cases[] = {
      {"csv", "Rapport: client/site", "Rapport-client-site"},
      {"csv", "../../etc/passwd", "etc-passwd"},
      {"csv", "a\\b*c?d\"e<f>g|h  i", "a-b-c-d-e-f-g-h-i"},
      {"csv", " -_.nom._- ", "nom"},
      {"csv", "...", "export"},
      {"csv", "ligne\nsuivante\t", "ligne-suivante"},
      {"csv", std::string(100, 'x'), std::string(80, 'x')},
      {"csv", std::nullopt, "seo_quandrelix"},
      {"xlsx", std::nullopt, "seo_quandrelix"},
      {"jsonl", std::nullopt, "seo_quandrelix_textes"},
      {"sitemap", std::nullopt, "sitemap"},
  };
  for (const auto& c : cases) EXPECT_EQ(export_stem(c.fmt, c.name), c.stem) << c.stem;
  EXPECT_EQ(export_extension("sitemap"), "xml");
  // A format without an extension of its own falls back to csv.
  EXPECT_EQ(export_extension("pdf"), "csv");
  const std::string name =
      export_file_name("csv", "Rapport: client/site", std::chrono::system_clock::now());
  EXPECT_TRUE(name.starts_with("Rapport-client-site_")) << name;
  // The time changes with each run, so only the length is compared: 19 characters of stem, 16 for
  // the underscore and timestamp, 4 for the extension, 39 in all.
  EXPECT_EQ(name.size(), std::string("Rapport-client-site_20240101_101010.csv").size());
  EXPECT_TRUE(name.ends_with(".csv"));
}

TEST(ClusterShape, FromAStoredResult) {
  // No result and a result without clusters both give null, not an empty shape.
  EXPECT_TRUE(_cocoons_export_shape(nullptr).is_null());
  EXPECT_TRUE(_cocoons_export_shape({{"clusters", json::array()}}).is_null());
  // The first cluster has four theme words, of which three are kept, and a size of 0, which is
  // replaced by its 3 listed pages. The second has an empty theme and no hub, which become "cocon"
  // and an empty string. URLs lose their scheme and host but keep the query.
  const json stored = {{"metrics", json::object()},
                       {"clusters",
                        {{{"theme", {"vélo", "route", "course", "piste"}},
                          {"size", 0},
                          {"pages", {"a", "b", "c"}},
                          {"cohesion", 0.5},
                          {"hub", "https://exemple.fr/velo?x=1"}},
                         {{"theme", ""}, {"size", 7}}}},
                       {"orphans_ranked", {{{"url", "https://exemple.fr/seule"}}}},
                       {"unclustered_ranked", {{{"url", "https://exemple.fr/"}, {"inl", 2}}}}};
  const json shape = _cocoons_export_shape(stored);
  EXPECT_EQ(shape["clusters"][0], (json{{"theme", "vélo · route · course"},
                                        {"size", 3},
                                        {"cohesion", 0.5},
                                        {"hub", "/velo?x=1"}}));
  EXPECT_EQ(shape["clusters"][1]["theme"], "cocon");
  EXPECT_EQ(shape["clusters"][1]["hub"], "");
  // Fields absent from the stored entry are filled in: an empty cocon and 0 links out.
  EXPECT_EQ(shape["orphans"][0], (json{{"url", "/seule"}, {"cocon", ""}, {"out", 0}}));
  EXPECT_EQ(shape["unclustered"][0], (json{{"url", "/"}, {"inl", 2}}));
}

TEST(NamedContext, UnknownRunIsRefused) {
  vktest::AppBaseSandbox box;
  try {
    // The sandbox has no stored run, so the lookup fails before any enrichment could be needed,
    // and none is given.
    named_export_context("exemple.fr", "20240101_000000", ALL_NEEDS, {});
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "run introuvable : exemple.fr/20240101_000000");
  }
}

TEST(NamedContext, EachFormatComputesOnlyWhatItWrites) {
  vktest::AppBaseSandbox box;
  const std::string id = vktest::store_run(
      "exemple.fr", {html_page("https://exemple.fr/a"), html_page("https://exemple.fr/b")});
  struct Case {
    std::string fmt;
    int neardup, keywords;
    bool issues;
  };
  // The text and sitemap formats need no issues, so the costly near-duplicate pass is skipped for
  // them. Only xlsx asks for keywords. An unknown format such as pdf gets the same needs as csv.
  const Case cases[] = {{"csv", 1, 0, true},
                        {"jsonl", 0, 0, false},
                        {"sitemap", 0, 0, false},
                        {"xlsx", 1, 1, true},
                        {"pdf", 1, 0, true}};
  for (const auto& c : cases) {
    // The counters start again at zero for each format, and the callbacks add to them by
    // reference.
    int neardup = 0, keywords = 0;
    Enrichments enrich;
    enrich.near_duplicates = [&](const vellumkit::storage::ReReadableSource&) {
      ++neardup;
      return vellumkit::seo::UrlKeySet{};
    };
    enrich.keyword_report = [&](const vellumkit::storage::ReReadableSource&) {
      ++keywords;
      return json{{"top_words", json::array()}};
    };
    const auto ctx = named_export_context("exemple.fr", id, _BESOINS_EXPORT(c.fmt), enrich);
    EXPECT_EQ(neardup, c.neardup) << c.fmt;
    EXPECT_EQ(keywords, c.keywords) << c.fmt;
    EXPECT_EQ(!ctx.issues_map.empty(), c.issues) << c.fmt;  // both pages lack a description
  }
}

TEST(HeadlessBundle, DatasetDecompressesToOneLinePerPage) {
  vktest::AppBaseSandbox box;
  json pages = {html_page("https://exemple.fr/a"), html_page("https://exemple.fr/b"),
                html_page("https://exemple.fr/c")};
  pages[1]["title"] = "";  // an issue: missing title
  const std::string id = vktest::store_run("exemple.fr", pages, {"https://exemple.fr/a"});
  Enrichments enrich;
  // The callback walks the source itself, so pages_seen shows that it received the whole run. Its
  // two keys are merged into the bundle after the fixed ones.
  enrich.synthesis = [](const vellumkit::storage::ReReadableSource& src, const json&, const json&) {
    std::size_t n = 0;
    auto stream = src();
    while (stream->next()) ++n;
    return json{{"score", 80}, {"pages_seen", n}};
  };
  const json bundle = headless_bundle("exemple.fr", id, enrich, std::chrono::system_clock::now());
  std::vector<std::string> keys;
  for (const auto& [k, v] : bundle.items()) keys.push_back(k);
  // The comparison is made without sorting, so the order of the keys is part of what is checked.
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "dataset_format", "dataset_pages",
                                            "dataset_fields", "dataset_gz", "issues_by_page",
                                            "meta", "sitemap", "domain", "date", "pages",
                                            "cocoons_exclude", "source", "score", "pages_seen"}));
  EXPECT_EQ(bundle["schema_version"], "2");
  EXPECT_EQ(bundle["dataset_format"], "jsonl-full+gzip+base64");
  EXPECT_EQ(bundle["pages"], 3);
  EXPECT_EQ(bundle["pages_seen"], 3);
  EXPECT_EQ(bundle["sitemap"], json({"https://exemple.fr/a"}));
  EXPECT_EQ(bundle["source"], "auto");
  const std::string gz = vktest::base64_decode(bundle["dataset_gz"]);
  ASSERT_GE(gz.size(), 10u);
  // In the gzip format bytes 4 to 7 hold the modification time. Keeping it at zero means that the
  // time of export does not change the compressed data.
  EXPECT_EQ(gz.substr(4, 4), std::string(4, '\0'));  // modification time 0
  const std::string text = vktest::gunzip(gz);
  // Line feeds separate the records and do not end the last one; getline below still returns that
  // last line.
  EXPECT_NE(text.back(), '\n');
  std::istringstream in(text);
  std::vector<json> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2]["url"], "https://exemple.fr/c");
  EXPECT_TRUE(text.starts_with("{\"url\": \"https://exemple.fr/a\", "));
  json fields = json::array();
  std::vector<std::string> sorted;
  for (const auto& [k, v] : lines[0].items()) sorted.push_back(k);
  // The field list is sorted by name, while the records keep their own order with url first, so
  // the keys are sorted before comparing.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(bundle["dataset_fields"], json(sorted));
  std::vector<std::string> urls;
  for (const auto& [url, v] : bundle["issues_by_page"].items()) urls.push_back(url);
  EXPECT_TRUE(std::is_sorted(urls.begin(), urls.end()));
  const json& labels = bundle["issues_by_page"]["https://exemple.fr/b"];
  EXPECT_NE(std::find(labels.begin(), labels.end(), json("Title manquant")), labels.end());
}

// Unlike named_export_context, which throws for an unknown run, the bundle reports failure as an
// object with ok set to false. A run that exists without pages has its own message.
TEST(HeadlessBundle, MissingOrEmptyRunIsRefused) {
  vktest::AppBaseSandbox box;
  const auto now = std::chrono::system_clock::now();
  EXPECT_EQ(headless_bundle("exemple.fr", "20240101_000000", {}, now),
            (json{{"ok", false}, {"error", "run introuvable pour remontée auto"}}));
  const std::string id = vktest::store_run("exemple.fr", json::array());
  EXPECT_EQ(headless_bundle("exemple.fr", id, {}, now),
            (json{{"ok", false}, {"error", "run vide"}}));
}

TEST(HeadlessBundle, DateIsIsoUtc) {
  using namespace std::chrono;
  const sys_seconds whole = sys_days{year{2024} / 3 / 5} + hours{7} + minutes{8} + seconds{9};
  // The fraction is left out when it is zero; otherwise it is padded to six digits, so 42
  // microseconds give .000042.
  EXPECT_EQ(iso_utc(whole), "2024-03-05T07:08:09+00:00");
  EXPECT_EQ(iso_utc(whole + microseconds{42}), "2024-03-05T07:08:09.000042+00:00");
}

}  // namespace
