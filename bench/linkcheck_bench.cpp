// The link checker on 20,000 link targets spread over 50 local hosts (each a
// server of its own on 127.0.0.1), read from a run database of 200 pages.
//
// Figures: wall time of the check against the least possible time given the
// per-host pace, the lanes and the 12 hosts worked on at once (the ratio is
// the figure to watch: 1.0 is the pace itself), CPU time and the checker
// process's peak RSS. The hosts run in a child process, so that the memory is
// the checker's alone.
//
//   linkcheck_bench [targets=20000] [hosts=50] [rate=100] [lanes=5] [delay_ms=0]
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "table.h"
#include "vellumkit/linkcheck/checker.h"
#include "vellumkit/storage/db.h"

namespace {

namespace vk = vellumkit;
namespace fs = std::filesystem;

constexpr int kPages = 200;
constexpr int kHostPar = 12;

// Serves every host in this (child) process; writes the ports to `fd`.
[[noreturn]] void serve_hosts(int hosts, int delay_ms, int fd) {
  std::vector<std::unique_ptr<httplib::Server>> servers;
  std::vector<std::thread> threads;
  std::vector<int> ports;
  for (int h = 0; h < hosts; ++h) {
    auto s = std::make_unique<httplib::Server>();
    // The library serves each connection on a thread of a small pool: idle
    // kept-alive connections of the checker's many handles would hold them
    // all. One request per connection keeps the hosts answering at once.
    s->set_keep_alive_max_count(1);
    s->Get(".*", [delay_ms](const httplib::Request& req, httplib::Response& res) {
      if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      // One target in a hundred is dead.
      res.status = req.path.find("/dead") != std::string::npos ? 404 : 200;
      res.set_content("ok", "text/html");
    });
    ports.push_back(s->bind_to_any_port("127.0.0.1"));
    servers.push_back(std::move(s));
  }
  for (auto& s : servers) threads.emplace_back([&s] { s->listen_after_bind(); });
  for (auto& s : servers) {
    while (!s->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (write(fd, ports.data(), sizeof(int) * ports.size()) < 0) _exit(1);
  close(fd);
  for (auto& t : threads) t.join();
  _exit(0);
}

// A run database whose pages link to `targets` URLs, spread evenly over the hosts.
fs::path make_run(const fs::path& dir, const std::vector<int>& ports, int targets) {
  const fs::path path = dir / "run.db";
  vk::storage::RunDB db(path);
  db.set_kv("meta", vk::json::object());
  const int per_page = (targets + kPages - 1) / kPages;
  int made = 0;
  for (int p = 0; p < kPages && made < targets; ++p) {
    vk::json page = {{"url", "https://site.test/p" + std::to_string(p)},
                     {"final_url", "https://site.test/p" + std::to_string(p)},
                     {"status", 200},
                     {"internal_links", vk::json::array()},
                     {"external_links", vk::json::array()}};
    for (int i = 0; i < per_page && made < targets; ++i, ++made) {
      const int port = ports[static_cast<std::size_t>(made) % ports.size()];
      const std::string name = made % 100 == 99 ? "/dead" : "/t";
      page["external_links"].push_back(
          {{"url", "http://127.0.0.1:" + std::to_string(port) + name + std::to_string(made)}});
    }
    db.insert_page(page);
  }
  db.close();
  return path;
}

// The least time: hosts of equal size in waves of 12; within a host, requests
// one pace interval apart, unless the lanes cannot keep up with the server.
double least_seconds(int targets, int hosts, double rate, int lanes, int delay_ms) {
  const double per_host = std::ceil(static_cast<double>(targets) / hosts);
  const double waves = std::ceil(static_cast<double>(hosts) / kHostPar);
  const double by_pace = (per_host - 1) / rate;
  const double by_lanes = per_host * (delay_ms / 1000.0) / lanes;
  return waves * std::max(by_pace, by_lanes);
}

}  // namespace

int main(int argc, char** argv) {
  const int targets = argc > 1 ? std::stoi(argv[1]) : 20000;
  const int hosts = argc > 2 ? std::stoi(argv[2]) : 50;
  const double rate = argc > 3 ? std::stod(argv[3]) : 100;
  const int lanes = argc > 4 ? std::stoi(argv[4]) : 5;
  const int delay_ms = argc > 5 ? std::stoi(argv[5]) : 0;

  int fds[2];
  if (pipe(fds) != 0) return 1;
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    serve_hosts(hosts, delay_ms, fds[1]);
  }
  close(fds[1]);
  std::vector<int> ports(static_cast<std::size_t>(hosts));
  std::size_t got = 0;
  while (got < sizeof(int) * ports.size()) {
    const ssize_t n =
        read(fds[0], reinterpret_cast<char*>(ports.data()) + got, sizeof(int) * ports.size() - got);
    if (n <= 0) return 1;
    got += static_cast<std::size_t>(n);
  }
  close(fds[0]);

  const fs::path dir = fs::temp_directory_path() / ("linkcheck_bench_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path run = make_run(dir, ports, targets);

  vk::linkcheck::CheckerHost host;
  host.crawl_active = [] { return false; };
  host.pages = [&run](const std::string&, const std::string&) {
    return vk::storage::stream_database(run);
  };
  host.load_meta = [](const std::string&, const std::string&) { return vk::json::object(); };
  host.run_file = [&run](const std::string&, const std::string&) {
    return std::optional<fs::path>(run);
  };
  host.settings = [&] { return vk::json{{"workers", lanes}, {"rate", rate}}; };
  vk::linkcheck::LinkChecker checker(host);

  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const auto t0 = std::chrono::steady_clock::now();
  const vk::json result = checker._check_links("bench", "run");
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  const auto secs = [](timeval t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  const double cpu =
      secs(after.ru_utime) + secs(after.ru_stime) - secs(before.ru_utime) - secs(before.ru_stime);
  const double least = least_seconds(targets, hosts, rate, lanes, delay_ms);

  std::printf(
      "linkcheck %d targets on %d hosts (rate %.0f/s per host, %d lanes, server delay %d ms): "
      "%lld probed, %lld broken in %.1f s; least possible %.1f s; ratio %.2f; CPU %.1f s; "
      "peak RSS %.1f MiB\n",
      targets, hosts, rate, lanes, delay_ms, result.value("pinged", 0LL),
      result.value("broken_count", 0LL), wall, least, wall / least, cpu,
      static_cast<double>(after.ru_maxrss) / 1024);
  bench_table::row("linkcheck_bench", "check of " + std::to_string(targets) + " targets", wall, "s",
                   bench_table::ratio(wall / least, "of the least possible"));
  bench_table::row("linkcheck_bench", "check: peak RSS",
                   static_cast<double>(after.ru_maxrss) / 1024, "MiB");

  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  fs::remove_all(dir);
  return 0;
}
