/*
 * Checks the routes that analyse page text: keyword counts, near-duplicates, the synthesis and the
 * n-grams of one page. Most tests store the same three-page run, whose texts and links are chosen
 * so that counts and rankings can be worked out by hand, then request it by name or load it as the
 * active dataset. Replies may be streamed, so body_of() gathers them before they are parsed.
 */
#include "vellumkit/dashboard/routes_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "seo/pages.h"
#include "support/fixture_server.h"
#include "support/sandbox.h"
#include "vellumkit/dashboard/datasets.h"
#include "vellumkit/dashboard/server.h"
#include "vellumkit/storage/storage.h"

namespace vellumkit::dashboard {
namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// Fills both forms of the query: the pairs as they are, and the target, where the first pair
// follows "?" and the next ones "&", as in /api/neardup?project=exemple.fr&id=1. Values are not
// percent-encoded in the target.
Request get(const std::string& path, const Params& query) {
  Request req;
  req.method = "GET";
  req.path = path;
  req.target = req.path;
  for (std::size_t i = 0; i < query.size(); ++i) {
    req.target += (i ? "&" : "?") + query[i].first + "=" + query[i].second;
  }
  req.query = query;
  return req;
}

std::string body_of(const Reply& r) {
  if (!r.stream) return r.body;
  std::string out;
  r.stream([&out](std::string_view block) {
    // The block is a view that does not own its bytes, so it is copied before returning.
    out.append(block);
    return true;
  });
  return out;
}

// Gives 120 words, "Été" alternating with mot0 to mot59. No three-word phrase occurs twice within
// one text, so a count of 2 means that two pages share it.
std::string shared_text() {
  std::string text;
  for (int i = 0; i < 60; ++i) text += "Été mot" + std::to_string(i) + " ";
  return text;
}

class TextRoutesTest : public ::testing::Test {
 protected:
  vktest::AppBaseSandbox sandbox;
  AppServer server{vktest::free_port_range(1)};

  json call(const std::string& path, const Params& query) {
    const Reply r = server.dispatch(get(path, query));
    // ASSERT_EQ needs a void function, hence EXPECT_EQ: after a wrong status the body is still
    // parsed, and an empty one makes parse throw.
    EXPECT_EQ(r.status, 200) << path;
    return json::parse(body_of(r));
  }

