// Crawl throughput and footprint on a generated local site: pages of about 25 KB
// with 60 links each, crawled at a given pace with 16 workers.
//
// Each measurement runs in a process of its own (the site in another), so that
// CPU time and peak resident memory are the crawler's alone:
//   - crawl: the Crawler over the whole site (pages/s against the pace, CPU ms
//     per page, peak RSS);
//   - baseline: the same pages fetched with the bare HTTP session, one after
//     another, without pacing, extraction or records (CPU ms per page).
// Running two site sizes shows what memory grows with: the visited set only.
//
//   crawl_bench [pages=5000,20000] [rate=100] [workers=16]
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "fixture_site.h"
#include "table.h"
#include "vellumkit/crawler/crawler.h"
#include "vellumkit/support/net/session.h"

namespace {

namespace vk = vellumkit;
using bench_site::path_of;
using SteadyClock = std::chrono::steady_clock;

struct Usage {
  double cpu_s;
  long peak_rss_kb;
};

Usage usage() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  const auto secs = [](timeval t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {secs(ru.ru_utime) + secs(ru.ru_stime), ru.ru_maxrss};
}

double seconds_since(SteadyClock::time_point t0) {
  return std::chrono::duration<double>(SteadyClock::now() - t0).count();
}

void crawl(const std::string& origin, int n, double rate, int workers) {
  std::atomic<long> pages{0}, errors{0};
  vk::crawler::CrawlerOptions o;
  o.start_url = origin + "/";
  o.rate = rate;
  o.workers = workers;
  o.on_page = [&](const vk::json& r) {
    ++pages;
    if (r["status"] != 200) ++errors;
  };
  const Usage before = usage();
  const auto t0 = SteadyClock::now();
  vk::crawler::Crawler crawler(std::move(o));
  crawler.run();
  const double wall = seconds_since(t0);
  const Usage after = usage();
  const double per_s = static_cast<double>(pages) / wall;
  std::printf(
      "crawl     %6d pages: %ld records (%ld not 200) in %.1f s = %.1f pages/s, "
      "%.2f of the pace %.0f/s; CPU %.2f ms/page; peak RSS %.1f MiB\n",
      n, pages.load(), errors.load(), wall, per_s, per_s / rate, rate,
      (after.cpu_s - before.cpu_s) * 1000 / static_cast<double>(pages),
      static_cast<double>(after.peak_rss_kb) / 1024);
  bench_table::row("crawl_bench", "crawl " + std::to_string(n) + " pages", per_s, "pages/s",
                   bench_table::ratio(per_s / rate, "of the pace"));
  bench_table::row("crawl_bench", "crawl " + std::to_string(n) + " pages: peak RSS",
                   static_cast<double>(after.peak_rss_kb) / 1024, "MiB");
}

void baseline(const std::string& origin, int n) {
  vk::support::net::Session session;
  const Usage before = usage();
  const auto t0 = SteadyClock::now();
  std::size_t bytes = 0;
  for (int i = 0; i < n; ++i) {
    vk::support::net::Request r{.url = origin + path_of(i)};
    bytes += session.fetch(r).body.size();
  }
  const Usage after = usage();
  std::printf(
      "baseline  %6d pages: bare fetches of %.1f KB on average in %.1f s; CPU %.2f ms/page; "
      "peak RSS %.1f MiB\n",
      n, static_cast<double>(bytes) / n / 1024, seconds_since(t0),
      (after.cpu_s - before.cpu_s) * 1000 / n, static_cast<double>(after.peak_rss_kb) / 1024);
  bench_table::row("crawl_bench", "bare fetches " + std::to_string(n) + " pages: CPU",
                   (after.cpu_s - before.cpu_s) * 1000 / n, "ms/page");
}

// Runs `fn` in a child process and waits for it.
template <class Fn>
void in_child(Fn fn) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    fn();
    std::fflush(stdout);
    _exit(0);
  }
  waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<int> sizes = bench_site::sizes_of(argc > 1 ? argv[1] : "5000,20000");
  const double rate = argc > 2 ? std::stod(argv[2]) : 100;
  const int workers = argc > 3 ? std::stoi(argv[3]) : 16;
  for (int n : sizes) {
    int port = 0;
    const pid_t server = bench_site::start_site(n, port);
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    in_child([&] { baseline(origin, std::min(n, 2000)); });
    in_child([&] { crawl(origin, n, rate, workers); });
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
  }
  return 0;
}
