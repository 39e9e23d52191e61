// Text analytics: normalisation, keyword occurrences, keyword report, top lists.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "seo/pages.h"
#include "vellumkit/seo/analysis.h"
#include "vellumkit/seo/text_norm.h"

namespace vellumkit::seo {
namespace {

using vktest::clean_page;

// The word count is stored apart from the text and is not computed from it. Densities divide by
// this number, so a short text can be given a round count.
json words_page(const std::string& url, const std::string& text, int word_count = 400) {
  json p = clean_page(url);
  p["text"] = text;
  p["word_count"] = word_count;
  return p;
}

// Top lists are arrays of [term, count] pairs; the count is ignored here.
bool has_term(const json& top, const std::string& term) {
  for (const json& pair : top) {
    if (pair[0] == term) return true;
  }
  return false;
}

TEST(TextNorm, LowerCasesAndFoldsAccents) {
  EXPECT_EQ(normalize_text("Été"), "ete");
  EXPECT_EQ(normalize_text("ÉTÉ À Noël"), "ete a noel");
  EXPECT_EQ(normalize_text("Plain ASCII Text"), "plain ascii text");
  EXPECT_EQ(normalize_text("e\xCC\x81t\xC3\xA9"), "ete");  // decomposed accent vanishes
  EXPECT_EQ(normalize_text("\xC3\x9F"), "\xC3\x9F");       // ß has no decomposition
  // A Hangul syllable is split into its three letters, none of which is an accent, so they all
  // stay: three bytes become nine.
  EXPECT_EQ(normalize_text("\xED\x95\x9C"), "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB");  // 한
  EXPECT_EQ(normalize_text("\xC2\xAA"), "\xC2\xAA");  // below U+00C0: left alone
}

// Eight threads may reach the shared table at once. Each writes to its own slot of a vector sized
// beforehand, so the test needs no lock of its own, and the slots are read after all threads have
// been joined.
TEST(TextNorm, TableIsSharedByThreads) {
  std::vector<std::thread> threads;
  std::vector<std::string> out(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back(
        [&out, i] { out[static_cast<std::size_t>(i)] = normalize_text("Ça été"); });
  }
  for (auto& t : threads) t.join();
  for (const auto& s : out) EXPECT_EQ(s, "ca ete");
}

TEST(TextNorm, KeywordOccurrencesOnWordBoundaries) {
  EXPECT_EQ(keyword_occurrences("Été", "ete"), 1u);
  EXPECT_EQ(keyword_occurrences("été", "ete"), 1u);
  EXPECT_EQ(keyword_occurrences("cafeteria", "cafe"), 0u);
  EXPECT_EQ(keyword_occurrences("Café, cafés", "cafe"), 1u);
  // Underscores and digits count as part of a word, so café_noir and café2 do not match and only
  // the last word does. Commas and hyphens do end a word.
  EXPECT_EQ(keyword_occurrences("le café_noir, café2 et café", "Café"), 1u);
  EXPECT_EQ(keyword_occurrences("seo seo seo", "  SEO "), 3u);
  EXPECT_EQ(keyword_occurrences("aaaa", "aa"), 0u);
  EXPECT_EQ(keyword_occurrences("aa aa-aa", "aa"), 3u);
  // A keyword that is blank once trimmed gives 0 instead of matching at every position.
  EXPECT_EQ(keyword_occurrences("anything", "   "), 0u);
  EXPECT_EQ(keyword_occurrences("prix de vente, prix de vente", "prix de vente"), 2u);
}

TEST(TextNorm, StopWordsAndTokens) {
  EXPECT_TRUE(is_stop_word("les"));
  EXPECT_TRUE(is_stop_word("etre"));
  EXPECT_TRUE(is_stop_word("the"));
  EXPECT_FALSE(is_stop_word("prix"));
  // The apostrophe splits "l'ete", and the lone "l" is shorter than the minimum of 2. "a_b" gives
  // no token either, while numbers are kept and must be filtered by the caller.
  const auto toks = tokens("l'ete a_b 2024 ok", 2);
  ASSERT_EQ(toks.size(), 3u);
  EXPECT_EQ(toks[0], "ete");
  EXPECT_EQ(toks[1], "2024");
  EXPECT_EQ(toks[2], "ok");
  EXPECT_TRUE(is_digits("2024"));
  EXPECT_FALSE(is_digits("a2"));
}

TEST(KeywordReport, QualityWithoutKeywordsHalvesToEven) {
  json p = words_page("https://a.fr/x", "du texte", 300);
  p["h1"] = json::array();
  const json report = keyword_report(walk(json::array({p})), {});
  ASSERT_EQ(report["rows"].size(), 1u);
  const json& row = report["rows"][0];
  // Half of the 600-word target earns 300 / 600 * 55 = 27.5. With no keywords asked for, the 35
  // points that depend on them are granted in full, and the missing H1 loses 10. The sum is 62.5,
  // which rounds to the even 62.
  EXPECT_EQ(row["quality"], 62);
  EXPECT_EQ(row["counts"], json::array());
  EXPECT_EQ(row["densities"], json::array());
  EXPECT_EQ(row["total"], 0);
}

TEST(KeywordReport, FullScoreAndDensityPenalty) {
  EXPECT_EQ(page_quality(600, true, true, true, 5.0, true), 100);
  // Words beyond 600 earn nothing more, so 900 also ends at 100.
  EXPECT_EQ(page_quality(900, false, false, false, 0, true), 100);
  // The penalty of 20 starts above a density of 5.0, and 5.0 itself is still free of it.
  EXPECT_EQ(page_quality(600, true, true, true, 5.1, true), 80);
  EXPECT_EQ(page_quality(0, true, false, false, 0, false), 0);
}

TEST(KeywordReport, RowsSortedByTotalAndMembersInOrder) {
  json a = words_page("https://a.fr/a", "seo audit", 100);
  json b = words_page("https://a.fr/b", "seo seo seo audit", 100);
  json c = words_page("https://a.fr/c", "rien", 100);
  json redirect = words_page("https://a.fr/r", "seo seo seo seo seo", 100);
  redirect["status"] = 404;  // not analysable, but its words count in the top lists
  json empty = words_page("https://a.fr/e", "", 100);
  b["title"] = "Le SEO";
  const json report =
      keyword_report(walk(json::array({a, b, c, redirect, empty})), {"SEO", "audit"});
  std::vector<std::string> keys;
  for (auto it = report.begin(); it != report.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"keywords", "rows", "top_words", "top_bigrams",
                                            "top_trigrams"}));
  // Three of five pages get a row: the 404 and the page without text are left out, while /c stays
  // although no keyword occurs in it.
  ASSERT_EQ(report["rows"].size(), 3u);
  EXPECT_EQ(report["rows"][0]["url"], "https://a.fr/b");
  EXPECT_EQ(report["rows"][0]["counts"], json::array({3, 1}));
  // Three occurrences over the stored count of 100 words give 3.0 %, not three out of the four
  // words of the text.
  EXPECT_EQ(report["rows"][0]["densities"][0].get<double>(), 3.0);
  EXPECT_EQ(report["rows"][1]["url"], "https://a.fr/a");
  EXPECT_EQ(report["rows"][2]["url"], "https://a.fr/c");
  // 100/600*55 = 9.17, +18 in title, +10 for the H1 = 37
  EXPECT_EQ(report["rows"][0]["quality"], 37);
  // The total adds up 1, 3 and 5 occurrences, the last from the page that answered 404.
  EXPECT_EQ(report["top_words"][0], json::array({"seo", 9}));
}

