// The bundles pushed to the account service get their clusters and link check
// before they leave: a small site on 127.0.0.1 answers the checked links.
#include <gtest/gtest.h>

#include <atomic>

#include "exporter/export_pages.h"
#include "exporter/run_fixture.h"
#include "semantic/site.h"
#include "support/fixture_server.h"
#include "support/sandbox.h"
#include "vellumkit/dashboard/datasets.h"
#include "vellumkit/dashboard/exports.h"
#include "vellumkit/dashboard/routes_analysis.h"
#include "vellumkit/dashboard/server.h"
#include "vellumkit/semantic/cocoons.h"
#include "vellumkit/storage/db.h"
#include "vellumkit/storage/storage.h"

namespace vellumkit::dashboard {
namespace {

constexpr const char* kDomain = "127.0.0.1";

// Gives each test a sandbox, a small site whose links can be checked, and a server that is never
// made to listen: the tests call its exports directly. Members are built in the order written, so
// the sandbox exists before the server does.
class PushBundleTest : public ::testing::Test {
 protected:
  vktest::AppBaseSandbox sandbox;
  vktest::FixtureServer site;
  // Atomic because the handlers run on the site's threads while the test reads and resets the
  // count.
  std::atomic<int> requests{0};
  AppServer server{vktest::free_port_range(1)};

  void SetUp() override {
    site.server().Get("/ok", [this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.set_content("ok", "text/html");
    });
    site.server().Get("/mort", [this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.status = 404;
    });
    site.start();
  }

  // The single source of page addresses: the menu link of one page must be exactly the address of
  // the next for the clusters to see a link between them.
  std::string page_url(int t, int p) const {
    return site.url("/t" + std::to_string(t) + "/" + vktest::topic_word(t, 300 + p));
  }

  // Twelve pages on two subjects of the fixture site, each linking to /ok and
  // /mort and, from the menu, to the next page of its subject.
  json pages() const {
    json list = json::array();
    for (int p = 0; p < 6; ++p) {
      for (int t = 0; t < 2; ++t) {
        json page = vktest::html_page(page_url(t, p));
        page["text"] = vktest::content_page("/", vktest::topic_text(t, p))["text"];
        page["word_count"] = 200;
        // The menu link carries the context "menu", which is what an exclusion of "menu" acts on.
        // The modulo closes the ring: page 5 links to (5 + 1) % 6 = 0.
        page["internal_links"] = {{{"url", site.url("/ok")}, {"anchor", "ok"}},
                                  {{"url", site.url("/mort")}, {"anchor", "mort"}},
                                  {{"url", page_url(t, (p + 1) % 6)},
                                   {"anchor", "suite"},
                                   {"ctxs", json::array({json::array({"nav", "menu"})})}}};
        list.push_back(std::move(page));
      }
    }
    return list;
  }

  // Stores the pages as a run and writes the given members into its metadata, so a test chooses
  // which analyses look already done. The database is closed before the server opens the same
  // file.
  std::string store(const json& meta_members) {
    const std::string id = vktest::store_run(kDomain, pages());
    storage::RunDB db(storage::run_path(kDomain, id));
    db.set_meta_member("en_cours", false);  // a finished crawl
    for (const auto& [member, value] : meta_members.items()) db.set_meta_member(member, value);
    db.close();
    return id;
  }

  static json stored_meta(const std::string& id) { return storage::load_meta(kDomain, id); }

