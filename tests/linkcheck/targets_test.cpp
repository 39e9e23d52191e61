// Gathering link targets from a run's pages: cleaning, sources, scopes,
// categories and crawl statuses.
#include "vellumkit/linkcheck/targets.h"

#include <gtest/gtest.h>

#include "linkcheck/check_rig.h"

namespace vellumkit::linkcheck {
namespace {

TEST(LinkTargets, CleaningKeepsOnlyWebUrlsWithAHost) {
  // `nullopt` means that the link is dropped. Outer spaces are trimmed, but a space or tab inside
  // the URL rejects it. A URL starting with "//" gets https, and a fragment is kept.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"  https://a.fr/x#frag ", "https://a.fr/x#frag"},
      {"//cdn.a.fr/img.png", "https://cdn.a.fr/img.png"},
      {"http://a.fr", "http://a.fr"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"https://a.fr/a b", std::nullopt},
      {"https://a.fr/a\tb", std::nullopt},
      {"https://a.fr/\"x\"", std::nullopt},
      {"https://a.fr/<x>", std::nullopt},
      {"mailto:x@a.fr", std::nullopt},
      {"javascript:void(0)", std::nullopt},
      {"ftp://a.fr/f", std::nullopt},
      {"https:///path", std::nullopt},
      {"/relative", std::nullopt},
  };
  for (const auto& [raw, expected] : cases) {
    EXPECT_EQ(clean_link_url(raw), expected) << raw;
  }
}

TEST(LinkTargets, ResourceTypesFollowTheExtension) {
  // Letter case and the query string do not matter: "doc.PDF" and "f.docx?x=1" are both
  // recognised. Extensions without a class of their own, such as js or woff2, fall back to
  // "fichier".
  const std::pair<const char*, const char*> cases[] = {
      {"https://a.fr/doc.PDF", "pdf"},    {"https://a.fr/f.docx?x=1", "document"},
      {"https://a.fr/t.ods", "tableur"},  {"https://a.fr/p.pptx", "présentation"},
      {"https://a.fr/i.webp", "image"},   {"https://a.fr/v.mp4", "vidéo"},
      {"https://a.fr/s.flac", "audio"},   {"https://a.fr/a.7z", "archive"},
      {"https://a.fr/app.js", "fichier"}, {"https://a.fr/font.woff2", "fichier"},
  };
  for (const auto& [url, type] : cases) EXPECT_EQ(resource_type(url), type) << url;
}

TEST(LinkTargets, GatheringCountsSourcesScopesAndCategories) {
  json pages = json::array();
  pages.push_back(
      vktest::page_with_links("https://a.fr/",
                              {"https://a.fr/b", "https://a.fr/b#x", "https://a.fr/doc.pdf",
                               "https://a.fr/panier?add-to-cart=3", "https://a.fr/wp-json/v2"},
                              {"https://ext.com/p", "https://A.FR/b"}));
  pages.push_back(vktest::page_with_links("https://a.fr/b", {"https://a.fr/b"}, {}, 404));
  // A redirected page: its final URL is the source and both URLs are site hosts.
  json moved = vktest::page_with_links("http://www.a.fr/old", {"https://a.fr/b"});
  // The redirect keeps `url` as the old address, so the test can tell which of the two is named as
  // the source.
  moved["final_url"] = "https://www.a.fr/new";
  pages.push_back(moved);
  auto source = storage::stream_list(std::make_shared<const json>(pages));
  const Gathered g = gather_targets(*source);

  ASSERT_EQ(g.targets.size(), 7u);
  const Target& b = g.targets[0];
  EXPECT_EQ(b.url, "https://a.fr/b");
  EXPECT_EQ(b.count, 3);
  // A page that links to itself counts as a source too, and the redirected page appears under its
  // final URL.
  EXPECT_EQ(b.froms,
            (std::vector<std::string>{"https://a.fr/", "https://a.fr/b", "https://www.a.fr/new"}));
  EXPECT_EQ(b.scope, "interne");
  EXPECT_EQ(g.targets[1].url, "https://a.fr/b#x");  // fragments make their own target
  EXPECT_EQ(g.targets[2].scope, "ressource");
  EXPECT_EQ(g.targets[3].category, Category::functional);
  EXPECT_EQ(g.targets[4].category, Category::technical);
  EXPECT_EQ(g.targets[5].scope, "externe");
  EXPECT_EQ(g.targets[6].scope, "externe");  // the host as written, letter case included
  // The statuses are found by page URL, so a link to a crawled page can take its result from here
  // without a request. A redirected page can be looked up by its final URL.
  EXPECT_EQ(g.crawl_status.at("https://a.fr/b"), 404);
  EXPECT_EQ(g.crawl_status.at("https://www.a.fr/new"), 200);
}

TEST(LinkTargets, SourcesAreCappedButEveryOccurrenceCounts) {
  json pages = json::array();
  // 250 different sources go past the cap on `froms`, whereas `count` has no such limit.
  for (int i = 0; i < 250; ++i) {
    pages.push_back(
        vktest::page_with_links("https://a.fr/p" + std::to_string(i), {"https://a.fr/t"}));
  }
  // A page without a URL cannot serve as a source, but its link still counts: 250 + 1 = 251.
  pages.push_back(vktest::page_with_links("", {"https://a.fr/t"}));
  auto source = storage::stream_list(std::make_shared<const json>(pages));
  const Gathered g = gather_targets(*source);
  ASSERT_EQ(g.targets.size(), 1u);
  EXPECT_EQ(g.targets[0].count, 251);
  EXPECT_EQ(g.targets[0].froms.size(), MAX_FROMS);
  // The earliest sources are kept and later ones dropped, so the first page stays in front.
  EXPECT_EQ(g.targets[0].froms.front(), "https://a.fr/p0");
}

}  // namespace
}  // namespace vellumkit::linkcheck