TEST(KeywordReport, DensityRoundsToOneDecimal) {
  EXPECT_DOUBLE_EQ(round1(100.0 / 3.0), 33.3);
  // 0.25 is stored exactly, so this is a true tie and goes to the even digit.
  EXPECT_DOUBLE_EQ(round1(0.25), 0.2);
  EXPECT_DOUBLE_EQ(round1(0.35), 0.3);  // 0.35 is stored just below
}

TEST(KeywordReport, SplitKeywords) {
  EXPECT_TRUE(split_keywords(" , ,, ").empty());
  EXPECT_EQ(split_keywords(" seo , audit,,"), (std::vector<std::string>{"seo", "audit"}));
}

TEST(TopLists, StopWordsAndNumbersAreNeverTopWords) {
  const json pages =
      json::array({words_page("https://a.fr/1", "Les prix de vente 2024 the prix de vente les"),
                   words_page("https://a.fr/2", "The prix de vente, les offres de 2024")});
  const json words = top_words(walk(pages));
  EXPECT_FALSE(has_term(words, "les"));
  EXPECT_FALSE(has_term(words, "the"));
  EXPECT_FALSE(has_term(words, "2024"));
  // "vente" also occurs three times; "prix" comes first because it is met first.
  EXPECT_EQ(words[0], json::array({"prix", 3}));
  const json bigrams = top_ngrams(walk(pages), 2);
  // A phrase may not begin or end with a stop word, which excludes "prix de" and "de vente". A
  // stop word inside is allowed, hence "prix de vente" among the trigrams.
  for (const json& pair : bigrams) {
    const std::string phrase = pair[0];
    EXPECT_NE(phrase.rfind("de ", 0), 0u) << phrase;
    EXPECT_FALSE(phrase.size() >= 3 && phrase.substr(phrase.size() - 3) == " de") << phrase;
  }
  const json trigrams = top_ngrams(walk(pages), 3);
  EXPECT_TRUE(has_term(trigrams, "prix de vente"));
  EXPECT_EQ(trigrams[0], json::array({"prix de vente", 3}));
}

TEST(TopLists, TiesKeepFirstOccurrenceOrderAndMinimumCount) {
  const json pages = json::array({words_page("https://a.fr/1", "zeta alpha zeta alpha beta")});
  const json words = top_words(walk(pages));
  EXPECT_EQ(words, json::parse(R"([["zeta",2],["alpha",2],["beta",1]])"));
  // Phrases need at least two occurrences here, whereas single words are listed from one. Testing
  // for an empty list first keeps the index from reading past its end.
  EXPECT_TRUE(top_ngrams(walk(pages), 2).empty() ||
              top_ngrams(walk(pages), 2)[0][1].get<int>() >= 2);
}

TEST(TopLists, ElidedArticleJoinsNeighbours) {
  const json pages = json::array({words_page("https://a.fr/1", "prix d'achat, prix d'achat")});
  // The "d" left by the apostrophe is too short to be a token, so its neighbours become adjacent.
  // The text is repeated to reach the minimum of two occurrences.
  EXPECT_TRUE(has_term(top_ngrams(walk(pages), 2), "prix achat"));
}

TEST(TopLists, PageNgramsKeepPhrasesSeenOnce) {
  // For a single text the minimum count is one, yet the rule on stop words still holds: the
  // trigram ending in "du" is refused and the one with "du" in the middle is kept.
  const json ng = page_ngrams("Le référencement naturel du site");
  EXPECT_TRUE(has_term(ng["bigrams"], "referencement naturel"));
  EXPECT_TRUE(has_term(ng["trigrams"], "referencement naturel du") == false);
  EXPECT_TRUE(has_term(ng["trigrams"], "naturel du site"));
  EXPECT_TRUE(has_term(ng["words"], "site"));
  EXPECT_TRUE(ng.contains("words") && ng.contains("bigrams") && ng.contains("trigrams"));
}

}  // namespace
}  // namespace vellumkit::seo
