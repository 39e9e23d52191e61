// What gets admitted to the crawl: limits, filters, sitemap seeding, resume mode,
// trap detection.
#include <gtest/gtest.h>

#include <thread>

#include "crawler/crawl_rig.h"
#include "support/wait_for.h"

namespace vellumkit::crawler {
namespace {

using vktest::CrawlRig;
using vktest::links_page;
using vktest::Reply;

// Both ends are included, so ("/p", 1, 150) gives /p1 to /p150; a `from` greater than `to` gives
// an empty list.
std::vector<std::string> numbered(const std::string& prefix, int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

// The locations are absolute and carry the server's port, so this can only be called once the site
// has started. Paths go in without XML escaping, so keep & and < out of them.
std::string sitemap_of(const vktest::ScriptedServer& site, const std::vector<std::string>& paths) {
  std::string xml =
      "<?xml version=\"1.0\"?><urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">";
  for (const auto& p : paths) xml += "<url><loc>" + site.url(p) + "</loc></url>";
  return xml + "</urlset>";
}

// The cap of 100 is spent on "/" and /p1 to /p99, which is why /p100 gets no request. URLs refused
// by the cap are not counted as seen either: seen_count stops at 100 although 150 links were
// offered.
TEST(CrawlAdmission, PageCapCountsTheStartUrl) {
  CrawlRig rig;
  rig.site.on("/", Reply::html(links_page(numbered("/p", 1, 150))));
  for (int i = 1; i <= 150; ++i) {
    // These links lead only to URLs already admitted, so the start page alone decides which URLs
    // compete for the cap.
    rig.site.on("/p" + std::to_string(i), Reply::html(links_page({"/", "/p1"})));
  }
  rig.site.start();
  auto o = rig.options();
  o.max_pages = 100;
  Crawler crawler(std::move(o));
  EXPECT_EQ(crawler.run(), 100);
  EXPECT_EQ(crawler.seen_count(), 100u);
  EXPECT_EQ(rig.got.page_count(), 100u);
  EXPECT_EQ(rig.site.count("/p99"), 1);
  EXPECT_EQ(rig.site.count("/p100"), 0);
}

// Depth limits what is fetched, not what is read: the sitemap is still downloaded and both its
// URLs reported, but they would enter at depth 1, above the maximum of 0. The same limit refuses
// /a.
TEST(CrawlAdmission, DepthZeroCrawlsOnlyTheStartUrl) {
  CrawlRig rig;
  rig.site.on("/", Reply::html(links_page({"/a"})));
  rig.site.start();  // the sitemap needs the port
  rig.site.on("/sitemap.xml", Reply::text(sitemap_of(rig.site, {"/s1", "/s2"}), "application/xml"));
  auto o = rig.options();
  o.max_depth = 0;
  Crawler crawler(std::move(o));
  EXPECT_EQ(crawler.run(), 1);
  EXPECT_EQ(rig.got.sitemap, (std::vector<std::string>{rig.site.url("/s1"), rig.site.url("/s2")}));
  EXPECT_EQ(rig.site.count("/s1") + rig.site.count("/a"), 0);
}

// /s1 is linked from nowhere, so its depth of 1 can only come from the sitemap, and its own link
// /deeper gets 2. /deeper has no scripted reply, yet it still yields a record and counts among the
// three pages.
TEST(CrawlAdmission, SitemapUrlsAreSeededAtDepthOne) {
  CrawlRig rig;
  rig.site.on("/", Reply::html(links_page({})));
  rig.site.on("/s1", Reply::html(links_page({"/deeper"})));
  rig.site.start();
  rig.site.on("/sitemap.xml", Reply::text(sitemap_of(rig.site, {"/s1"}), "application/xml"));
  Crawler crawler(rig.options());
  EXPECT_EQ(crawler.run(), 3);
  EXPECT_EQ(rig.got.page(rig.site.url("/s1"))["depth"], 1);
  EXPECT_EQ(rig.got.page(rig.site.url("/deeper"))["depth"], 2);
  EXPECT_EQ(rig.got.sitemap_calls, 1);
  EXPECT_EQ(rig.got.siteinfo_calls, 1);
}

// A PDF found as a link leaves neither a request nor a record, while the same URL given as the
// start is fetched and recorded as non-HTML.
TEST(CrawlAdmission, ALinkedResourceIsNeverFetchedButAResourceStartUrlIs) {
  CrawlRig rig;
  rig.site.on("/", Reply::html(links_page({"/doc.pdf", "/page"})));
  rig.site.on("/doc.pdf", Reply::text("%PDF-1.4", "application/pdf"));
  rig.site.start();
  {
    Crawler crawler(rig.options());
    crawler.run();
    // This has to be checked before the second crawl, which requests the same path on the same
    // server.
    EXPECT_EQ(rig.site.count("/doc.pdf"), 0);
    EXPECT_TRUE(rig.got.page(rig.site.url("/doc.pdf")).is_null());
  }
  // A separate collector keeps the second crawl's records apart from those the rig gathered in the
  // first.
  vktest::Collected got;
  auto o = rig.options("/doc.pdf");
  vktest::collect_into(o, got);
  Crawler crawler(std::move(o));
  EXPECT_EQ(crawler.run(), 1);
  const json pdf = got.page(rig.site.url("/doc.pdf"));
  EXPECT_EQ(pdf["status"], 200);
  EXPECT_EQ(pdf["content_type"], "application/pdf");
  EXPECT_EQ(pdf["indexability_reason"], "Non-HTML");
}

// Each case crawls the same seven links with other filters. The cart, sort, wp-json and feed URLs
// are refused even with no filter set, and /blog/c is recorded without its utm_source parameter.
TEST(CrawlAdmission, FiltersRefuseExcludedFunctionalAndJunkUrls) {
  struct Case {
    std::vector<std::string> include, exclude;
    std::vector<std::string> fetched;
  };
  const std::vector<std::string> links = {
      "/blog/a",     "/Shop/b", "/cart?x=1",           "/p?sort=asc",
      "/wp-json/v2", "/feed/",  "/blog/c?utm_source=x"};
  // "/SHOP" removes /Shop/b, so matching ignores case. Blank entries must be dropped: an empty
  // pattern is contained in every URL, so as an exclusion it would refuse everything and as an
  // inclusion it would let /Shop/b through.
  const Case cases[] = {
      {{}, {}, {"/blog/a", "/Shop/b", "/blog/c"}},
      {{}, {"/SHOP", "  "}, {"/blog/a", "/blog/c"}},
      {{"/blog/", ""}, {}, {"/blog/a", "/blog/c"}},
  };
  for (const auto& [include, exclude, fetched] : cases) {
    CrawlRig rig;
    rig.site.on("/", Reply::html(links_page(links)));
    rig.site.start();
    auto o = rig.options();
    o.include = include;
    o.exclude = exclude;
    Crawler crawler(std::move(o));
    crawler.run();
    std::vector<std::string> got;
    for (const auto& page : rig.got.pages) {
      const std::string url = page["url"];
      // The start URL is left out of the comparison; it is crawled even when no include pattern
      // matches it. Cutting off the origin makes the rest comparable with the paths in the table.
      if (url != rig.site.url("/")) got.push_back(url.substr(rig.site.origin().size()));
    }
    // Both lists are sorted so that the comparison does not depend on the order in which records
    // arrive.
    std::sort(got.begin(), got.end());
    auto want = fetched;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
}

// All three links are admitted before the exclusion exists, hence four seen URLs with "/". /x1 and
// /x2 are then dropped when their turn comes, so filters apply on leaving the queue as well as on
// entering it.
TEST(CrawlAdmission, AnExclusionAddedDuringTheCrawlSkipsQueuedUrls) {
  CrawlRig rig;
  rig.site.on("/", Reply::html(links_page({"/y1", "/x1", "/x2"})));
  rig.site.start();
  // The callback is moved into the crawler before the crawler has an address, so it reaches it
  // through this pointer, which must be set before run().
  Crawler* self = nullptr;
  auto o = rig.options();
  o.on_page = [&](const json& r) {
    // "  /X " has to be trimmed and matched without regard to case to catch /x1 and /x2.
    if (r["url"] == rig.site.url("/y1")) self->add_exclude("  /X ");
    // This callback replaces the rig's own collector, so it must store the record itself, under
    // the collector's mutex.
    std::lock_guard lock(rig.got.mutex);
    rig.got.pages.push_back(r);
  };
  Crawler crawler(std::move(o));
  self = &crawler;
  EXPECT_EQ(crawler.run(), 2);
  EXPECT_EQ(rig.site.count("/x1") + rig.site.count("/x2"), 0);
  EXPECT_EQ(crawler.seen_count(), 4u);
}

// Only /b and /c are fetched. /b comes from the frontier at depth 1 and its link /c gets depth 2;
// /a is skipped both as a frontier entry and as a link, and the sitemap's /s is not seeded in this
// mode.
TEST(CrawlAdmission, ResumeModeSkipsVisitedUrlsAndSeedsTheFrontierAtDepthOne) {
  CrawlRig rig;
  rig.site.on("/", Reply::html(links_page({"/a", "/c"})));
  rig.site.on("/b", Reply::html(links_page({"/a", "/c"})));
  rig.site.start();
  rig.site.on("/sitemap.xml", Reply::text(sitemap_of(rig.site, {"/s"}), "application/xml"));
  auto o = rig.options();
  // The fragment must not count: "/a#top" has to mark /a itself as visited.
  o.resume_visited = std::vector<std::string>{rig.site.url("/"), rig.site.url("/a#top")};
  // Of these three entries only /b survives: /a was visited and the mailto address cannot be
  // crawled.
  o.resume_frontier =
      std::vector<std::string>{rig.site.url("/b"), rig.site.url("/a"), "mailto:x@y"};
  // The two visited URLs plus /b and /c make exactly four, so /c fits even if visited URLs count
  // towards the cap.
  o.max_pages = 4;
  Crawler crawler(std::move(o));
  EXPECT_EQ(crawler.run(), 2);
  EXPECT_EQ(rig.got.page(rig.site.url("/b"))["depth"], 1);
  EXPECT_EQ(rig.got.page(rig.site.url("/c"))["depth"], 2);
  EXPECT_TRUE(rig.got.page(rig.site.url("/")).is_null());
  EXPECT_EQ(rig.site.count("/a") + rig.site.count("/s"), 0);

  // Resume mode with an empty visited list and no frontier crawls nothing.
  vktest::Collected none;
  auto empty = rig.options();
  vktest::collect_into(empty, none);
  // Assigning the list, even an empty one, selects resume mode; the start URL is then not fetched
  // by itself.
  empty.resume_visited = std::vector<std::string>{};
  Crawler idle(std::move(empty));
  EXPECT_EQ(idle.run(), 0);
}

// The 700 and 100 links overshoot the two caps checked below: 600 URLs for the plain listing and
// 90 for the one flagged as a product listing. Each signature is reported once, at its 30th URL,
// although many more follow.
TEST(CrawlAdmission, APaginationTrapPausesAtTheThresholdAndIsCapped) {
  CrawlRig rig;
  std::vector<std::string> links = numbered("/liste?page=", 1, 700);
  for (int i = 1; i <= 100; ++i) links.push_back("/produits?a=1&b=" + std::to_string(i));
  rig.site.on("/", Reply::html(links_page(links)));
  rig.site.start();
  auto o = rig.options();
  // Atomic because on_trap writes it on the crawl's thread while the test's thread reads it.
  std::atomic<bool> paused_in_callback{true};
  Crawler* self = nullptr;
  o.on_trap = [&](const json& info) {
    // The pause must already be in force when the callback runs, so a listener that asks sees the
    // crawler paused.
    if (!self->is_paused()) paused_in_callback = false;
    std::lock_guard lock(rig.got.mutex);
    rig.got.traps.push_back(info);
  };
  Crawler crawler(std::move(o));
  self = &crawler;
  // run() does not return while the crawl is paused, so it needs its own thread, leaving this one
  // free to inspect the state and resume.
  std::thread run([&] { crawler.run(); });
  ASSERT_TRUE(vktest::wait_for([&] { return rig.got.trap_count() == 2; }));
  EXPECT_TRUE(paused_in_callback);
  EXPECT_TRUE(crawler.is_paused());
  // The worker finishes admitting the page's links, then waits for the resume.
  EXPECT_TRUE(vktest::wait_for([&] { return crawler.seen_count() == 1u + 600 + 90; }));
  // Resuming has to come before the join, which would otherwise wait for a paused crawl.
  crawler.resume();
  run.join();

  const std::string host = rig.site.url("/").substr(7, rig.site.url("/").size() - 8);
  // The signature keeps the parameter's name and drops its value, which is what lets page=1 and
  // page=2 count together.
  EXPECT_EQ(rig.got.traps[0], (json{{"signature", host + "/liste?{page}"},
                                    {"suggestion", "page="},
                                    {"count", 30},
                                    {"is_product", false},
                                    {"sample", rig.site.url("/liste?page=30")}}));
  EXPECT_EQ(rig.got.traps[1]["suggestion"], "/produits");
  EXPECT_EQ(rig.got.traps[1]["is_product"], true);
  EXPECT_EQ(rig.got.traps[1]["sample"], rig.site.url("/produits?a=1&b=30"));
  // The caps were reached before any of them was taken from the frontier; the
  // URLs admitted under them are still fetched, no more.
  EXPECT_EQ(rig.site.count("/liste"), 600);
  EXPECT_EQ(rig.site.count("/produits"), 90);
}

// Forty listing URLs are more than the 30 that set off the trap in the previous test, so the
// silence here comes from the zero. All are fetched, making 41 with the start page.
TEST(CrawlAdmission, ThresholdZeroDisablesTrapDetection) {
  CrawlRig rig;
  rig.site.on("/", Reply::html(links_page(numbered("/liste?page=", 1, 40))));
  rig.site.start();
  auto o = rig.options();
  o.trap_threshold = 0;
  o.on_trap = [&](const json& info) {
    std::lock_guard lock(rig.got.mutex);
    rig.got.traps.push_back(info);
  };
  Crawler crawler(std::move(o));
  EXPECT_EQ(crawler.run(), 41);
  EXPECT_TRUE(rig.got.traps.empty());
}

}  // namespace
}  // namespace vellumkit::crawler
