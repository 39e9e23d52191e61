// The checker of a run against fixture servers: reuse of crawl statuses, the
// saturation re-check, single flight, stops, deferrals and storage.
#include "vellumkit/linkcheck/checker.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "linkcheck/check_rig.h"
#include "support/sandbox.h"
#include "support/scripted_server.h"
#include "support/wait_for.h"
#include "vellumkit/storage/db.h"

namespace vellumkit::linkcheck {
namespace {

using vktest::CheckRig;
using vktest::Reply;
using vktest::ScriptedServer;

// Counts HEAD requests alone, because a failing HEAD is followed by a GET and the total would
// count such a probe twice. Each comparison adds 0 or 1.
int heads(const ScriptedServer& site, const std::string& path) {
  int n = 0;
  for (const auto& r : site.requests()) n += r.path == path && r.method == "HEAD";
  return n;
}

// A server whose answers wait until the test releases them.
struct HeldServer {
  // `released` is read and written under `mutex`, as the condition variable needs; `arrived` is
  // atomic because tests poll it without the lock.
  ScriptedServer site;
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
  std::atomic<int> arrived{0};

  HeldServer() {
    site.server().Get(R"(/held/\d+)", [this](const httplib::Request&, httplib::Response& res) {
      // Counted before the wait, so a test that sees `arrived` at 1 knows a request is in flight
      // and still unanswered.
      ++arrived;
      std::unique_lock lock(mutex);
      // The flag never goes back to false: requests that come after `release()` pass straight
      // through, which the second check of the stop test relies on.
      cv.wait(lock, [this] { return released; });
      res.status = 200;
    });
    site.start();
  }
  // Frees handlers still waiting, for instance when a test leaves early, before the members they
  // use are destroyed.
  ~HeldServer() { release(); }
  void release() {
    {
      // The flag changes under the lock so that a handler between testing the predicate and
      // falling asleep cannot miss the notification.
      std::lock_guard lock(mutex);
      released = true;
    }
    cv.notify_all();
  }
};

TEST(LinkChecker, CrawlStatusesAreReusedAndNeverRequestedLinksStayUnrequested) {
  ScriptedServer site;
  site.on("/new", Reply::html("ok"));
  site.on("/gone-ext", Reply::status_only(404));
  site.start();
  const std::string root = site.url("/");
  CheckRig rig;
  rig.set_pages(json::array(
      {vktest::page_with_links(root,
                               {site.url("/dead"), site.url("/new"),
                                site.url("/panier?add-to-cart=1"), site.url("/wp-json/v2/posts")},
                               {site.url("/gone-ext").replace(7, 9, "localhost")}),
       vktest::page_with_links(site.url("/dead"), {}, {}, 404)}));
  support::FakeClock clock;
  const json r = rig.checker(&clock)->_check_links("", "");

  EXPECT_EQ(site.count("/dead"), 0);  // the crawl already knows it
  EXPECT_EQ(site.count("/panier"), 0);
  EXPECT_EQ(site.count("/wp-json/v2/posts"), 0);
  EXPECT_EQ(heads(site, "/new"), 1);
  EXPECT_EQ(vktest::urls_of(r["broken"]),
            (std::vector<std::string>{site.url("/dead"),
                                      site.url("/gone-ext").replace(7, 9, "localhost")}));
  EXPECT_EQ(r["broken"][0]["from"], root);
  EXPECT_EQ(vktest::urls_of(r["functional"]),
            std::vector<std::string>{site.url("/panier?add-to-cart=1")});
  EXPECT_EQ(vktest::urls_of(r["technical"]),
            std::vector<std::string>{site.url("/wp-json/v2/posts")});
  // Of the five targets, `/dead` takes its 404 from the crawl, the cart link and the wp-json link
  // are sorted by their URL, and just `/new` and `/gone-ext` go over the network.
  EXPECT_EQ(r["pinged"], 2);
  EXPECT_EQ(r["total"], 5);
  // The last target done is always reported.
  const auto progress = rig.events_named("linkprogress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), (json{{"done", 2}, {"total", 2}, {"run", "|"}}));
  // The cache receives the broken links, here the same two as in `broken`.
  EXPECT_EQ(rig.links_cache.size(), 2u);
}

TEST(LinkChecker, AHostAnsweringFiveHundredsInBulkIsReprobedAndFoundSaturated) {
  ScriptedServer site;
  // Targets 0 to 39 fail at first and 40 to 99 answer 200, so the host fails in bulk without being
  // down altogether.
  for (int i = 0; i < 100; ++i) {
    const std::string path = "/t" + std::to_string(i);
    if (i >= 40) {
      site.on(path, Reply::html("ok"));
      continue;
    }
    // Four probes of HEAD then GET answer 502; afterwards most targets recover.
    std::vector<Reply> replies(8, Reply::status_only(502));
    const bool stays_down = i == 0 || i == 2 || i == 4;
    // The first eight replies cover four probes of two requests; this ninth one is what the
    // re-check meets. Targets 0, 2 and 4 still fail there, so the re-check finds both outcomes.
    replies.push_back(stays_down ? Reply::status_only(502) : Reply::html("ok"));
    site.on(path, replies);
  }
  site.start();
  std::vector<std::string> links;
  for (int i = 0; i < 100; ++i) links.push_back(site.url("/t" + std::to_string(i)));
  CheckRig rig;
  rig.set_pages(json::array({vktest::page_with_links("https://a.fr/", {}, links)}));
  support::FakeClock clock;
  const json r = rig.checker(&clock)->_check_links("", "");

  const std::string host = site.url("/").substr(7, site.url("/").size() - 8);
  EXPECT_EQ(heads(site, "/t1"), 4);  // four probes, no re-check: not in the sample
  EXPECT_EQ(heads(site, "/t2"), 5);  // four probes and the re-check
  EXPECT_EQ(r["saturated_hosts"], json({host}));
  // All 40 failing targets start as unconfirmed, and 12 of them answer 200 at the re-check, which
  // leaves 28. The phase message below still says 40 because it carries the number from before
  // those recoveries.
  EXPECT_EQ(r["saturated_count"], 28);
  EXPECT_EQ(r["unreachable_count"], 28);
  // A 502 from a saturated host says nothing about the link itself, so none of the 28 is reported
  // as broken.
  EXPECT_EQ(r["broken_count"], 0);
  const auto phases = rig.events_named("phase");
  ASSERT_EQ(phases.size(), 1u);
  EXPECT_EQ(phases[0],
            (json{{"message", host + " : serveur saturé — 40 URLs non confirmées"}, {"run", "|"}}));
  // The re-probed targets that recovered take their new status.
  const auto saturated = vktest::urls_of(r["saturated"]);
  EXPECT_EQ(std::count(saturated.begin(), saturated.end(), site.url("/t6")), 0);
  EXPECT_EQ(std::count(saturated.begin(), saturated.end(), site.url("/t2")), 1);
}

TEST(LinkChecker, TwoCallersForOneRunShareOneCheck) {
  HeldServer held;
  CheckRig rig;
  rig.set_pages(json::array({vktest::page_with_links(
      "https://a.fr/", {}, {held.site.url("/held/1"), held.site.url("/held/2")})}));
  auto checker = rig.checker(nullptr);
  json first, second;
  std::thread a([&] { first = checker->_check_links("p", "r"); });
  // From here the first request is held, so the check cannot finish while its state is read:
  // nothing done out of two targets. Another run id of the same project must not show as running.
  ASSERT_TRUE(vktest::wait_for([&] { return held.arrived.load() == 1; }));
  EXPECT_EQ(checker->etat_verification("p", "r"),
            (json{{"running", true}, {"done", 0}, {"total", 2}}));
  EXPECT_EQ(checker->etat_verification("p", "other"), (json{{"running", false}}));
  std::thread b([&] { second = checker->_check_links("p", "r"); });
  // The second caller has read the run's meta: it finds the running check at once.
  ASSERT_TRUE(vktest::wait_for([&] { return rig.meta_reads.load() == 2; }));
  // The meta is read before the caller joins the running check, so it gets a moment to do so. Were
  // the answers released too early, the first check could end and the second caller start one of
  // its own.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  held.release();
  a.join();
  b.join();
  // One request per link; a second check would have asked for both links again.
  EXPECT_EQ(held.arrived.load(), 2);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first["pinged"], 2);
  EXPECT_EQ(checker->etat_verification("p", "r"), (json{{"running", false}}));
}

TEST(LinkChecker, AStopMidProbeAbortsWithoutStoringAndALaterCheckRunsToItsEnd) {
  vktest::TempDir dir;
  const auto path = dir / "run.db";
  {
    storage::RunDB db(path);
    // An older result in the stored meta shows later whether the aborted check wrote anything.
    db.set_kv("meta", {{"links", {{"ancien", true}}}});
  }
  HeldServer held;
  CheckRig rig;
  rig.run_file = path;
  rig.set_pages(json::array({vktest::page_with_links(
      "https://a.fr/", {}, {held.site.url("/held/1"), held.site.url("/held/2")})}));
  auto checker = rig.checker(nullptr);
  json result;
  std::thread a([&] { result = checker->_check_links("p", "r"); });
  ASSERT_TRUE(vktest::wait_for([&] { return held.arrived.load() == 1; }));
  EXPECT_EQ(checker->demander_arret(), (json{{"ok", true}, {"arrete", 1}}));
  // The server still holds its answer here, as `release()` comes further down. That the thread can
  // be joined shows that a stop breaks off a request in flight instead of waiting for it.
  a.join();
  EXPECT_EQ(result["aborted"], true);
  EXPECT_EQ(result["note"],
            "Vérification interrompue — résultat incomplet, NON sauvegardé (il sera recalculé).");
  EXPECT_EQ(storage::RunDB(path).get_kv("meta")["links"], (json{{"ancien", true}}));

  held.release();
  // The same checker is used again on purpose: a stop concerns the checks running at that moment
  // and must not carry over to the next one. This time the old record is replaced.
  const json later = checker->_check_links("p", "r");
  EXPECT_FALSE(later.contains("aborted"));
  const json stored = storage::RunDB(path).get_kv("meta")["links"];
  EXPECT_EQ(stored["v"], 2);
  EXPECT_EQ(stored["pinged"], 2);
  EXPECT_TRUE(stored["checked_at"].is_string());
}

TEST(LinkChecker, ACrawlStartedDuringTheCheckAbortsIt) {
  HeldServer held;
  CheckRig rig;
  std::vector<std::string> links;
  for (int i = 1; i <= 5; ++i) links.push_back(held.site.url("/held/" + std::to_string(i)));
  rig.set_pages(json::array({vktest::page_with_links("https://a.fr/", {}, links)}));
  auto checker = rig.checker(nullptr);
  json result;
  std::thread a([&] { result = checker->_check_links("", ""); });
  ASSERT_TRUE(vktest::wait_for([&] { return held.arrived.load() == 1; }));
  // Set before the release: in the other order the check could get through the remaining links
  // before it sees the crawl. With five links, fewer than five arrivals prove that it gave up on
  // the way.
  rig.crawl_active = true;
  held.release();
  a.join();
  EXPECT_EQ(result["aborted"], true);
  EXPECT_LT(held.arrived.load(), 5);
}

TEST(LinkChecker, DeferralsAndEmptyRuns) {
  vktest::TempDir dir;
  const auto path = dir / "run.db";
  // This stored meta stays apart from `rig.meta`, which is what the checker reads. It starts empty
  // so that any write to it shows.
  storage::RunDB(path).set_kv("meta", json::object());
  CheckRig rig;
  rig.run_file = path;
  support::FakeClock clock;
  auto checker = rig.checker(&clock);

  rig.crawl_active = true;
  json r = checker->_check_links("p", "r");
  EXPECT_EQ(r["differe"], true);
  // A deferral is a notice and not a result record, so it has no version field.
  EXPECT_FALSE(r.contains("v"));
  rig.crawl_active = false;

  // No crawl is active now, but the run's own meta says it was left unfinished, which defers the
  // check as well.
  rig.meta = {{"en_cours", true}};
  r = checker->_check_links("p", "r");
  EXPECT_EQ(r["differe"], true);
  EXPECT_EQ(r["note"],
            "Ce crawl est interrompu (incomplet) — reprends-le d'abord ; la vérification des liens "
            "se lancera à la fin.");
  rig.meta = json::object();

  rig.fail_reading = true;
  r = checker->_check_links("p", "r");
  EXPECT_EQ(r["note"], "Vérification impossible : base illisible");
  // A failed read stores nothing, as an empty result would pass for a finished check.
  EXPECT_EQ(storage::RunDB(path).get_kv("meta"), json::object());
  rig.fail_reading = false;

  // Comes last because it does write: a run without links is a valid result and is stored with a
  // total of 0, after which the meta is no longer empty.
  r = checker->_check_links("p", "r");
  EXPECT_EQ(r["note"], "Aucun lien trouvé dans ce crawl.");
  EXPECT_EQ(storage::RunDB(path).get_kv("meta")["links"]["total"], 0);
}

}  // namespace
}  // namespace vellumkit::linkcheck
