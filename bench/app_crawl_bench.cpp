// A crawl as a user runs it: the INSTALLED application, started with
// --no-browser on a private data folder, crawls the generated local site
// (pages of about 25 KB, 60 links each) through POST /api/start. The process's
// resident memory and CPU time are sampled from /proc while the crawl runs,
// then once more when the application is idle again. A dashboard is open
// meanwhile: the benchmark reads the event stream as the dashboard would.
//
// Prints, per site size: pages, wall time, pages/s, CPU ms per page for the
// whole process, peak RSS (VmHWM), RSS before the crawl and when idle after it,
// and the growth of the peak between the first and the last size.
//
// APP_CRAWL_BENCH_NO_DASHBOARD=1 leaves the event stream closed;
// APP_CRAWL_BENCH_WRAPPER runs the application under a tool (heaptrack, valgrind);
// APP_CRAWL_BENCH_KEEP keeps the data folder of the last crawl.
//
//   make install PREFIX=/tmp/vk-prefix
//   build/bench/app_crawl_bench /tmp/vk-prefix [pages=5000,40000] [rate=100] [workers=16]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixture_site.h"
#include "table.h"
#include "vellumkit/support/json.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using vellumkit::json;
using SteadyClock = std::chrono::steady_clock;

struct Sample {
  double rss_mib = 0;
  double hwm_mib = 0;
  double cpu_s = 0;
  double anon_mib = 0, file_mib = 0, shmem_mib = 0;  // parts of the resident set
};

double status_mib(const std::string& text, const char* key) {
  const auto at = text.find(key);
  if (at == std::string::npos) return 0;
  return std::strtod(text.c_str() + at + std::char_traits<char>::length(key), nullptr) / 1024.0;
}

Sample sample(pid_t pid) {
  Sample s;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::stringstream text;
  text << status.rdbuf();
  s.rss_mib = status_mib(text.str(), "VmRSS:");
  s.hwm_mib = status_mib(text.str(), "VmHWM:");
  s.anon_mib = status_mib(text.str(), "RssAnon:");
  s.file_mib = status_mib(text.str(), "RssFile:");
  s.shmem_mib = status_mib(text.str(), "RssShmem:");
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // Fields after the command name (which may hold spaces): utime is the 14th, stime the 15th.
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) {
      stime = std::stol(field);
      break;
    }
  }
  s.cpu_s = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  return s;
}

int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