  // Two pages with the same long text, a third with its own, one broken link.
  std::string make_run() {
    json a = vktest::clean_page("https://exemple.fr/a", "a");
    json b = vktest::clean_page("https://exemple.fr/b", "b");
    json c = vktest::clean_page("https://exemple.fr/c", "c");
    a["text"] = shared_text();
    b["text"] = shared_text();
    // Repeats "prix de vente" and has one "café" and one "été", the numbers that the keyword and
    // n-gram tests expect.
    c["text"] = "Le prix de vente du café, le prix de vente de l'été";
    // The links form a chain from a to b to c, which puts c at the top of the page ranking.
    a["internal_links"] = json{vktest::link("https://exemple.fr/b")};
    b["internal_links"] = json{vktest::link("https://exemple.fr/c")};
    auto run = storage::create_run("exemple.fr", std::chrono::system_clock::now());
    for (const json& p : {a, b, c}) run.db->insert_page(p);
    run.db->set_kv("sitemap",
                   json{"https://exemple.fr/a", "https://exemple.fr/b", "https://exemple.fr/c"});
    // Page a does not list /mort among its links; the "from" of this record is what ties the dead
    // link to it.
    run.db->set_meta_member("links", {{"total", 4},
                                      {"broken_count", 1},
                                      {"broken", json{{{"url", "https://exemple.fr/mort"},
                                                       {"status", 404},
                                                       {"scope", "interne"},
                                                       {"from", "https://exemple.fr/a"}}}}});
    return run.run_id;
  }
};

TEST_F(TextRoutesTest, KeywordsOfANamedRun) {
  const std::string id = make_run();
  const json body =
      call("/api/keywords", {{"project", "exemple.fr"}, {"id", id}, {"kw", " cafe , ,ete"}});
  // The list is split at commas, trimmed, and its blank entry dropped.
  EXPECT_EQ(body["keywords"], json::array({"cafe", "ete"}));
  ASSERT_EQ(body["rows"].size(), 3u);
  EXPECT_EQ(body["rows"][0]["url"], "https://exemple.fr/a");  // 60 × ete
  EXPECT_EQ(body["rows"][0]["counts"], json::array({0, 60}));
  // Counts follow the order of the keywords. Accents are ignored: "cafe" matches "café", and "ete"
  // matches "été" even after the elided article.
  EXPECT_EQ(body["rows"][2]["counts"], json::array({1, 1}));
  // The two shared texts give 25 phrases seen twice before the third page's.
  ASSERT_EQ(body["top_trigrams"].size(), 25u);
  EXPECT_EQ(body["top_trigrams"][0], json::parse(R"(["ete mot0 ete",2])"));

  const json none = call("/api/keywords", {{"project", "exemple.fr"}, {"id", id}, {"kw", " , "}});
  EXPECT_EQ(none["keywords"], json::array());
  // Without a usable keyword the pages are still listed, with a total of 0.
  EXPECT_EQ(none["rows"][0]["total"], 0);
}

TEST_F(TextRoutesTest, NearDuplicatesOfANamedRunAndTheirIssue) {
  const std::string id = make_run();
  const json body = call("/api/neardup", {{"project", "exemple.fr"}, {"id", id}});
  // Comparing the dump also fixes the order of the keys. Two of the three pages are analysed: the
  // third, with its few words, is left out.
  EXPECT_EQ(
      body.dump(),
      R"({"dup":["https://exemple.fr/a","https://exemple.fr/b"],"analyzed":2,"capped":false,"cap":1500})");
  const json issues = call("/api/issues", {{"project", "exemple.fr"}, {"id", id}});
  ASSERT_TRUE(issues["issues"].contains("Contenu quasi-dupliqué"));
  EXPECT_EQ(issues["issues"]["Contenu quasi-dupliqué"].size(), 2u);
}

TEST_F(TextRoutesTest, SynthesisOfANamedRunAndOfTheActiveDataset) {
  const std::string id = make_run();
  const json named = call("/api/synthesis", {{"project", "exemple.fr"}, {"id", id}});
  std::vector<std::string> keys;
  for (auto it = named.begin(); it != named.end(); ++it) keys.push_back(it.key());
  // The keys are expected in this order, which is not alphabetical, so the JSON type must keep
  // insertion order.
  EXPECT_EQ(keys, (std::vector<std::string>{"score", "indexable", "errors", "plan", "issues",
                                            "maillage", "resources", "examples", "topPages"}));
  EXPECT_EQ(named["indexable"], 3);
  EXPECT_EQ(named["topPages"][0]["url"], "https://exemple.fr/c");
  // Scores are relative to the best page, which gets 100.
  EXPECT_EQ(named["topPages"][0]["pr"], 100);
  EXPECT_EQ(named["resources"]["total"], 4);
  EXPECT_EQ(named["examples"][0]["label"], "Pages avec liens internes cassés");
  EXPECT_LT(named["score"].get<int>(), 100);

  // Nothing loaded: the synthesis of an empty run.
  EXPECT_EQ(call("/api/synthesis", {})["score"], 100);
  ASSERT_TRUE(server.datasets()._load_dataset("exemple.fr", id));
  // Both ways of choosing the run must lead to the same synthesis, down to the last value.
  EXPECT_EQ(call("/api/synthesis", {}), named);
}

TEST_F(TextRoutesTest, UnknownRunIsNotFound) {
  for (const char* path : {"/api/synthesis", "/api/keywords", "/api/neardup"}) {
    const Reply r =
        server.dispatch(get(path, {{"project", "exemple.fr"}, {"id", "20000101_000000"}}));
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_TRUE(body_of(r).empty()) << path;
  }
}

TEST_F(TextRoutesTest, PageReplyCarriesItsNgrams) {
  const std::string id = make_run();
  // /api/page is asked for a URL without a run, so the dataset has to be loaded first.
  ASSERT_TRUE(server.datasets()._load_dataset("exemple.fr", id));
  const json page = call("/api/page", {{"url", "https://exemple.fr/c"}});
  EXPECT_EQ(page["url"], "https://exemple.fr/c");
  EXPECT_EQ(page["ngrams"]["trigrams"][0], json::parse(R"(["prix de vente",2])"));
  // "de" occurs three times in this text and yet "prix" comes first with 2: such small words are
  // kept out of the word list but stay inside a phrase like "prix de vente".
  EXPECT_EQ(page["ngrams"]["words"][0], json::parse(R"(["prix",2])"));
  EXPECT_EQ(server.dispatch(get("/api/page", {{"url", "https://exemple.fr/z"}})).status, 404);
}

}  // namespace
}  // namespace vellumkit::dashboard
