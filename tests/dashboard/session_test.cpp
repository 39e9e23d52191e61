/*
 * Runs crawl sessions against a fake engine, so that limits, storage, pauses, stops and resumed
 * runs can be tested without any network. The fixture's factory hands each session an engine,
 * whose pages flow through the callbacks in its options into the run's database and the event hub.
 * Engines deliver their pages and then wait until the crawl is stopped or the shared release
 * signal is set. Since crawls run on their own threads, the tests poll for an engine, a status or
 * a page count before they check results.
 */
#include "vellumkit/dashboard/session.h"

#include <gtest/gtest.h>

#include <condition_variable>

#include "support/sandbox.h"
#include "support/wait_for.h"
#include "vellumkit/dashboard/server.h"
#include "vellumkit/shell/appconfig.h"
#include "vellumkit/storage/db.h"
#include "vellumkit/storage/storage.h"
#include "vellumkit/support/fs.h"

namespace vellumkit::dashboard {
namespace {

// An engine that delivers a few pages, then waits until it is stopped or released.
class FakeEngine : public CrawlEngine {
 public:
  // The release signal is shared with the fixture and its other engines, so setting it once lets
  // them all finish.
  FakeEngine(crawler::CrawlerOptions o, int pages, std::shared_ptr<support::StopSignal> release)
      : o_(std::move(o)), pages_(pages), release_(std::move(release)) {}
  // Sends the sitemap, the site information and the pages in that order, which the event test
  // relies on. Everything is delivered before the wait, so a test can count on the pages while the
  // crawl is still running.
  std::int64_t run() override {
    if (o_.on_sitemap) o_.on_sitemap({"https://e.fr/a"});
    if (o_.on_siteinfo) o_.on_siteinfo({{"cms", ""}, {"tech", json::object()}});
    for (int i = 0; i < pages_; ++i) {
      o_.on_page({{"url", o_.start_url + "p" + std::to_string(i)},
                  {"status", 200},
                  {"text", "x"},
                  {"internal_links", json::array({{{"url", o_.start_url + "p0"}}})}});
    }
    while (!o_.stop_event->is_set() && !release_->is_set()) o_.stop_event->wait_for(0.01);
    // Mimics a page that was still on its way when the stop came. The session is expected to drop
    // it.
    if (o_.stop_event->is_set() && o_.on_page) o_.on_page({{"url", o_.start_url + "late"}});
    return pages_;
  }
  // This sets a flag that run() does not look at, so a paused fake engine still waits for the stop
  // or release signal.
  void pause() override { paused = true; }
  void resume() override { paused = false; }
  void add_exclude(std::string_view p) override { excluded.emplace_back(p); }
  bool ext_ran() override { return false; }
  int ext_checked() override { return 0; }
  json ext_broken() override { return json::array(); }

  crawler::CrawlerOptions o_;
  int pages_;
  std::shared_ptr<support::StopSignal> release_;
  // Atomic because pausing and resuming can come from another thread than the one inside run().
  std::atomic<bool> paused{false};
  std::vector<std::string> excluded;
};

class SessionsTest : public ::testing::Test {
 protected:
  SessionsTest() {
    // The engine is built when the crawl's thread asks for it, so a test sees the options some
    // time after _start_crawl has returned.
    sessions.set_engine_factory([this](crawler::CrawlerOptions o) -> std::unique_ptr<CrawlEngine> {
      std::lock_guard l(m);  // crawls start from their own threads
      // Copied before the next line moves the options into the engine.
      last_options = o;
      auto e = std::make_unique<FakeEngine>(std::move(o), pages, release);
      // These pointers do not own the engines: the session does, and they are valid just as long
      // as it keeps them.
      engines.push_back(e.get());
      return e;
    });
  }
  // Release comes first, since join_all would otherwise wait for engines that nobody lets go.
  // Joining here, before the members are destroyed, also keeps crawl threads from using the mutex
  // and vectors too late.
  ~SessionsTest() override {
    release->set();
    sessions.join_all();
  }
  // The session lookup can give null, so a missing session counts as not there yet and the polling
  // goes on.
  bool wait_status(const std::string& id, const std::string& status) {
    return vktest::wait_for([&] {
      auto s = sessions._session(id);
      return s && s->status() == status;
    });
  }
  // Needed before reading last_options, which the factory fills on the crawl's thread.
  bool engine_ready(const std::string& id) {
    return vktest::wait_for([&] {
      auto s = sessions._session(id);
      return s && s->engine();
    });
  }

