// Rules that need facts about the whole run, and the export issue map.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "seo/pages.h"
#include "vellumkit/seo/issues.h"

namespace vellumkit::seo {
namespace {

using vktest::clean_page;

// Labels of every page of the run, by position.
std::vector<std::vector<std::string>> judge(const json& pages, UrlKeySet sitemap = {},
                                            const LinkStatuses& extra = {}) {
  // The context is built from all pages before the first one is judged, because duplicates, link
  // targets and hreflang returns depend on pages that may come later in the list.
  const IssueContext ctx = build_context(pages, std::move(sitemap), {}, extra);
  std::vector<std::vector<std::string>> out;
  for (const json& page : pages) {
    out.emplace_back();
    // Labels are copied into strings, so the result does not lean on the views once the context is
    // gone.
    for (std::string_view l : page_issues(page, ctx)) out.back().emplace_back(l);
  }
  return out;
}

// Compares whole labels, accents and thresholds included, so a reworded label makes a positive
// check fail but lets a negative one pass unnoticed.
bool has(const std::vector<std::string>& labels, std::string_view label) {
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// The last path segment goes to clean_page as its second argument, which varies it from page to
// page; a URL ending in "/" passes an empty one. Title and language are then overwritten, as they
// are what the duplicate tests compare.
json titled(const std::string& url, const std::string& title, const std::string& lang = "fr") {
  json p = clean_page(url, url.substr(url.rfind('/') + 1));
  p["title"] = title;
  p["lang"] = lang;
  return p;
}

// Keeps the entries in the order given and the codes as written, so tests can pass odd spellings
// such as "X-Default".
json hreflang(std::initializer_list<std::pair<const char*, const char*>> entries) {
  json out = json::array();
  for (const auto& [lang, url] : entries) out.push_back({{"lang", lang}, {"url", url}});
  return out;
}

const std::string kDupTitle = "Title dupliqué";

// The duplicate key joins the title with the language, so one title in "fr" and "en" is no
// duplicate.
TEST(IssueContext, DuplicatesAreCountedPerLanguage) {
  const std::string t = "Nos services de conseil en référencement";
  auto r =
      judge(json{titled("https://exemple.fr/a", t, "fr"), titled("https://exemple.fr/b", t, "en")});
  EXPECT_FALSE(has(r[0], kDupTitle));
  EXPECT_FALSE(has(r[1], kDupTitle));

  // Same language once cut at "-"; letter case and blanks do not matter.
  r = judge(json{titled("https://exemple.fr/a", t, "fr-FR"),
                 titled("https://exemple.be/a", "  " + std::string("NOS") + t.substr(3), "FR-be")});
  EXPECT_TRUE(has(r[0], kDupTitle));
  EXPECT_TRUE(has(r[1], kDupTitle));

  // The page judged second declares the first as its alternate: one page, two markets.
  json be = titled("https://exemple.be/a", t, "fr-BE");
  // The declaration on this side is enough: the first page is given no hreflang entry here, yet
  // both pages lose the label. The exemption must therefore work in both directions, whichever
  // page is judged first.
  be["hreflang"] = hreflang({{"fr-FR", "https://exemple.fr/a"},
                             {"fr-BE", "https://exemple.be/a"},
                             {"x-default", "https://exemple.fr/a"}});
  r = judge(json{titled("https://exemple.fr/a", t, "fr-FR"), be});
  EXPECT_FALSE(has(r[0], kDupTitle));
  EXPECT_FALSE(has(r[1], kDupTitle));
}

// Both records reduce to one address once the trailing slash is ignored, so they count as one page
// and their shared title is no duplicate. Adding "/c" makes two distinct addresses, and then the
// first record is flagged as well.
TEST(IssueContext, SameFinalUrlCountsOnce) {
  const std::string t = "Une page joignable sous deux adresses proches";
  json a = titled("https://exemple.fr/a", t);
  json b = titled("https://exemple.fr/a/", t);
  b["final_url"] = "https://exemple.fr/a/";
  auto r = judge(json{a, b});
  EXPECT_FALSE(has(r[0], kDupTitle));
  EXPECT_FALSE(has(r[1], kDupTitle));
  r = judge(json{a, b, titled("https://exemple.fr/c", t)});
  EXPECT_TRUE(has(r[0], kDupTitle));
  EXPECT_TRUE(has(r[2], kDupTitle));
}

// The H1 lists hold an empty string but are not empty themselves, so no H1 counts as missing. The
// first entry alone forms the key: "" equals "" and both pages are duplicates, whatever "Second"
// says.
TEST(IssueContext, EmptyFirstH1sShareOneKey) {
  json a = clean_page("https://exemple.fr/a", "a");
  json b = clean_page("https://exemple.fr/b", "b");
  a["h1"] = json{""};
  b["h1"] = json{"", "Second"};
  const auto r = judge(json{a, b});
  for (const auto& labels : r) {
    EXPECT_TRUE(has(labels, "H1 dupliqué"));
    EXPECT_FALSE(has(labels, "H1 manquant"));
  }
}

// The non-indexable page is left out of the count as well as out of the verdict. Were it still
// counted, page "/a" would see two holders of its title and be flagged.
TEST(IssueContext, RedirectedOrNonIndexablePagesAreNotDuplicates) {
  const std::string t = "Titre partagé par une page non indexable";
  json b = titled("https://exemple.fr/b", t);
  b["indexable"] = false;
  const auto r = judge(json{titled("https://exemple.fr/a", t), b});
  EXPECT_FALSE(has(r[0], kDupTitle));
  EXPECT_FALSE(has(r[1], kDupTitle));
}

TEST(IssueContext, BenignNormalisationVersusRedirect) {
  json norm = clean_page("http://www.Exemple.fr/Page/", "n");
  norm["final_url"] = "https://exemple.fr/page";
  norm["redirect_chain"] =
      json{vktest::hop("http://www.Exemple.fr/Page/", "https://exemple.fr/page")};
  json moved = clean_page("https://exemple.fr/ancienne", "m");
  moved["final_url"] = "https://exemple.fr/nouvelle";
  moved["redirect_chain"] =
      json{vktest::hop("https://exemple.fr/ancienne", "https://exemple.fr/x"),
           vktest::hop("https://exemple.fr/x", "https://exemple.fr/nouvelle")};
  const auto r = judge(json{norm, moved});
  EXPECT_TRUE(has(r[0], "Normalisation d'URL"));
  EXPECT_FALSE(has(r[0], "Redirection (3xx)"));
  EXPECT_FALSE(has(r[0], "Chaîne de redirections"));
  EXPECT_TRUE(has(r[1], "Redirection (3xx)"));
  EXPECT_TRUE(has(r[1], "Chaîne de redirections"));
  EXPECT_FALSE(has(r[1], "Normalisation d'URL"));
}

TEST(IssueContext, LinkToRedirectThatEndsOn404) {
  json gone = clean_page("https://exemple.fr/old", "o");
  gone["final_url"] = "https://exemple.fr/gone";
  gone["status"] = 404;
  gone["redirect_chain"] = json{vktest::hop("https://exemple.fr/old", "https://exemple.fr/gone")};
  json linking = clean_page("https://exemple.fr/a", "a");
  // The link has a trailing slash and a fragment that the crawled URL lacks; both are ignored when
  // the target is looked up. The record found has a redirect and a final 404, so the linking page
  // gets both labels.
  linking["internal_links"] = json{vktest::link("https://exemple.fr/old/#top")};
  const auto r = judge(json{linking, gone});
  EXPECT_TRUE(has(r[0], "Pages avec liens internes cassés"));
  EXPECT_TRUE(has(r[0], "Liens vers des redirections"));
}

// A pinged status fills in for targets that were not crawled: "/filtre?x=1" has no record, so its
// 404 marks the link as broken. "/b" was crawled with 200, which outranks the pinged 410.
TEST(IssueContext, PingedStatusesCoverUncrawledTargetsOnly) {
  json linking = clean_page("https://exemple.fr/a", "a");
  linking["internal_links"] = json{vktest::link("https://exemple.fr/filtre?x=1")};
  json ok = clean_page("https://exemple.fr/b", "b");
  json other = clean_page("https://exemple.fr/c", "c");
  other["internal_links"] = json{vktest::link("https://exemple.fr/b")};
  const LinkStatuses pinged = {{"https://exemple.fr/filtre?x=1", 404},
                               {"https://exemple.fr/b", 410}};
  const auto r = judge(json{linking, ok, other}, {}, pinged);
  EXPECT_TRUE(has(r[0], "Pages avec liens internes cassés"));
  EXPECT_FALSE(has(r[2], "Pages avec liens internes cassés"));  // crawled 200 wins
  // A 403 is not broken.
  EXPECT_FALSE(has(judge(json{linking}, {}, {{"https://exemple.fr/filtre?x=1", 403}})[0],
                   "Pages avec liens internes cassés"));
}

// Page "/a" names "/en/a", which was crawled and has hreflang entries but none back to "/a": that
// is the missing return. A target that was not crawled, or that has no entries, proves nothing and
// does not count.
TEST(IssueContext, HreflangReciprocityAndTargets) {
  json a = clean_page("https://exemple.fr/a", "a");
  a["hreflang"] = hreflang({{"fr", "https://exemple.fr/a"}, {"en", "https://exemple.fr/en/a"}});
  json en = clean_page("https://exemple.fr/en/a", "en");
  en["hreflang"] = hreflang({{"en", "https://exemple.fr/en/a"}, {"de", "https://exemple.fr/de/a"}});
  json solo = clean_page("https://exemple.fr/s", "s");
  // The x-default code is matched without regard to case, so this page is not reported as lacking
  // one.
  solo["hreflang"] = hreflang({{"X-Default", "https://exemple.fr/s"},
                               {"en", "https://exemple.fr/jamais-crawlee"},
                               {"de", "https://exemple.fr/absente"}});
  json missing = clean_page("https://exemple.fr/absente", "x");
  // The non-200 label needs a target whose status is known from the crawl; "/jamais-crawlee" alone
  // would not raise it.
  missing["status"] = 404;
  const auto r = judge(json{a, en, solo, missing});
  EXPECT_TRUE(has(r[0], "Hreflang sans réciprocité"));
  EXPECT_TRUE(has(r[0], "x-default manquant"));
  EXPECT_FALSE(has(r[0], "Hreflang vers non-200"));
  EXPECT_FALSE(has(r[2], "Hreflang sans réciprocité"));  // targets never crawled or silent
  EXPECT_FALSE(has(r[2], "x-default manquant"));
  EXPECT_TRUE(has(r[2], "Hreflang vers non-200"));
}

TEST(IssueContext, SitemapMembership) {
  json a = clean_page("https://exemple.fr/a", "a");
  json b = clean_page("https://exemple.fr/b", "b");
  json c = clean_page("https://exemple.fr/c", "c");
  c["canonical"] = "https://exemple.fr/a";
  const json pages = json{a, b, c};
  // Without a sitemap the rule stays silent, otherwise each indexable page of a site with no
  // sitemap would be reported.
  for (const auto& labels : judge(pages)) EXPECT_FALSE(has(labels, "Absente du sitemap"));
  // The key set ignores the trailing slash, so "/a/" covers page "/a". "/z" matches no page and
  // has no effect.
  const auto r = judge(pages, url_key_set(json{"https://exemple.fr/a/", "https://exemple.fr/z"}));
  EXPECT_FALSE(has(r[0], "Absente du sitemap"));
  EXPECT_TRUE(has(r[1], "Absente du sitemap"));
  EXPECT_FALSE(has(r[2], "Absente du sitemap"));  // canonicalised elsewhere
}

TEST(ExportIssues, GroupsInFirstOccurrenceOrderRowsInPageOrder) {
  json a = clean_page("https://exemple.fr/a", "a");
  a["word_count"] = 10;
  json b = clean_page("https://exemple.fr/b", "b");
  b["title"] = "";
  b["word_count"] = 10;
  json c = vktest::error_page("https://exemple.fr/c");
  // The error page's own response time counts as slow; without this value it would open a fourth
  // group, "Page lente (>1,5 s)".
  c["response_time_ms"] = 100;
  const json pages = json{a, b, c, clean_page("https://exemple.fr/d", "d")};

  // Page "/a" opens the thin-content group first, so that group leads although "/b" also has a
  // missing title. Page "/d" has no issue and appears nowhere.
  const ExportIssues map = compute_export_issues(pages);
  const json expected = {
      {"Contenu thin (<200 mots)",
       json{{{"url", "https://exemple.fr/a"}, {"status", 200}, {"title", a["title"]}},
            {{"url", "https://exemple.fr/b"}, {"status", 200}, {"title", ""}}}},
      {"Title manquant", json{{{"url", "https://exemple.fr/b"}, {"status", 200}, {"title", ""}}}},
      {"Erreur réseau",
       json{{{"url", "https://exemple.fr/c"}, {"status", nullptr}, {"title", ""}}}},
  };
  EXPECT_EQ(map.to_json(), expected);
  // "/b" sits in two groups but has one row, so groups refer to rows instead of each owning a
  // copy.
  EXPECT_EQ(map.rows().size(), 3u);  // one row per page with issues

  std::string text;
  // The text arrives in blocks that need not be valid JSON on their own; only their concatenation
  // is parsed.
  map.write_json([&text](std::string_view block) { text.append(block); });
  EXPECT_EQ(json::parse(text), expected);
  EXPECT_EQ(json::parse(text).dump(), expected.dump());  // same label order

  // A re-readable source gives the same map as the list; an empty run none.
  const auto shared = std::make_shared<const json>(pages);
  int passes = 0;
  // The source must open a fresh stream at each call, since the pages are read twice. A stream
  // that could be consumed once would leave the second pass empty.
  const storage::ReReadableSource source = [&] {
    ++passes;
    return storage::stream_list(shared);
  };
  EXPECT_EQ(compute_export_issues(source).to_json(), expected);
  EXPECT_EQ(passes, 2);
  EXPECT_TRUE(compute_export_issues(json::array()).empty());
}

// "/a" is in both buckets, and "forbidden" is read after "broken", so 403 replaces 404. Entries
// with a null status or no URL are dropped, while an unusual code such as 999 is kept.
TEST(LinkStatusesFromMeta, NormalisedBucketsLaterEntryWins) {
  const json meta = {{"links",
                      {{"broken", json{{{"url", "https://exemple.fr/a"}, {"status", 404}},
                                       {{"url", "https://www.linkedin.com/x"}, {"status", 999}},
                                       {{"url", "https://exemple.fr/n"}, {"status", nullptr}},
                                       {{"status", 404}}}},
                       {"forbidden", json{{{"url", "https://exemple.fr/a"}, {"status", 403}}}}}}};
  const LinkStatuses got = link_statuses_from_meta(meta);
  const LinkStatuses expected = {{"https://exemple.fr/a", 403},
                                 {"https://www.linkedin.com/x", 999}};
  EXPECT_EQ(got, expected);
  // Metadata with no "links" key gives an empty map, not an error.
  EXPECT_TRUE(link_statuses_from_meta(json::object()).empty());
}

}  // namespace
}  // namespace vellumkit::seo
