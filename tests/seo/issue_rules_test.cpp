// The catalogue and the rules that judge one page on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "seo/pages.h"
#include "vellumkit/seo/issues.h"
#include "vellumkit/seo/page_view.h"

namespace vellumkit::seo {
namespace {

using vktest::clean_page;

// Judges the page as a run of one, with no sitemap and no pinged statuses. Rules that compare
// pages thus have nothing to compare with, and what comes out depends on the page alone. Labels
// keep the order in which page_issues gives them.
std::vector<std::string> labels_of(const json& page) {
  const json pages = json::array({page});
  const IssueContext ctx = build_context(pages);
  std::vector<std::string> out;
  for (std::string_view l : page_issues(page, ctx)) out.emplace_back(l);
  return out;
}

bool has(const std::vector<std::string>& labels, std::string_view label) {
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// The count is in units, not bytes: repeat("é", 60) is 60 characters but 120 bytes in UTF-8, which
// is how the length rules are shown to count characters.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

TEST(IssueCatalogue, HoldsFiftyNineUniqueIssuesInOrder) {
  std::set<std::string_view> ids, labels;
  for (const Issue& issue : CATALOGUE) {
    ids.insert(issue.id);
    labels.insert(issue.label);
    EXPECT_NE(issue.applies, nullptr) << issue.id;
  }
  // The sets drop repeats, so 59 ids and 59 labels, with 59 entries in the JSON below, leave no
  // room for a duplicate.
  EXPECT_EQ(ids.size(), 59u);
  EXPECT_EQ(labels.size(), 59u);
  EXPECT_EQ(CATALOGUE.front().id, "err");
  // Fixed positions pin the order: inserting an issue before one of them shifts it, and the
  // indices here and for the JSON must then move too.
  EXPECT_EQ(CATALOGUE[41].label, "Absente du sitemap");
  EXPECT_EQ(CATALOGUE.back().label, "Article sans date");

  const json cat = catalogue_json();
  ASSERT_EQ(cat.size(), 59u);
  EXPECT_EQ(cat[45], (json{{"id", "slow"},
                           {"label", "Page lente (>1,5 s)"},
                           {"label_en", "Slow page (>1.5 s)"},
                           {"sev", "low"}}));
  // English labels come from the translation table, the two link issues included.
  EXPECT_EQ(label_en(*issue_by_id("jslinks")), "Non-crawlable links (JS)");
  EXPECT_EQ(cat[52]["label_en"], "Malformed links (invalid URL)");
  // Works both ways: a label left without a translation fails, and so does a translation given to
  // one of the two issues whose label is the same in both languages.
  for (const Issue& issue : CATALOGUE) {
    const bool same_in_english = issue.id == "noindex" || issue.id == "xrobots";
    EXPECT_EQ(label_en(issue) == issue.label, same_in_english) << issue.id;
  }
  EXPECT_EQ(issue_by_label("Noindex")->sev, Severity::info);
}

// The baseline for the tests below: as the untouched page has no label, one that shows up after a
// change was caused by that change.
TEST(PageIssues, WellFormedPageHasNone) {
  EXPECT_TRUE(labels_of(clean_page("https://exemple.fr/page")).empty());
}

TEST(PageIssues, BoundariesOfTheThresholds) {
  // One row is a fresh page, one change to it, and whether the given label must then appear;
  // "what" is printed on failure to identify the row.
  struct Case {
    const char* what;
    std::function<void(json&)> change;
    std::string label;
    bool fires;
  };
  const std::string long_title = "Title trop long (>60)";
  const std::string short_title = "Title trop court (<30)";
  // Each link gets its own URL, so the count would hold even if repeated targets were merged.
  auto links = [](int n) {
    json l = json::array();
    for (int i = 0; i < n; ++i)
      l.push_back(vktest::link("https://exemple.fr/l" + std::to_string(i)));
    return l;
  };
  // Limits come in pairs around the threshold, and the threshold itself is allowed: a title of 60
  // passes and 61 fires, 200 words pass and 199 fire. A text ratio of 0.0 means that nothing was
  // measured and does not fire, although 0.05 does.
  const std::vector<Case> cases = {
      {"title 60 accented", [](json& p) { p["title"] = repeat("é", 60); }, long_title, false},
      {"title 61 accented", [](json& p) { p["title"] = repeat("é", 61); }, long_title, true},
      {"title 30", [](json& p) { p["title"] = repeat("t", 30); }, short_title, false},
      {"title 29", [](json& p) { p["title"] = repeat("t", 29); }, short_title, true},
      {"desc 160", [](json& p) { p["meta_description"] = repeat("à", 160); },
       "Description trop longue (>160)", false},
      {"desc 161", [](json& p) { p["meta_description"] = repeat("à", 161); },
       "Description trop longue (>160)", true},
      {"desc 70", [](json& p) { p["meta_description"] = repeat("d", 70); },
       "Description trop courte (<70)", false},
      {"desc 69", [](json& p) { p["meta_description"] = repeat("d", 69); },
       "Description trop courte (<70)", true},
      {"words 199", [](json& p) { p["word_count"] = 199; }, "Contenu thin (<200 mots)", true},
      {"words 200", [](json& p) { p["word_count"] = 200; }, "Contenu thin (<200 mots)", false},
      {"time 1500", [](json& p) { p["response_time_ms"] = 1500; }, "Page lente (>1,5 s)", false},
      {"time 1501", [](json& p) { p["response_time_ms"] = 1501; }, "Page lente (>1,5 s)", true},
      {"depth 4", [](json& p) { p["depth"] = 4; }, "Profondeur excessive (>4 clics)", false},
      {"depth 5", [](json& p) { p["depth"] = 5; }, "Profondeur excessive (>4 clics)", true},
      {"links 150", [&](json& p) { p["internal_links"] = links(150); },
       "Trop de liens internes (>150)", false},
      {"links 151", [&](json& p) { p["internal_links"] = links(151); },
       "Trop de liens internes (>150)", true},
      {"size 1500000", [](json& p) { p["size_bytes"] = 1500000; }, "Page HTML lourde (>1,5 Mo)",
       false},
      {"size 1500001", [](json& p) { p["size_bytes"] = 1500001; }, "Page HTML lourde (>1,5 Mo)",
       true},
      {"images 1000001", [](json& p) { p["images_weight"] = 1000001; }, "Images lourdes (>1 Mo)",
       true},
      {"ratio 0 not measured", [](json& p) { p["main_text_ratio"] = 0.0; },
       "Ratio texte/code faible (<10%)", false},
      {"ratio 0.05", [](json& p) { p["main_text_ratio"] = 0.05; }, "Ratio texte/code faible (<10%)",
       true},
      {"ratio 0.1", [](json& p) { p["main_text_ratio"] = 0.1; }, "Ratio texte/code faible (<10%)",
       false},
  };
  for (const auto& [what, change, label, fires] : cases) {
    // The page is rebuilt for each row so that changes do not pile up. Just the named label is
    // checked, because a change may rightly trigger other rules as well.
    json page = clean_page("https://exemple.fr/p");
    change(page);
    EXPECT_EQ(has(labels_of(page), label), fires) << what;
  }
}

TEST(PageIssues, StatusLabels) {
  // The labels under test; others that the page may get from its altered fields are filtered out
  // below, so they cannot disturb the comparison.
  const std::vector<std::string> status_labels = {"Erreur réseau",
                                                  "Erreur serveur (5xx)",
                                                  "Erreur client (4xx)",
                                                  "Accès refusé (401/403)",
                                                  "Bloqué par le site cible (anti-bot)",
                                                  "Ralenti par le serveur (429/503)"};
  struct Case {
    int status;
    std::string url;
    std::vector<std::string> expected;
  };
  // The special labels replace the general one for 4xx codes: 429, 401 and 403 are not also client
  // errors. 503 keeps both of its labels. A 403 becomes an anti-bot block on a host known for it,
  // while 999 is read that way on any host.
  const std::vector<Case> cases = {
      {503, "https://exemple.fr/a", {"Erreur serveur (5xx)", "Ralenti par le serveur (429/503)"}},
      {429, "https://exemple.fr/a", {"Ralenti par le serveur (429/503)"}},
      {404, "https://exemple.fr/a", {"Erreur client (4xx)"}},
      {401, "https://exemple.fr/a", {"Accès refusé (401/403)"}},
      {403, "https://exemple.fr/a", {"Accès refusé (401/403)"}},
      {403, "https://www.linkedin.com/in/x", {"Bloqué par le site cible (anti-bot)"}},
      {999, "https://exemple.fr/a", {"Bloqué par le site cible (anti-bot)"}},
  };
  for (const auto& [status, url, expected] : cases) {
    json page = clean_page(url);
    page["status"] = status;
    page["indexable"] = false;
    std::vector<std::string> got;
    for (const std::string& l : labels_of(page)) {
      // Filtering keeps the order of the labels, so the comparison also checks that the 5xx label
      // comes before the slow-down label.
      if (has(status_labels, l)) got.push_back(l);
    }
    EXPECT_EQ(got, expected) << status << " " << url;
  }
}

TEST(PageIssues, NetworkFailureGetsOnlyRulesThatNeedNoHtml) {
  // The capital letter in "Produits" is deliberate: it shows that the URL rule still runs without
  // a response. Title, H1 and content rules must stay silent, since an empty field here says
  // nothing about the page.
  const json page = vktest::error_page("https://exemple.fr/Produits/chaussure");
  EXPECT_EQ(labels_of(page),
            (std::vector<std::string>{"Erreur réseau", "URL non optimale", "Page lente (>1,5 s)"}));
}

TEST(PageIssues, UrlQualityFlaws) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://exemple.fr/ok-page", false},
      {"https://Exemple.FR/ok", false},  // only the path counts for letter case
      {"https://exemple.fr/Page", true},
      {"https://exemple.fr/mon_page", true},
      {"https://exemple.fr/a%20b", true},
      {"https://exemple.fr/a\u00a0b", true},
      {"https://exemple.fr/" + repeat("a", 96), false},  // 115 characters
      {"https://exemple.fr/" + repeat("a", 97), true},
      {"https://exemple.fr/p?x=1&UTM_source=n", true},
      {"https://exemple.fr/p?gclid=1", true},
      {"https://exemple.fr/p?page=2", false},
      {"https://[::1/p_q", false},  // does not parse: no flaw
  };
  for (const auto& [url, flawed] : cases) EXPECT_EQ(url_quality_flaw(url), flawed) << url;
}

// The rule looks at which levels exist, not at their order in the page: the lowest level present
// must be 1 and no level may be skipped. A page without headings is not broken, as its missing H1
// has a label of its own.
TEST(PageIssues, HeadingHierarchy) {
  struct Case {
    std::vector<int> levels;
    bool broken;
  };
  const std::vector<Case> cases = {
      {{1, 2, 3}, false},
      {{1}, false},
      {{}, false},
      {{2}, true},
      {{1, 3}, true},
      {{1, 2, 4}, true},
      {{1, 2, 3, 4, 5, 6}, false},
  };
  for (const auto& [levels, broken] : cases) {
    static const char* const names[] = {"h1", "h2", "h3", "h4", "h5", "h6"};
    json page = json::object();
    // Levels run from 1 to 6; anything else would index outside the array of names.
    for (int l : levels) page[names[l - 1]] = json{"x"};
    EXPECT_EQ(heading_hierarchy_broken(page), broken) << page.dump();
  }
}

// The page and its canonical are compared after the fragment and trailing slash are dropped, so
// "/a/#top" is the page itself. Another path on the same host is canonicalised but not external;
// another host is external. With a canonical that does not parse there is no host to compare,
// hence no external label.
TEST(PageIssues, CanonicalRules) {
  json page = clean_page("https://exemple.fr/a");
  page["canonical"] = "https://exemple.fr/a/#top";
  EXPECT_FALSE(has(labels_of(page), "Page canonicalisée"));
  page["canonical"] = "https://exemple.fr/b";
  EXPECT_TRUE(has(labels_of(page), "Page canonicalisée"));
  EXPECT_FALSE(has(labels_of(page), "Canonical externe"));
  page["canonical"] = "https://autre.fr/a";
  EXPECT_TRUE(has(labels_of(page), "Canonical externe"));
  page["canonical"] = "https://[::1/a";  // does not parse
  EXPECT_FALSE(has(labels_of(page), "Canonical externe"));
}

// The page is changed step by step, and earlier changes stay in force. The directive is found
// whatever its case, and a header made of blanks counts as absent.
TEST(PageIssues, RobotsAndHeaderRules) {
  json page = clean_page("https://exemple.fr/a");
  page["x_robots_tag"] = "NOINDEX, follow";
  page["indexable"] = false;
  const auto labels = labels_of(page);
  EXPECT_TRUE(has(labels, "Noindex"));
  EXPECT_TRUE(has(labels, "X-Robots-Tag (header)"));
  page["x_robots_tag"] = "  ";
  EXPECT_FALSE(has(labels_of(page), "X-Robots-Tag (header)"));
  page["cache_control"] = "";
  EXPECT_TRUE(has(labels_of(page), "Aucune en-tête de cache"));
  // The empty Cache-Control value is still there, so the ETag on its own is enough to lift the
  // label.
  page["etag"] = true;
  EXPECT_FALSE(has(labels_of(page), "Aucune en-tête de cache"));
}

TEST(PageIssues, SchemeRules) {
  json page = clean_page("http://exemple.fr/a");
  EXPECT_TRUE(has(labels_of(page), "Page non sécurisée (HTTP)"));
  // The scheme is compared without regard to case, as URL schemes are.
  page = clean_page("HTTP://exemple.fr/a");
  EXPECT_TRUE(has(labels_of(page), "Page non sécurisée (HTTP)"));
  page = clean_page("https://exemple.fr/a");
  // Mixed content needs an https page; the list holds resources loaded over plain http.
  page["insecure_resources"] = json{"http://cdn.exemple.fr/x.js"};
  EXPECT_TRUE(has(labels_of(page), "Contenu mixte (http sur https)"));
}

TEST(PageIssues, StructuredDataCompleteness) {
  const json img = "https://exemple.fr/i.jpg";
  // Each node is the only structured data of its page; true means that a required property is
  // missing. Null, an empty array and an empty object count as missing, but an empty string counts
  // as present, as the "author" rows show. Types match without regard to case: "newsarticle" is
  // still held to the article rule. An offer needs both price and currency, whether "offers" is an
  // object or an array, and nodes inside "@graph" are judged like top-level ones.
  const std::vector<std::pair<json, bool>> cases = {
      {{{"@type", "Article"}, {"author", "A"}, {"datePublished", "2024"}, {"image", img}}, true},
      {{{"@type", "Article"},
        {"headline", "H"},
        {"author", ""},
        {"datePublished", "2024"},
        {"image", img}},
       false},
      {{{"@type", "BlogPosting"},
        {"headline", "H"},
        {"author", nullptr},
        {"datePublished", "2024"},
        {"image", img}},
       true},
      {{{"@type", "newsarticle"},
        {"headline", "H"},
        {"author", json::array({"A"})},
        {"datePublished", "2024"},
        {"image", json::array()}},
       true},
      {{{"@type", "TechArticle"}}, false},  // a subtype is not tested as its parent
      {{{"@type", "Product"},
        {"name", "P"},
        {"offers", {{"price", "9"}, {"priceCurrency", "EUR"}}},
        {"image", img}},
       false},
      {{{"@type", "Product"},
        {"name", "P"},
        {"offers", json::array({{{"price", "9"}}})},
        {"image", img}},
       true},
      {{{"@type", "Product"},
        {"name", "P"},
        {"offers", json::array()},
        {"review", json::object()},
        {"image", img}},
       true},
      {{{"@type", json::array({"LocalBusiness", "Organization"})},
        {"name", "L"},
        {"address", "1 rue"}},
       false},
      {{{"@type", "LocalBusiness"}, {"name", "L"}}, true},
      {{{"@type", "Organization"}}, true},
      {{{"@type", "FAQPage"}, {"mainEntity", json::array()}}, true},
      {{{"@type", "Event"}, {"name", "E"}, {"startDate", "2024"}}, true},
      {{{"@type", "Recipe"}, {"name", "R"}, {"image", img}}, false},
      {{{"@graph", json::array({{{"@type", "WebSite"}},
                                {{"@type", "BreadcrumbList"}, {"itemListElement", nullptr}}})}},
       true},
  };
  // The node is wrapped in an explicit array because the field holds a list of nodes; the dump
  // names the failing row.
  for (const auto& [node, incomplete] : cases) {
    json page = clean_page("https://exemple.fr/a");
    page["json_ld"] = json::array({node});
    EXPECT_EQ(has(labels_of(page), "Données structurées incomplètes"), incomplete) << node.dump();
  }
}

// The two labels are independent: each half of the test supplies one field and blanks the other.
// An author made of a single space is as good as none, unlike the empty author in the JSON-LD rule
// above.
TEST(PageIssues, ArticleAuthorAndDate) {
  json page = clean_page("https://exemple.fr/a");
  page["schema_types"] = json{"BlogPosting"};
  page["author"] = " ";
  page["date_published"] = "2024-05-01";
  auto labels = labels_of(page);
  EXPECT_TRUE(has(labels, "Article sans auteur (E-E-A-T)"));
  EXPECT_FALSE(has(labels, "Article sans date"));
  page["author"] = "Marie";
  page["date_published"] = "";
  labels = labels_of(page);
  EXPECT_FALSE(has(labels, "Article sans auteur (E-E-A-T)"));
  EXPECT_TRUE(has(labels, "Article sans date"));
}

TEST(PageIssues, MissingFieldsReadAsEmpty) {
  // Just the URL, status and HTML flag are set. The missing word count is read as 0, which is
  // below 200, so the thin-content label fires along with the title and H1 ones.
  const json bare = {{"url", "https://exemple.fr/x"}, {"status", 200}, {"content_type_html", true}};
  const auto labels = labels_of(bare);
  EXPECT_TRUE(has(labels, "Title manquant"));
  EXPECT_TRUE(has(labels, "H1 manquant"));
  EXPECT_TRUE(has(labels, "Contenu thin (<200 mots)"));
  EXPECT_FALSE(has(labels, "Données structurées absentes"));  // no verdict: not indexable
  // An object with no field at all has no label, not even the network error.
  EXPECT_TRUE(labels_of(json::object()).empty());
}

}  // namespace
}  // namespace vellumkit::seo
