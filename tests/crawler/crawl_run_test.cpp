// The run as a whole: canonical host, session, site information, stop and the
// health governor seen from a crawl.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "crawler/crawl_rig.h"
#include "support/wait_for.h"
#include "vellumkit/support/net/http.h"

namespace vellumkit::crawler {
namespace {

using vktest::CrawlRig;
using vktest::links_page;
using vktest::Reply;

// One server plays both hosts and tells them apart by the Host header alone. The crawl must settle
// on the www form before its first page: of the 3 pages expected (/, /a, /b), none may carry a
// redirect chain, so the hop from the bare host must not show up in the home page's record.
TEST(CrawlRun, ABareHostRedirectingToItsWwwFormBecomesTheCrawlDomain) {
  vktest::ScriptedServer site;
  site.server().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string host = req.get_header_value("Host");
    if (host.rfind("www.", 0) != 0) {
      res.status = 301;
      res.set_header("Location", "http://www." + host + req.target);
    } else if (req.path == "/") {
      // The port is read while answering, when the server is already running. /b is linked by its
      // full www address and /a by a relative one, to check that both forms count as internal.
      const std::string www = "http://www.localhost:" + std::to_string(site.port());
      res.set_content(links_page({"/a", www + "/b"}), "text/html");
    } else if (req.path == "/a" || req.path == "/b") {
      res.set_content(links_page({}), "text/html");
    } else {
      res.status = 404;
    }
  });
  site.start();
  const std::string www = "www.localhost:" + std::to_string(site.port());
  vktest::Collected got;
  CrawlerOptions o;
  o.start_url = "http://localhost:" + std::to_string(site.port()) + "/";
  o.rate = 200;
  o.workers = 2;
  vktest::collect_into(o, got);
  Crawler crawler(std::move(o));
  EXPECT_EQ(crawler.run(), 3);
  EXPECT_EQ(crawler.domain(), www);
  EXPECT_EQ(crawler.start_url(), "http://" + www + "/");
  for (const auto& page : got.pages) {
    // rfind with position 0 matches only at the start of the string, so this is a prefix test: a
    // page recorded under the bare host fails it.
    EXPECT_EQ(page["url"].get<std::string>().rfind("http://" + www + "/", 0), 0u) << page["url"];
    EXPECT_TRUE(page["redirect_chain"].empty());
  }
  EXPECT_TRUE(got.page("http://" + www + "/b").is_object());
}