  static void expect_checked(const json& links) {
    EXPECT_EQ(links["v"], 2);
    // Twelve pages link to /mort but it is reported once. The links between the run's own pages
    // are not reported either, though the fixture registers no handler for them. The assertion
    // leaves this helper before the element is read if the list has another size.
    ASSERT_EQ(links["broken"].size(), 1u) << links.dump();
    EXPECT_EQ(links["broken"][0]["status"], 404);
  }
};

TEST_F(PushBundleTest, HeadlessPushComputesMissingClustersAndRedoesAnOldLinkCheck) {
  // A link check without a "v" member counts as old, so it is redone although it is present; the
  // clusters are absent and get computed.
  const std::string id = store({{"links", {{"broken", json::array()}, {"total", 0}}}});
  const json bundle = server.exports()._headless_bundle(kDomain, id);
  ASSERT_EQ(bundle["dataset_pages"], 12) << bundle.dump().substr(0, 300);
  EXPECT_GE(requests.load(), 2);  // /ok and /mort (a 404 is asked again with GET)
  expect_checked(bundle["meta"]["links"]);
  EXPECT_EQ(bundle["meta"]["cocoons"]["analyzed"], 12);
  const json meta = stored_meta(id);
  // The results are written back to the run as well as sent, which is what lets the second push
  // skip the work.
  EXPECT_EQ(meta["cocoons"], bundle["meta"]["cocoons"]);
  EXPECT_EQ(meta["links"]["v"], 2);

  // Both present and current: the run is pushed as it is.
  requests = 0;
  const json again = server.exports()._headless_bundle(kDomain, id);
  EXPECT_EQ(requests.load(), 0);
  EXPECT_EQ(again["meta"], meta);
}

TEST_F(PushBundleTest, HeadlessPushOfAMissingOrEmptyRunScansNothing) {
  // The run exists but has no pages, so the reply is an error and no analysis may be written to
  // its metadata. An unknown run id gets a different message.
  const std::string empty = vktest::store_run(kDomain, json::array());
  EXPECT_EQ(server.exports()._headless_bundle(kDomain, empty),
            (json{{"ok", false}, {"error", "run vide"}}));
  EXPECT_FALSE(stored_meta(empty).contains("cocoons"));
  EXPECT_FALSE(stored_meta(empty).contains("links"));
  EXPECT_EQ(server.exports()._headless_bundle(kDomain, "20240101_000000"),
            (json{{"ok", false}, {"error", "run introuvable pour remontée auto"}}));
}

TEST_F(PushBundleTest, DashboardPushRecomputesClustersWithTheExclusionAndChecksLinks) {
  // A marker that no analysis would produce: finding it in the bundle proves that the stored
  // clusters were sent and not recomputed.
  const std::string id = store({{"cocoons", {{"ancien", true}}}});
  // This push takes no run id, so the run has to be the open dataset first.
  ASSERT_TRUE(server.datasets().open_dataset(kDomain, id));

  // No exclusion: the stored clusters are sent; the missing link check is run.
  const json plain = server.exports()._attach_full_audit({{"cocoons_exclude", ""}});
  EXPECT_EQ(plain["meta"]["cocoons"], (json{{"ancien", true}}));
  expect_checked(plain["meta"]["links"]);

  const json excluded = server.exports()._attach_full_audit({{"cocoons_exclude", "menu"}});
  const json expected = semantic::analyze(pages(), "menu");
  ASSERT_FALSE(expected == semantic::analyze(pages(), ""));  // the exclusion matters here
  EXPECT_EQ(excluded["meta"]["cocoons"], expected);
  // Clusters made with the exclusion replace the marker in the run, not just in the bundle.
  EXPECT_EQ(stored_meta(id)["cocoons"], expected);
  EXPECT_EQ(excluded["meta"]["links"], plain["meta"]["links"]);  // already there: not re-run
  EXPECT_EQ(excluded["cocoons_exclude"], "menu");
}

TEST_F(PushBundleTest, DashboardPushFallsBackOnTheLinkCacheWhenTheCheckFails) {
  const std::string id = store(json::object());
  ASSERT_TRUE(server.datasets().open_dataset(kDomain, id));
  const json cache = json::array({{{"url", site.url("/mort")}, {"status", 404}}});
  server.datasets().set_links_cache(cache);
  Datasets& datasets = server.datasets();
  // Only the link check is replaced by one that throws; the cluster scan stays the real one, so
  // the test also shows that one failure does not cost the other result.
  server.exports().set_run_scans(
      {[&datasets](const std::string& p, const std::string& r, const json& exclude) {
         return _cocoons_scan(datasets, p, r, exclude);
       },
       [](const std::string&, const std::string&) -> json {
         throw std::runtime_error("vérification impossible");
       }});
  const json bundle = server.exports()._attach_full_audit(json::object());
  // The fallback is the cached list alone, without the "v" of a real check, and it is not stored:
  // the run still counts as unchecked.
  EXPECT_EQ(bundle["meta"]["links"], (json{{"broken", cache}}));
  EXPECT_EQ(bundle["meta"]["cocoons"]["analyzed"], 12);
  EXPECT_FALSE(stored_meta(id).contains("links"));
}

}  // namespace
}  // namespace vellumkit::dashboard
