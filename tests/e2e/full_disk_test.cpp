// The installed application with its data folder on a tiny filesystem that
// fills up during a crawl: it warns, goes on, and the run stays readable.
// The filesystem is mounted in a mount namespace of the application's own
// (unshare); where that is not allowed the test is skipped.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/fixture_server.h"
#include "support/process_runner.h"
#include "support/sandbox.h"
#include "support/wait_for.h"
#include "vellumkit/support/json.h"

namespace {

using vellumkit::json;

// Serves 400 pages of over 3,000 characters, about 1.2 MB of source, to an application whose data
// folder holds 640 KB. The event stream is opened before the crawl is started and read until the
// crawl reports its end, which gathers the warnings on the way. The stored run is then asked for
// over HTTP from the same process, which shows that it outlived the shortage. The final counts
// expect some pages on disk, but fewer than the site has.
constexpr int kPages = 400;

bool can_mount_tmpfs() {
  // The -r option makes the caller root inside a new user namespace and -m gives it private
  // mounts, so the trial mount needs no real privileges and disappears with the probe.
  vktest::ProcessRunner probe({"/usr/bin/unshare", "-r", "-m", "/bin/sh", "-c",
                               "mount -t tmpfs -o size=1m tmpfs /tmp && echo mounted"});
  const auto status = probe.wait(std::chrono::seconds(10));
  // An empty status means the probe did not end in time and counts as a refusal, like a failing
  // exit status or a missing echo.
  return status && *status == 0 && probe.out().find("mounted") != std::string::npos;
}

std::string body_of(const std::string& answer) {
  const auto pos = answer.find("\r\n\r\n");
  return pos == std::string::npos ? std::string() : answer.substr(pos + 4);
}

TEST(FullDisk, ACrawlThatFillsTheDiskWarnsGoesOnAndLeavesAReadableRun) {
  if (!can_mount_tmpfs()) GTEST_SKIP() << "no tmpfs mount in a private namespace here";
  vktest::FixtureServer site;
  site.server().Get(R"(/(p\d+)?)", [](const httplib::Request& req, httplib::Response& res) {
    std::string html = "<html><head><title>Page " + req.path + "</title></head><body><p>" +
                       std::string(3000, 'x') + "</p>";
    if (req.path == "/") {
      for (int i = 0; i < kPages; ++i) html += "<a href=\"/p" + std::to_string(i) + "\">p</a> ";
    }
    res.set_content(html + "</body></html>", "text/html");
  });
  site.start();

  vktest::TempDir home;
  const int port = vktest::free_port_range(1);
  // 640 KB: room for the settings and a few dozen pages of the run.
  vktest::ProcessRunner app(
      {"/usr/bin/unshare", "-r", "-m", "/bin/sh", "-c",
       "mount -t tmpfs -o size=640k tmpfs \"$XDG_DATA_HOME\" && exec \"$0\" --no-browser --port " +
           std::to_string(port),
       VK_E2E_BIN},
      {{"XDG_DATA_HOME", home.path().string()}});
  ASSERT_TRUE(app.wait_for_output("SEO Quandrelix →")) << app.err();

  const int stream = vktest::connect_local(port);
  vktest::send_all(stream, "GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const std::string start = json{{"url", site.url("/")}, {"rate", 100}, {"workers", 4}}.dump();
  const std::string answer =
      vktest::raw_exchange(port, "POST /api/start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                     std::to_string(start.size()) + "\r\n\r\n" + start);
  ASSERT_EQ(vktest::raw_status(answer), 200) << answer;

  std::string events;
  // A receive timeout of 0.2 seconds lets the loop look at its deadline even when no event comes.
  timeval tv{0, 200000};
  setsockopt(stream, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  char buf[8192];
  while (events.find("event: done\n") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    const ssize_t n = recv(stream, buf, sizeof buf, 0);
    // Zero means that the server closed the stream, so nothing more can follow. A negative result,
    // such as the timeout, leads to another try.
    if (n == 0) break;
    if (n > 0) events.append(buf, static_cast<std::size_t>(n));
  }
  ::close(stream);
  ASSERT_NE(events.find("event: done\n"), std::string::npos) << events.substr(0, 2000);
  // One warning comes with the first lost page and another at the hundredth. The opening quote
  // ties the number to the start of the message: without it, 1 page(s) would also be found inside
  // 21 page(s).
  for (const char* count : {"\"1 page(s) n'ont pas pu être écrites", "\"100 page(s) n'ont pas"}) {
    EXPECT_NE(events.find(count), std::string::npos) << count;
  }

  // Still serving, and the run lists and reads.
  const json projects = json::parse(
      body_of(vktest::raw_exchange(port, "GET /api/projects HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")),
      nullptr, false);
  ASSERT_TRUE(projects.is_object()) << projects;
  ASSERT_EQ(projects["projects"].size(), 1u) << projects.dump();
  const json run_entry = projects["projects"][0]["runs"][0];
  // A write cut short by the full disk must not spoil the run's files to the point where the
  // listing flags them.
  EXPECT_FALSE(run_entry.contains("unreadable")) << run_entry.dump();
  const std::string target =
      "/api/run?project=" + projects["projects"][0]["project"].get<std::string>() +
      "&id=" + run_entry["run_id"].get<std::string>();
  const json run = json::parse(
      body_of(vktest::raw_exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")),
      nullptr, false);
  ASSERT_TRUE(run.is_object());
  EXPECT_GT(run["pages"].size(), 0u);
  // Fewer than the 400 served, which proves that the disk did fill up. Were the limit too
  // generous, the test would fail here.
  EXPECT_LT(run["pages"].size(), static_cast<std::size_t>(kPages));
  for (const auto& page : run["pages"]) EXPECT_EQ(page["status"], 200) << page["url"];
  // The shell line used exec, so the application took the shell's place and receives this signal
  // directly.
  app.signal(SIGTERM);
  EXPECT_TRUE(app.wait().has_value());
}

}  // namespace
