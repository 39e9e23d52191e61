#include "vellumkit/dashboard/routes_links.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "seo/pages.h"
#include "support/fixture_server.h"
#include "support/route_calls.h"
#include "support/sandbox.h"
#include "vellumkit/dashboard/datasets.h"
#include "vellumkit/dashboard/server.h"
#include "vellumkit/seo/synthesis.h"
#include "vellumkit/storage/db.h"
#include "vellumkit/storage/storage.h"

namespace vellumkit::dashboard {
namespace {

using vktest::body_of;
using vktest::Params;

class LinkRoutesTest : public ::testing::Test {
 protected:
  vktest::AppBaseSandbox sandbox;
  AppServer server{vktest::free_port_range(1)};
  std::string id;

  json call(const std::string& path, const Params& query) {
    const Reply r = server.dispatch(vktest::make_request("GET", path, query));
    EXPECT_EQ(r.status, 200) << path;
    return json::parse(body_of(r));
  }

  Params named() const { return {{"project", "exemple.fr"}, {"id", id}}; }

  // The home page links to a crawled 404, to a URL that redirects to a removed
  // page and to a working page; the sitemap lists a removed page nothing links
  // to. Every link target has its crawl status: the check requests nothing.
  void SetUp() override {
    json home = vktest::clean_page("https://exemple.fr/", "accueil");
    home["internal_links"] =
        json{vktest::link("https://exemple.fr/mort"), vktest::link("https://exemple.fr/ancien"),
             vktest::link("https://exemple.fr/b")};
    home["invalid_links"] = json{"http://"};
    json b = vktest::clean_page("https://exemple.fr/b", "b");
    json dead = vktest::clean_page("https://exemple.fr/mort", "mort");
    dead["status"] = 404;
    json moved = vktest::clean_page("https://exemple.fr/ancien", "ancien");
    moved["final_url"] = "https://exemple.fr/supprime";
    moved["redirect_chain"] =
        json{vktest::hop("https://exemple.fr/ancien", "https://exemple.fr/supprime")};
    moved["status"] = 404;
    json listed = vktest::clean_page("https://exemple.fr/orpheline", "orpheline");
    listed["status"] = 410;
    auto run = storage::create_run("exemple.fr", std::chrono::system_clock::now());
    for (const json& p : {home, b, dead, moved, listed}) run.db->insert_page(p);
    run.db->set_meta_member("en_cours", false);  // a finished crawl
    run.db->set_kv("sitemap", json{"https://exemple.fr/", "https://exemple.fr/orpheline"});
    run.db->close();
    id = run.run_id;
  }

  // The synthesis' reconciled counts over the run as it is stored now.
  json synthesis_summary() {
    const auto path = storage::run_path("exemple.fr", id);
    storage::RunDB db(path);
    const json meta = db.get_kv("meta", json::object());
    const json sitemap = db.get_kv("sitemap", json::array());
    db.close();
    const json s =
        seo::build_synthesis([path] { return storage::stream_database(path); }, meta, sitemap);
    return s["resources"]["summary"];
  }
};

TEST_F(LinkRoutesTest, CheckResultCarriesTheReportsSummaryOfTheUnifiedList) {
  EXPECT_EQ(call("/api/resources-summary", named()).dump(), R"({"summary":null})");

  const json result = call("/api/resources", named());
  // The checker lists the two dead links; the reports add the removed page
  // reached through the redirect and the one listed in the sitemap.
  EXPECT_EQ(result.value("broken_count", -1), 2) << result.dump();
  const json expected = {{"broken", 4},   {"internal", 4},       {"external", 0},   {"resource", 0},
                         {"badlinks", 1}, {"pages_internal", 1}, {"pages_total", 1}};
  EXPECT_EQ(result["summary"].dump(), expected.dump());
  EXPECT_EQ(synthesis_summary().dump(), expected.dump());
  // The two dead pages the reports add, with how they were found.
  EXPECT_EQ(result["dead_pages_count"], 2);
  ASSERT_EQ(result["dead_pages"].size(), 2u);
  EXPECT_EQ(result["dead_pages"][0]["url"], "https://exemple.fr/supprime");
  EXPECT_EQ(result["dead_pages"][0]["via"], "redirection");
  EXPECT_EQ(result["dead_pages"][1]["url"], "https://exemple.fr/orpheline");
  EXPECT_EQ(result["dead_pages"][1]["via"], "sitemap");
  EXPECT_EQ(result["dead_pages"][1]["status"], 410);
  const json stored = storage::load_meta("exemple.fr", id)["links"];
  EXPECT_EQ(stored["summary"].dump(), expected.dump());
  EXPECT_EQ(stored["dead_pages"].dump(), result["dead_pages"].dump());
  const json view = call("/api/resources-summary", named());
  EXPECT_EQ(view["summary"].dump(), expected.dump());
  EXPECT_EQ(view["dead_pages"].dump(), result["dead_pages"].dump());
}

TEST_F(LinkRoutesTest, SummaryOfAResultStoredWithoutOneIsComputedOnRequest) {
  call("/api/resources", named());
  {
    storage::RunDB db(storage::run_path("exemple.fr", id));
    json links = db.get_kv("meta", json::object())["links"];
    for (const char* key : {"summary", "dead_pages", "dead_pages_count"}) links.erase(key);
    db.set_meta_member("links", links);
    db.close();
  }
  const json expected = synthesis_summary();
  EXPECT_EQ(expected.value("broken", 0), 4);
  EXPECT_EQ(call("/api/resources-summary", named())["summary"].dump(), expected.dump());
  // The active dataset, without names.
  EXPECT_EQ(call("/api/resources-summary", {}).dump(), R"({"summary":null})");
  ASSERT_TRUE(server.datasets()._load_dataset("exemple.fr", id));
  EXPECT_EQ(call("/api/resources-summary", {})["summary"].dump(), expected.dump());
}

TEST_F(LinkRoutesTest, SummaryOfAnUnknownRunIsNotFound) {
  const Reply r = server.dispatch(vktest::make_request(
      "GET", "/api/resources-summary", {{"project", "exemple.fr"}, {"id", "20000101_000000"}}));
  EXPECT_EQ(r.status, 404);
  EXPECT_TRUE(body_of(r).empty());
}

}  // namespace
}  // namespace vellumkit::dashboard
