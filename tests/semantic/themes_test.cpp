/*
 * Checks the steps that turn pages into a theme map: slug tokens and language codes read from
 * URLs, names chosen for clusters, cluster positions, and the final graph of nodes and edges.
 * Pages are known by their index, so clusters, URLs, ranks, broken flags and links must share one
 * numbering. Labelled builds such a set for the naming tests, and link builds rows for the graph
 * test. The layout formulas are written out again in the expectations, so a changed constant or
 * sort order shows up as a mismatch.
 */
#include "vellumkit/semantic/themes.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vellumkit::semantic {
namespace {

using Tokens = std::vector<std::string>;

// A kept path segment becomes one token: percent-decoded, lower-cased, stripped of accents, its
// words joined by "-". Words such as "du" and "de", the extension, the query and the segments
// "fr", "blog", "2024" and "index" leave nothing behind.
TEST(Themes, SlugTokensKeepTheWordsOfEachSegment) {
  const std::pair<const char*, Tokens> cases[] = {
      {"https://x.fr/fr/soins-du-visage/creme-de-nuit.html", {"soins-visage", "creme-nuit"}},
      {"https://x.fr/blog/2024/Cr%C3%A8me_Hydratante.php?x=1", {"creme-hydratante"}},
      {"https://x.fr/", {}},
      {"https://x.fr/Produits/Été_chaud/index.html", {"produits", "ete-chaud"}}};
  for (const auto& [url, expected] : cases) EXPECT_EQ(_slug_tokens(url), expected) << url;
}

// The code is two lower-case letters in the first path segment, with an optional "-" suffix:
// "pt-bra" passes, "fra" and "DE" do not. Without a scheme, "x.ch/fr/y" yields no language.
TEST(Themes, LanguageSegmentIsALowerCaseCodeOnly) {
  const std::pair<const char*, const char*> cases[] = {{"https://x.ch/de-ch/produkte", "de-ch"},
                                                       {"https://x.ch/DE/produkte", ""},
                                                       {"https://x.ch/fr", "fr"},
                                                       {"https://x.ch/fra/x", ""},
                                                       {"https://x.ch/pt-bra/x", "pt-bra"},
                                                       {"https://x.ch", ""},
                                                       {"x.ch/fr/y", ""}};
  for (const auto& [url, lang] : cases) EXPECT_EQ(_node_lang(url), lang) << url;
}

// Pages whose only label tokens are their titles.
struct Labelled {
  std::vector<json> pages;
  std::vector<std::string> urls;
  // Returns the index of the new page, valid in both vectors because they grow together. The URL
  // has an empty path, so it adds no slug tokens to those of the title.
  int add(const std::string& title) {
    pages.push_back({{"title", title}});
    urls.push_back("https://x.fr/");
    return static_cast<int>(pages.size()) - 1;
  }
};

TEST(Themes, ClustersWithNothingDistinctiveAreCalledCocon) {
  Labelled l;
  const int a = l.add("le la"), b = l.add("accueil contact");
  EXPECT_EQ(_distinctive_themes({{a, b}}, l.pages, l.urls), (std::vector<Tokens>{{"cocon"}}));
}

// "velo" is on both pages, so it tells nothing apart and stays out of the label.
TEST(Themes, ASingleClusterIsLabelledByTokensOfOnePageOnly) {
  Labelled l;
  const int a = l.add("velo route"), b = l.add("velo montagne");
  EXPECT_EQ(_distinctive_themes({{a, b}}, l.pages, l.urls),
            (std::vector<Tokens>{{"route", "montagne"}}));
}

TEST(Themes, SiteWideTokensAreDampedBelowDistinctiveOnes) {
  // "prix" sits on two pages of 3 clusters of 10: site-wide, weight 0.12.
  Labelled l;
  std::vector<std::vector<int>> clusters;
  for (const std::string topic :
       {"velo", "ski", "surf", "golf", "judo", "yoga", "boxe", "voile", "rugby", "tennis"}) {
    // The size is read before the push, so clusters 0 to 2 get "prix" on their first two pages: 6
    // pages of 30. Braced lists are evaluated left to right, so cluster k holds pages 3k, 3k+1 and
    // 3k+2.
    const std::string extra = clusters.size() < 3 ? " prix" : "";
    clusters.push_back({l.add(topic + extra), l.add(topic + extra), l.add(topic)});
  }
  const auto themes = _distinctive_themes(clusters, l.pages, l.urls);
  EXPECT_EQ(themes[0], (Tokens{"velo", "prix"}));
  EXPECT_EQ(themes[2], (Tokens{"surf", "prix"}));
}

// "Later" is alphabetical, not the order of adding: "gamma" was added before "delta" and still
// leads.
TEST(Themes, EqualScoresPutTheLaterTokenFirst) {
  Labelled l;
  const int a = l.add("alpha"), b = l.add("beta");
  const int c = l.add("gamma"), d = l.add("delta");
  const auto themes = _distinctive_themes({{a, b}, {c, d}}, l.pages, l.urls, 4);
  EXPECT_EQ(themes[0], (Tokens{"beta", "alpha"}));
  EXPECT_EQ(themes[1], (Tokens{"gamma", "delta"}));
}

TEST(Themes, LayoutPlacesTheLargestClusterNearestTheCentre) {
  json clusters = json::array({{{"size", 20}}, {{"size", 50}}, {{"size", 20}}});
  // Rank k by falling size sets the distance 0.46 * sqrt((k + 0.5) / 3) and the angle k *
  // 2.399963229. Size 50 takes k = 0 and lands at x = 0.6878; the two clusters of 20 keep their
  // input order as k = 1 and k = 2.
  _layout(clusters);
  const double rho0 = 0.46 * std::sqrt(0.5 / 3);
  EXPECT_EQ(clusters[1]["pos"], (json{round_to(0.5 + rho0, 4), 0.5}));
  EXPECT_EQ(clusters[1]["r"], round_to(std::min(0.6 * 0.46 / std::sqrt(3.0), 0.07), 4));
  const double rho1 = 0.46 * std::sqrt(1.5 / 3), rho2 = 0.46 * std::sqrt(2.5 / 3);
  EXPECT_EQ(clusters[0]["pos"], (json{round_to(0.5 + rho1 * std::cos(2.399963229), 4),
                                      round_to(0.5 + rho1 * std::sin(2.399963229), 4)}));
  EXPECT_EQ(clusters[2]["pos"], (json{round_to(0.5 + rho2 * std::cos(2 * 2.399963229), 4),
                                      round_to(0.5 + rho2 * std::sin(2 * 2.399963229), 4)}));
  // The radius follows the square root of the size relative to the largest: sqrt(20 / 50) gives
  // 0.0516, against the cap of 0.07 for the largest.
  EXPECT_EQ(clusters[0]["r"], round_to(0.02 + 0.05 * std::sqrt(0.4), 4));
  // A lone cluster skips the spiral: it sits at the centre with a fixed radius.
  json one = json::array({{{"size", 3}}});
  _layout(one);
  EXPECT_EQ(one[0], (json{{"size", 3}, {"pos", {0.5, 0.5}}, {"r", 0.32}}));
}

LinkEntry link(int s, int t, std::string anchor = "", bool nofollow = false) {
  LinkEntry e;
  e.source = s;
  e.target = t;
  e.anchor = std::move(anchor);
  e.nofollow = nofollow;
  return e;
}

TEST(Themes, GraphKeepsTheStrongestNodesAndEditorialIntraEdgesFirst) {
  const std::size_t n = 2000;
  std::vector<std::string> urls;
  std::vector<int> pr;
  for (std::size_t i = 0; i < n; ++i) {
    urls.push_back("https://x.fr/fr/p" + std::to_string(i));
    // Nodes are sorted by falling rank: 5, 0, 1, 2, 3, 4, 6 and so on. From page 10 all tie at 10,
    // and page 1999 falls past the cut at 1200.
    pr.push_back(i == 5 ? 100 : i < 10 ? 90 - static_cast<int>(i) : 10);
  }
  const LinkTable table = {link(0, 1999, "vers le fond"), link(1, 2), link(0, 1, "nav"),
                           link(1, 3, "", true),          link(0, 3), link(5, 0, "pilier")};
  const std::vector<bool> navigation = {false, false, true, false, false, false};
  std::vector<bool> broken(n, false);
  broken[1] = true;
  const std::vector<std::vector<int>> kept = {{0, 1, 5}};
  const json records = json::array({{{"hub", urls[5]}, {"pos", {0.25, 0.75}}, {"r", 0.1}}});
  // An edge is source node, target node, same-cluster flag, kind (0 plain, 1 navigation, 2
  // nofollow), then the anchor unless it is empty. Navigation goes last even inside a cluster.
  const json g = _build_graph(urls, pr, table, navigation, broken, kept, records);
  ASSERT_EQ(g["nodes"].size(), 1200u);
  // "pr" is the share of the highest rank, 100 / 100 here and 89 / 100 for page 1. A page that is
  // not broken has no "b" key at all.
  EXPECT_EQ(g["nodes"][0], (json{{"x", round_to(0.25 + 0.1 * std::sqrt(0.5 / 3), 4)},
                                 {"y", 0.75},
                                 {"c", 0},
                                 {"hub", true},
                                 {"url", urls[5]},
                                 {"pr", 1.0},
                                 {"lg", "fr"}}));
  EXPECT_EQ(g["nodes"][2]["b"], 1);
  EXPECT_EQ(g["nodes"][2]["pr"], 0.89);
  EXPECT_EQ(g["nodes"][10]["c"], -1);
  // Node indices: page 5 -> 0, pages 0..3 -> 1..4; page 1999 is not a node.
  EXPECT_EQ(
      g["edges"],
      (json{
          {0, 1, 1, 0, "pilier"}, {2, 3, 0, 0}, {2, 4, 0, 2}, {1, 4, 0, 0}, {1, 2, 1, 1, "nav"}}));
  // With three nodes (pages 5, 0 and 1) two links remain possible; the edge cap applies after
  // sorting, so the editorial one survives.
  const json capped = _build_graph(urls, pr, table, navigation, broken, kept, records, 3, 1);
  EXPECT_EQ(capped["nodes"].size(), 3u);
  EXPECT_EQ(capped["edges"], (json{{0, 1, 1, 0, "pilier"}}));
}

}  // namespace
}  // namespace vellumkit::semantic
