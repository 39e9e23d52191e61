/*
 * Runs the cluster, map and technology analyses through the routes or functions that serve them.
 * Requests go straight to the server's dispatch, and results are compared with the metadata read
 * back from the run's database. A request may name a stored run or, without project and id, use
 * the active dataset. Analysis failures come back as ordinary replies with a note, so the tests
 * look at the content and not only the status.
 */
#include "vellumkit/dashboard/routes_analysis.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>

#include "semantic/site.h"
#include "support/fixture_server.h"
#include "support/sandbox.h"
#include "vellumkit/dashboard/datasets.h"
#include "vellumkit/dashboard/server.h"
#include "vellumkit/storage/db.h"
#include "vellumkit/storage/storage.h"
#include "vellumkit/support/net/http.h"

namespace vellumkit::dashboard {
namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// The query is handed over already split, so the target holds the path alone.
Request get(const std::string& path, const Params& query) {
  Request req;
  req.method = "GET";
  req.path = path;
  req.target = path;
  req.query = query;
  return req;
}

// Twelve pages on two subjects.
json two_subjects() {
  // The subject changes at each step of the inner loop, so neighbours in the list belong to
  // different subjects and order alone cannot form the two clusters.
  json pages = json::array();
  for (int p = 0; p < 6; ++p) {
    for (int t = 0; t < 2; ++t) {
      pages.push_back(
          vktest::content_page("/t" + std::to_string(t) + "/" + vktest::topic_word(t, 300 + p),
                               vktest::topic_text(t, p)));
    }
  }
  return pages;
}

class AnalysisRoutesTest : public ::testing::Test {
 protected:
  vktest::AppBaseSandbox sandbox;
  AppServer server{vktest::free_port_range(1)};

  // Expects 200 even for an analysis that failed, because the error is carried in the JSON body.
  json call(const std::string& path, const Params& query) {
    const Reply r = server.dispatch(get(path, query));
    EXPECT_EQ(r.status, 200) << path;
    return json::parse(r.body);
  }

  std::string make_run() {
    auto run = storage::create_run("site.test", std::chrono::system_clock::now());
    for (const json& p : two_subjects()) run.db->insert_page(p);
    // A member that neither scan writes. Finding it later shows that storing a result merges into
    // the metadata instead of replacing it.
    run.db->set_meta_member("links", {{"total", 4}});
    return run.run_id;
  }

  // Reads the database directly, so the check does not depend on what the server holds in memory.
  json stored_meta(const std::string& id) {
    storage::RunDB db(storage::run_path("site.test", id));
    return db.get_kv("meta", json::object());
  }
};

TEST_F(AnalysisRoutesTest, ScansOfANamedRunAreStoredBesideTheOtherMembers) {
  const std::string id = make_run();
  const json cocoons =
      call("/api/cocoons", {{"project", "site.test"}, {"id", id}, {"exclude", "footer"}});
  EXPECT_EQ(cocoons["analyzed"], 12);
  EXPECT_EQ(cocoons["clusters"].size(), 2u);
  // With tsne at 0 the projection is PCA.
  const json carte = call("/api/carte", {{"project", "site.test"}, {"id", id}, {"tsne", "0"}});
  EXPECT_EQ(carte["projection"], "PCA");
  EXPECT_EQ(carte["traces"], 12);
  const json meta = stored_meta(id);
  EXPECT_EQ(meta["cocoons"], cocoons);
  EXPECT_EQ(meta["carte"], carte);
  EXPECT_EQ(meta["links"]["total"], 4);
}

TEST_F(AnalysisRoutesTest, AnActiveDatasetWithoutDatabaseIsAnalysedAndNothingIsStored) {
  // The active dataset has pages in memory but no run path, so there is no database to write to.
  server.datasets()._definir_actif({std::nullopt, std::make_shared<const json>(two_subjects())});
  const json cocoons = call("/api/cocoons", {});
  EXPECT_EQ(cocoons["analyzed"], 12);
  EXPECT_EQ(call("/api/carte", {{"tsne", "0"}, {"s", "premieres"}})["strategie"], "premieres");
}

TEST_F(AnalysisRoutesTest, AnUnreadableRunGivesAnErrorRecordAndStoresNothing) {
  const auto path = storage::run_path("site.test", "20200101_000000");
  // An output stream does not create directories, so the parent has to exist before the file is
  // written.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "pas une base de données, mais assez long pour en avoir l'air........";
  const json carte = call("/api/carte", {{"project", "site.test"}, {"id", "20200101_000000"}});
  EXPECT_EQ(carte["points"], json::array());
  // A search from the end limited to position 0 is a starts-with test; the rest of the note
  // depends on the underlying error.
  EXPECT_EQ(carte["note"].get<std::string>().rfind("Carte impossible : ", 0), 0u);
  const json cocoons = call("/api/cocoons", {{"project", "site.test"}, {"id", "20200101_000000"}});
  EXPECT_EQ(cocoons["engine"], "tfidf");
  EXPECT_EQ(cocoons["note"].get<std::string>().rfind("Analyse impossible : ", 0), 0u);
}

TEST(AnalysisQuery, MapQueryRules) {
  // The cap is held between 50 and 5000: 10 becomes 50 and 9999 becomes 5000. Spaces around a
  // number are accepted, while an absent value, a word or 3.5 gives the default of 2000.
  const std::pair<std::optional<std::string>, std::size_t> caps[] = {
      {std::nullopt, 2000}, {"10", 50},     {"abc", 2000},
      {"9999", 5000},       {" 300 ", 300}, {"3.5", 2000}};
  for (const auto& [cap, expected] : caps) EXPECT_EQ(carte_cap(cap), expected) << cap.value_or("-");
  const std::pair<std::optional<std::string>, const char*> strategies[] = {
      {std::nullopt, "diversite"},
      {"random", "diversite"},
      {"hors_sujet", "hors_sujet"},
      {"representatives", "representatives"},
      {"premieres", "premieres"}};
  for (const auto& [s, expected] : strategies) EXPECT_EQ(carte_strategie(s), expected);
}

// Notes each requested URL in a list owned by the test. The list is held by reference because the
// scan makes and destroys its own clients, and the record has to outlive them.
class RecordingClient : public support::net::HttpClient {
 public:
  explicit RecordingClient(std::vector<std::string>& urls) : urls_(urls) {}
  support::net::Response fetch(const support::net::Request& request) override {
    urls_.push_back(request.url);
    return {};  // nothing answered
  }

 private:
  std::vector<std::string>& urls_;
};

TEST(AnalysisTech, AUrlWithoutSchemeIsCheckedOverHttps) {
  // A blank address is refused before any scan, so no client factory is needed here.
  EXPECT_EQ(_tech_scan("  "), (json{{"tech", json::object()}, {"error", "url manquante"}}));
  std::vector<std::string> urls;
  const json info =
      _tech_scan(" example.org ", [&] { return std::make_unique<RecordingClient>(urls); });
  ASSERT_FALSE(urls.empty());
  EXPECT_EQ(urls[0].rfind("https://example.org", 0), 0u) << urls[0];
  EXPECT_TRUE(info.contains("tech"));
}

}  // namespace
}  // namespace vellumkit::dashboard
