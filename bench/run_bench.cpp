// Streaming a stored run through GET /api/run against a bare
// `SELECT data FROM pages` over the same file, in one sitting: the server
// runs in this process on 127.0.0.1 and the reply is read over HTTP (libcurl); rounds
// alternate and the medians are compared.
//
//   run_bench [pages=20000] [rounds=5]
#include <sqlite3.h>
#include <unistd.h>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "sample_run.h"
#include "table.h"
#include "vellumkit/dashboard/server.h"
#include "vellumkit/shell/paths.h"
#include "vellumkit/support/memory.h"

namespace fs = std::filesystem;

namespace {

// Times the same stored pages read two ways in one process, straight from SQLite and through the
// HTTP route, and reports the route's speed as a share of the bare scan. main points the data
// folder at a temporary base, has a run generated there, starts the server, then lets each round
// time bare_select and one request with seconds_of. The base has to be set before the run is
// written and its path looked up. Byte totals come from the last round, while times are medians
// over all rounds.
double seconds_of(const std::function<void()>& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Takes a copy, so sorting leaves the caller's samples in round order. With 5 samples it returns
// the third smallest; with 4 it also returns v[2], the upper of the two middle values. The vector
// must hold at least one sample, so rounds has to be 1 or more.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::uint64_t bare_select(const fs::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db, "SELECT data FROM pages", -1, &q, nullptr);
  std::uint64_t bytes = 0;
  while (sqlite3_step(q) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(q, 0);
    if (text) bytes += static_cast<std::uint64_t>(sqlite3_column_bytes(q, 0));
  }
  // The statement goes first: sqlite3_close refuses to close a connection that still has an
  // unfinalized statement.
  sqlite3_finalize(q);
  sqlite3_close(db);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  vellumkit::support::tune_allocator();  // as the application sets it
  const int n = argc > 1 ? std::stoi(argv[1]) : 20000;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 5;
  const fs::path base = fs::temp_directory_path() / ("vk-run-bench-" + std::to_string(::getpid()));
  vellumkit::shell::set_app_base_override(base);
  const std::string run_id = bench_run::write_run(n);
  const fs::path file = vellumkit::storage::run_path("exemple.fr", run_id);
  std::printf("run of %d pages: %.0f MiB on disk\n", n,
              static_cast<double>(fs::file_size(file)) / 1048576.0);

  vellumkit::dashboard::AppServer server(18765);
  const std::string url = server.serve_background();
  // The port is read back from the returned URL: the last colon is the one before the port, not
  // the one after the scheme.
  const int port = std::stoi(url.substr(url.rfind(':') + 1));
  CURL* client = curl_easy_init();
  const std::string target =
      "http://127.0.0.1:" + std::to_string(port) + "/api/run?project=exemple.fr&id=" + run_id;
  curl_easy_setopt(client, CURLOPT_URL, target.c_str());
  curl_easy_setopt(client, CURLOPT_BUFFERSIZE, 512L * 1024);
  // The unary plus turns the lambda into a plain function pointer, which a variadic call such as
  // curl_easy_setopt needs.
  curl_easy_setopt(
      client, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void* user) {
        *static_cast<std::uint64_t*>(user) += size * count;
        // Any other return value would make libcurl abort the transfer.
        return size * count;
      });

  std::vector<double> select_s, route_s;
  std::uint64_t select_bytes = 0, route_bytes = 0;
  for (int r = 0; r < rounds; ++r) {
    select_s.push_back(seconds_of([&] { select_bytes = bare_select(file); }));
    route_s.push_back(seconds_of([&] {
      // The write callback only adds to this counter, so it restarts at zero for each request.
      route_bytes = 0;
      curl_easy_setopt(client, CURLOPT_WRITEDATA, &route_bytes);
      curl_easy_perform(client);
    }));
  }
  const double sel = median(select_s), route = median(route_s);
  std::printf("bare SELECT data FROM pages: %.2f s, %.0f MB/s (%.0f MiB of page JSON)\n", sel,
              static_cast<double>(select_bytes) / 1e6 / sel,
              static_cast<double>(select_bytes) / 1048576.0);
  std::printf("GET /api/run over HTTP:      %.2f s, %.0f MB/s (%.0f MiB of reply)\n", route,
              static_cast<double>(route_bytes) / 1e6 / route,
              static_cast<double>(route_bytes) / 1048576.0);
  // A ratio of times: 1.0 s for the scan and 2.0 s for the route print 0.50.
  std::printf("throughput of the route / bare select: %.2f (target >= 0.5); medians of %d rounds\n",
              sel / route, rounds);
  bench_table::row("run_bench", "GET /api/run", static_cast<double>(route_bytes) / 1e6 / route,
                   "MB/s", bench_table::ratio(sel / route, "of bare SELECT, goal >= 0.5"));
  curl_easy_cleanup(client);
  server.shutdown();
  std::error_code ec;
  fs::remove_all(base, ec);
  return 0;
}
