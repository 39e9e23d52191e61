// A real crawl of a local site, driven over HTTP through the installed application.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>

#include "support/fixture_server.h"
#include "support/process_runner.h"
#include "support/sandbox.h"
#include "support/test_ca.h"
#include "support/wait_for.h"
#include "vellumkit/dashboard/payload.h"
#include "vellumkit/support/http_get.h"
#include "vellumkit/support/json.h"

namespace {

using vellumkit::json;

// A small site: a home page linking to N pages, each linking back, with
// hreflang; over HTTPS when given a certificate.
class Site {
 public:
  // The page count and delay are captured by value because the handler runs long after the
  // constructor has returned. Capturing this ties the handler to the address of the Site, which
  // therefore has to stay in place while it serves.
  explicit Site(int pages, int delay_ms = 0, const std::optional<vktest::TlsFiles>& tls = {})
      : server_(tls ? std::make_unique<vktest::FixtureServer>(*tls)
                    : std::make_unique<vktest::FixtureServer>()) {
    // The pattern accepts / and paths such as /p12. The hreflang targets, such as /en/p12, do not
    // match it and have no page behind them.
    server_->server().Get(R"(/(p\d+)?)", [this, pages, delay_ms](const httplib::Request& req,
                                                                 httplib::Response& res) {
      {
        // Requests are handled on the server's threads while the test reads the counts from its
        // own, so both sides take the mutex.
        std::lock_guard l(mutex_);
        ++hits_[req.path];
      }
      // Slept outside the lock, so a slow answer holds up neither other requests nor a test
      // reading the counts.
      if (delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      std::string html = "<html lang=\"fr\"><head><title>Page " + req.path +
                         "</title><link rel=\"alternate\" hreflang=\"en\" href=\"/en" + req.path +
                         "\"></head><body><h1>Titre</h1><p>Du texte pour la page.</p>";
      if (req.path == "/") {
        for (int i = 0; i < pages; ++i)
          html += "<a href=\"/p" + std::to_string(i) + "\">page " + std::to_string(i) + "</a> ";
      } else {
        html += "<a href=\"/\">accueil</a>";
      }
      res.set_content(html + "</body></html>", "text/html; charset=utf-8");
    });
    // Started last, once the handler is in place, so the first request already finds its page.
    server_->start();
  }
  std::string url() const { return server_->url("/"); }
  int port() const { return server_->port(); }
  // A path never requested gives 0. The lookup inserts that entry, which is why the method is not
  // const.
  int hits(const std::string& path) {
    std::lock_guard l(mutex_);
    return hits_[path];
  }

 private:
  // Held by pointer because the choice between the plain and the TLS constructor is made at run
  // time.
  std::unique_ptr<vktest::FixtureServer> server_;
  std::mutex mutex_;
  std::map<std::string, int> hits_;
};

// Keeps one server-only process and talks to it over HTTP. The data folder belongs to the caller,
// so a new App on the same folder finds the runs an earlier one stored, even one that was killed.
class App {
 public:
  App(const vktest::TempDir& home, int port, std::map<std::string, std::string> env = {})
      : port_(port),
        proc_({VK_E2E_BIN, "--no-browser", "--port", std::to_string(port)},
              with_home(std::move(env), home)) {
    started_ = proc_.wait_for_output("SEO Quandrelix →");
    port_ = std::stoi(proc_.out().substr(proc_.out().rfind(':') + 1));
  }
  bool started() const { return started_; }
  // A failed request or a status other than 200 gives null, and a body that is not JSON gives a
  // discarded value instead of an exception. Neither is an object, so is_object is the test for a
  // usable answer.
  json get(const std::string& target) {
    auto r = vellumkit::support::http_get("http://127.0.0.1:" + std::to_string(port_) + target, 30,
                                          1 << 28);
    if (!r.ok || r.status != 200) return nullptr;
    return json::parse(r.body, nullptr, false);
  }
  // Returns the raw answer, headers included: raw_status reads its first line and body_of cuts out
  // the JSON.
  std::string post(const std::string& path, const json& body) {
    const std::string b = body.dump();
    return vktest::raw_exchange(port_, "POST " + path +
                                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                           std::to_string(b.size()) + "\r\n\r\n" + b);
  }
  int port() const { return port_; }
  vktest::ProcessRunner& process() { return proc_; }

 private:
  // Static, since it runs in the initializer list before proc_ exists. The data folder is set last
  // and wins over a value given by the caller.
  static std::map<std::string, std::string> with_home(std::map<std::string, std::string> env,
                                                      const vktest::TempDir& home) {
    env["XDG_DATA_HOME"] = home.path().string();
    return env;
  }

