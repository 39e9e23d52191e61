// Near duplicates (candidates, cap, shingles, Jaccard).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "seo/pages.h"
#include "vellumkit/seo/issues.h"
#include "vellumkit/seo/near_duplicates.h"

namespace vellumkit::seo {
namespace {

using vktest::clean_page;

// A text of `words` distinct words, numbered from `from`.
std::string numbered(int words, int from = 0) {
  // Distinct words make every shingle of the text distinct, and ranges that do not overlap give
  // texts with nothing in common. Sixty words from 0 come to 349 characters, well over the 200 a
  // candidate must exceed.
  std::string text;
  for (int i = 0; i < words; ++i) {
    if (i) text += ' ';
    text += "mot" + std::to_string(from + i);
  }
  return text;
}

json text_page(const std::string& url, const std::string& text) {
  json p = clean_page(url);
  p["text"] = text;
  return p;
}

TEST(NearDuplicates, IdenticalLongTextsAreBothListed) {
  const std::string text = numbered(60);
  const json pages =
      json::array({text_page("https://a.fr/b", text), text_page("https://a.fr/a", text),
                   text_page("https://a.fr/c", numbered(60, 1000))});
  const NearDupResult r = near_duplicates(walk(pages));
  // The result is sorted by URL and not by page order: /b is first in the input and second here.
  EXPECT_EQ(r.dup, (std::vector<std::string>{"https://a.fr/a", "https://a.fr/b"}));
  EXPECT_EQ(r.analyzed, 3u);
  EXPECT_FALSE(r.capped);
}

TEST(NearDuplicates, TwoHundredCharactersIsNeverACandidate) {
  // The eight words and the run of x make nine words, enough for five shingles of five words. The
  // identical texts would match if the length rule did not keep them out first.
  std::string text = "un deux trois quatre cinq six sept huit ";
  while (text.size() < 200) text += "x";
  text.resize(200);
  ASSERT_EQ(text.size(), 200u);
  const json pages =
      json::array({text_page("https://a.fr/1", text), text_page("https://a.fr/2", text)});
  const NearDupResult r = near_duplicates(walk(pages));
  EXPECT_TRUE(r.dup.empty());
  EXPECT_EQ(r.analyzed, 0u);
  // 200 characters but more bytes (accents) is still not longer than 200.
  std::string accented;
  // This makes 180 accented letters of two bytes and 20 spaces: 200 characters but 380 bytes. A
  // length taken in bytes would wrongly accept the text; one more character makes it a candidate.
  for (int i = 0; i < 200; ++i) accented += (i % 10 == 9) ? " " : "é";
  EXPECT_FALSE(neardup_candidate(text_page("https://a.fr/3", accented)));
  EXPECT_TRUE(neardup_candidate(text_page("https://a.fr/3", accented + "x")));
}

TEST(NearDuplicates, TrailingSlashesMakeOneCandidate) {
  const std::string text = numbered(60);
  json a = text_page("https://a.fr/p", text);
  // Both URLs stand for the same page once the trailing slashes are dropped. Kept apart, the page
  // would be reported as a duplicate of itself.
  json b = text_page("https://a.fr/p//", text);
  const NearDupResult r = near_duplicates(walk(json::array({a, b})));
  EXPECT_EQ(r.analyzed, 1u);
  EXPECT_TRUE(r.dup.empty());
}

TEST(NearDuplicates, RedirectedErrorAndNonHtmlPagesAreNotCandidates) {
  const std::string text = numbered(60);
  json redirected = text_page("https://a.fr/r", text);
  redirected["redirect_chain"] = json::array({vktest::hop("https://a.fr/r", "https://a.fr/s")});
  json broken = text_page("https://a.fr/e", text);
  broken["status"] = 404;
  json pdf = text_page("https://a.fr/f", text);
  pdf["content_type_html"] = false;
  json ok = text_page("https://a.fr/o", text);
  // Each of the first three pages breaks one condition, so a count of 1 shows that each condition
  // is enough by itself to exclude a page. All four share one text, and a page let in by mistake
  // would raise the count.
  const NearDupResult r = near_duplicates(walk(json::array({redirected, broken, pdf, ok})));
  EXPECT_EQ(r.analyzed, 1u);
}

TEST(NearDuplicates, CapOf1500RunsAnd1501IsSkipped) {
  json pages = json::array();
  const std::string shared = numbered(60);
  // Pages 0 and 1 share a text. The others take 45 words from i * 100, and as 45 is less than 100
  // no two ranges meet, so that pair is the sole expected match.
  for (int i = 0; i < 1501; ++i) {
    pages.push_back(
        text_page("https://a.fr/p" + std::to_string(i), i < 2 ? shared : numbered(45, i * 100)));
  }
  json first = json::array();
  for (int i = 0; i < 1500; ++i) first.push_back(pages[static_cast<std::size_t>(i)]);
  const NearDupResult at_cap = near_duplicates(walk(first));
  EXPECT_EQ(at_cap.analyzed, 1500u);
  EXPECT_FALSE(at_cap.capped);
  EXPECT_EQ(at_cap.dup, (std::vector<std::string>{"https://a.fr/p0", "https://a.fr/p1"}));

  // One candidate too many drops the whole comparison, not just the extra page: /p0 and /p1 are
  // still identical but are no longer listed. The count goes on to 1501 so that the reader can see
  // by how much the cap was passed.
  const NearDupResult over = near_duplicates(walk(pages));
  EXPECT_EQ(over.analyzed, 1501u);
  EXPECT_TRUE(over.capped);
  EXPECT_TRUE(over.dup.empty());
  const json reply = neardup_json(over);
  // The reply is compared as text, which fixes the order of its members as well as their values.
  EXPECT_EQ(reply.dump(), R"({"dup":[],"analyzed":1501,"capped":true,"cap":1500})");
}

TEST(NearDuplicates, ThresholdOnJaccard) {
  // 100 words: 96 shingles. Changing the last word changes 5 shingles:
  // 91 common / 101 union = 0.90 -> near duplicates; changing two words far
  // apart changes 10: 86 / 106 = 0.81 -> not.
  auto with = [](std::vector<int> changed) {
    std::string text;
    for (int i = 0; i < 100; ++i) {
      if (i) text += ' ';
      bool swap = std::find(changed.begin(), changed.end(), i) != changed.end();
      text += swap ? "autre" + std::to_string(i) : "mot" + std::to_string(i);
    }
    return text;
  };
  const std::string base = with({});
  // Word 50 sits in the five shingles that start at words 46 to 50. A word at either end sits in
  // just one, which would give 95 common out of 97 and test nothing near the threshold.
  const std::string one = with({50});
  // Words 20 and 70 are more than four apart, so no shingle holds both and ten are replaced.
  // Neighbouring words would share shingles and lose only six.
  const std::string two = with({20, 70});
  EXPECT_EQ(near_duplicates(walk(json::array({text_page("https://a.fr/1", base),
                                              text_page("https://a.fr/2", one)})))
                .dup.size(),
            2u);
  EXPECT_TRUE(near_duplicates(walk(json::array({text_page("https://a.fr/1", base),
                                                text_page("https://a.fr/2", two)})))
                  .dup.empty());
}

TEST(NearDuplicates, NormalisationAppliesToShingles) {
  const std::string text = numbered(60);
  const NearDupResult r = near_duplicates(walk(json::array(
      {text_page("https://a.fr/1", "Été " + text), text_page("https://a.fr/2", "ete " + text)})));
  EXPECT_EQ(r.dup.size(), 2u);
}

TEST(NearDuplicates, FeedsThePageIssue) {
  const std::string text = numbered(60);
  const json pages =
      json::array({text_page("https://a.fr/1", text), text_page("https://a.fr/2", text),
                   text_page("https://a.fr/3", numbered(60, 500))});
  // The URLs found become a key set that build_context carries to page_issues. The issue is thus
  // decided per page by looking its URL up, with no text compared again.
  const UrlKeySet keys = neardup_set(near_duplicates(walk(pages)));
  const IssueContext ctx = build_context(pages, {}, keys);
  auto has = [&](const json& page) {
    // Issues are recognised by their French label, so rewording the label in the catalogue breaks
    // this search.
    for (auto l : page_issues(page, ctx)) {
      if (l == "Contenu quasi-dupliqué") return true;
    }
    return false;
  };
  EXPECT_TRUE(has(pages[0]));
  EXPECT_TRUE(has(pages[1]));
  EXPECT_FALSE(has(pages[2]));
}

}  // namespace
}  // namespace vellumkit::seo
