// The end of a crawl, phase by phase, over stored runs of two sizes: the
// technology snapshot, the crawl audit and the cached payload (on a kept
// crawl's run.db, the cluster analysis too). Each phase's
// peak resident memory is read from the kernel's high-water mark, reset before
// the phase, so the figures show which step grows with the run.
//
//   wrapup_bench [sizes=5000,40000 | run.db]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sample_run.h"
#include "table.h"
#include "vellumkit/audit/crawl_audit.h"
#include "vellumkit/audit/tech_snapshot.h"
#include "vellumkit/dashboard/payload.h"
#include "vellumkit/semantic/cocoons.h"
#include "vellumkit/shell/paths.h"
#include "vellumkit/storage/page_source.h"
#include "vellumkit/support/memory.h"

namespace fs = std::filesystem;
using vellumkit::json;
namespace storage = vellumkit::storage;

namespace {

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  }
  return -1;
}

// The run size the phases measure, for the closing table.
std::string g_size;

void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// Pages of a site where every page links to 60 distinct pages of the run.
json site_page(int i, int n) {
  json page = bench_run::make_page(i);
  json& links = page["internal_links"];
  for (std::size_t k = 0; k < links.size(); ++k)
    links[k]["url"] =
        "https://exemple.fr/page/" + std::to_string((i + 1 + static_cast<int>(k) * 131) % n);
  return page;
}

void phase(const char* name, const std::function<void()>& fn) {
  if (!std::getenv("WRAPUP_BENCH_NO_TRIM")) vellumkit::support::release_free_memory();
  const long before = status_kib("VmRSS:");
  reset_peak();
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("  %-14s %6.2f s  rss before %6.1f MiB  peak %6.1f MiB\n", name, s, before / 1024.0,
              status_kib("VmHWM:") / 1024.0);
  bench_table::row("wrapup_bench", g_size + std::string(name), s, "s");
}

void run_size(int n) {
  std::printf("%d pages\n", n);
  g_size = std::to_string(n) + " pages: ";
  vellumkit::dashboard::PayloadBuilder builder;
  std::string run_id;
  phase("write+payload", [&] {
    auto run = storage::create_run("exemple.fr");
    for (int i = 0; i < n; ++i) {
      const json page = site_page(i, n);
      run.db->insert_page(page);
      builder.add_record(page);
    }
    run.db->close();
    run_id = run.run_id;
  });
  auto db = storage::open_run("exemple.fr", run_id);
  const auto path = db->path();
  const storage::ReReadableSource pages = [path] { return storage::stream_database(path); };
  std::vector<std::string> sitemap;
  for (int i = 0; i < n; i += 2) sitemap.push_back("https://exemple.fr/page/" + std::to_string(i));
  phase("tech_snapshot", [&] {
    auto stream = pages();
    vellumkit::audit::tech_snapshot(*stream, json::object(), static_cast<std::int64_t>(n / 2));
  });
  phase("crawl_audit", [&] { vellumkit::audit::crawl_audit(pages, json(sitemap), nullptr); });
  phase("payload store", [&] { builder.store(*db, static_cast<std::size_t>(n)); });
  db->close();
}

// A kept crawl's run: every step of the wrap-up as the session runs it (the
// snapshot counted from the audit's passes over records without their texts, the clusters over
// whole records, the cached payload rebuilt from the records as the crawl
// built it, then written to the run).
void analyse_file(const fs::path& path) {
  const storage::ReReadableSource pages = [path] { return storage::stream_database(path); };
  static constexpr std::string_view kOutlineSkip[] = {"text", "content_text", "external_links"};
  const storage::ReReadableSource outline = [path] {
    return storage::stream_database(path, kOutlineSkip);
  };
  phase("audit+snapshot", [&] {
    vellumkit::audit::SnapshotCounts counts;
    vellumkit::audit::crawl_audit(outline, json::array(), nullptr,
                                  [&](const json& page) { counts.add(page); });
    counts.snapshot(json::object(), 0);
  });
  phase("cocoons", [&] { vellumkit::semantic::analyze(pages); });
  vellumkit::dashboard::PayloadBuilder builder;
  std::size_t n = 0;
  phase("payload build", [&] {
    auto stream = pages();
    while (auto page = stream->next()) builder.add_record(*page), ++n;
  });
  phase("payload store", [&] {
    auto db = std::make_shared<storage::RunDB>(path);
    builder.store(*db, n);
    db->close();
  });
}

}  // namespace

int main(int argc, char** argv) {
  vellumkit::support::tune_allocator();
  std::vector<int> sizes{5000, 40000};
  if (argc > 1 && std::string(argv[1]).ends_with(".db")) {
    // An existing run (a crawl kept by app_crawl_bench): the analyses only.
    std::thread([&] { analyse_file(argv[1]); }).join();
    return 0;
  }
  if (argc > 1) {
    sizes.clear();
    std::stringstream list(argv[1]);
    for (std::string item; std::getline(list, item, ',');) sizes.push_back(std::stoi(item));
  }
  const fs::path base =
      fs::temp_directory_path() / ("vk-wrapup-bench-" + std::to_string(::getpid()));
  fs::create_directories(base);
  vellumkit::shell::set_app_base_override(base);
  // On a thread of its own, as the crawl session's end runs.
  std::thread([&] {
    for (const int n : sizes) run_size(n);
  }).join();
  fs::remove_all(base);
}
