// The steps of the cluster analysis, each on the smallest input that shows it.
#include <gtest/gtest.h>

#include <map>

#include "semantic/site.h"
#include "support/sandbox.h"
#include "vellumkit/semantic/cocoons.h"
#include "vellumkit/semantic/cocoons_detail.h"
#include "vellumkit/storage/db.h"

namespace vellumkit::semantic {
namespace {

using vktest::add_link;
using vktest::content_page;
using vktest::kHost;
using vktest::topic_text;

// Runs the corpus and link steps on in-memory pages. The callable opens a new stream over the
// shared list at each call, because collect_corpus may read its source more than once.
detail::LinkGraph links_of(const json& pages, const json& exclude = "") {
  auto shared = std::make_shared<const json>(pages);
  const detail::Corpus corpus =
      detail::collect_corpus([shared] { return storage::stream_list(shared); });
  return detail::build_links(corpus, detail::exclusion_tokens(exclude));
}

// The table entry from candidate `s` to candidate `t`.
std::size_t entry(const detail::LinkGraph& g, int s, int t) {
  // Indices are candidate positions; they match the positions in the page list as long as no
  // earlier page is dropped.
  for (std::size_t k = 0; k < g.table.size(); ++k) {
    if (g.table[k].source == s && g.table[k].target == t) return k;
  }
  // A helper that returns a value cannot use a fatal assertion, so the failure is recorded and the
  // test goes on with entry 0.
  ADD_FAILURE() << "no link " << s << " -> " << t;
  return 0;
}

// Context token sets of a link: ctxs({{"nav", "menu"}, {"main"}}).
json ctxs(std::initializer_list<std::initializer_list<const char*>> sets) {
  // One inner array per instance of the link on the page.
  json out = json::array();
  for (const auto& set : sets) {
    json one = json::array();
    for (const char* t : set) one.push_back(t);
    out.push_back(std::move(one));
  }
  return out;
}

// Each page has a topic of its own, and page i becomes candidate i, which the link tests use as
// its index. Records they append come after these ten and do not shift them.
json ten_pages() {
  json pages = json::array();
  for (int i = 0; i < 10; ++i)
    pages.push_back(content_page("/p" + std::to_string(i), topic_text(i, 0)));
  return pages;
}

TEST(CocoonLinks, AWidelyLinkedTargetIsNavigationUnlessOnceInsideContent) {
  json pages = ten_pages();
  // Six of the ten pages link to /p0 from a menu, enough to make the target widely linked.
  for (int i = 1; i <= 6; ++i) add_link(pages[i], "/p0", ctxs({{"nav", "menu"}}));
  // Page 1 gets a second instance of the same link, inside the content, and that one instance is
  // enough to keep the link editorial.
  pages[1]["internal_links"][0]["ctxs"].push_back(ctxs({{"div", "entry-content"}})[0]);
  const auto g = links_of(pages);
  EXPECT_FALSE(g.navigation[entry(g, 1, 0)]);
  EXPECT_TRUE(g.editorial[entry(g, 1, 0)]);
  for (int i = 2; i <= 6; ++i) EXPECT_TRUE(g.navigation[entry(g, i, 0)]) << i;
  // Six pages link to /p0 but only the editorial link counts as an inlink.
  EXPECT_EQ(g.inlinks[0], 1);
  EXPECT_TRUE(g.has_ctx);
}

TEST(CocoonLinks, ExcludedZonesMakeNavigationOnlyWhenEveryInstanceIsInside) {
  json pages = ten_pages();
  // Both instances are covered, the first by "footer" and the second by "nav", so no single token
  // has to match them all.
  add_link(pages[1], "/p2", ctxs({{"div", "footer"}, {"footer-nav", "nav"}}));
  // The instance in "aside" matches no excluded token, which keeps the whole link out of
  // navigation.
  add_link(pages[1], "/p3", ctxs({{"footer"}, {"aside"}}));
  add_link(pages[1], "/p4");  // no context information
  const auto g = links_of(pages, "header, footer nav");
  EXPECT_TRUE(g.navigation[entry(g, 1, 2)]);
  EXPECT_FALSE(g.navigation[entry(g, 1, 3)]);
  EXPECT_FALSE(g.navigation[entry(g, 1, 4)]);
  // Without exclusions the same link is not navigation: one source is not enough to make /p2 a
  // widely linked target.
  EXPECT_FALSE(links_of(pages).navigation[entry(g, 1, 2)]);
  // Exclusions may also come as a list: entries are trimmed and lower-cased, and empty ones
  // dropped.
  EXPECT_EQ(detail::exclusion_tokens(json{" Header", "", "NAV "}),
            (std::vector<std::string>{"header", "nav"}));
}

// A stream that counts the records it decodes and the ones passed over.
struct CountingSource : storage::PageSource {
  // The counters are held by reference, so they must outlive the stream; the caller can read them
  // after the stream is gone.
  explicit CountingSource(storage::PageSourcePtr inner, int& decoded, int& passed)
      : inner_(std::move(inner)), decoded_(decoded), passed_(passed) {}
  std::optional<json> next() override {
    auto page = inner_->next();
    if (page) ++decoded_;
    return page;
  }
  // The increment runs only if the inner stream did pass over a record; the comparison then merely
  // turns the count into true.
  bool pass() override { return inner_->pass() && ++passed_ > 0; }
  // Forwarded so that the wrapped stream is narrowed as it would be without the counter.
  void narrow(const storage::FieldFilter& filter) override { inner_->narrow(filter); }
  storage::PageSourcePtr inner_;
  int& decoded_;
  int& passed_;
};

// Compares candidates and their links position by position, so order counts too. The size checks
// are fatal because the loops index both sides with one counter.
void expect_same_corpus(const detail::Corpus& a, const detail::Corpus& b) {
  EXPECT_EQ(a.total, b.total);
  EXPECT_EQ(a.broken, b.broken);
  ASSERT_EQ(a.candidates.size(), b.candidates.size());
  for (std::size_t i = 0; i < a.candidates.size(); ++i) {
    const auto& x = a.candidates[i];
    const auto& y = b.candidates[i];
    EXPECT_EQ(x.url, y.url) << i;
    EXPECT_EQ(x.words, y.words) << x.url;
    EXPECT_EQ(x.text, y.text) << x.url;
    EXPECT_EQ(x.label_page, y.label_page) << x.url;
    EXPECT_EQ(x.hreflang, y.hreflang) << x.url;
    EXPECT_EQ(x.broken_source, y.broken_source) << x.url;
    ASSERT_EQ(x.links.size(), y.links.size()) << x.url;
    for (std::size_t k = 0; k < x.links.size(); ++k) {
      EXPECT_EQ(x.links[k].target, y.links[k].target) << x.url;
      EXPECT_EQ(x.links[k].anchor, y.links[k].anchor) << x.url;
      EXPECT_EQ(x.links[k].nofollow, y.links[k].nofollow) << x.url;
      EXPECT_EQ(x.links[k].ctxs, y.links[k].ctxs) << x.url;
    }
  }
}

// A stored run is read in two reduced passes (the first learns of a text only
// whether it is blank; the second decodes the chosen records alone): the
// corpus is the one the whole records give.
TEST(CocoonCorpus, ReducedPassesOverAStoredRunChooseTheSameCorpus) {
  json pages = ten_pages();
  // The padded anchor must come out trimmed, as "Deux", at the end of the test.
  add_link(pages[1], "/p2", ctxs({{"nav", "menu"}, {"main"}}), "  Deux  ", true);
  // /gone, /back and /moved are described by status records appended below; these three links show
  // which of them make a source broken.
  add_link(pages[2], "/gone");
  add_link(pages[3], "/back");
  add_link(pages[4], "/moved");
  // One alternate with an address and one without: a missing "url" must not upset either way of
  // reading.
  pages[1]["hreflang"] = json{{{"lang", "en"}, {"url", kHost + "/p2/"}}, {{"lang", "x"}}};
  pages[2]["title"] = "Titre";
  pages[2]["h1"] = json{"Un", "Deux"};
  // A non-empty content_text is preferred to the text, as the check on candidate 3 shows.
  pages[3]["content_text"] = "Le contenu principal " + topic_text(3, 1);
  pages[4]["content_text"] = "";  // empty: the text is taken
  pages[5]["external_links"] = json::array();
  for (int i = 0; i < 200; ++i)
    pages[5]["external_links"].push_back({{"url", "https://x.test/" + std::to_string(i)}});
  // Same form as /p6, more words, but a text of white space only: not a candidate.
  json blank = content_page("/p6/", topic_text(6, 1), 900);
  // Line breaks, a no-break space, an em space and an ideographic space all count as blank.
  // Otherwise this record, with 900 words against 200, would replace /p6.
  blank["text"] = " \n\u00a0\u2003 \u3000";
  pages.push_back(blank);
  // Same form as /p7, more words, text led by white space: wins over /p7.
  json richer = content_page("/p7?utm_source=x", topic_text(7, 2), 600);
  // Leading white space must not make the text blank: the first pass has to see the words after
  // it.
  richer["text"] = "\u2003 \n" + richer["text"].get<std::string>();
  pages.push_back(richer);
  json not_text = content_page("/p8/", topic_text(8, 1), 900);
  not_text["text"] = 12;  // not a string: not a candidate
  pages.push_back(not_text);
  pages.push_back(content_page("/tag/seo", topic_text(9, 1)));  // a listing
  pages.push_back({{"url", kHost + "/gone"}, {"status", 404}});
  // Broken, then answered: the last record naming the form decides.
  pages.push_back({{"url", kHost + "/back"}, {"status", 500}});
  // /back/ and /back are one form. The 200 comes after the 500, so the link from page 3 is not
  // broken.
  pages.push_back({{"url", kHost + "/back/"}, {"status", 200}});
  // The 410 counts for the final address as well, so the link to /moved from page 4 is broken
  // although /moved has no record of its own.
  pages.push_back({{"url", kHost + "/old"}, {"final_url", kHost + "/moved"}, {"status", 410}});
  json off = content_page("/p9b", topic_text(9, 2));
  // A page with text but a redirect status is not a candidate.
  off["status"] = 301;
  pages.push_back(off);

  vktest::TempDir dir;
  const auto path = dir / "run.db";
  {
    // The inner scope closes the database before it is read back as a stream.
    storage::RunDB db(path);
    for (const json& page : pages) db.insert_page(page);
  }
  auto shared = std::make_shared<const json>(pages);
  const detail::Corpus whole =
      detail::collect_corpus([shared] { return storage::stream_list(shared); });
  int calls = 0, decoded_last = 0, passed_last = 0;
  const detail::Corpus reduced = detail::collect_corpus([&]() -> storage::PageSourcePtr {
    ++calls;
    // Reset at each opening, so that the counters describe the last pass alone.
    decoded_last = passed_last = 0;
    return std::make_unique<CountingSource>(storage::stream_database(path), decoded_last,
                                            passed_last);
  });
  expect_same_corpus(whole, reduced);
  // Fatal, because the two counts below are about the second pass and mean nothing if it did not
  // take place.
  ASSERT_EQ(calls, 2);
  // The second pass decodes exactly the chosen records; the others are passed over.
  EXPECT_EQ(static_cast<std::size_t>(decoded_last), reduced.candidates.size());
  EXPECT_GT(passed_last, 0);

  // Still ten: the richer record takes the place of /p7, and none of the other appended records is
  // a candidate.
  ASSERT_EQ(whole.candidates.size(), 10u);
  EXPECT_EQ(whole.total, 10u);
  EXPECT_EQ(whole.candidates[6].words, 200);  // the blank text did not take its place
  EXPECT_EQ(whole.candidates[7].words, 600);
  // The address is the common form, without the tracking parameter of the record that won.
  EXPECT_EQ(whole.candidates[7].url, kHost + "/p7");
  EXPECT_EQ(whole.candidates[3].text.rfind("Le contenu principal", 0), 0u);
  EXPECT_TRUE(whole.candidates[2].broken_source);
  EXPECT_FALSE(whole.candidates[3].broken_source);
  EXPECT_TRUE(whole.candidates[4].broken_source);
  EXPECT_EQ(whole.candidates[1].links[0].anchor, "Deux");
}

TEST(CocoonLinks, BreadcrumbsNeedTwoAncestorsAndNeverTheRoot) {
  struct Case {
    std::vector<std::string> targets;
    std::vector<bool> breadcrumb;
  };
  // Links from /a/b/c. With the root and /a there are two ancestors, so /a is a breadcrumb while
  // the root, though it counts towards the two, is not flagged. /a alone is too few, and /x is no
  // ancestor at all.
  const Case cases[] = {{{"/a", "/a/b"}, {true, true}},
                        {{"", "/a"}, {false, true}},
                        {{"/a"}, {false}},
                        {{"/a", "/x"}, {false, false}}};
  for (const auto& [targets, expected] : cases) {
    json pages =
        json::array({content_page("/a/b/c", topic_text(0, 0)), content_page("", topic_text(1, 0)),
                     content_page("/a", topic_text(2, 0)), content_page("/a/b", topic_text(3, 0)),
                     content_page("/x", topic_text(4, 0))});
    // All links leave the same page, so the table follows the order of the targets and entry k can
    // be matched with expected[k].
    for (const auto& t : targets) add_link(pages[0], t);
    const auto g = links_of(pages);
    ASSERT_EQ(g.table.size(), targets.size());
    for (std::size_t k = 0; k < targets.size(); ++k) {
      EXPECT_EQ(g.table[k].breadcrumb, expected[k]) << targets[0] << " " << targets[k];
    }
  }
}

TEST(CocoonLinks, LanguageAlternatesAndBrokenSourcesAreFlagged) {
  json pages = ten_pages();
  // The alternate is written with a trailing slash and the link without: they are compared in
  // their common form.
  pages[1]["hreflang"] = json{{{"lang", "en"}, {"url", kHost + "/p2/"}}};
  add_link(pages[1], "/p2");
  add_link(pages[3], "/gone");
  pages.push_back({{"url", kHost + "/gone"}, {"status", 404}});
  add_link(pages[4], "/odd");
  // The status is a string here, which does not count as an error status.
  pages.push_back({{"url", kHost + "/odd"}, {"status", "404"}});
  const auto g = links_of(pages);
  EXPECT_TRUE(g.table[entry(g, 1, 2)].hreflang);
  EXPECT_FALSE(g.editorial[entry(g, 1, 2)]);
  EXPECT_TRUE(g.broken_source[3]);
  EXPECT_FALSE(g.broken_source[4]);  // a status that is not a whole number
}

TEST(CocoonLinks, MenuTokensOnEveryPageAreSuggestedAsExclusions) {
  json pages = ten_pages();
  // Each page links to /p0 to /p5 except to itself, so each of these six targets is linked from
  // nine of the ten pages.
  for (int i = 0; i < 10; ++i) {
    for (int t = 0; t < 6; ++t) {
      if (t != i)
        add_link(pages[i], "/p" + std::to_string(t), ctxs({{"ul", "menu-main", "section-inner"}}));
    }
  }
  const auto g = links_of(pages);
  ASSERT_EQ(g.nav_suggestions.size(), 2u);  // "ul" and "menu-main"; the layout token is skipped
  // "pages" is a percentage: all ten pages carry the token, hence 100.
  EXPECT_EQ(g.nav_suggestions[0], (json{{"token", "ul"}, {"pages", 100}, {"links", 6}}));
  EXPECT_EQ(g.nav_suggestions[1]["token"], "menu-main");
}

TEST(CocoonSteps, SevenTextsKeepTheirBoilerplate) {
  const std::string footer = "Tous droits réservés Société Exemple mentions légales contact";
  std::vector<std::string> texts;
  for (int i = 0; i < 7; ++i) texts.push_back("Texte " + std::to_string(i) + " " + footer);
  // Seven texts come back unchanged, capitals included; the next test uses eight, and there the
  // texts are lower-cased and stripped.
  EXPECT_EQ(_deboilerplate(texts), texts);
}

TEST(CocoonSteps, RepeatedShinglesAreRemovedUnlessTooLittleWouldRemain) {
  const std::string footer = "tous droits réservés société exemple mentions légales contact";
  std::vector<std::string> texts;
  for (int i = 0; i < 8; ++i) {
    std::string body = "Article";
    for (int w = 0; w < 12; ++w) {
      // These words differ from text to text, so only the footer repeats.
      body += ' ';
      body += vktest::topic_word(i, w);
    }
    texts.push_back(body + "\n" + footer);
  }
  // Outside the footer this text has a single word, so removing the repeated part would leave
  // almost nothing.
  texts[7] = "Court " + footer;
  const auto out = _deboilerplate(texts);
  // "article" survives although it opens most of the texts: a shingle is a run of several words,
  // and the words after it differ each time.
  EXPECT_EQ(out[0],
            "article taaaa taaba taaca taada taaea taafa taaga taaha taaia taaja taaka taala");
  // The footer is kept, but the text is still lower-cased.
  EXPECT_EQ(out[7], "court " + footer);
}

TEST(CocoonSteps, TiesInLabelPropagationGoToTheSmallerLabel) {
  // Node 0 lists neighbour 2 before neighbour 1 at equal weight and still takes label 1, so the
  // order of the list has no effect. Nodes 1 and 2 have no edges and keep their own labels.
  const std::vector<std::vector<Neighbour>> edges = {{{2, 0.5, 0.5}, {1, 0.5, 0.5}}, {}, {}};
  EXPECT_EQ(_label_propagation(edges), (std::vector<int>{1, 1, 2}));
  // A heavier edge, 0.6 against 0.5, wins over the smaller label.
  const std::vector<std::vector<Neighbour>> heavier = {{{2, 0.6, 0.6}, {1, 0.5, 0.5}}, {}, {}};
  EXPECT_EQ(_label_propagation(heavier), (std::vector<int>{2, 1, 2}));
}

TEST(CocoonSteps, PageRankGivesTheStrongestPage100) {
  // Along the chain 0 -> 1 -> 2, a damping factor of 0.85 gives ranks in the ratio 1 : 1.85 :
  // 2.5725. Scaled so that the highest is 100, they round to 39, 72 and 100.
  EXPECT_EQ(_pagerank(3, {{0, 1}, {1, 2}}), (std::vector<int>{39, 72, 100}));
  EXPECT_EQ(_pagerank(3, {}), (std::vector<int>{100, 100, 100}));
  // A link from a page to itself brings it no advantage.
  EXPECT_EQ(_pagerank(2, {{0, 0}}), (std::vector<int>{100, 100}));
  EXPECT_TRUE(_pagerank(0, {}).empty());
}

TEST(CocoonSteps, UnclusteredPagesJoinTheClusterMostOfTheirLinksReach) {
  struct Case {
    int in_a, in_b;
    int joins;  // 0: A, 1: B, -1: none
  };
  // Two of three links reach A, so the page joins A; three of five reach B, so it joins B. With
  // one link in all, the page stays out although that link is all it has.
  for (const auto [in_a, in_b, joins] : {Case{2, 1, 0}, Case{2, 3, 1}, Case{1, 0, -1}}) {
    // A = {0, 1, 2}, B = {3, 4, 5}; page 6 links to members of both.
    std::vector<std::vector<int>> clusters = {{0, 1, 2}, {3, 4, 5}};
    detail::LinkGraph g;
    auto link = [&](int target) {
      LinkEntry e;
      e.source = 6;
      e.target = target;
      g.table.push_back(e);
    };
    for (int k = 0; k < in_a; ++k) link(k);
    for (int k = 0; k < in_b; ++k) link(3 + k);
    // Parallel to the table, so it is sized only after all the links have been added.
    g.editorial.assign(g.table.size(), true);
    detail::attach_by_links(clusters, g, std::vector<int>(7, 50));
    EXPECT_EQ(clusters[0].size(), joins == 0 ? 4u : 3u) << in_a << "/" << in_b;
    EXPECT_EQ(clusters[1].size(), joins == 1 ? 4u : 3u) << in_a << "/" << in_b;
  }
}

// Only alpha and beta share a topic, so they form the one cluster; gamma and delta bring the site
// above the minimum of three candidates. The optional link runs from beta to alpha.
json two_plus_strangers(bool linked) {
  json pages = json::array(
      {content_page("/t0/alpha", topic_text(0, 0)), content_page("/t0/beta", topic_text(0, 1)),
       content_page("/t1/gamma", topic_text(1, 0)), content_page("/t2/delta", topic_text(2, 0))});
  if (linked) add_link(pages[1], "/t0/alpha");
  return pages;
}

TEST(CocoonSteps, CohesionCountsEditorialLinksInEitherDirection) {
  for (const bool linked : {true, false}) {
    const json r = analyze(two_plus_strangers(linked));
    ASSERT_EQ(r["clusters"].size(), 1u);
    // The cluster has one pair: linked, it gives cohesion 1 / 1 and nothing to suggest; unlinked,
    // it gives 0 and one missing link.
    EXPECT_EQ(r["clusters"][0]["cohesion"], linked ? 1.0 : 0.0);
    EXPECT_EQ(r["clusters"][0]["missing_links"].size(), linked ? 0u : 1u);
  }
}

TEST(CocoonSteps, SuggestionsStayWithinOneLanguageAndSkipLinkedOrSameSlugPairs) {
  json pages = json::array();
  // All six pages have one topic, so similarity alone would pair any two of them, across languages
  // too.
  for (const char* path : {"/fr/a/guide", "/fr/b/guide", "/fr/c", "/fr/d", "/en/e", "/en/f"}) {
    pages.push_back(content_page(path, topic_text(0, static_cast<int>(pages.size()))));
  }
  add_link(pages[3], "/fr/c");
  const json r = analyze(pages);
  std::set<std::pair<std::string, std::string>> got;
  for (const json& s : r["missing_list"])
    got.insert({s["from"].get<std::string>(), s["to"].get<std::string>()});
  // Of the 15 pairs, 8 cross languages. Of the 6 French ones, the two "guide" pages share a slug
  // and /fr/d already links to /fr/c, which leaves 4, plus the one English pair.
  const std::set<std::pair<std::string, std::string>> expected = {
      {kHost + "/fr/a/guide", kHost + "/fr/c"},
      {kHost + "/fr/a/guide", kHost + "/fr/d"},
      {kHost + "/fr/b/guide", kHost + "/fr/c"},
      {kHost + "/fr/b/guide", kHost + "/fr/d"},
      {kHost + "/en/e", kHost + "/en/f"}};
  EXPECT_EQ(got, expected);
}

TEST(CocoonSteps, ASourceAppearsAtMostFiveTimesSiteWide) {
  json pages = json::array();
  // Nine pages on one topic without links give 36 unlinked pairs, and /g/p0 could be suggested
  // with eight others.
  for (int i = 0; i < 9; ++i)
    pages.push_back(content_page("/g/p" + std::to_string(i), topic_text(0, i)));
  const json r = analyze(pages);
  std::map<std::string, int> per_source;
  for (const json& s : r["missing_list"]) ++per_source[s["from"].get<std::string>()];
  EXPECT_EQ(per_source[kHost + "/g/p0"], 5);
  for (auto& [from, count] : per_source) EXPECT_LE(count, 5) << from;
  EXPECT_EQ(r["metrics"]["missing_links_total"], r["missing_list"].size());
  // The cluster's own list holds 8 entries, fewer than its 36 unlinked pairs.
  EXPECT_EQ(r["clusters"][0]["missing_links"].size(), 8u);
}

}  // namespace
}  // namespace vellumkit::semantic
