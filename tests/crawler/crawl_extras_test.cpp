// Image weights and the external link check of a crawl.
#include <gtest/gtest.h>

#include "crawler/crawl_rig.h"
#include "support/fixture_server.h"

namespace vellumkit::crawler {
namespace {

using vktest::CrawlRig;
using vktest::links_page;
using vktest::Reply;

// Matches both path and method, so a HEAD probe and a GET of the same file are counted separately.
int requests_to(const vktest::ScriptedServer& site, const std::string& path,
                const std::string& method) {
  int n = 0;
  for (const auto& r : site.requests()) n += r.path == path && r.method == method;
  return n;
}

// Sends `total` bytes in chunks, without Content-Length.
void chunked(httplib::Response& res, std::size_t total) {
  res.set_chunked_content_provider(
      "image/png", [total](std::size_t offset, httplib::DataSink& sink) {
        // The provider is called again with the offset reached so far until done() closes the
        // body.
        if (offset >= total) {
          sink.done();
          return true;
        }
        // The last block is cut to what remains: a total of 1000 is sent as one block of 1000
        // bytes.
        const std::string block(std::min<std::size_t>(65536, total - offset), 'x');
        // A failed write, as when the client has stopped reading, returns false and ends the
        // transfer early.
        return sink.write(block.data(), block.size());
      });
}

// /a.png is measured from its HEAD answer alone. The two chunked images announce no length, so
// their size comes from reading the body, and that read stops soon after IMG_SIZE_CAP.
TEST(CrawlExtras, ImageSizesComeFromHeadersOrACappedReadAndAreMeasuredOnce) {
  CrawlRig rig;
  // 30 MiB; it must stay above IMG_SIZE_CAP, or the lower bound checked on the measured size could
  // not hold.
  constexpr std::size_t kHuge = 30u << 20;
  rig.site.server().Get(
      "/huge.png", [](const httplib::Request&, httplib::Response& res) { chunked(res, kHuge); });
  rig.site.server().Get(
      "/small.png", [](const httplib::Request&, httplib::Response& res) { chunked(res, 1000); });
  const std::string imgs =
      "<img src='/a.png'><img src='/huge.png'><img src='/small.png'><img src='/missing.png'>";
  rig.site.on("/", Reply::html("<html><body>" + imgs + "<a href='/p2'>2</a></body></html>"));
  rig.site.on("/p2", Reply::html("<html><body><img src='/a.png'></body></html>"));
  rig.site.on("/a.png", Reply::text(std::string(1234, 'i'), "image/png"));
  rig.site.start();
  auto o = rig.options();
  o.image_weights = true;
  Crawler crawler(std::move(o));
  crawler.run();

  const json home = rig.got.page(rig.site.url("/"));
  ASSERT_EQ(home["images"].size(), 4u);
  EXPECT_EQ(home["images"][0]["size_bytes"], 1234);
  const auto huge = home["images"][1]["size_bytes"].get<std::int64_t>();
  EXPECT_GE(huge, static_cast<std::int64_t>(Crawler::IMG_SIZE_CAP));
  // The read stops only after the cap is crossed, so the size may overshoot it, here by less than
  // 1 MiB.
  EXPECT_LT(huge, static_cast<std::int64_t>(Crawler::IMG_SIZE_CAP + (1u << 20)));
  EXPECT_EQ(home["images"][2]["size_bytes"], 1000);
  EXPECT_EQ(home["images"][3]["size_bytes"], 0);  // 404
  // The missing image adds 0, so the total is the sum of the three that answered.
  EXPECT_EQ(home["images_weight"], 1234 + huge + 1000);
  EXPECT_EQ(rig.got.page(rig.site.url("/p2"))["images_weight"], 1234);
  EXPECT_EQ(requests_to(rig.site, "/a.png", "HEAD"), 1);  // shared by both pages
  EXPECT_EQ(requests_to(rig.site, "/a.png", "GET"), 0);
}

// 61 links are checked: the two special paths, the 58 dead ones and the refused one. All but
// /no-head are broken, which makes 60, but the list keeps only the first 50, in the order of the
// links.
TEST(CrawlExtras, ExternalLinksAreCheckedAfterTheCrawlAndTheBrokenOnesListed) {
  CrawlRig rig;
  vktest::ScriptedServer other;  // another host: "localhost" is not the crawled site
  // Refusing HEAD but accepting GET forces the second attempt; the link must then not be listed as
  // broken.
  other.server().Get("/no-head", [](const httplib::Request& req, httplib::Response& res) {
    res.status = req.method == "HEAD" ? 405 : 200;
  });
  std::vector<std::string> external = {"/no-head", "/gone"};
  for (int i = 0; i < 58; ++i) external.push_back("/dead" + std::to_string(i));
  other.start();
  const std::string ext_origin = "http://localhost:" + std::to_string(other.port());
  std::vector<std::string> links;
  for (const auto& path : external) links.push_back(ext_origin + path);
  const std::string refused =
      "http://localhost:" + std::to_string(vktest::free_port_range(1)) + "/x";
  // Placed just after /gone, the refused link becomes the second broken entry. Entry 2 is then
  // /dead0, which puts /dead47 at index 49.
  links.insert(links.begin() + 2, refused);
  rig.site.on("/", Reply::html(links_page(links)));
  rig.site.start();
  auto o = rig.options();
  o.check_external = true;
  Crawler crawler(std::move(o));
  crawler.run();

  EXPECT_TRUE(crawler._ext_ran);
  EXPECT_EQ(crawler._ext_checked, 61);
  ASSERT_EQ(crawler._ext_broken.size(), 50u);
  EXPECT_EQ(crawler._ext_broken[0],
            (json{{"from", rig.site.url("/")}, {"to", ext_origin + "/gone"}, {"status", 404}}));
  // With no answer at all there is no status code, so the status is null rather than a number.
  EXPECT_EQ(crawler._ext_broken[1],
            (json{{"from", rig.site.url("/")}, {"to", refused}, {"status", nullptr}}));
  EXPECT_EQ(crawler._ext_broken[49]["to"], ext_origin + "/dead47");
  EXPECT_EQ(requests_to(other, "/no-head", "GET"), 1);
  EXPECT_EQ(rig.got.phases.back(), "Vérification de 61 liens externes…");
}

// The stop is set while the first page is being reported, so the check that follows the crawl
// never starts. _ext_ran staying false is what distinguishes "not checked" from "checked, nothing
// broken".
TEST(CrawlExtras, AStoppedCrawlChecksNoExternalLinkAndGivesNoVerdict) {
  CrawlRig rig;
  rig.site.on("/", Reply::html(links_page({"http://localhost:1/x"})));
  rig.site.start();
  auto o = rig.options();
  o.check_external = true;
  o.stop_event = std::make_shared<support::StopSignal>();
  // The lambda holds its own shared pointer to the signal, so it stays valid after the options are
  // moved into the crawler.
  o.on_page = [stop = o.stop_event](const json&) { stop->set(); };
  Crawler crawler(std::move(o));
  crawler.run();
  EXPECT_FALSE(crawler._ext_ran);
  EXPECT_EQ(crawler._ext_checked, 0);
}

}  // namespace
}  // namespace vellumkit::crawler
