// Four crawls at once through the server, followed by three event-stream
// clients while other requests and exports come and go: every client sees
// every crawl's end, every export is delivered, and every run is stored
// whole. Run under ThreadSanitizer too.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <thread>

#include "exporter/export_pages.h"
#include "exporter/run_fixture.h"
#include "support/fixture_server.h"
#include "support/sandbox.h"
#include "support/scripted_server.h"
#include "support/wait_for.h"
#include "vellumkit/dashboard/server.h"
#include "vellumkit/shell/appconfig.h"
#include "vellumkit/support/fs.h"
#include "vellumkit/support/json.h"

namespace vellumkit::dashboard {
namespace {

constexpr int kCrawls = 4;
constexpr int kClients = 3;
// Each site has this many numbered pages besides "/", so a complete crawl counts 20 + 1 = 21
// pages, the total checked at the end.
constexpr int kPages = 20;

// Every page links to all the numbered pages, itself included, so the crawler meets each URL many
// times and must still count it once.
std::string page(int i) {
  std::string html = "<html><head><title>Page " + std::to_string(i) + "</title></head><body>";
  for (int j = 1; j <= kPages; ++j) html += "<a href=\"/p" + std::to_string(j) + "\">p</a> ";
  return html + "</body></html>";
}

std::string post(const std::string& target, const std::string& body) {
  // The request is written by hand for a raw socket, so Content-Length has to be the body's size
  // in bytes; size() gives exactly that.
  return "POST " + target +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

std::string body_of(const std::string& answer) {
  const auto pos = answer.find("\r\n\r\n");
  // The 4 skips the blank line's own "\r\n\r\n". An answer without one gives an empty body, which
  // the exporter counts as a failure.
  return pos == std::string::npos ? std::string() : answer.substr(pos + 4);
}

// Reads an event stream until it has seen the end of every crawl or time is up.
std::string follow(int port, const std::atomic<bool>& quit) {
  const int fd = vktest::connect_local(port);
  vktest::send_all(fd, "GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // A 100 ms receive timeout makes recv return even when the stream is silent, so the loop gets to
  // check quit and the deadline again.
  timeval tv{0, 100000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string got;
  char buf[8192];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  int done = 0;
  while (done < kCrawls && !quit && std::chrono::steady_clock::now() < deadline) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    // Zero means that the server closed the stream. A negative result, such as the timeout, falls
    // through and the loop tries again.
    if (n == 0) break;
    if (n > 0) {
      got.append(buf, static_cast<std::size_t>(n));
      // The count restarts over everything received so far, because a marker may be split between
      // two reads: "event: do" in one and "ne\n" in the next would be missed by searching each
      // chunk alone.
      done = 0;
      for (auto p = got.find("event: done\n"); p != std::string::npos;
           p = got.find("event: done\n", p + 1)) {
        ++done;
      }
    }
  }
  ::close(fd);
  return got;
}

TEST(Concurrency, FourCrawlsThreeStreamsAndOtherRequestsLoseNoEnd) {
  vktest::AppBaseSandbox box;
  // The settings file is written before the server is built and allows as many crawls at once as
  // there are sites.
  support::write_file_atomic(appconfig::_file(), R"({"max_concurrent": 4})");
  std::array<vktest::ScriptedServer, kCrawls> sites;
  for (auto& site : sites) {
    site.on("/", vktest::Reply::html(page(0)));
    for (int j = 1; j <= kPages; ++j)
      site.on("/p" + std::to_string(j), vktest::Reply::html(page(j)));
    site.start();
  }
  // This run is complete before any crawl starts, so the workbook export has a fixed target that
  // no crawl replaces.
  const std::string stored =
      vktest::store_run("stocke.fr", json::array({vktest::html_page("https://stocke.fr/"),
                                                  vktest::html_page("https://stocke.fr/a")}));
  AppServer server(vktest::free_port_range(1));
  server.serve_background();
  const int port = server.port();

  std::atomic<bool> quit{false};
  // Each client thread writes its own slot and the slots are read after the joins, so they need no
  // lock.
  std::array<std::string, kClients> streams;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    // The index is captured by value because the loop changes c while the threads start; the
    // shared objects are captured by reference and outlive the joins.
    clients.emplace_back([&, c] { streams[static_cast<std::size_t>(c)] = follow(port, quit); });
  }
  // No crawl starts until all three streams are open, so no client can miss an end by connecting
  // late and then wait out its deadline.
  ASSERT_TRUE(vktest::wait_for([&] { return server.open_streams() == kClients; }));

  std::vector<std::string> ids;
  for (auto& site : sites) {
    const std::string answer = vktest::raw_exchange(
        port,
        post("/api/start", json{{"url", site.url("/")}, {"rate", 100}, {"workers", 4}}.dump()));
    ASSERT_EQ(vktest::raw_status(answer), 200) << answer;
    ids.push_back(json::parse(body_of(answer))["crawl_id"]);
  }
  // Other requests meanwhile: the crawl list and the stored runs.
  std::thread reader([&] {
    while (!quit) {
      vktest::raw_exchange(port, "GET /api/crawls HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
      vktest::raw_exchange(port, "GET /api/projects HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
  });
  // Exports meanwhile: a workbook of a stored run and a CSV of whatever the
  // dashboard shows (the active dataset the crawls replace).
  std::atomic<int> exports{0}, export_failures{0};
  std::thread exporter([&] {
    const std::string named =
        "GET /api/xlsx?project=stocke.fr&id=" + stored + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    while (!quit) {
      for (const std::string& request :
           {named, std::string("GET /api/csv HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")}) {
        const std::string answer = vktest::raw_exchange(port, request);
        // An export counts as delivered only with status 200 and a body that is not empty;
        // anything else is a failure, and the test allows none.
        if (vktest::raw_status(answer) == 200 && !body_of(answer).empty()) {
          ++exports;
        } else {
          ++export_failures;
        }
      }
    }
  });
  // The clients are joined first, since they return by themselves after the fourth end. Setting
  // quit before that would cut their streams short; set after it, it stops the two request loops.
  for (auto& client : clients) client.join();
  quit = true;
  reader.join();
  exporter.join();
  // Without this check, an exporter that never got a turn would pass with zero failures.
  EXPECT_GT(exports.load(), 0);
  EXPECT_EQ(export_failures.load(), 0);

  for (const auto& stream : streams) {
    for (const auto& id : ids) {
      EXPECT_NE(stream.find("\"crawl_id\":\"" + id + "\""), std::string::npos) << id;
    }
    int ends = 0;
    for (auto p = stream.find("event: done\n"); p != std::string::npos;
         p = stream.find("event: done\n", p + 1)) {
      ++ends;
    }
    // Equality, not a minimum: follow() stops reading at four or more, so a duplicate end arriving
    // in the same read as the fourth is caught here.
    EXPECT_EQ(ends, kCrawls);
  }
  const std::string crawls =
      body_of(vktest::raw_exchange(port, "GET /api/crawls HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  const json listed = json::parse(crawls);
  for (const auto& c : listed["crawls"]) {
    EXPECT_EQ(c["status"], "done") << c.dump();
    EXPECT_EQ(c["total"], kPages + 1) << c.dump();
  }
  server.shutdown();
}

}  // namespace
}  // namespace vellumkit::dashboard