// The links form a chain, / to /a to /b, so /b cannot be requested before both earlier answers
// have set their cookies. Its request must therefore carry sid and lang together, which shows that
// a later cookie adds to the earlier one instead of replacing it.
TEST(CrawlRun, CookiesAndTheUserAgentAreKeptAcrossTheCrawl) {
  vktest::ScriptedServer site;
  site.on("/", Reply::html(links_page({"/a"})).header("Set-Cookie", "sid=abc"));
  site.on("/a", Reply::html(links_page({"/b"})).header("Set-Cookie", "lang=fr"));
  site.on("/b", Reply::html(links_page({})));
  site.start();
  CrawlerOptions o;
  o.start_url = site.url("/");
  o.rate = 200;
  // The spaces around the name are deliberate: the header received by the server is expected
  // without them.
  o.user_agent = "  MonBot/1.0 ";
  Crawler crawler(std::move(o));
  EXPECT_EQ(crawler.run(), 3);
  std::string cookie, agent;
  for (const auto& r : site.requests()) {
    if (r.path == "/b") cookie = r.header("Cookie"), agent = r.header("User-Agent");
  }
  EXPECT_NE(cookie.find("sid=abc"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("lang=fr"), std::string::npos) << cookie;
  EXPECT_EQ(agent, "MonBot/1.0");
}

// Both crawls see the same home markup and differ only in their start address. From / the crawl
// counts 2 pages, the start and /about, and filters /node/12 out. From /node/5 the filter must
// stay off, or the crawl would exclude addresses of the very kind it was started on, so the count
// is 3.
TEST(CrawlRun, ADrupalSiteSkipsNodeAddressesUnlessCrawledFromOne) {
  CrawlRig rig;
  const std::string home = links_page({"/node/12", "/about"}) + "<script src=\"/misc/drupal.js\">";
  rig.site.on("/", Reply::html(home));
  rig.site.on("/node/5", Reply::html(home));
  rig.site.start();
  {
    Crawler crawler(rig.options());
    EXPECT_EQ(crawler.run(), 2);
    EXPECT_EQ(rig.got.siteinfo["cms"], "Drupal");
    EXPECT_EQ(rig.got.siteinfo["dup_filter"], "node");
    EXPECT_EQ(rig.site.count("/node/12"), 0);
  }
  // A second collector keeps the first crawl's records out of the checks. options() has already
  // wired rig.got, and collect_into then replaces each of those callbacks.
  vktest::Collected got;
  auto o = rig.options("/node/5");
  vktest::collect_into(o, got);
  Crawler crawler(std::move(o));
  EXPECT_EQ(crawler.run(), 3);
  EXPECT_FALSE(got.siteinfo.contains("dup_filter"));
  // The server's count covers both crawls. As it was 0 after the first one, this single request
  // belongs to the second.
  EXPECT_EQ(rig.site.count("/node/12"), 1);
}

TEST(CrawlRun, AStoppedCrawlStillReportsItsSitemapAndAnEmptySiteInformation) {
  CrawlRig rig;
  rig.site.on("/", Reply::html(links_page({"/a"})));
  rig.site.start();
  auto o = rig.options();
  o.stop_event = std::make_shared<support::StopSignal>();
  // Set before the crawler even exists, so the run meets the stop at its very beginning and must
  // return 0 pages while still making its closing reports.
  o.stop_event->set();
  Crawler crawler(std::move(o));
  EXPECT_EQ(crawler.run(), 0);
  EXPECT_EQ(rig.got.sitemap_calls, 1);
  EXPECT_EQ(rig.got.siteinfo_calls, 1);
  // The collector's siteinfo starts as null, which is not equal to an empty object. The comparison
  // therefore also proves that the callback delivered a value.
  EXPECT_EQ(rig.got.siteinfo, json::object());
  EXPECT_EQ(rig.site.count("/a"), 0);
}

// A browser that never gives a document.
struct NoDocuments : render::RendererFactory {
  // Opening succeeds and only the rendering yields nothing, which is a different path from a
  // browser that cannot be started. The crawl has to fall back page by page.
  struct Nothing : render::PageRenderer {
    std::optional<std::string> render(const std::string&) override { return std::nullopt; }
  };
  std::unique_ptr<render::PageRenderer> open(const render::RenderSettings&) override {
    return std::make_unique<Nothing>();
  }
};

TEST(CrawlRun, RenderingForcesOneWorkerAndFallsBackToThePlainHtml) {
  // Pairs of workers asked for and workers used: the number is held between 1 and 16, so 0 becomes
  // 1, 5 is kept and 40 becomes 16. These crawlers are built but never run, so nothing is sent to
  // the made-up host.
  const std::pair<int, int> clamps[] = {{0, 1}, {5, 5}, {40, 16}};
  for (const auto& [asked, used] : clamps) {
    CrawlerOptions o;
    o.start_url = "http://site.test/";
    o.workers = asked;
    EXPECT_EQ(Crawler(o).worker_count(), used);
  }
  CrawlRig rig;
  rig.site.on("/", Reply::html(links_page({"/a"}, "Rendu")));
  rig.site.start();
  NoDocuments browsers;
  auto o = rig.options();
  o.render = true;
  // 8 is inside the accepted range and would be kept without rendering, so the single worker seen
  // below comes from the render option.
  o.workers = 8;
  o.renderers = &browsers;
  Crawler crawler(std::move(o));
  EXPECT_EQ(crawler.worker_count(), 1);
  EXPECT_EQ(crawler.run(), 2);
  EXPECT_EQ(rig.got.page(rig.site.url("/"))["title"], "Rendu");
  for (const auto& page : rig.got.pages) EXPECT_FALSE(page.contains("rendered"));
}

// Odd paths answer 500 and even ones 200, so half of the 100 linked pages fail: 101 records with
// the home page, 50 of them errors. At 0.2 virtual seconds an answer, the governor must read this
// as broken pages on a healthy server, with no brake, pause or message.
TEST(CrawlRun, FastServerErrorsAmongHealthyPagesLeaveThePaceAlone) {
  CrawlRig rig;
  std::vector<std::string> links;
  for (int i = 1; i <= 100; ++i) {
    const std::string path = "/h" + std::to_string(i);
    links.push_back(path);
    rig.site.on(path, i % 2 ? Reply::status_only(500) : Reply::html(links_page({})));
  }
  rig.site.on("/", Reply::html(links_page(links)));
  rig.site.start();
  rig.probe.set_default_latency(0.2);
  Crawler crawler(rig.options());
  EXPECT_EQ(crawler.run(), 101);
  int errors = 0;
  for (const auto& page : rig.got.pages) errors += page["status"] == 500;
  EXPECT_EQ(errors, 50);
  // One request only: a page that answered 500 is not asked for again.
  EXPECT_EQ(rig.site.count("/h1"), 1);
  EXPECT_DOUBLE_EQ(crawler.rate_limiter().penalty(), 1.0);
  EXPECT_EQ(crawler.governor().pauses_taken(), 0);
  EXPECT_FALSE(crawler.governor().is_braked());
  EXPECT_TRUE(rig.got.phases.empty());
}

TEST(CrawlRun, AStopDuringABreathingPauseEndsTheCrawlAtOnce) {
  CrawlRig rig;
  std::vector<std::string> links;
  for (int i = 1; i <= 100; ++i) {
    links.push_back("/e" + std::to_string(i));
    rig.site.on(links.back(), Reply::status_only(500));
  }
  rig.site.on("/", Reply::html(links_page(links)));
  rig.site.start();
  auto o = rig.options();
  auto stop = std::make_shared<support::StopSignal>();
  o.stop_event = stop;
  std::size_t at_pause = 0;
  int requests_at_pause = 0;
  // This replaces the rig's phase collector, so rig.got.phases stays empty here. It runs on the
  // crawl's thread in the middle of handling the answer that starts the pause, before that page is
  // delivered, which is why the final page count is at_pause + 1.
  o.on_phase = [&](const std::string& m) {
    if (m.rfind("Le site ne répond plus", 0) != 0) return;
    at_pause = rig.got.page_count();
    requests_at_pause = static_cast<int>(rig.site.requests().size());
    rig.clock.armed = true;  // from now on, waits block until the stop
  };
  Crawler crawler(std::move(o));
  std::thread run([&] { crawler.run(); });
  // The only worker is now inside the pause. Setting the stop earlier could end the crawl before
  // any pause had begun, and the test would prove nothing.
  ASSERT_TRUE(vktest::wait_for([&] { return rig.clock.blocked.load() == 1; }));
  stop->set();
  run.join();
  EXPECT_EQ(crawler.governor().pauses_taken(), 1);
  // The gate clock does not advance when a stop ends its wait, so virtual time still short of the
  // pause's end shows that the pause was cut and not served in full.
  EXPECT_LT(rig.clock.now(), crawler.governor().pause_end());
  // The page whose answer started the pause; the one in hand at the stop is
  // not requested at all.
  EXPECT_EQ(rig.got.page_count(), at_pause + 1);
  EXPECT_EQ(static_cast<int>(rig.site.requests().size()), requests_at_pause);
}

// Workers held by a slow pace send nothing when the crawl stops: a stop must not
// release every waiting request at once.
TEST(CrawlRun, AStopReleasesNoWorkerWaitingForItsTurn) {
  CrawlRig rig;
  std::vector<std::string> links;
  for (int i = 1; i <= 10; ++i) links.push_back("/p" + std::to_string(i));
  rig.site.on("/", Reply::html(links_page(links)));
  rig.site.start();
  auto o = rig.options();
  // One start every 1 / 0.2 = 5 virtual seconds: after the home page, the five workers all have to
  // wait for their turn.
  o.rate = 0.2;
  o.workers = 5;
  auto stop = std::make_shared<support::StopSignal>();
  o.stop_event = stop;
  o.on_page = [&](const json&) { rig.clock.armed = true; };  // the next waits block
  Crawler crawler(std::move(o));
  std::thread run([&] { crawler.run(); });
  // Five blocked waits mean that each worker is being held. The request count read next is
  // therefore stable, and any increase after the stop would be a request that the stop let
  // through.
  ASSERT_TRUE(vktest::wait_for([&] { return rig.clock.blocked.load() == 5; }));
  const auto before = rig.site.requests().size();
  stop->set();
  run.join();
  EXPECT_EQ(rig.site.requests().size(), before);
  for (const auto& link : links) EXPECT_EQ(rig.site.count(link), 0) << link;
  EXPECT_EQ(crawler.page_count(), 1);
}

// At the default pace (2 requests/s, 5 workers) the workers queue for their
// turn; that wait is ours, so a fast site has no slow page, while a page that
// the server really delays is slow.
TEST(CrawlRun, ResponseTimesMeasureTheServerNotThePace) {
  // The server's delay is real time, so this test uses neither the probe nor the virtual clock of
  // the rig.
  vktest::ScriptedServer site;
  std::vector<std::string> links;
  for (int i = 1; i <= 8; ++i) {
    links.push_back("/a" + std::to_string(i));
    site.on(links.back(), Reply::html(links_page({}, "A")));
  }
  links.push_back("/lente");
  Reply slow = Reply::html(links_page({}, "Lente"));
  slow.delay = std::chrono::milliseconds(2000);
  site.on("/lente", slow);
  site.on("/", Reply::html(links_page(links)));
  site.start();
  vktest::Collected got;
  CrawlerOptions o;
  o.start_url = site.url("/");
  o.rate = 2;
  o.workers = 5;
  o.seed_sitemap = false;
  vktest::collect_into(o, got);
  Crawler crawler(std::move(o));
  EXPECT_EQ(crawler.run(), 10);
  for (const auto& page : got.pages) {
    // With 2 starts a second shared by 5 workers, each gets a turn about every 5 × 0.5 = 2.5 s. A
    // time that included the queue would exceed the 1500 ms limit even for the fast pages.
    const double ms = page["response_time_ms"].get<double>();
    if (page["url"] == site.url("/lente")) {
      EXPECT_GE(ms, 2000);
    } else {
      EXPECT_LT(ms, 1500) << page["url"];
    }
  }
}

TEST(CrawlRun, RecordsInHandAtAStopAreStillDelivered) {
  CrawlRig rig;
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
  std::atomic<int> arrived{0};
  // Each request is parked until the test releases it, so the four workers are all in the middle
  // of a transfer when the stop comes. The predicate also covers a release that happens before a
  // handler starts to wait.
  rig.site.server().Get(R"(/slow/\d+)", [&](const httplib::Request&, httplib::Response& res) {
    ++arrived;
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return released; });
    res.set_content(links_page({}), "text/html");
  });
  std::vector<std::string> links;
  for (int i = 1; i <= 8; ++i) links.push_back("/slow/" + std::to_string(i));
  rig.site.on("/", Reply::html(links_page(links)));
  rig.site.start();
  auto o = rig.options();
  o.workers = 4;
  auto stop = std::make_shared<support::StopSignal>();
  o.stop_event = stop;
  Crawler crawler(std::move(o));
  std::thread run([&] { crawler.run(); });
  ASSERT_TRUE(vktest::wait_for([&] { return arrived.load() == 4; }));
  // The stop comes before the release, so the four answers arrive at a crawl that is already
  // stopping. All four must still be delivered, 5 records with the home page, while the other four
  // links are never requested.
  stop->set();
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  cv.notify_all();
  run.join();
  EXPECT_EQ(rig.got.page_count(), 5u);
  EXPECT_EQ(arrived.load(), 4);
}

