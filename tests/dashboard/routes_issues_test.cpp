/*
 * Checks the reply of /api/issues: a fixed catalogue of issue types and, under each label found,
 * the pages concerned. The same small run is read once by name from its database and once as the
 * active dataset, and both must give expected_issues(). Other tests cover a run kept as a JSON
 * file, a run that does not exist and one that cannot be read. Some calls go through dispatch,
 * which also proves that the route is registered, and others call the handler directly.
 */
#include "vellumkit/dashboard/routes_issues.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "seo/pages.h"
#include "support/fixture_server.h"
#include "support/route_calls.h"
#include "support/sandbox.h"
#include "vellumkit/dashboard/datasets.h"
#include "vellumkit/dashboard/server.h"
#include "vellumkit/storage/storage.h"

namespace vellumkit::dashboard {
namespace {

using vktest::body_of;
using vktest::Params;

Request get(const Params& query) {
  return vktest::make_request("GET", "/api/issues", query);
}

class IssuesRouteTest : public ::testing::Test {
 protected:
  vktest::AppBaseSandbox sandbox;
  AppServer server{vktest::free_port_range(1)};

  // Calls the handler without the dispatcher, on the server's own datasets, so a dataset loaded by
  // a test is visible to it.
  Reply issues(const Params& query) { return get_issues(server.datasets(), get(query)); }

  // A run with one page linking to a URL that the crawl never fetched but that
  // the link check found dead, and a sitemap that omits the second page.
  std::string make_run() {
    json linking = vktest::clean_page("https://exemple.fr/", "accueil");
    // No page of the run has this URL, so only the link check's record below can tell that the
    // link is dead.
    linking["internal_links"] = json{vktest::link("https://exemple.fr/filtre?c=1")};
    json thin = vktest::clean_page("https://exemple.fr/b", "b");
    // 12 words is under the 200 of the thin-content issue.
    thin["word_count"] = 12;
    auto run = storage::create_run("exemple.fr", std::chrono::system_clock::now());
    run.db->insert_page(linking);
    run.db->insert_page(thin);
    run.db->set_kv("sitemap", json{"https://exemple.fr/"});
    run.db->set_meta_member("links", {{"broken", json{{{"url", "https://exemple.fr/filtre?c=1"},
                                                       {"status", 404},
                                                       {"scope", "interne"}}}}});
    return run.run_id;
  }

  // The second page appears twice, being both thin and missing from the sitemap. The home page
  // appears only for its dead link.
  static json expected_issues() {
    const std::string title_a = "Titre de la page accueil pour le référencement";
    const std::string title_b = "Titre de la page b pour le référencement";
    return {{"Pages avec liens internes cassés",
             json{{{"url", "https://exemple.fr/"}, {"status", 200}, {"title", title_a}}}},
            {"Contenu thin (<200 mots)",
             json{{{"url", "https://exemple.fr/b"}, {"status", 200}, {"title", title_b}}}},
            {"Absente du sitemap",
             json{{{"url", "https://exemple.fr/b"}, {"status", 200}, {"title", title_b}}}}};
  }
};

TEST_F(IssuesRouteTest, NamedRunIsReadFromItsDatabase) {
  const std::string id = make_run();
  const Reply r = server.dispatch(get({{"project", "exemple.fr"}, {"id", " " + id + " "}}));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "application/json; charset=utf-8");
  const json body = json::parse(body_of(r));
  // The catalogue lists all known issue types, not just those found, so adding or removing a type
  // changes this number here and in WithoutRunTheActiveDatasetIsRead.
  ASSERT_EQ(body["catalogue"].size(), 59u);
  EXPECT_EQ(body["catalogue"][0], (json{{"id", "err"},
                                        {"label", "Erreur réseau"},
                                        {"label_en", "Network error"},
                                        {"sev", "high"}}));
  EXPECT_EQ(body["issues"], expected_issues());
}

TEST_F(IssuesRouteTest, UnknownRunIsNotFound) {
  const Reply r = issues({{"project", "exemple.fr"}, {"id", "20000101_000000"}});
  // Unlike the export routes, this one answers 404 with an empty body when the run is missing.
  EXPECT_EQ(r.status, 404);
  EXPECT_TRUE(r.body.empty());
}

TEST_F(IssuesRouteTest, UnreadableRunIsAServerError) {
  const auto dir = storage::data_root() / "exemple.fr";
  std::filesystem::create_directories(dir);
  // The file has a run's name and place but is not a database: the run is found and then fails to
  // open, which has to differ from the 404 above.
  vktest::write_text(dir / "20000101_000000.db", "ceci n'est pas une base");
  const Reply r = issues({{"project", "exemple.fr"}, {"id", "20000101_000000"}});
  EXPECT_EQ(r.status, 500);
  EXPECT_FALSE(r.body.empty());
}

TEST_F(IssuesRouteTest, LegacyRunIsRead) {
  const auto dir = storage::data_root() / "ancien.fr";
  std::filesystem::create_directories(dir);
  json thin = vktest::clean_page("https://ancien.fr/a", "a");
  thin["word_count"] = 3;
  // An older run is one JSON document holding meta, pages and sitemap, stored where a database
  // would be and found by the same id.
  vktest::write_text(
      dir / "20200101_000000.json",
      json{{"meta", json::object()}, {"pages", json{thin}}, {"sitemap", json::array()}}.dump());
  const json body =
      json::parse(body_of(issues({{"project", "ancien.fr"}, {"id", "20200101_000000"}})));
  EXPECT_EQ(body["issues"]["Contenu thin (<200 mots)"][0]["url"], "https://ancien.fr/a");
}

TEST_F(IssuesRouteTest, WithoutRunTheActiveDatasetIsRead) {
  // Nothing loaded: the catalogue and no issue.
  json body = json::parse(body_of(issues({})));
  EXPECT_EQ(body["catalogue"].size(), 59u);
  // An empty object, not null, so a client can walk it without a special case.
  EXPECT_EQ(body["issues"], json::object());

  const std::string id = make_run();
  ASSERT_TRUE(server.datasets()._load_dataset("exemple.fr", id));
  // A project without an id does not name a run, so the loaded dataset is used.
  body = json::parse(body_of(server.dispatch(get({{"project", "exemple.fr"}}))));
  EXPECT_EQ(body["issues"], expected_issues());
}

}  // namespace
}  // namespace vellumkit::dashboard