pid_t start_app(const fs::path& prefix, const fs::path& data, int port) {
  const std::string bin = (prefix / "bin" / "seo-quandrelix").string();
  const std::string port_text = std::to_string(port);
  std::vector<std::string> env_texts = {"XDG_DATA_HOME=" + data.string(), "HOME=" + data.string()};
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (!v.starts_with("XDG_DATA_HOME=") && !v.starts_with("HOME=")) env_texts.emplace_back(v);
  }
  std::vector<char*> env;
  for (auto& e : env_texts) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> arg_texts;
  // APP_CRAWL_BENCH_WRAPPER="heaptrack -o /tmp/app" runs the application under a tool
  // (the memory and CPU figures are then the tool's process, not the application's).
  if (const char* wrapper = std::getenv("APP_CRAWL_BENCH_WRAPPER")) {
    std::istringstream words(wrapper);
    for (std::string w; words >> w;) arg_texts.push_back(w);
  }
  for (const std::string& a : {bin, std::string("--no-browser"), std::string("--port"), port_text})
    arg_texts.push_back(a);
  std::vector<char*> args;
  for (auto& a : arg_texts) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawnp(&pid, arg_texts[0].c_str(), &actions, nullptr, args.data(), env.data()) != 0) {
    std::fprintf(stderr, "cannot start %s\n", bin.c_str());
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

json get_json(httplib::Client& app, const std::string& path) {
  auto r = app.Get(path);
  if (!r || r->status != 200) return nullptr;
  return json::parse(r->body, nullptr, false);
}

bool wait_until_serving(httplib::Client& app) {
  for (int i = 0; i < 1200; ++i) {
    if (get_json(app, "/api/crawls").is_object()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The summary of the one crawl, null while none is listed.
json crawl_summary(httplib::Client& app) {
  json reply = get_json(app, "/api/crawls");
  json list = reply.is_object() ? reply.value("crawls", json::array()) : json::array();
  return list.is_array() && !list.empty() ? list.back() : json();
}

struct Figures {
  int n = 0;
  long pages = 0;
  double wall_s = 0, cpu_ms_per_page = 0, peak_mib = 0, before_mib = 0, idle_after_mib = 0;
  double event_mib = 0, crawl_max_mib = 0, wrapup_max_mib = 0;
  Sample largest;  // the sample of the largest resident set
};

Figures crawl_once(const fs::path& prefix, int n, double rate, int workers) {
  Figures f;
  f.n = n;
  int site_port = 0;
  const pid_t site = bench_site::start_site(n, site_port);
  const fs::path data = fs::temp_directory_path() / ("vk-app-bench-" + std::to_string(getpid()));
  fs::create_directories(data);
  const int port = free_port();
  const pid_t app_pid = start_app(prefix, data, port);
  httplib::Client app("127.0.0.1", port);
  app.set_read_timeout(600, 0);
  if (!wait_until_serving(app)) {
    std::fprintf(stderr, "the application did not answer on port %d\n", port);
    std::exit(1);
  }
  // A dashboard follows the crawl: its event stream is read (and dropped) as it comes.
  std::atomic<bool> done{false};
  std::atomic<long> event_bytes{0};
  const bool watch = std::getenv("APP_CRAWL_BENCH_NO_DASHBOARD") == nullptr;
  std::thread dashboard([&] {
    if (!watch) return;
    httplib::Client stream("127.0.0.1", port);
    stream.set_read_timeout(1, 0);
    while (!done) {
      stream.Get("/api/stream", [&](const char*, size_t n) {
        event_bytes += static_cast<long>(n);
        return !done.load();
      });
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const Sample before = sample(app_pid);
  f.before_mib = before.rss_mib;
  const json start = {{"url", "http://127.0.0.1:" + std::to_string(site_port) + "/"},
                      {"rate", rate},
                      {"workers", workers}};
  auto started = app.Post("/api/start", start.dump(), "application/json");
  if (!started || started->status != 200) {
    std::fprintf(stderr, "start refused: %s\n", started ? started->body.c_str() : "no answer");
    std::exit(1);
  }
  const auto t0 = SteadyClock::now();
  json summary;
  std::vector<std::pair<long, double>> rss_by_total;  // (pages so far, RSS) samples
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    summary = crawl_summary(app);
    const std::string status = summary.is_object() ? summary.value("status", "") : "";
    if (status == "done" || status == "stopped" || status == "error") break;
    const Sample now = sample(app_pid);
    if (now.rss_mib > f.largest.rss_mib) f.largest = now;
    rss_by_total.emplace_back(summary.is_object() ? summary.value("total", 0L) : 0L, now.rss_mib);
  }
  f.wall_s = std::chrono::duration<double>(SteadyClock::now() - t0).count();
  const Sample after = sample(app_pid);
  f.pages = summary.value("total", 0L);
  f.cpu_ms_per_page = (after.cpu_s - before.cpu_s) * 1000.0 / static_cast<double>(f.pages);
  f.peak_mib = after.hwm_mib;
  // Samples taken once every page was in: the wrap-up (analyses, cached payload).
  for (const auto& [total, rss] : rss_by_total) {
    double& slot = total < f.pages ? f.crawl_max_mib : f.wrapup_max_mib;
    slot = std::max(slot, rss);
  }
  std::this_thread::sleep_for(std::chrono::seconds(5));
  f.idle_after_mib = sample(app_pid).rss_mib;
  done = true;
  dashboard.join();
  f.event_mib = static_cast<double>(event_bytes) / 1048576.0;
  // The quit route ends the application itself (also when a wrapper started it).
  app.Post("/api/quit", "", "application/json");
  waitpid(app_pid, nullptr, 0);
  kill(site, SIGTERM);
  waitpid(site, nullptr, 0);
  std::error_code ec;
  if (std::getenv("APP_CRAWL_BENCH_KEEP")) {
    std::printf("  data kept in %s\n", data.c_str());
  } else {
    fs::remove_all(data, ec);
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <install prefix> [pages=5000,40000] [rate=100] [workers=16]\n",
                 argv[0]);
    return 2;
  }
  const fs::path prefix = argv[1];
  const std::vector<int> sizes = bench_site::sizes_of(argc > 2 ? argv[2] : "5000,40000");
  const double rate = argc > 3 ? std::stod(argv[3]) : 100;
  const int workers = argc > 4 ? std::stoi(argv[4]) : 16;
  std::vector<Figures> all;
  for (int n : sizes) {
    Figures f = crawl_once(prefix, n, rate, workers);
    std::printf(
        "app crawl %6d pages: %ld pages in %.1f s = %.1f pages/s; CPU %.2f ms/page (whole "
        "process); peak RSS %.1f MiB (sampled: %.1f while crawling, %.1f in the wrap-up); RSS "
        "%.1f MiB before, %.1f MiB idle after; %.1f MiB of events read\n",
        f.n, f.pages, f.wall_s, static_cast<double>(f.pages) / f.wall_s, f.cpu_ms_per_page,
        f.peak_mib, f.crawl_max_mib, f.wrapup_max_mib, f.before_mib, f.idle_after_mib, f.event_mib);
    std::printf("  largest sample %.1f MiB = anonymous %.1f + files %.1f + shared %.1f\n",
                f.largest.rss_mib, f.largest.anon_mib, f.largest.file_mib, f.largest.shmem_mib);
    bench_table::row("app_crawl_bench", "app crawl " + std::to_string(f.n) + " pages",
                     static_cast<double>(f.pages) / f.wall_s, "pages/s");
    bench_table::row("app_crawl_bench", "app crawl " + std::to_string(f.n) + " pages: peak RSS",
                     f.peak_mib, "MiB");
    std::fflush(stdout);
    all.push_back(f);
  }
  if (all.size() > 1) {
    std::printf("peak RSS growth %d -> %d pages: %.2fx\n", all.front().n, all.back().n,
                all.back().peak_mib / all.front().peak_mib);
    bench_table::row("app_crawl_bench",
                     "peak RSS growth " + std::to_string(all.front().n) + " -> " +
                         std::to_string(all.back().n) + " pages",
                     all.back().peak_mib, "MiB",
                     bench_table::ratio(all.back().peak_mib / all.front().peak_mib));
  }
  return 0;
}
