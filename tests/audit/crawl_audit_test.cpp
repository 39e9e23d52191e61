/*
 * Pins down the checks that crawl_audit returns for small hand-made crawls: which appear, in what
 * order, and with what status, count, French detail text and sample. Most tests build pages with
 * clean_page, change a few fields and pick one check with by_key. Two helper containers, DupGroups
 * and HashedKeys, are tested directly. The later tests require the same result from pages in
 * memory, from a re-readable source and from a stored run, and tie the audit's page callback to
 * tech_snapshot.
 */
#include "vellumkit/audit/crawl_audit.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "seo/pages.h"
#include "support/sandbox.h"
#include "vellumkit/audit/crawl_audit_facts.h"
#include "vellumkit/audit/tech_snapshot.h"
#include "vellumkit/storage/db.h"

namespace vellumkit::audit {
namespace {

using vktest::clean_page;

// Gives null when no check has the key.
json by_key(const json& checks, const std::string& key) {
  for (const json& c : checks) {
    if (c["key"] == key) return c;
  }
  return nullptr;
}

// Keeps the order of the checks, so comparing two lists also tests their order.
std::vector<std::string> keys_of(const json& checks) {
  std::vector<std::string> keys;
  for (const json& c : checks) keys.push_back(c["key"]);
  return keys;
}

// The page is taken by value, so the caller's own page does not change.
json with(json page, const char* field, json value) {
  page[field] = std::move(value);
  return page;
}

TEST(CrawlAudit, ChecksPresentByCondition) {
  const std::vector<std::string> base = {"broken_pages",
                                         "forbidden_pages",
                                         "links_to_broken",
                                         "links_to_nonindexable",
                                         "nofollow_internal",
                                         "redirects",
                                         "dup_titles",
                                         "dup_desc",
                                         "dup_h1",
                                         "missing_title",
                                         "missing_desc",
                                         "missing_h1",
                                         "title_length",
                                         "desc_length",
                                         "images_alt",
                                         "images_dims"};
  const json pages = json{clean_page("https://exemple.fr/a")};
  EXPECT_EQ(keys_of(crawl_audit(pages)), base);
  // An empty sitemap and null external results count as not given: the sixteen base checks remain,
  // with none added.
  EXPECT_EQ(keys_of(crawl_audit(pages, json::array(), nullptr)), base);
  auto full = base;
  // The sitemap brings the first three keys and the external results the fourth, all after the
  // base checks.
  full.insert(full.end(), {"orphans", "not_in_sitemap", "noindex_in_sitemap", "external_broken"});
  const json external = {
      {"checked", 15},
      {"broken",
       json{{{"from", "https://exemple.fr/a"}, {"to", "https://mort.fr/"}, {"status", 404}}}}};
  const json checks = crawl_audit(pages, json{"https://exemple.fr/a"}, external);
  EXPECT_EQ(keys_of(checks), full);
  const json ext = by_key(checks, "external_broken");
  EXPECT_EQ(ext["status"], "fail");
  EXPECT_EQ(ext["detail"], "1 lien(s) externe(s) cassé(s) sur 15 vérifié(s)");
  // The broken external links are passed on unchanged as the sample.
  EXPECT_EQ(ext["sample"], external["broken"]);
  for (const json& c : checks) {
    EXPECT_TRUE(c.contains("count") && c["sample"].is_array()) << c.dump();
  }
}

TEST(CrawlAudit, SlashNormalisationsAreCountedApart) {
  // The only hop adds a closing slash, so it is reported as a normalisation and leaves the
  // redirect count at 0 and the status at pass.
  json slash = clean_page("https://exemple.fr/a", "a");
  slash["final_url"] = "https://exemple.fr/a/";
  slash["redirect_chain"] = json{vktest::hop("https://exemple.fr/a", "https://exemple.fr/a/")};
  // A change from http to https is a real redirect, unlike the slash. With a single hop it gives
  // info and no chain.
  json scheme = clean_page("http://exemple.fr/b", "b");
  scheme["final_url"] = "https://exemple.fr/b";
  scheme["redirect_chain"] = json{vktest::hop("http://exemple.fr/b", "https://exemple.fr/b")};

  json c = by_key(crawl_audit(json{slash}), "redirects");
  EXPECT_EQ(c["status"], "pass");
  EXPECT_EQ(c["count"], 0);
  EXPECT_EQ(c["detail"],
            "Aucune redirection interne · 1 normalisation(s) de slash (bénin, ignoré)");

  c = by_key(crawl_audit(json{slash, scheme}), "redirects");
  EXPECT_EQ(c["status"], "info");
  EXPECT_EQ(c["count"], 1);
  EXPECT_EQ(c["detail"],
            "1 page(s) redirigée(s), dont 0 en chaîne (>1 saut) · 1 normalisation(s) "
            "de slash (bénin, ignoré)");
  // A second hop makes the redirect a chain (more than one hop), which raises the status from info
  // to warn.
  scheme["redirect_chain"].push_back(vktest::hop("https://exemple.fr/x", "https://exemple.fr/b"));
  EXPECT_EQ(by_key(crawl_audit(json{scheme}), "redirects")["status"], "warn");
}

TEST(CrawlAudit, DuplicateGroupsByTrimmedLowerCasedValue) {
  const json pages = json{with(clean_page("https://exemple.fr/1", "1"), "title", "Accueil"),
                          with(clean_page("https://exemple.fr/2", "2"), "title", "  accueil "),
                          with(clean_page("https://exemple.fr/3", "3"), "title", "Contact"),
                          // same final URL as page 1: counted once
                          with(clean_page("https://exemple.fr/1/", "4"), "title", "Contact")};
  // Pages 1 and 2 form the only group once trimmed and lower-cased. If the fourth page were not
  // dropped as a repeat of page 1, "Contact" would be a second group and the count would be 2.
  const json c = by_key(crawl_audit(pages), "dup_titles");
  EXPECT_EQ(c["status"], "warn");
  EXPECT_EQ(c["count"], 1);
  EXPECT_EQ(c["detail"], "1 groupe(s) de pages partageant le même title");
  // The sample shows the normalised value, not the title as written. The extra parentheses keep
  // the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(c["sample"], (json{{{"value", "accueil"}, {"count", 2}}}));
}

// The groups against a plain model that keeps every value: values that
// become duplicates late but appeared early take their place in the sample,
// counts go on growing after a group is shown, long values are cut.
TEST(CrawlAudit, DuplicateGroupsMatchAModelKeepingEveryValue) {
  const std::string long_value(100, 'x');
  for (const unsigned seed : {1u, 7u, 42u}) {
    detail::DupGroups groups;
    std::vector<std::string> order;                // values by first appearance
    std::map<std::string, std::int64_t> pages_of;  // value -> pages
    unsigned x = seed;
    for (int i = 0; i < 3000; ++i) {
      // A fixed generator with unsigned wrap-around: a seed gives the same values on each run, so
      // a failure can be repeated.
      x = x * 1103515245u + 12345u;
      // 2,000 distinct values, so most stay single and duplicates come late.
      std::string value = "Titre " + std::to_string((x >> 8) % 2000);
      // These values share their first 100 characters and differ only after them. They must stay
      // separate groups although their shown texts, cut to 80, are the same.
      if ((x >> 4) % 97 == 0) value = long_value + value;
      // The added spaces must be trimmed by DupGroups; the model lower-cases its own key because
      // the groups do so too.
      groups.add("  " + value + " ");
      std::string key = value;
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // The count before the increment is 0 only at the first appearance, so each value enters the
      // order once.
      if (pages_of[key]++ == 0) order.push_back(key);
    }
    std::int64_t count = 0;
    json sample = json::array();
    for (const std::string& v : order) {
      // Groups are listed by the first appearance of their value, not by the moment it became a
      // duplicate.
      if (pages_of[v] < 2) continue;
      ++count;
      // Only the sample stops at ten; the count takes in each group.
      if (sample.size() < 10)
        sample.push_back({{"value", v.substr(0, 80)}, {"count", pages_of[v]}});
    }
    EXPECT_EQ(groups.count(), count) << seed;
    EXPECT_EQ(groups.sample(), sample) << seed;
  }
  // With nothing added the sample is an empty array, not null.
  EXPECT_EQ(detail::DupGroups().sample(), json::array());
}

TEST(CrawlAudit, HashedKeysKeepEveryFormThroughGrowth) {
  detail::HashedKeys keys;
  EXPECT_FALSE(keys.contains("https://exemple.fr/0"));
  for (int i = 0; i < 5000; ++i) {
    // insert returns true only for a new key; 5,000 of them make the container grow while it is
    // filled.
    EXPECT_TRUE(keys.insert("https://exemple.fr/" + std::to_string(i))) << i;
  }
  for (int i = 0; i < 5000; ++i) {
    const std::string key = "https://exemple.fr/" + std::to_string(i);
    // Stops at the first lost key instead of reporting thousands. A key lost in growth would also
    // be accepted as new by the insert below.
    ASSERT_TRUE(keys.contains(key)) << key;
    EXPECT_FALSE(keys.insert(key)) << key;
    // Near misses, with an x before the number, must not be taken for stored keys.
    EXPECT_FALSE(keys.contains("https://exemple.fr/x" + std::to_string(i)));
  }
  // The empty text is an ordinary key: new at first, then found.
  EXPECT_TRUE(keys.insert(""));
  EXPECT_TRUE(keys.contains(""));
}

TEST(CrawlAudit, HeadingsAndLengths) {
  // Pages 1 and 2 have two H1 each, which shows in the detail but still passes, as no page lacks
  // one. The title of 61 characters is one over the limit of 60, and "Court", with 5, is under 30.
  const json pages =
      json{with(clean_page("https://exemple.fr/1", "1"), "h1", json{"A", "B"}),
           with(clean_page("https://exemple.fr/2", "2"), "h1", json{"C", "D"}),
           with(clean_page("https://exemple.fr/3", "3"), "title", std::string(61, 't')),
           with(clean_page("https://exemple.fr/4", "4"), "title", "Court")};
  const json checks = crawl_audit(pages);
  const json h1 = by_key(checks, "missing_h1");
  EXPECT_EQ(h1["status"], "pass");
  EXPECT_EQ(h1["detail"], "0 page(s) sans H1, 2 avec plusieurs H1");
  const json len = by_key(checks, "title_length");
  EXPECT_EQ(len["detail"], "1 > 60 car. (troncature) · 1 < 30 car. (peu descriptif)");
  // One title too long plus one too short; the titles of the first two pages are within the
  // limits.
  EXPECT_EQ(len["count"], 2);
  EXPECT_EQ(by_key(checks, "images_alt")["detail"], "Aucune image");
  EXPECT_EQ(by_key(crawl_audit(json{clean_page("https://exemple.fr/")}), "missing_h1")["detail"],
            "Toutes les pages ont un H1 unique");
}

TEST(CrawlAudit, BrokenForbiddenAndLinks) {
  json broken = clean_page("https://exemple.fr/mort", "m");
  broken["status"] = 404;
  json noindex = clean_page("https://exemple.fr/noindex", "n");
  noindex["indexable"] = false;
  json linking = clean_page("https://exemple.fr/a", "a");
  // The first two links match their pages although one has a slash and fragment and the other a
  // tracking parameter. The second is nofollow, and the empty link still counts, hence 1/4.
  linking["internal_links"] = json{vktest::link("https://exemple.fr/mort/#x"),
                                   vktest::link("https://exemple.fr/noindex?utm_source=n", true),
                                   vktest::link("https://exemple.fr/a"), vktest::link("")};
  // A missing has_dims counts like false: the first and third images lack dimensions, giving 2/3,
  // while only the second lacks alt.
  linking["images"] = json{{{"has_alt", true}, {"has_dims", false}},
                           {{"has_alt", false}, {"has_dims", true}},
                           {{"has_alt", true}}};
  json denied = clean_page("https://exemple.fr/prive", "p");
  // Status 999 goes to forbidden_pages and not to broken_pages, whose count of 2 is the 404 and
  // the page that ended in an error.
  denied["status"] = 999;
  const json checks = crawl_audit(
      json{linking, broken, noindex, denied, vktest::error_page("https://exemple.fr/t")});

  const json b = by_key(checks, "broken_pages");
  EXPECT_EQ(b["count"], 2);
  EXPECT_EQ(b["sample"][0],
            (json{{"url", "https://exemple.fr/mort"}, {"status", 404}, {"error", nullptr}}));
  EXPECT_EQ(b["sample"][1]["error"], "Timeout");
  EXPECT_EQ(by_key(checks, "forbidden_pages")["sample"],
            (json{{{"url", "https://exemple.fr/prive"}, {"status", 999}}}));
  const json lb = by_key(checks, "links_to_broken");
  EXPECT_EQ(lb["detail"], "1 lien(s) pointant vers une page cassée");
  // The link is shown as it was written, fragment included, not in the form used for matching.
  EXPECT_EQ(lb["sample"],
            (json{{{"from", "https://exemple.fr/a"}, {"to", "https://exemple.fr/mort/#x"}}}));
  EXPECT_EQ(by_key(checks, "links_to_nonindexable")["count"], 1);
  EXPECT_EQ(by_key(checks, "nofollow_internal")["detail"], "1/4 liens internes en nofollow");
  EXPECT_EQ(by_key(checks, "images_alt")["detail"], "1/3 image(s) sans alt");
  EXPECT_EQ(by_key(checks, "images_dims")["detail"], "2/3 image(s) sans width/height");
}

TEST(CrawlAudit, SamplesKeepTheFirstTen) {
  json pages = json::array();
  // Two pages more than the sample holds: the count and the detail must still say 12.
  for (int i = 0; i < 12; ++i) {
    pages.push_back(with(clean_page("https://exemple.fr/p" + std::to_string(i)), "status", 500));
  }
  const json c = by_key(crawl_audit(pages), "broken_pages");
  EXPECT_EQ(c["count"], 12);
  EXPECT_EQ(c["sample"].size(), 10u);
  EXPECT_EQ(c["detail"], "12 page(s) en erreur");
}

TEST(CrawlAudit, SitemapCoherence) {
  json noindex = clean_page("https://exemple.fr/n", "n");
  noindex["indexable"] = false;
  const json pages = json{clean_page("https://exemple.fr/a", "a"),
                          clean_page("https://exemple.fr/b", "b"), noindex};
  // The address of c appears twice, with and without its tracking parameter, and must count once.
  // "/a/" must match the crawled "/a".
  const json sitemap = json{"https://exemple.fr/z", "https://exemple.fr/a/", "https://exemple.fr/n",
                            "https://exemple.fr/c?utm_source=x", "https://exemple.fr/c"};
  const json checks = crawl_audit(pages, sitemap);
  const json orphans = by_key(checks, "orphans");
  EXPECT_EQ(orphans["count"], 2);
  // c and z were not crawled. The sample is in sorted order, since the sitemap lists z first.
  EXPECT_EQ(orphans["sample"], (json{"https://exemple.fr/c", "https://exemple.fr/z"}));
  EXPECT_EQ(by_key(checks, "not_in_sitemap")["sample"], json{"https://exemple.fr/b"});
  const json contradiction = by_key(checks, "noindex_in_sitemap");
  EXPECT_EQ(contradiction["status"], "warn");
  // Only n is both in the sitemap and marked as not indexable; being crawled, it is no orphan.
  EXPECT_EQ(contradiction["sample"], json{"https://exemple.fr/n"});
}

TEST(CrawlAudit, SourceAndListAgree) {
  const json pages = json{clean_page("https://exemple.fr/a", "a"),
                          with(clean_page("https://exemple.fr/b", "b"), "status", 404)};
  const auto shared = std::make_shared<const json>(pages);
  // Each call opens a new stream over the same shared list, so the audit can read the pages more
  // than once.
  const storage::ReReadableSource source = [shared] { return storage::stream_list(shared); };
  EXPECT_EQ(crawl_audit(source, json{"https://exemple.fr/x"}),
            crawl_audit(pages, json{"https://exemple.fr/x"}));
}

// A stored run is read through reduced decodings (no texts, then the links
// alone): every check comes out as from the whole records in memory.
TEST(CrawlAudit, AStoredRunGivesTheChecksOfItsWholeRecords) {
  json pages = json::array();
  json linking = clean_page("https://exemple.fr/a", "a");
  linking["internal_links"] = json{vktest::link("https://exemple.fr/mort/#x"),
                                   vktest::link("https://exemple.fr/n?utm_source=n", true),
                                   vktest::link("https://exemple.fr/b")};
  linking["images"] = json{{{"has_alt", true}, {"has_dims", false}}, {{"has_alt", false}}};
  // The long text and the fields after it give the reduced decodings something to leave out; the
  // audit's result must not change for it.
  linking["text"] = std::string(5000, 'x');
  linking["external_links"] = json{vktest::link("https://ailleurs.fr/")};
  linking["insecure_resources"] = json{"http://cdn.fr/a.js"};
  linking["json_ld"] = json{{{"@type", "Article"}}};
  pages.push_back(linking);
  pages.push_back(with(clean_page("https://exemple.fr/mort"), "status", 404));
  json noindex = clean_page("https://exemple.fr/n", "n");
  noindex["indexable"] = false;
  pages.push_back(noindex);
  pages.push_back(clean_page("http://exemple.fr/b", "a"));  // same title as /a
  pages.push_back(clean_page("https://exemple.fr/b/", "b"));
  json moved = clean_page("https://exemple.fr/old", "old");
  moved["final_url"] = "https://exemple.fr/new";
  moved["redirect_chain"] = json{vktest::hop("https://exemple.fr/old", "https://exemple.fr/new")};
  pages.push_back(moved);
  pages.push_back(vktest::error_page("https://exemple.fr/t"));
  const json sitemap = json{"https://exemple.fr/a", "https://exemple.fr/z", "https://exemple.fr/n"};

  vktest::TempDir dir;
  const auto path = dir / "run.db";
  {
    // The block closes the writing database before the run is read back.
    storage::RunDB db(path);
    for (const json& page : pages) db.insert_page(page);
  }
  // Each call opens the stored run afresh, as the audit makes more than one pass.
  const storage::ReReadableSource stored = [path] { return storage::stream_database(path); };
  const json from_run = crawl_audit(stored, sitemap);
  // Equality of the whole result is the real test; the expectations below make sure that these
  // checks hold something, as two empty results would also be equal.
  EXPECT_EQ(from_run, crawl_audit(pages, sitemap));
  EXPECT_EQ(by_key(from_run, "links_to_broken")["count"], 1);
  EXPECT_EQ(by_key(from_run, "nofollow_internal")["detail"], "1/3 liens internes en nofollow");
  // Of the three sitemap addresses only z was not crawled.
  EXPECT_EQ(by_key(from_run, "orphans")["sample"], json{"https://exemple.fr/z"});
  EXPECT_EQ(by_key(from_run, "dup_titles")["count"], 1);

  const json tech = {{"https", true}};
  // The snapshot gets a stream of its own, because reading uses it up.
  const storage::PageSourcePtr stream = stored();
  const json snapshot = tech_snapshot(*stream, tech, 3);
  EXPECT_EQ(snapshot, tech_snapshot(pages, tech, 3));
  EXPECT_EQ(by_key(snapshot, "mixed")["status"], "fail") << snapshot;

  // The snapshot counted from the audit's first pass is the snapshot of its own pass.
  SnapshotCounts counts;
  std::size_t seen = 0;
  EXPECT_EQ(crawl_audit(stored, sitemap, nullptr, [&](const json& page) {
              ++seen;
              for (const std::string_view key : SnapshotCounts::fields()) {
                // Each snapshot field present in the original page must survive the reduced
                // decoding. The index relies on pages being read back in the order they were
                // inserted.
                if (pages[seen - 1].contains(key)) EXPECT_TRUE(page.contains(key)) << key;
              }
              counts.add(page);
            }),
            from_run);
  // The callback must see each page once: the audit's later passes must not call it again.
  EXPECT_EQ(seen, pages.size());
  // Counts gathered through the callback give the same snapshot as a separate pass, so one reading
  // can serve both.
  EXPECT_EQ(counts.snapshot(tech, 3), snapshot);
}

}  // namespace
}  // namespace vellumkit::audit