  int port_;
  vktest::ProcessRunner proc_;
  bool started_ = false;
};

// An answer without the blank line that ends the headers gives an empty string.
std::string body_of(const std::string& answer) {
  auto pos = answer.find("\r\n\r\n");
  return pos == std::string::npos ? "" : answer.substr(pos + 4);
}

TEST(CrawlOverHttp, StartStreamSaveListLoadAndReadAPage) {
  Site site(4);
  vktest::TempDir home;
  App app(home, vktest::free_port_range(1));
  ASSERT_TRUE(app.started());

  // The stream is opened before the crawl is started, so that its first events have a reader.
  int stream = vktest::connect_local(app.port());
  vktest::send_all(stream, "GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // This request is answered while the stream stays open, so one long connection does not block
  // the others.
  ASSERT_TRUE(vktest::wait_for([&] { return app.get("/api/crawls").is_object(); }));

  const std::string started =
      app.post("/api/start", {{"url", site.url()}, {"rate", 50}, {"workers", 2}});
  ASSERT_EQ(vktest::raw_status(started), 200) << started;
  const json reply = json::parse(body_of(started));
  const std::string id = reply["crawl_id"];

  std::string events;
  char buf[65536];
  timeval tv{1, 0};
  // With a receive timeout of one second, a quiet stream returns control to the loop, which can
  // then check its deadline.
  setsockopt(stream, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (events.find("event: done") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    ssize_t n = recv(stream, buf, sizeof buf, 0);
    if (n > 0) events.append(buf, static_cast<std::size_t>(n));
  }
  ::close(stream);
  ASSERT_NE(events.find("event: done"), std::string::npos) << events;
  EXPECT_NE(events.find("event: page\ndata: {"), std::string::npos);
  EXPECT_NE(events.find("\"crawl_id\":\"" + id + "\""), std::string::npos);
  // 18 is the length of the searched text: 11 characters for the event name line, 1 for the line
  // break and 6 for the data prefix. The JSON runs from there to the end of the line.
  const std::size_t done_at = events.find("event: done\ndata: ") + 18;
  const json done = json::parse(events.substr(done_at, events.find('\n', done_at) - done_at));
  ASSERT_TRUE(done["saved"].is_object()) << done;
  // The home page and its 4 links. The hreflang addresses are not counted as pages.
  EXPECT_EQ(done["total"], 5);
  const std::string run_id = done["saved"]["run_id"];

  const json projects = app.get("/api/projects");
  ASSERT_TRUE(projects.is_object());
  ASSERT_EQ(projects["projects"].size(), 1u);
  const std::string project = projects["projects"][0]["project"];
  EXPECT_EQ(projects["projects"][0]["runs"][0]["run_id"], run_id);

  const json loaded = app.get("/api/load?project=" + project + "&id=" + run_id);
  ASSERT_TRUE(loaded.is_object());
  ASSERT_EQ(loaded["pages"].size(), 5u);
  // Without this flag the loop would pass even if no stored page had the home page's address.
  bool checked_home = false;
  for (const auto& compact : loaded["pages"]) {
    // Pages are sent in a compact form that refers to tables shared by the whole answer, so a
    // record must be expanded before its fields can be read by name.
    const json page = vellumkit::dashboard::expand_page(compact, loaded["tables"]);
    if (page["url"] == site.url()) {
      checked_home = true;
      EXPECT_EQ(page["internal_links"].size(), 4u);
      EXPECT_EQ(page["hreflang"][0]["lang"], "en");
    }
  }
  EXPECT_TRUE(checked_home);
  const json full = app.get("/api/page?url=" + site.url());
  ASSERT_TRUE(full.is_object());
  EXPECT_TRUE(full.contains("text"));
  EXPECT_EQ(full["title"], "Page /");
  // Compared with null because get turns a status other than 200 into null: a page outside the
  // crawl must not be answered as found.
  EXPECT_EQ(app.get("/api/page?url=http://ailleurs.fr/"), nullptr);
}

// The crawl is killed at random points, the first time during the first crawl,
// then during resumes: the run keeps every page whole and the last resume
// completes it, on the site's own scheme, never fetching a stored page again.
void kill_and_resume(Site& site, const std::map<std::string, std::string>& env = {}) {
  vktest::TempDir home;
  const unsigned seed = static_cast<unsigned>(std::random_device{}());
  std::mt19937 random(seed);
  // The seed appears in the message of a failure, so the same kill points can be drawn again.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::string project, run_id;
  int kill_at = 0;
  // Pages the run holds at each restart, with how often the site had served
  // them then: a page stored is never fetched again (a page in flight at the
  // kill may be).
  std::map<std::string, int> stored_hits;
  const auto note_stored = [&](App& app) {
    const json run = app.get("/api/run?project=" + project + "&id=" + run_id);
    for (const auto& p : run["pages"]) {
      const std::string url = p["url"];
      const std::string path = url.substr(url.find('/', 8));
      // emplace keeps the count noted when the page was first seen as stored. Overwriting it at a
      // later restart would hide a second fetch made in between.
      if (path != "/") stored_hits.emplace(path, site.hits(path));
    }
  };
  for (int round = 0; round < 3; ++round) {
    App app(home, vktest::free_port_range(1), env);
    ASSERT_TRUE(app.started());
    if (round == 0) {
      ASSERT_EQ(vktest::raw_status(
                    app.post("/api/start", {{"url", site.url()}, {"rate", 20}, {"workers", 1}})),
                200);
    } else {
      const json projects = app.get("/api/projects");
      ASSERT_EQ(projects["projects"].size(), 1u);
      project = projects["projects"][0]["project"];
      run_id = projects["projects"][0]["runs"][0]["run_id"];
      // A killed process cannot mark its run as ended, yet the run must be listed as stopped,
      // which is what makes it a candidate for resuming.
      EXPECT_EQ(projects["projects"][0]["runs"][0]["stopped"], true);
      note_stored(app);
      ASSERT_EQ(vktest::raw_status(
                    app.post("/api/resume-run", {{"project", project}, {"run_id", run_id}})),
                200);
    }
    // The target grows by 1 to 8 pages a round: draws of 5, 2 and 8 give 5, 7 and 15. After three
    // rounds it is at most 24, below the 31 pages of the site, so there is work left to resume.
    kill_at += std::uniform_int_distribution<int>(1, 8)(random);
    ASSERT_TRUE(vktest::wait_for(
        [&] {
          const json c = app.get("/api/crawls");
          return c.is_object() && !c["crawls"].empty() &&
                 c["crawls"][0]["total"].get<int>() >= kill_at;
        },
        std::chrono::seconds(60)));
    // SIGKILL cannot be caught, so no shutdown code gets to tidy the files. The wait that follows
    // makes sure the process is gone before the next one opens the same folder.
    app.process().signal(SIGKILL);
    app.process().wait();
  }

  App app(home, vktest::free_port_range(1), env);
  ASSERT_TRUE(app.started());
  note_stored(app);
  // The 1 stands for the home page, which note_stored leaves out. A last target of 15 thus asks
  // for at least 14 other pages on disk.
  ASSERT_GE(stored_hits.size() + 1, static_cast<std::size_t>(kill_at));

  const std::string first =
      app.post("/api/resume-run", {{"project", project}, {"run_id", run_id}, {"rate", 50}});
  const std::string second =
      app.post("/api/resume-run", {{"project", project}, {"run_id", run_id}});
  ASSERT_EQ(vktest::raw_status(first), 200) << first;
  // The second request arrives while the first resume is under way and must join it. A different
  // crawl id would mean two crawls writing to one run.
  EXPECT_EQ(json::parse(body_of(first))["crawl_id"], json::parse(body_of(second))["crawl_id"]);
  ASSERT_TRUE(vktest::wait_for(
      [&] {
        const json c = app.get("/api/crawls");
        return c.is_object() && !c["crawls"].empty() && c["crawls"][0]["status"] == "done";
      },
      std::chrono::seconds(60)));
  const json after = app.get("/api/run?project=" + project + "&id=" + run_id);
  // The home page and 30 others, so no record was lost in the kills and none was stored twice.
  ASSERT_EQ(after["pages"].size(), 31u);
  EXPECT_EQ(after["meta"]["total_pages"], 31);
  for (const auto& page : after["pages"]) {
    // Whole records of the site as it answers: its own scheme, a status, a title.
    EXPECT_EQ(page["url"].get<std::string>().rfind(site.url(), 0), 0u) << page["url"];
    EXPECT_EQ(page["status"], 200) << page["url"];
    EXPECT_EQ(page["title"].get<std::string>().rfind("Page /", 0), 0u) << page["url"];
  }
  // A stored page fetched again would show here, for instance as 2 requests against the 1 noted.
  for (const auto& [path, hits] : stored_hits) EXPECT_EQ(site.hits(path), hits) << path;
  // At least 1 rather than exactly 1, because a page in flight at a kill may be requested again.
  for (int i = 0; i < 30; ++i) EXPECT_GE(site.hits("/p" + std::to_string(i)), 1) << i;
}

TEST(CrawlOverHttp, KilledCrawlIsResumedWithoutFetchingStoredPagesAgain) {
  Site site(30, 30);
  kill_and_resume(site);
}

// The same over HTTPS, the site's certificate signed by an authority made for
// the test, which the application is told to trust besides the system's.
TEST(CrawlOverHttps, KilledCrawlIsResumedWithoutFetchingStoredPagesAgain) {
  vktest::TempDir keys;
  const vktest::TestCa ca(keys.path());
  Site site(30, 30, ca.server());
  // Makes sure the TLS branch of Site was taken. Over plain HTTP this test would merely repeat the
  // one above.
  ASSERT_EQ(site.url().rfind("https://", 0), 0u);
  // The variable goes to the process of each round and to the last one, since resuming has to
  // trust the authority as much as the first crawl did.
  kill_and_resume(site, {{vellumkit::support::EXTRA_CA_ENV, ca.ca_file().string()}});
}

}  // namespace
