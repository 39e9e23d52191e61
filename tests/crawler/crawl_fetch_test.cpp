// Fetching pages: redirects followed by hand, retries and their waits, records.
#include <gtest/gtest.h>

#include "crawler/crawl_rig.h"

namespace vellumkit::crawler {
namespace {

using vktest::CrawlRig;
using vktest::links_page;
using vktest::Reply;

// A chain of `n` same-site redirects /{name}0 -> /{name}1 -> ... ending on a page.
void redirect_chain(vktest::ScriptedServer& site, const std::string& name, int n) {
  // For n = 11 this registers redirects on 0 to 10 and the page on 11, so reaching the page takes
  // exactly n hops.
  for (int i = 0; i < n; ++i) {
    site.on("/" + name + std::to_string(i),
            Reply::redirect(301, "/" + name + std::to_string(i + 1)));
  }
  site.on("/" + name + std::to_string(n), Reply::html(links_page({}, "Fin")));
}

// Three outcomes of following redirects: one hop too many, the longest chain allowed, and a hop
// that leaves the site.
TEST(CrawlFetch, RedirectsAreFollowedTenTimesAndTheEleventhIsAnError) {
  CrawlRig rig;
  redirect_chain(rig.site, "a", 11);
  redirect_chain(rig.site, "b", 10);
  rig.site.on("/out", Reply::redirect(302, "http://elsewhere.invalid/landing"));
  rig.site.on("/", Reply::html(links_page({"/a0", "/b0", "/out"})));
  rig.site.start();
  Crawler crawler(rig.options());
  crawler.run();

  const json eleven = rig.got.page(rig.site.url("/a0"));
  ASSERT_TRUE(eleven.is_object());
  EXPECT_TRUE(eleven["status"].is_null());
  EXPECT_EQ(eleven["error"], "Too many redirects");
  // The eleventh hop is recorded although it is not followed: /a11 gets no request, and final_url
  // falls back to the URL first asked for.
  EXPECT_EQ(eleven["redirect_chain"].size(), 11u);
  EXPECT_EQ(eleven["final_url"], eleven["url"]);
  EXPECT_EQ(rig.site.count("/a11"), 0);
  EXPECT_EQ(eleven["indexable"], false);

  const json ten = rig.got.page(rig.site.url("/b0"));
  EXPECT_EQ(ten["status"], 200);
  ASSERT_EQ(ten["redirect_chain"].size(), 10u);
  EXPECT_EQ(ten["redirect_chain"][0],
            (json{{"from", rig.site.url("/b0")}, {"to", rig.site.url("/b1")}, {"status", 301}}));
  EXPECT_EQ(ten["final_url"], rig.site.url("/b10"));
  EXPECT_EQ(ten["title"], "Fin");
  // The final page answered 200, but the record belongs to /b0, which redirects, and that alone
  // makes it non-indexable.
  EXPECT_EQ(ten["indexability_reason"], "Redirection (3xx)");

  const json out = rig.got.page(rig.site.url("/out"));
  // An off-site target is noted but not requested, so the record keeps the redirect's own 302 and
  // has no error.
  EXPECT_EQ(out["status"], 302);
  EXPECT_EQ(out["final_url"], "http://elsewhere.invalid/landing");
  ASSERT_EQ(out["redirect_chain"].size(), 1u);
  EXPECT_EQ(out["redirect_chain"][0]["to"], "http://elsewhere.invalid/landing");
  EXPECT_TRUE(out["error"].is_null());
}

// One URL answering the same status again and again; the waits between attempts
// are read on the virtual clock (pacing at 1000/s adds a millisecond or so).
struct RetryCase {
  // Shown by SCOPED_TRACE to tell which row failed.
  const char* name;
  Reply reply;
  double latency_s;  // how long each answer "takes"
  int requests;
  // Seconds between the starts of successive requests, so there is one entry fewer than
  // `requests`, and each includes the latency of the earlier answer.
  std::vector<double> waits;
  // Counts each 429 or 503 answer, including the last one, after which no retry follows.
  int throttles;
};

// Takes the reply by value and returns the changed copy, so it can be used inside the table's
// initializers.
Reply with_header(Reply r, const char* name, const char* value) {
  r.header(name, value);
  return r;
}

// Each row gets a new rig, so request times and throttle counts start from zero.
TEST(CrawlFetch, RetryCountsAndWaitsFollowTheStatus) {
  // The back-off is 2 s, then 4 s. A 429 is tried three times and a 503 twice, while a 500 is
  // retried only when the answer was slow. Retry-After in seconds replaces the back-off, up to 60
  // s; a date is not understood and leaves 2 and 4 in place.
  const RetryCase cases[] = {
      {"429 three times", Reply::status_only(429), 0, 3, {2, 4}, 3},
      {"503 twice", Reply::status_only(503), 0, 2, {2}, 2},
      {"fast 500 once", Reply::status_only(500), 0, 1, {}, 0},
      {"slow 500 twice", Reply::status_only(500), 5, 2, {5 + 2}, 0},
      {"Retry-After in seconds",
       with_header(Reply::status_only(429), "Retry-After", "5"),
       0,
       3,
       {5, 5},
       3},
      {"Retry-After as a date",
       with_header(Reply::status_only(429), "Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"),
       0,
       3,
       {2, 4},
       3},
      {"Retry-After capped",
       with_header(Reply::status_only(503), "Retry-After", "120"),
       0,
       2,
       {60},
       2},
      {"404 once", Reply::status_only(404), 0, 1, {}, 0},
  };
  for (const auto& [name, reply, latency, requests, waits, throttles] : cases) {
    SCOPED_TRACE(name);
    CrawlRig rig;
    rig.site.on("/", Reply::html(links_page({"/p"})));
    rig.site.on("/p", reply);
    rig.site.start();
    // The latency belongs to /p alone and must be set before the crawl starts. For the slow 500
    // the second request starts 5 s of answer plus 2 s of back-off after the first.
    rig.probe.set_latency("/p", latency);
    Crawler crawler(rig.options());
    crawler.run();

    const auto times = rig.probe.times("/p");
    // A fatal check, because the loop below reads times[i + 1] and would run past the end if there
    // were too few requests.
    ASSERT_EQ(static_cast<int>(times.size()), requests);
    for (std::size_t i = 0; i < waits.size(); ++i) {
      EXPECT_NEAR(times[i + 1] - times[i], waits[i], 0.05) << "wait " << i;
    }
    EXPECT_EQ(static_cast<int>(rig.got.throttles.size()), throttles);
    EXPECT_EQ(crawler.throttle_count(), throttles);
    const json page = rig.got.page(rig.site.url("/p"));
    EXPECT_EQ(page["status"], reply.status);
    // The server's time over every attempt; back-off and pacing are ours.
    EXPECT_NEAR(page["response_time_ms"].get<double>(), latency * requests * 1000, 1);
  }
}

// The replies are served in order, 503 first. The record is built from the last attempt, so the
// earlier failure does not affect status, title or indexability.
TEST(CrawlFetch, ARetryThatSucceedsRecordsTheSuccess) {
  CrawlRig rig;
  rig.site.on("/", Reply::html(links_page({"/p"})));
  rig.site.on("/p", {Reply::status_only(503), Reply::html(links_page({}, "Enfin"))});
  rig.site.start();
  Crawler crawler(rig.options());
  crawler.run();
  const json page = rig.got.page(rig.site.url("/p"));
  EXPECT_EQ(page["status"], 200);
  EXPECT_EQ(page["title"], "Enfin");
  EXPECT_EQ(page["indexable"], true);
}

// Compares a full 200 page with a 404 page: header fields and extracted content for the first, no
// extraction for the second.
TEST(CrawlFetch, ResponseRecordsCarryHeaderFieldsAndExtraction) {
  CrawlRig rig;
  Reply home = Reply::html(
      "<html lang=\"fr\"><head><title> Accueil </title></head><body><h1>Bonjour</h1>"
      "<a href=\"/missing\">x</a> <a href=\"https://ailleurs.example/\">y</a></body></html>");
  home.header("X-Robots-Tag", "noarchive")
      .header("Strict-Transport-Security", "max-age=1")
      .header("Cache-Control", "no-cache")
      .header("ETag", "\"v1\"")
      .header("Server", "fixture")
      .header("X-Powered-By", "tests")
      .header("Set-Cookie", "a=1")
      .header("Set-Cookie", "b=2");
  rig.site.on("/", home);
  // The body holds a link on purpose: links on an error page must be neither recorded nor
  // followed.
  rig.site.on("/missing", Reply::html("<html><body><a href=\"/never\">n</a></body></html>", 404));
  rig.site.start();
  Crawler crawler(rig.options());
  crawler.run();

  const json page = rig.got.page(rig.site.url("/"));
  ASSERT_TRUE(page.is_object());
  const std::vector<std::string> first = {"url",
                                          "final_url",
                                          "status",
                                          "redirect_chain",
                                          "response_time_ms",
                                          "content_type",
                                          "content_type_html",
                                          "error",
                                          "lang"};
  std::size_t i = 0;
  // Checks the order of the leading keys as well as their presence, so json has to be a type that
  // keeps insertion order.
  for (auto it = page.begin(); i < first.size(); ++it, ++i) EXPECT_EQ(it.key(), first[i]);
  EXPECT_EQ(page["depth"], 0);
  // The spaces around the title in the markup are trimmed.
  EXPECT_EQ(page["title"], "Accueil");
  EXPECT_EQ(page["lang"], "fr");
  EXPECT_EQ(page["x_robots_tag"], "noarchive");
  EXPECT_EQ(page["security_headers"], (json{{"hsts", true},
                                            {"x_content_type_options", false},
                                            {"x_frame_options", false},
                                            {"csp", false}}));
  EXPECT_EQ(page["cache_control"], "no-cache");
  // Only the presence of the ETag is recorded, not its value; Last-Modified is treated the same
  // way.
  EXPECT_EQ(page["etag"], true);
  EXPECT_EQ(page["last_modified"], false);
  EXPECT_EQ(page["server"], "fixture");
  EXPECT_EQ(page["x_powered_by"], "tests");
  // The two Set-Cookie headers must be counted separately, not merged into one field.
  EXPECT_EQ(page["set_cookies"], 2);
  EXPECT_EQ(page["http_version"], "1.1");
  EXPECT_GT(page["size_bytes"].get<int>(), 100);
  EXPECT_EQ(page["indexable"], true);
  EXPECT_TRUE(page.contains("content_text"));

  const json missing = rig.got.page(rig.site.url("/missing"));
  EXPECT_EQ(missing["status"], 404);
  EXPECT_EQ(missing["depth"], 1);
  EXPECT_EQ(missing["content_type_html"], true);
  EXPECT_EQ(missing["internal_links"], json::array());
  // internal_links exists with its empty default, whereas this key comes only from extraction,
  // which is skipped for the 404.
  EXPECT_FALSE(missing.contains("uncrawlable_links"));
  EXPECT_EQ(missing["indexability_reason"], "Statut 404");
  EXPECT_EQ(rig.site.count("/never"), 0);
}

// A client whose answers are given per path, for failures a local server cannot
// produce on demand.
class CannedClient : public support::net::HttpClient {
 public:
  // Keyed by path alone, so host and query play no part in the lookup. Fill it before the crawl
  // starts, since fetch() reads it without a lock.
  std::map<std::string, support::net::Response> answers;
  // Returns a copy of the canned answer, or a bare 404 for an unknown path, so the stored answers
  // can be served repeatedly.
  support::net::Response fetch(const support::net::Request& request) override {
    // A URL that cannot be split is looked up under the empty path.
    const auto parts = support::split_url(request.url);
    auto it = answers.find(parts ? parts->path : "");
    support::net::Response r;
    if (it != answers.end()) {
      r = it->second;
    } else {
      r.status = 404;
    }
    // Set on every answer, since the canned ones are built without it; it also means no redirect
    // is ever reported as followed.
    r.final_url = request.url;
    return r;
  }
};

// No answer reaches the crawler for three of the four URLs, yet each still produces a record and
// counts in run()'s total.
TEST(CrawlFetch, NetworkFailuresBecomeErrorRecords) {
  using support::net::Failure;
  CannedClient client;
  support::net::Response home;
  home.status = 200;
  home.headers.add("Content-Type", "text/html");
  home.body = links_page({"/slow", "/refused", "/odd"});
  client.answers["/"] = home;
  const auto failed = [](Failure kind, const char* error) {
    support::net::Response r;
    r.failure = kind;
    r.error = error;
    return r;
  };
  // The timeout's own text is replaced by the fixed word "Timeout", while the other two kinds keep
  // theirs behind a prefix.
  client.answers["/slow"] = failed(Failure::timeout, "read timed out");
  client.answers["/refused"] = failed(Failure::connection, "Connection refused");
  client.answers["/odd"] = failed(Failure::other, "bad URL");
  support::FakeClock clock;
  vktest::Collected got;
  CrawlerOptions o;
  o.start_url = "http://site.test/";
  // The crawler gets plain pointers to the client and the clock, so both are declared before it
  // and outlive it.
  o.http_client = &client;
  o.clock = &clock;
  o.workers = 1;
  vktest::collect_into(o, got);
  Crawler crawler(std::move(o));
  EXPECT_EQ(crawler.run(), 4);

  const std::pair<const char*, const char*> expected[] = {
      {"/slow", "Timeout"},
      {"/refused", "Connection error: Connection refused"},
      {"/odd", "Request error: bad URL"},
  };
  for (const auto& [path, error] : expected) {
    const json page = got.page(std::string("http://site.test") + path);
    ASSERT_TRUE(page.is_object()) << path;
    EXPECT_EQ(page["error"], error);
    EXPECT_TRUE(page["status"].is_null());
    EXPECT_EQ(page["content_type"], "");
    // With no answer there is no other address to report, so the record points back to its own
    // URL.
    EXPECT_EQ(page["final_url"], page["url"]);
    EXPECT_EQ(page["indexable"], false);
    EXPECT_EQ(page["indexability_reason"], "Erreur réseau");
  }
}

}  // namespace
}  // namespace vellumkit::crawler