// A site that accepts and never answers some requests: a stop ends the crawl
// within a second or two, whether it waits in the start-up probes or in pages.
TEST(CrawlRun, AStopEndsTransfersThatTheServerLeavesHanging) {
  // The first round hangs on /robots.txt, before any page; the second lets the start-up pass and
  // hangs on the linked pages.
  for (const bool hang_at_start : {true, false}) {
    CrawlRig rig;
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    std::atomic<int> hanging{0};
    const auto hang = [&](const httplib::Request&, httplib::Response& res) {
      ++hanging;
      std::unique_lock lock(mutex);
      cv.wait(lock, [&] { return released; });
      res.set_content(links_page({}), "text/html");
    };
    if (hang_at_start) {
      rig.site.server().Get("/robots.txt", hang);
    } else {
      rig.site.server().Get(R"(/hang/\d+)", hang);
    }
    rig.site.on("/", Reply::html(links_page({"/hang/1", "/hang/2"})));
    rig.site.start();
    auto o = rig.options();
    o.workers = 2;
    o.http_client = nullptr;  // the crawl's own session, as in the application
    o.clock = nullptr;
    auto stop = std::make_shared<support::StopSignal>();
    o.stop_event = stop;
    Crawler crawler(std::move(o));
    std::thread run([&] { crawler.run(); });
    ASSERT_TRUE(vktest::wait_for([&] { return hanging.load() >= 1; }));
    const auto stopped_at = std::chrono::steady_clock::now();
    stop->set();
    run.join();
    // The handlers are still parked at this point, as they are released only after the join. The
    // crawl can therefore only have ended by giving up its transfers itself.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::milliseconds(2500))
        << (hang_at_start ? "start-up" : "pages");
    {
      std::lock_guard lock(mutex);
      // The parked handlers have to return before the rig can shut its server down, so they are
      // released in each round.
      released = true;
    }
    cv.notify_all();
  }
}

