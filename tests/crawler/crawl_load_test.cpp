// A crawl of a generated 2,000-page site with 8 workers: every page once, one
// record each, nothing lost. Run under ThreadSanitizer to check the workers'
// shared state.
#include <gtest/gtest.h>

#include <set>

#include "crawler/crawl_rig.h"
#include "support/fixture_server.h"

namespace vellumkit::crawler {
namespace {

constexpr int kPages = 2000;

// Page i links to its three children in a ternary tree (so that every page is
// reachable), to a few pseudo-random pages and back home.
std::string path_of(int i) {
  return i == 0 ? "/" : "/p/" + std::to_string(i);
}

std::string generated_page(int i) {
  std::vector<std::string> links = {"/"};
  for (int c = 3 * i + 1; c <= 3 * i + 3 && c < kPages; ++c) links.push_back(path_of(c));
  for (int k = 1; k <= 4; ++k) links.push_back(path_of((i * 7919 + k * 104729) % kPages));
  links.push_back(path_of(i) + "?utm_source=self");
  return vktest::links_page(links, "Page " + std::to_string(i));
}

TEST(CrawlLoad, EightWorkersCrawlTwoThousandPagesOnceEach) {
  vktest::FixtureServer site;
  site.server().new_task_queue = [] { return new httplib::ThreadPool(24); };
  site.server().Get(R"(/(p/(\d+))?)", [](const httplib::Request& req, httplib::Response& res) {
    const int i = req.matches[2].matched ? std::stoi(req.matches[2].str()) : 0;
    if (i >= kPages) {
      res.status = 404;
      return;
    }
    res.set_content(generated_page(i), "text/html; charset=utf-8");
  });
  site.start();

  vktest::Collected got;
  CrawlerOptions o;
  o.start_url = site.url("/");
  o.rate = 5000;
  o.workers = 8;
  o.trap_threshold = 30;
  vktest::collect_into(o, got);
  std::atomic<std::int64_t> last_done{0};
  o.on_progress = [&](std::int64_t done, std::int64_t seen) {
    EXPECT_LE(done, seen);
    last_done = std::max<std::int64_t>(last_done, done);
  };
  Crawler crawler(std::move(o));
  EXPECT_EQ(crawler.run(), kPages);
  EXPECT_EQ(crawler.page_errors(), 0);
  EXPECT_EQ(last_done.load(), kPages);
  std::set<std::string> urls;
  for (const auto& page : got.pages) {
    urls.insert(page["url"].get<std::string>());
    EXPECT_EQ(page["status"], 200);
  }
  EXPECT_EQ(urls.size(), static_cast<std::size_t>(kPages));
  EXPECT_TRUE(urls.count(site.url("/p/1999")));
}

}  // namespace
}  // namespace vellumkit::crawler
