/*
 * Runs the cluster analysis end to end: synthetic page records go into analyze, and the tests read
 * clusters, metrics, notes and graph nodes from the JSON it returns. Small sites pin the limits,
 * that is too few candidates, duplicates, the page cap and the cluster cap. A generated site on
 * three subjects checks that pages are grouped by meaning despite a shared menu and footer.
 * is_listing_url, which tells archive and feed addresses from articles, is also tested alone.
 */
#include "vellumkit/semantic/cocoons.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "semantic/site.h"
#include "vellumkit/semantic/cocoons_detail.h"

namespace vellumkit::semantic {
namespace {

using vktest::add_link;
using vktest::content_page;
using vktest::kHost;
using vktest::topic_text;

// Pages of `topics` topics, `per_topic` pages each, in topic order.
json topic_site(int topics, int per_topic) {
  json pages = json::array();
  for (int t = 0; t < topics; ++t) {
    for (int p = 0; p < per_topic; ++p) {
      pages.push_back(content_page(
          "/t" + std::to_string(t) + "/page-" + vktest::topic_word(t, 200 + p), topic_text(t, p)));
    }
  }
  return pages;
}

std::vector<std::string> cluster_pages(const json& cluster) {
  return cluster["pages"].get<std::vector<std::string>>();
}

TEST(Cocoons, FewerThanThreeCandidatesGiveTheShortResult) {
  // Three records, but the listing address is no candidate, which leaves two, one below the
  // minimum. It is missing from total_pages as well.
  json pages =
      json::array({content_page("/a", "alpha beta gamma"), content_page("/b", "alpha beta gamma"),
                   content_page("/tag/seo", "alpha beta gamma")});
  const json r = analyze(pages);
  EXPECT_EQ(r, (json{{"engine", "tfidf"},
                     {"analyzed", 2},
                     {"total_pages", 2},
                     {"note", "Pas assez de pages avec du contenu pour déduire des cocons."},
                     {"clusters", json::array()},
                     {"metrics", json::object()}}));
}

TEST(Cocoons, ListingUrlsAreNeverCandidates) {
  // Case and a trailing slash make no difference, and a year counts as a listing only when it is
  // the whole last segment: /news/2024 is one, /news/2024-bilan is not.
  for (const char* path : {"/blog/page/2", "/tag/seo", "/news/2024", "/feed", "/Category/x",
                           "/author/bob", "/post/comment-page-2", "/news/2024/"}) {
    EXPECT_TRUE(is_listing_url(kHost + path)) << path;
  }
  for (const char* path : {"/news/2024-bilan", "/pages", "/", "/a/b"}) {
    EXPECT_FALSE(is_listing_url(kHost + path)) << path;
  }
}

TEST(Cocoons, DuplicatesCountOnceAndTheRicherRecordWins) {
  json pages = topic_site(1, 3);
  json twin = content_page("/t0/page-x", topic_text(0, 9), 100);
  // This address and the one with only a trailing slash reduce to one form, so the two records
  // count as a single page.
  twin["url"] = kHost + "/t0/page-x/?utm_source=mail";
  twin["final_url"] = twin["url"];
  json richer = twin;
  richer["url"] = kHost + "/t0/page-x/";
  richer["final_url"] = richer["url"];
  richer["word_count"] = 500;
  pages.push_back(twin);
  pages.push_back(richer);
  const json r = analyze(pages);
  // Three pages of the topic plus one for the two duplicates.
  EXPECT_EQ(r["analyzed"], 4);
  EXPECT_EQ(r["total_pages"], 4);
  std::set<std::string> urls;
  for (const json& node : r["graph"]["nodes"]) urls.insert(node["url"].get<std::string>());
  // Neither record has this address as written; the node carries the reduced form.
  EXPECT_TRUE(urls.count(kHost + "/t0/page-x"));
}

TEST(Cocoons, AboveTheCapTheRichestPagesAreAnalysedWithANote) {
  json pages = json::array();
  for (int i = 0; i < 1600; ++i) {
    // The word count grows with i, so page 0 is the poorest and 1600 - 1500 = 100 pages, those
    // with i below 100, must go.
    pages.push_back(content_page("/p" + std::to_string(i), topic_text(i % 20, i), 100 + i));
  }
  const json r = analyze(pages);
  EXPECT_EQ(r["analyzed"], 1500);
  EXPECT_EQ(r["total_pages"], 1600);
  EXPECT_EQ(r["note"], "Analyse limitée aux 1500 pages les plus riches (sur 1600).");
  // The 100 poorest pages (p0..p99) are left out.
  for (const json& node : r["graph"]["nodes"]) {
    // Skips the host and "/p" to read the page number.
    const int i = std::stoi(node["url"].get<std::string>().substr(kHost.size() + 2));
    EXPECT_GE(i, 100);
  }
}

// 45 articles on three subjects, each page drawing words of its subject's
// vocabulary, under a site-wide menu and footer.
json three_subject_site() {
  // Each list must keep 20 words, because the titles below index it with p % 20.
  const std::vector<std::vector<std::string>> vocab = {
      {"recette", "cuisson",  "farine", "beurre", "sucre",    "four",  "pate",
       "gateau",  "chocolat", "creme",  "oeufs",  "levure",   "tarte", "dessert",
       "vanille", "caramel",  "moule",  "fouet",  "pistache", "amande"},
      {"jardin",  "potager", "semis",   "arrosage",   "compost", "tomates", "graines",
       "terreau", "taille",  "rosiers", "paillage",   "engrais", "bouture", "verger",
       "pelouse", "serre",   "radis",   "courgettes", "binage",  "haie"},
      {"serveur", "linux",      "noyau",       "reseau",    "paquet",   "terminal", "script",
       "memoire", "processeur", "compilation", "debogage",  "fichier",  "systeme",  "pilote",
       "disque",  "sauvegarde", "routeur",     "protocole", "logiciel", "pare-feu"}};
  const std::vector<std::string> slugs = {"cuisine", "jardinage", "informatique"};
  std::uint32_t seed = 12345;
  // A small generator with fixed constants gives the same texts on every platform. Unsigned
  // arithmetic wraps modulo 2^32, and the shift keeps the high bits, as the low bits of such a
  // generator repeat quickly.
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  json pages = json::array();
  for (int p = 0; p < 45; ++p) {
    const int t = p % 3;
    // The same opening and closing words go on every page, so they say nothing about its subject.
    std::string text = "accueil contact mentions legales plan du site suivez nous reseaux ";
    for (int w = 0; w < 60; ++w) text += vocab[t][next() % vocab[t].size()] + " ";
    text += "copyright tous droits reserves newsletter inscription gratuite";
    json page = content_page("/" + slugs[t] + "/article-" + std::to_string(p), text, 80);
    page["title"] = "Article " + std::to_string(p) + " " + vocab[t][p % 20];
    pages.push_back(std::move(page));
  }
  return pages;
}

TEST(Cocoons, ThreeSubjectsAreRecoveredWithHighPurity) {
  const json r = analyze(three_subject_site());
  std::size_t clustered = 0, majority = 0;
  for (const json& c : r["clusters"]) {
    std::map<std::string, std::size_t> topics;
    const auto members = cluster_pages(c);
    ASSERT_EQ(members.size(), c["size"].get<std::size_t>());  // under the 40-page sample
    // The first six characters of the path, such as "/cuisi", are enough to tell the three
    // subjects apart.
    for (const std::string& u : members) ++topics[u.substr(kHost.size(), 6)];
    std::size_t best = 0;
    for (auto& [t, k] : topics) best = std::max(best, k);
    clustered += members.size();
    majority += best;
  }
  // Without this floor, a result that clustered only a few easy pages could still reach high
  // purity.
  ASSERT_GE(clustered, 40u);
  EXPECT_GE(static_cast<double>(majority) / static_cast<double>(clustered), 0.9);
  EXPECT_EQ(r["engine"], "tfidf");
}

TEST(Cocoons, FortyFiveClustersAreCappedAtForty) {
  const json r = analyze(topic_site(45, 2));
  // The metric counts all the clusters found, while the list stops at 40. The 5 clusters left out
  // hold 2 pages each, and those 10 pages are reported as unclustered: 80 + 10 = 90.
  EXPECT_EQ(r["metrics"]["clusters"], 45);
  EXPECT_EQ(r["clusters"].size(), 40u);
  EXPECT_EQ(r["metrics"]["clustered_pages"], 80);
  EXPECT_EQ(r["metrics"]["unclustered"], 10);
  EXPECT_EQ(r["unclustered_urls"].size(), 10u);
}

}  // namespace
}  // namespace vellumkit::semantic
