// Opening a large run as the active dataset: the first load computes the compact
// payload (and caches it in the run), the second reads the cache. Prints seconds,
// peak memory, and the payload size against the light pages it replaces.
//
//   load_bench [pages=40000]
#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "vellumkit/dashboard/datasets.h"
#include "vellumkit/dashboard/server.h"
#include "vellumkit/shell/paths.h"
#include "vellumkit/storage/db.h"
#include "vellumkit/storage/storage.h"

using vellumkit::json;
namespace fs = std::filesystem;

namespace {

double peak_mib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

json make_page(int i) {
  const std::string base = "https://exemple.fr/";
  json links = json::array();
  for (int k = 0; k < 60; ++k) {
    links.push_back({{"url", base + "p" + std::to_string((i * 7 + k * 31) % 2000)},
                     {"anchor", "Lien " + std::to_string(k)},
                     {"nofollow", false},
                     {"ctxs", {"nav", "main"}}});
  }
  json images = json::array();
  for (int k = 0; k < 10; ++k)
    images.push_back({{"src", base + "img/" + std::to_string(k) + ".png"},
                      {"alt", "x"},
                      {"has_alt", k % 3 != 0}});
  return {{"url", base + "page/" + std::to_string(i)},
          {"final_url", base + "page/" + std::to_string(i)},
          {"status", 200},
          {"title", "Page numéro " + std::to_string(i)},
          {"meta_description", std::string(150, 'd')},
          {"h1", json::array({"Titre " + std::to_string(i)})},
          {"word_count", 500},
          {"text", std::string(3000, 't')},
          {"internal_links", links},
          {"external_links", json::array({{{"url", "https://autre.fr/"}, {"anchor", "ailleurs"}}})},
          {"images", images},
          {"hreflang",
           json::array({{{"lang", "fr"}, {"url", base + "page/" + std::to_string(i)}},
                        {{"lang", "en"}, {"url", base + "en/page/" + std::to_string(i)}}})}};
}

template <typename Fn>
double seconds(Fn&& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::stoi(argv[1]) : 40000;
  const fs::path base = fs::temp_directory_path() / ("vk-load-bench-" + std::to_string(::getpid()));
  vellumkit::shell::set_app_base_override(base);
  std::string run_id;
  double light_bytes = 0;
  const double write_s = seconds([&] {
    auto run = vellumkit::storage::create_run("exemple.fr");
    run.db->with_native(
        [](sqlite3* db) { sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr); });
    for (int i = 0; i < n; ++i) {
      json page = make_page(i);
      light_bytes += static_cast<double>(
          vellumkit::support::dump_json(vellumkit::dashboard::AppServer::_light(page)).size());
      run.db->insert_page(page);
    }
    run_id = run.run_id;
    run.db->close();
  });
  std::printf("run of %d pages written in %.1f s (peak %.0f MiB)\n", n, write_s, peak_mib());

  vellumkit::dashboard::AppServer server(0);
  std::optional<json> first, second;
  const double first_s =
      seconds([&] { first = server.datasets()._load_dataset("exemple.fr", run_id); });
  const double first_peak = peak_mib();
  const double second_s =
      seconds([&] { second = server.datasets()._load_dataset("exemple.fr", run_id); });
  const double payload_bytes =
      static_cast<double>(vellumkit::support::dump_json(
                              {{"pages", (*second)["pages"]}, {"tables", (*second)["tables"]}})
                              .size());
  std::printf("first load (payload computed and cached): %.2f s, peak RSS %.0f MiB\n", first_s,
              first_peak);
  std::printf("second load (cache read):                 %.2f s, peak RSS %.0f MiB\n", second_s,
              peak_mib());
  std::printf("payload %.1f MiB against %.1f MiB of light pages: ratio %.3f\n",
              payload_bytes / 1048576.0, light_bytes / 1048576.0, payload_bytes / light_bytes);
  std::printf("ratio second/first load time: %.3f\n", second_s / first_s);
  std::error_code ec;
  fs::remove_all(base, ec);
  return first && second ? 0 : 1;
}
