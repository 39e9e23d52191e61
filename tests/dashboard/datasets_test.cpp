/*
 * Checks how stored runs become the dashboard's active dataset. Loading a run builds a compact
 * payload from its pages, keeps it in the run's own database and announces its progress as events;
 * a later load can reuse that cache, so the tests tell a recomputation from a cache hit by whether
 * progress events were sent. Other tests read full page records back from the active run, or from
 * a named one without changing which is active. Older runs stored as one JSON file are held in
 * memory instead.
 */
#include "vellumkit/dashboard/datasets.h"

#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "vellumkit/dashboard/payload.h"
#include "vellumkit/dashboard/server.h"
#include "vellumkit/storage/db.h"
#include "vellumkit/storage/storage.h"

namespace vellumkit::dashboard {
namespace {

// The text and the link's ctxs are there to be dropped: the payload must lack them, while a read
// of the full record must still have them.
json page(int i) {
  return {
      {"url", "https://e.fr/p" + std::to_string(i)},
      {"status", 200},
      {"text", "server only"},
      {"internal_links", json::array({{{"url", "https://e.fr/"}, {"ctxs", {"nav"}}}})},
      {"hreflang", json::array({{{"lang", "fr"}, {"url", "https://e.fr/p" + std::to_string(i)}}})}};
}

// Runs made here share the same URLs, p0 upwards, and differ only in their number of pages, which
// is how the tests tell them apart. The database is closed before the id is returned, so a later
// load opens it afresh.
std::string make_run(const std::string& domain, int pages) {
  auto run = storage::create_run(domain);
  for (int i = 0; i < pages; ++i) run.db->insert_page(page(i));
  run.db->set_kv("sitemap", json::array({"https://e.fr/p0"}));
  run.db->close();
  return run.run_id;
}

// Empties the queue without waiting and turns each event into "phase:done", such as "ecriture:3".
// Since the messages are consumed, the next call shows only what was sent after this one.
std::vector<std::string> phases(ClientQueue& queue) {
  std::vector<std::string> out;
  while (auto msg = queue.pop_wait(std::chrono::milliseconds(0))) {
    // An event is text with a name line and a data line; the 6 skips "data: " itself.
    auto data = json::parse(msg->substr(msg->find("data: ") + 6));
    out.push_back(data["phase"].get<std::string>() + ":" + std::to_string(data["done"].get<int>()));
  }
  return out;
}

class DatasetsTest : public ::testing::Test {
 protected:
  // Built before the server, so that the server lives entirely within the sandbox.
  vktest::AppBaseSandbox box;
  AppServer server{0};
  Datasets& ds = server.datasets();
};

TEST_F(DatasetsTest, LoadComputesThePayloadOnceThenReadsItsCache) {
  const std::string id = make_run("e.fr", 3);
  auto queue = server.events().open();
  auto first = ds._load_dataset("e.fr", id);
  ASSERT_TRUE(first);
  EXPECT_EQ(phases(*queue), (std::vector<std::string>{"lecture:0", "ecriture:3", "fini:3"}));
  EXPECT_EQ((*first)["pages"].size(), 3u);
  EXPECT_EQ((*first)["meta"]["sitemap"], json::array({"https://e.fr/p0"}));
  // Pages in the payload are compact and make sense only with the tables stored beside them, so
  // they are expanded before being compared.
  const json expanded = expand_page((*first)["pages"][1], (*first)["tables"]);
  EXPECT_EQ(expanded["internal_links"], json::array({{{"url", "https://e.fr/"}}}));
  EXPECT_EQ(expanded["hreflang"], page(1)["hreflang"]);
  EXPECT_FALSE(expanded.contains("text"));

  auto second = ds._load_dataset("e.fr", id);
  // No progress event means that the cache was used.
  EXPECT_TRUE(phases(*queue).empty());
  EXPECT_EQ((*second)["pages"], (*first)["pages"]);

  // A run that grew is recomputed.
  {
    // The cache was written for 3 pages and the run now has 4. That mismatch is what triggers the
    // recomputation; the inner scope releases the database before the next load.
    auto db = storage::open_run("e.fr", id);
    db->insert_page(page(3));
  }
  auto third = ds._load_dataset("e.fr", id);
  EXPECT_EQ(phases(*queue), (std::vector<std::string>{"lecture:0", "ecriture:4", "fini:4"}));
  EXPECT_EQ((*third)["pages"].size(), 4u);
  server.events().remove(queue);
}

TEST_F(DatasetsTest, CachesWrittenWholeAreReadAndOtherLayoutsRecomputed) {
  const std::string id = make_run("e.fr", 2);
  auto queue = server.events().open();
  PayloadTables tables;
  json pages = json::array();
  // compact_page fills the tables as it goes, so every page has to pass through it before
  // tables.to_json() is read below.
  for (int i = 0; i < 2; ++i) pages.push_back(compact_page(AppServer::_light(page(i)), tables));
  // The form every cache had when it was written as one JSON value.
  const json whole = {{"v", 1}, {"n", 2}, {"pages", pages}, {"tables", tables.to_json()}};
  // The same members in another order, and a tables key inside a page's own data.
  json tricky = pages;
  // A reader that found the end of the pages by searching for the text "tables" would stop inside
  // this page's data, so this cache must be read whole and unchanged.
  tricky[0]["json_ld"] = json::array({{{"a", 1}, {"tables", {{"u", json::array({"x"})}}}}});
  // The second case differs from the first only in the order of its members and the last only in
  // its version; both must be ignored and rebuilt. This json type keeps insertion order, so the
  // order really reaches the stored cache.
  const struct {
    json cache;
    bool recomputed;
  } cases[] = {
      {whole, false},
      {json{{"v", 1}, {"n", 2}, {"tables", tables.to_json()}, {"pages", pages}}, true},
      {json{{"v", 1}, {"n", 2}, {"pages", tricky}, {"tables", tables.to_json()}}, false},
      {json{{"v", 2}, {"n", 2}, {"pages", pages}, {"tables", tables.to_json()}}, true},
  };
  for (const auto& [cache, recomputed] : cases) {
    storage::open_run("e.fr", id)->set_kv("ui_payload", cache);
    auto loaded = ds._load_dataset("e.fr", id);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(phases(*queue).empty(), !recomputed) << cache.dump();
    // A rebuilt payload comes from the stored pages and so equals the plain ones; a cache that was
    // accepted gives back its own pages, including the altered one.
    const json& expected_pages = recomputed ? pages : cache["pages"];
    EXPECT_EQ((*loaded)["pages"], expected_pages) << cache.dump();
    EXPECT_EQ((*loaded)["tables"], tables.to_json());
  }
  // After a recomputation the cache is back in the written form.
  EXPECT_EQ(storage::open_run("e.fr", id)->get_kv("ui_payload"), whole);
  server.events().remove(queue);
}

TEST_F(DatasetsTest, UnknownRunLeavesTheActiveRunAndNamedPassesDoNotChangeIt) {
  // Before any load there is no active run: the lookup finds nothing and the stream ends at once,
  // without an exception.
  EXPECT_FALSE(ds._active_page("https://e.fr/p0"));
  EXPECT_FALSE(ds._iter_active_pages()->next());
  const std::string a = make_run("e.fr", 2);
  const std::string b = make_run("e.fr", 5);
  ASSERT_TRUE(ds._load_dataset("e.fr", a));
  // The failed load comes after a successful one; the checks below still find run a, with its 2
  // pages and its path.
  EXPECT_FALSE(ds._load_dataset("e.fr", "19990101_000000"));
  auto full = ds._active_page("https://e.fr/p1");
  ASSERT_TRUE(full);
  // The lookup returns the full stored record, with the text and the link contexts that the
  // payload leaves out.
  EXPECT_EQ((*full)["text"], "server only");
  EXPECT_EQ((*full)["internal_links"][0]["ctxs"], json::array({"nav"}));

  int named = 0;
  for (auto src = ds._iter_active_pages("e.fr", b); src->next();) ++named;
  // Five pages from the named run b, then two from the active one: naming a run affects that pass
  // alone.
  EXPECT_EQ(named, 5);
  EXPECT_EQ(ds._read_active_pages().size(), 2u);
  EXPECT_EQ(*ds._etat_actif().db_path, storage::run_path("e.fr", a));

  // Deleting the active run's files: the stream then yields nothing.
  storage::delete_run("e.fr", a);
  EXPECT_FALSE(ds._iter_active_pages()->next());
  EXPECT_FALSE(ds._active_page("https://e.fr/p1"));
}

TEST_F(DatasetsTest, LegacyRunsAreHeldInMemory) {
  const json legacy = {
      {"meta", {{"domain", "old.fr"}, {"links", {{"broken", json::array({{{"url", "x"}}})}}}}},
      {"pages", json::array({page(0), page(1)})},
      {"sitemap", json::array()}};
  vktest::write_text(storage::legacy_run_path("old.fr", "20200101_000000"), legacy.dump());
  auto loaded = ds._load_dataset("old.fr", "20200101_000000");
  ASSERT_TRUE(loaded);
  EXPECT_EQ((*loaded)["pages"].size(), 2u);
  // A dataset in memory has its pages here and no database path, the reverse of a run kept in a
  // database.
  EXPECT_TRUE(ds._etat_actif().loaded_pages);
  EXPECT_FALSE(ds._etat_actif().db_path);
  // The list comes from the file's meta.links.broken.
  EXPECT_EQ(ds.links_cache(), json::array({{{"url", "x"}}}));
  EXPECT_EQ((*ds._active_page("https://e.fr/p1"))["status"], 200);
  EXPECT_EQ(ds._read_active_pages().size(), 2u);
}

}  // namespace
}  // namespace vellumkit::dashboard