// The start-up requests follow redirects as the crawl does: within the site
// and at most ten of them.
TEST(CrawlRun, StartUpRequestsNeitherLeaveTheSiteNorLoopLong) {
  vktest::ScriptedServer elsewhere;
  elsewhere.on("/", Reply::html(links_page({})));
  elsewhere.start();
  vktest::ScriptedServer away;
  away.on("/", Reply::redirect(301, elsewhere.url("/")));
  away.start();
  vktest::ScriptedServer loop;
  loop.on("/", Reply::redirect(302, "/"));
  loop.start();
  for (vktest::ScriptedServer* site : {&away, &loop}) {
    CrawlerOptions o;
    o.start_url = site->url("/");
    // These crawls run on real time. A high rate keeps the long redirect chains from being slowed
    // by the pace.
    o.rate = 1000;
    Crawler crawler(std::move(o));
    crawler.run();
  }
  EXPECT_EQ(elsewhere.requests().size(), 0u);
  // Host probe, home page, http-to-https probe: 11 requests each at most; the
  // page itself: 11 (its chain of redirects ends in an error).
  EXPECT_LE(loop.count("/"), 44);
}

TEST(CrawlRun, AFailureInsideOnPageIsCountedAndTheCrawlGoesOn) {
  CrawlRig rig;
  rig.site.on("/", Reply::html(links_page({"/a", "/b"})));
  rig.site.on("/a", Reply::html(links_page({"/c"})));
  rig.site.on("/b", Reply::html(links_page({})));
  rig.site.start();
  auto o = rig.options();
  // This replaces the rig's collector, so it takes the collector's mutex itself. It throws before
  // storing anything, hence 2 stored pages while run() still counts 3.
  o.on_page = [&](const json& r) {
    if (r["url"] == rig.site.url("/a")) throw std::runtime_error("receiver failed");
    std::lock_guard lock(rig.got.mutex);
    rig.got.pages.push_back(r);
  };
  Crawler crawler(std::move(o));
  EXPECT_EQ(crawler.run(), 3);
  EXPECT_EQ(crawler.page_errors(), 1);
  EXPECT_EQ(rig.got.page_count(), 2u);
  EXPECT_EQ(rig.site.count("/c"), 0);  // the failed page's links were not admitted
}

}  // namespace
}  // namespace vellumkit::crawler
