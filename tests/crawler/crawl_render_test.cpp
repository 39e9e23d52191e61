// Rendering seen from a crawl: pages built by scripts, a missing or broken
// browser, and the browser processes at the end of a crawl and at a stop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "crawler/crawl_rig.h"
#include "crawler/render_rig.h"
#include "support/sandbox.h"
#include "support/scripted_server.h"
#include "vellumkit/support/net/http.h"

namespace vellumkit::crawler {
namespace {

using vktest::Reply;

// The home page's main text and its link to /c exist only once its script ran.
constexpr const char* kScriptedHome = R"(<!doctype html><html lang="fr"><head>
<title>Accueil</title></head><body><main id="main"></main><a href="/b">b</a><script>
document.getElementById('main').innerHTML =
  '<h1>Bienvenue</h1><p>Le texte principal vient du script de la page.</p><a href="/c">c</a>';
</script></body></html>)";

struct ScriptedSite {
  vktest::ScriptedServer server;
  vktest::HeldAnswers held;  // after the server: released before it stops
  ScriptedSite() {
    server.on("/", Reply::html(kScriptedHome));
    server.on("/b", Reply::html("<html><body><p>Page b</p><a href='/notes'>n</a></body></html>"));
    server.on("/c", Reply::html("<html><body><p>Page c</p></body></html>"));
    server.on("/notes", Reply::text("des notes", "text/plain"));
    vktest::serve_stuck_page(server, held);
    server.start();
  }

  CrawlerOptions options(vktest::Collected& got, const std::string& start = "/") {
    CrawlerOptions o;
    o.start_url = server.url(start);
    o.rate = 100;
    o.workers = 4;
    o.seed_sitemap = false;
    vktest::collect_into(o, got);
    return o;
  }
};

bool has_text(const json& page, const std::string& text) {
  return page.is_object() && page.value("text", "").find(text) != std::string::npos;
}

// Sets an environment variable for the life of the object (before any crawl
// thread starts, restored after they ended).
struct EnvVar {
  std::string name;
  EnvVar(std::string n, const std::string& value) : name(std::move(n)) {
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~EnvVar() { ::unsetenv(name.c_str()); }
};

TEST(CrawlRender, TextInsertedByAScriptIsAnalysedOnlyWithRendering) {
  ScriptedSite site;
  const std::string main_text = "Le texte principal vient du script";
  const std::string home = site.server.url("/");

  vktest::Collected plain;
  Crawler plain_crawl(site.options(plain));
  plain_crawl.run();
  EXPECT_FALSE(has_text(plain.page(home), main_text));
  EXPECT_TRUE(plain.page(site.server.url("/c")).is_null());
  for (const auto& page : plain.pages) EXPECT_FALSE(page.contains("rendered")) << page["url"];

  const std::size_t before = site.server.requests().size();
  vktest::Collected got;
  vktest::WatchedRenderers browsers;
  CrawlerOptions o = site.options(got);
  o.render = true;
  o.user_agent = "SEOQuandrelix/1.0";
  o.renderers = &browsers.factory;
  Crawler crawler(std::move(o));
  EXPECT_EQ(crawler.worker_count(), 1);
  crawler.run();
  EXPECT_TRUE(has_text(got.page(home), main_text)) << got.page(home);
  EXPECT_EQ(got.page(home)["rendered"], true);
  EXPECT_EQ(got.page(site.server.url("/c"))["rendered"], true);  // its link came from the script
  EXPECT_FALSE(got.page(site.server.url("/notes")).contains("rendered"));
  // Each HTML page is asked for twice: by the crawl with its own identity, and
  // by the browser, which shows a browser's identity instead of the robot's.
  const auto requests = site.server.requests();
  int by_crawl = 0, by_browser = 0;
  for (std::size_t i = before; i < requests.size(); ++i) {
    if (requests[i].path != "/") continue;
    const std::string agent = requests[i].header("User-Agent");
    by_crawl += agent == "SEOQuandrelix/1.0";
    by_browser += agent == support::net::CHROME_UA;
  }
  EXPECT_GE(by_crawl, 1);
  EXPECT_EQ(by_browser, 1);
  const auto launched = browsers.all();
  ASSERT_EQ(launched.size(), 1u);  // one browser, reused for every page
  EXPECT_TRUE(vktest::browser_gone(launched[0]));
}

TEST(CrawlRender, WithoutAWorkingBrowserPagesAreAnalysedFromTheirPlainHtml) {
  vktest::TempDir dir;
  const auto log = dir / "starts.log";
  const auto broken = dir / "chromium";
  vktest::write_script(broken, "#!/bin/sh\necho start >> '" + log.string() + "'\nexit 1\n");
  const struct {
    const char* name;
    std::string browser;
  } cases[] = {{"missing", (dir / "absent" / "chromium").string()}, {"broken", broken.string()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSite site;
    vktest::Collected got;
    {
      EnvVar chosen(render::BROWSER_ENV, c.browser);
      CrawlerOptions o = site.options(got);
      o.render = true;
      Crawler crawler(std::move(o));
      crawler.run();
    }
    EXPECT_EQ(got.page(site.server.url("/")).value("title", json()), "Accueil");
    EXPECT_TRUE(got.page(site.server.url("/b")).is_object());
    EXPECT_TRUE(got.page(site.server.url("/c")).is_null());  // only the script links to it
    for (const auto& page : got.pages) EXPECT_FALSE(page.contains("rendered")) << page["url"];
  }
  // A browser that fails to start is not started again for every page (twice at
  // most: with its sandbox, then without).
  const auto starts = vktest::read_text(log);
  const auto count = std::count(starts.begin(), starts.end(), '\n');
  EXPECT_GE(count, 1);
  EXPECT_LE(count, 2);
}

TEST(CrawlRender, AStopWhileThePageRendersLeavesNoBrowserBehind) {
  ScriptedSite site;
  vktest::Collected got;
  vktest::WatchedRenderers browsers;
  auto stop = std::make_shared<support::StopSignal>();
  CrawlerOptions o = site.options(got, "/stuck");
  o.render = true;
  o.renderers = &browsers.factory;
  o.stop_event = stop;
  Crawler crawler(std::move(o));
  std::thread run([&] { crawler.run(); });
  EXPECT_TRUE(
      vktest::wait_for([&] { return site.held.waiting.load() > 0; }, std::chrono::seconds(60)));
  stop->set();
  run.join();
  const auto launched = browsers.all();
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_TRUE(vktest::browser_gone(launched[0]));
  // The page in hand is still delivered, from its plain HTML.
  const json page = got.page(site.server.url("/stuck"));
  ASSERT_TRUE(page.is_object());
  EXPECT_FALSE(page.contains("rendered"));
}

}  // namespace
}  // namespace vellumkit::crawler
