// A rendered crawl of a generated local site (pages of about 25 KB with 60
// links each) against the same crawl without rendering, both with the one
// worker that rendering imposes.
//
//   - rendered: pages/s, and the peak memory of the browser over its whole
//     process tree, sampled every 100 ms: the sum of the processes' RSS (shared
//     pages counted in each, an upper bound) and of their PSS (shared pages
//     split between their users);
//   - baseline: the plain crawl of the same pages; the ratio says what the
//     browser costs per page.
//
//   render_bench [pages=100] [rate=1000]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixture_site.h"
#include "table.h"
#include "vellumkit/crawler/crawler.h"
#include "vellumkit/crawler/render/browser_process.h"
#include "vellumkit/support/fs.h"

namespace {

namespace vk = vellumkit;
namespace render = vk::crawler::render;
using SteadyClock = std::chrono::steady_clock;

struct Result {
  long pages = 0;
  long rendered = 0;
  double seconds = 0;
  double per_s() const { return static_cast<double>(pages) / seconds; }
};

// A "Name:  value kB" field of a /proc file of one process, in KiB (0 when gone).
long proc_kb(pid_t pid, const char* file, const std::string& field) {
  const auto text = vk::support::read_file("/proc/" + std::to_string(pid) + "/" + file);
  if (!text) return 0;
  const auto at = text->find("\n" + field + ":");
  return at == std::string::npos ? 0 : std::stol(text->substr(at + field.size() + 2));
}

// Follows the browsers a crawl starts and keeps the peak of their summed RSS.
struct BrowserMemory {
  render::ChromiumRenderers factory;
  std::mutex mutex;
  std::vector<std::pair<pid_t, std::filesystem::path>> browsers;
  std::atomic<bool> done{false};
  long peak_rss_kb = 0;
  long peak_pss_kb = 0;
  std::size_t peak_processes = 0;
  std::thread sampler;

  BrowserMemory() {
    factory.on_launch = [this](pid_t pid, const std::filesystem::path& profile) {
      std::lock_guard lock(mutex);
      browsers.emplace_back(pid, profile);
    };
    sampler = std::thread([this] {
      while (!done) {
        sample();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  void sample() {
    std::vector<std::pair<pid_t, std::filesystem::path>> now;
    {
      std::lock_guard lock(mutex);
      now = browsers;
    }
    long rss = 0, pss = 0;
    std::size_t count = 0;
    for (const auto& [pid, profile] : now) {
      for (pid_t p : render::live_browser_processes(pid, profile)) {
        rss += proc_kb(p, "status", "VmRSS");
        pss += proc_kb(p, "smaps_rollup", "Pss");
        ++count;
      }
    }
    peak_pss_kb = std::max(peak_pss_kb, pss);
    if (rss > peak_rss_kb) {
      peak_rss_kb = rss;
      peak_processes = count;
    }
  }
  void stop() {
    done = true;
    sampler.join();
  }
};

Result crawl(const std::string& origin, double rate, render::RendererFactory* renderers) {
  Result result;
  vk::crawler::CrawlerOptions o;
  o.start_url = origin + "/";
  o.rate = rate;
  o.workers = 1;
  o.seed_sitemap = false;
  o.render = renderers != nullptr;
  o.renderers = renderers;
  o.on_page = [&](const vk::json& r) {
    ++result.pages;
    if (r.value("rendered", false)) ++result.rendered;
  };
  const auto t0 = SteadyClock::now();
  vk::crawler::Crawler crawler(std::move(o));
  crawler.run();
  result.seconds = std::chrono::duration<double>(SteadyClock::now() - t0).count();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::stoi(argv[1]) : 100;
  const double rate = argc > 2 ? std::stod(argv[2]) : 1000;
  int port = 0;
  const pid_t server = bench_site::start_site(n, port);
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);

  const Result plain = crawl(origin, rate, nullptr);
  std::printf("baseline  %4d pages: %ld records in %.1f s = %.1f pages/s (plain HTML, 1 worker)\n",
              n, plain.pages, plain.seconds, plain.per_s());

  BrowserMemory memory;
  const Result rendered = crawl(origin, rate, &memory.factory);
  memory.stop();
  std::printf(
      "rendered  %4d pages: %ld records (%ld rendered) in %.1f s = %.2f pages/s; "
      "browser peak RSS %.1f MiB summed over %zu processes, peak PSS %.1f MiB\n",
      n, rendered.pages, rendered.rendered, rendered.seconds, rendered.per_s(),
      static_cast<double>(memory.peak_rss_kb) / 1024, memory.peak_processes,
      static_cast<double>(memory.peak_pss_kb) / 1024);
  std::printf("ratio     rendered / plain pages/s = %.3f (%.0f ms of browser per page)\n",
              rendered.per_s() / plain.per_s(),
              (rendered.seconds / rendered.pages - plain.seconds / plain.pages) * 1000);
  bench_table::row("render_bench", "rendered crawl", rendered.per_s(), "pages/s",
                   bench_table::ratio(rendered.per_s() / plain.per_s(), "of plain HTML"));
  bench_table::row("render_bench", "browser peak PSS",
                   static_cast<double>(memory.peak_pss_kb) / 1024, "MiB");
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  return 0;
}
