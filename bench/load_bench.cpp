// Opening a large run as the active dataset, through the load route's own
// code: the first load computes the compact payload in one streamed pass (and
// caches it in the run), the second copies the cache. Each load runs in a
// process of its own so that its peak resident memory is its own.
//
//   load_bench [pages=40000]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "sample_run.h"
#include "table.h"
#include "vellumkit/dashboard/datasets.h"
#include "vellumkit/dashboard/server.h"
#include "vellumkit/shell/paths.h"
#include "vellumkit/support/memory.h"

namespace fs = std::filesystem;

namespace {

double peak_mib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

// One load in a child process: seconds, peak RSS and reply size on stdout.
void load_in_child(const char* label, const std::string& run_id) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    const double before = peak_mib();
    vellumkit::dashboard::AppServer server(0);
    const auto t0 = std::chrono::steady_clock::now();
    auto loaded = server.datasets().open_dataset("exemple.fr", run_id);
    std::uint64_t bytes = 0;
    if (loaded) loaded->write([&](std::string_view part) { bytes += part.size(); });
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf(
        "%s: %.2f s, reply %.1f MiB (Content-Length %s), peak RSS %.0f MiB (%.0f at start)\n",
        label, s, static_cast<double>(bytes) / 1048576.0,
        loaded && loaded->size() == bytes ? "exact" : "WRONG", peak_mib(), before);
    bench_table::row("load_bench", std::string(label) + ": open a run", s, "s");
    bench_table::row("load_bench", std::string(label) + ": peak RSS", peak_mib(), "MiB");
    std::fflush(stdout);
    _exit(loaded ? 0 : 1);
  }
  waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  vellumkit::support::tune_allocator();  // as the application sets it
  const int n = argc > 1 ? std::stoi(argv[1]) : 40000;
  const fs::path base = fs::temp_directory_path() / ("vk-load-bench-" + std::to_string(::getpid()));
  vellumkit::shell::set_app_base_override(base);
  // The run is written by a child too, so that the loads start from a small process.
  int fds[2];
  if (pipe(fds) != 0) return 1;
  std::fflush(stdout);
  if (fork() == 0) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::string id = bench_run::write_run(n);
    std::printf("run of %d pages written in %.1f s (%.0f MiB on disk)\n", n,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
                static_cast<double>(fs::file_size(vellumkit::storage::run_path("exemple.fr", id))) /
                    1048576.0);
    std::fflush(stdout);
    if (write(fds[1], id.data(), id.size()) < 0) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  char id_buf[64] = {};
  if (read(fds[0], id_buf, sizeof id_buf - 1) <= 0) return 1;
  const std::string run_id = id_buf;
  wait(nullptr);
  load_in_child("first load (payload computed and cached)", run_id);
  load_in_child("second load (cache copied)              ", run_id);
  std::error_code ec;
  fs::remove_all(base, ec);
  return 0;
}