  // Declared first so that the sandbox outlives the server and its sessions.
  vktest::AppBaseSandbox box;
  // No test here starts serving on it: it provides the sessions, the event hub and direct
  // dispatch.
  AppServer server{0};
  Sessions& sessions = server.sessions();
  std::shared_ptr<support::StopSignal> release = std::make_shared<support::StopSignal>();
  int pages = 3;
  std::mutex m;
  std::vector<FakeEngine*> engines;
  crawler::CrawlerOptions last_options;
};

TEST_F(SessionsTest, ConcurrencyLimitComesFromTheSettings) {
  // A missing or non-numeric setting gives 3, and numbers are held between 1 and 4, so 9 becomes 4
  // and 0 becomes 1.
  const std::pair<json, int> cases[] = {
      {json(), 3}, {json(9), 4}, {json(0), 1}, {json("abc"), 3}, {json(2), 2}};
  for (const auto& [value, expected] : cases) {
    json cfg = appconfig::get();
    // The null value stands for a file without the key.
    if (value.is_null())
      cfg.erase("max_concurrent");
    else
      cfg["max_concurrent"] = value;
    // Written straight to the file, so odd values arrive there unchecked. The limit follows at
    // once, without a new Sessions object.
    vktest::write_text(appconfig::_file(), cfg.dump());
    EXPECT_EQ(sessions._max_crawls(), expected) << value;
  }
}

TEST_F(SessionsTest, FourthCrawlIsRefusedAndFinishedOnesArePurged) {
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i)
    ids.push_back(sessions._start_crawl("site" + std::to_string(i) + ".fr", 3.0));
  EXPECT_EQ(ids, (std::vector<std::string>{"c1", "c2", "c3"}));
  try {
    sessions._start_crawl("site4.fr", 3.0);
    ADD_FAILURE();
  } catch (const ValidationError& e) {
    EXPECT_STREQ(e.what(), "Limite de 3 crawls simultanés atteinte — attends qu'un crawl finisse.");
  }
  ASSERT_TRUE(engine_ready("c1"));
  sessions._stop_crawl("c1");
  ASSERT_TRUE(wait_status("c1", "stopped"));
  // Stopping c1 has freed a place. Its number is not used again, so the next crawl is c4.
  EXPECT_EQ(sessions._start_crawl("site4.fr", 3.0), "c4");
  const json crawls = sessions.list_crawls();
  // Leaves c2, c3 and c4: the finished c1 no longer appears in the list.
  ASSERT_EQ(crawls.size(), 3u);
  EXPECT_EQ(crawls[0]["id"], "c2");
  EXPECT_THROW(sessions._launch_auto_crawl("bo.fr"),
               ValidationError);  // any running crawl refuses it
  EXPECT_THROW(sessions._start_crawl("https://", 3.0), ValidationError);
}

TEST_F(SessionsTest, PagesAreStoredAndTheRunIsDescribedAtTheEnd) {
  // Opened before the crawl starts, otherwise its first events could be missed.
  auto queue = server.events().open();
  const std::string id =
      sessions._start_crawl("e.fr", 2.0, 4, false, true, "", false,
                            {{"max_pages", 10}, {"include", {"blog"}}, {"trap_threshold", 5}});
  ASSERT_TRUE(engine_ready(id));
  // An address given without a scheme gets https.
  EXPECT_EQ(last_options.start_url, "https://e.fr");
  EXPECT_EQ(last_options.max_pages, 10);
  EXPECT_EQ(last_options.trap_threshold, 5);
  EXPECT_EQ(last_options.include, std::vector<std::string>{"blog"});
  // Held back until the options have been checked, so the crawl is still running during those
  // reads.
  release->set();
  ASSERT_TRUE(wait_status(id, "done"));
  const auto run_id = *sessions._session(id)->run_id();
  const json meta = storage::load_meta("e.fr", run_id);
  EXPECT_EQ(meta["total_pages"], 3);
  EXPECT_EQ(meta["stopped"], false);
  // This mark is present while a crawl runs and must be gone from a finished run.
  EXPECT_FALSE(meta.contains("en_cours"));
  EXPECT_EQ(meta["crawled_at"].get<std::string>().size(), 20u);
  ASSERT_EQ(meta["tech_snapshot"].size(), 12u);
  EXPECT_EQ(meta["tech_snapshot"][0]["key"], "https");
  EXPECT_GE(meta["crawl_audit"].size(), 16u);
  auto db = storage::open_run("e.fr", run_id);
  EXPECT_EQ(db->count(), 3);
  json cache = db->get_kv("ui_payload");
  // The cached display data must cover as many pages as the database holds.
  EXPECT_EQ(cache["n"], 3);
  EXPECT_EQ(db->get_kv("sitemap"), json::array({"https://e.fr/a"}));

  // The status turns "done" just before the closing event is sent: wait for it.
  std::vector<std::string> events;
  // Waits up to 10 seconds for each event until "done" arrives, then polls without waiting. An
  // event wrongly sent after "done" and already queued would still be caught.
  while (auto msg = queue->pop_wait(
             std::chrono::milliseconds(!events.empty() && events.back() == "done" ? 0 : 10000))) {
    // "event: " is 7 characters long. In "event: page" the line ends at position 11, so 4
    // characters are taken and give "page".
    events.push_back(msg->substr(7, msg->find('\n') - 7));
    EXPECT_NE(msg->find("\"crawl_id\":\"" + id + "\""), std::string::npos) << *msg;
    if (events.back() == "page") {
      // The page text goes to storage but is kept out of the live events.
      EXPECT_EQ(msg->find("\"text\""), std::string::npos);
    }
  }
  // Three pages: the clusters are computed (here too few content pages for any).
  EXPECT_EQ(events, (std::vector<std::string>{"sitemap", "siteinfo", "page", "page", "page",
                                              "phase", "done"}));
  EXPECT_EQ(meta["cocoons"]["note"], "Pas assez de pages avec du contenu pour déduire des cocons.");
  server.events().remove(queue);
}

TEST_F(SessionsTest, StopDuringAPauseEndsTheCrawlAndLatePagesAreIgnored) {
  const std::string id = sessions._start_crawl("e.fr", 2.0);
  // A total of 3 means that every page has been handled and the engine has reached its wait.
  ASSERT_TRUE(vktest::wait_for([&] { return sessions._session(id)->summary()["total"] == 3; }));
  EXPECT_TRUE(sessions._pause_crawl(id));
  EXPECT_EQ(sessions._session(id)->status(), "paused");
  // The blank pattern is not counted, hence 1. The same call sets the paused crawl running again.
  EXPECT_EQ(sessions._apply_rule({"  ", "tag="}, true, id), 1);
  EXPECT_EQ(sessions._session(id)->status(), "running");
  EXPECT_TRUE(sessions._pause_crawl(id));
  EXPECT_TRUE(sessions._stop_crawl());  // the paused crawl is the running one
  ASSERT_TRUE(wait_status(id, "stopped"));
  const auto run_id = *sessions._session(id)->run_id();
  EXPECT_EQ(storage::open_run("e.fr", run_id)->count(), 3);  // "late" never stored
  EXPECT_EQ(sessions._session(id)->summary()["total"], 3);
  // On a finished crawl, pausing and resuming report false and a rule applies to nothing.
  EXPECT_FALSE(sessions._pause_crawl(id));
  EXPECT_FALSE(sessions._resume_crawl(id));
  EXPECT_EQ(sessions._apply_rule({"x"}, true, id), 0);
}

// The link-check routes while a crawl is paused: the check is deferred and
// nothing is stored; nothing is running to report or stop.
TEST_F(SessionsTest, LinkCheckRoutesDeferWhileACrawlIsPaused) {
  const std::string id = sessions._start_crawl("e.fr", 2.0);
  ASSERT_TRUE(vktest::wait_for([&] { return sessions._session(id)->summary()["total"] == 3; }));
  ASSERT_TRUE(sessions._pause_crawl(id));
  const auto run_id = *sessions._session(id)->run_id();
  // Calls the routes through dispatch without a socket. No request parser runs here, so path,
  // target and decoded query are filled in by hand.
  const auto get = [&](const std::string& path, const std::string& query) {
    Request req;
    req.method = "GET";
    req.path = path;
    req.target = path + query;
    if (!query.empty()) req.query = {{"project", "e.fr"}, {"id", run_id}};
    return json::parse(server.dispatch(req).body);
  };
  const json r = get("/api/resources", "?project=e.fr&id=" + run_id);
  EXPECT_EQ(r["differe"], true);
  EXPECT_EQ(r["broken"], json::array());
  // The deferred check must not leave an empty result behind that could pass for a finished one.
  EXPECT_FALSE(storage::load_meta("e.fr", run_id).contains("links"));
  EXPECT_EQ(get("/api/resources-status", "?project=e.fr&id=" + run_id), (json{{"running", false}}));
  EXPECT_EQ(get("/api/resources-stop", ""), (json{{"ok", true}, {"arrete", 0}}));
  EXPECT_TRUE(sessions._stop_crawl(id));
}

TEST_F(SessionsTest, ResumedRunReadsVisitedFrontierAndLatencyAndIsNeverCrawledTwice) {
  auto run = storage::create_run("e.fr");
  for (int i = 0; i < 12; ++i) {
    // Page 0 has status 500, so its 100 ms is left out of the latency reference. The other times
    // run from 110 to 210 in steps of 10, and the 6th is 160.
    run.db->insert_page({{"url", "https://e.fr/" + std::to_string(i)},
                         {"status", i == 0 ? 500 : 200},
                         {"response_time_ms", 100 + i * 10},
                         {"internal_links", json::array({{{"url", "https://e.fr/next"}}})}});
  }
  run.db->close();
  const std::string id = sessions._resume_run("e.fr", run.run_id);
  // Resuming a run that is already being crawled gives back the same session, so two crawls do not
  // write to one database.
  EXPECT_EQ(sessions._resume_run("e.fr", run.run_id), id);
  ASSERT_TRUE(engine_ready(id));
  ASSERT_TRUE(last_options.resume_visited.has_value());
  EXPECT_EQ(last_options.resume_visited->size(), 12u);
  // All 12 pages link to the same address, and the frontier still holds 12 entries: repeated links
  // are not merged at this point.
  EXPECT_EQ(last_options.resume_frontier->size(), 12u);
  EXPECT_EQ(last_options.latence_ref, 160.0);  // 11 usable values: the 6th of the sorted list
  EXPECT_FALSE(last_options.seed_sitemap);
  release->set();
  ASSERT_TRUE(wait_status(id, "done"));
  // The 12 stored pages stay and the engine adds its 3.
  EXPECT_EQ(storage::load_meta("e.fr", run.run_id)["total_pages"], 15);
}

TEST_F(SessionsTest, AnInterruptedRunIsResumedFromItsOwnAddress) {
  // The start address is in the run as soon as the crawl starts.
  const std::string id = sessions._start_crawl("http://127.0.0.1:8080/", 2.0, 2, false, true, "",
                                               false, {{"max_pages", 7}});
  ASSERT_TRUE(engine_ready(id));
  const std::string run_id = sessions._session(id)->run_id().value_or("");
  // Runs are filed under a safe form of the host with its port, so the same conversion is needed
  // to find this one.
  const json meta = storage::load_meta(storage::_safe("127.0.0.1:8080"), run_id);
  EXPECT_EQ(meta["start_url"], "http://127.0.0.1:8080/");
  EXPECT_EQ(meta["options"]["max_pages"], 7);
  EXPECT_EQ(meta["en_cours"], true);
  release->set();
  ASSERT_TRUE(wait_status(id, "done"));

  // A run whose description holds no address: the stored pages tell the scheme.
  release->clear();
  // With no page stored, as in the last case, https is assumed.
  for (const auto& [scheme, stored] :
       {std::pair{"http", "http://e.fr/a"}, {"https", "https://e.fr/a"}, {"https", ""}}) {
    auto run = storage::create_run("e.fr");
    // The empty string marks the case without a page, and the insertion is skipped.
    if (*stored) run.db->insert_page({{"url", stored}, {"status", 200}});
    run.db->close();
    const std::string resumed = sessions._resume_run("e.fr", run.run_id);
    ASSERT_TRUE(engine_ready(resumed)) << stored;
    // The stored page supplies the scheme, but the crawl starts at the root and not at that page.
    EXPECT_EQ(last_options.start_url, std::string(scheme) + "://e.fr/") << stored;
    // The release signal was cleared above, so the engine waits for this stop and the status
    // becomes "stopped" rather than "done".
    sessions._stop_crawl(resumed);
    ASSERT_TRUE(wait_status(resumed, "stopped"));
  }
}

TEST_F(SessionsTest, SettingsFromAnOlderFileAreClampedForResumedRuns) {
  struct Case {
    json rate, workers;
    double want_rate;
    int want_workers;
  };
  // Values beyond a bound are pulled to it, so a rate of -1 becomes 0.1 and 99 workers become 16.
  // Zero, text and null give the defaults 2.0 and 5, and 4.5 with 3 passes unchanged.
  for (const auto& [rate, workers, want_rate, want_workers] :
       {Case{1000, 99, 100.0, 16}, Case{-1, -3, 0.1, 1}, Case{0, 0, 2.0, 5},
        Case{"vite", nullptr, 2.0, 5}, Case{4.5, 3, 4.5, 3}}) {
    // Writing the file directly gets around the checks of the settings route, as a file saved
    // under other rules would.
    vellumkit::support::write_file_atomic(appconfig::_file(),
                                          json{{"rate", rate}, {"workers", workers}}.dump());
    auto run = storage::create_run("e.fr");
    run.db->close();
    const std::string id = sessions._resume_run("e.fr", run.run_id);
    ASSERT_TRUE(engine_ready(id));
    EXPECT_EQ(last_options.rate, want_rate) << rate;
    EXPECT_EQ(last_options.workers, want_workers) << workers;
    sessions._stop_crawl(id);
    ASSERT_TRUE(wait_status(id, "stopped"));
  }
}

}  // namespace
}  // namespace vellumkit::dashboard
