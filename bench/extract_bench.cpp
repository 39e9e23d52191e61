// Page extraction over the whole corpus against the floor of a bare libxml2 parse of
// the same pages, with and without the serialisation of the record to JSON (what the
// crawl stores). Pages are read, un-gzipped and decoded to UTF-8 before timing; each
// side runs three times and keeps its best time.
//
// Usage: extract_bench [corpus_dir]   (default: the shared corpus beside the source tree;
// bench/run.sh runs it with every other benchmark)
#include <libxml/HTMLparser.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "table.h"
#include "vellumkit/extractor/extractor.h"
#include "vellumkit/support/body_decoder.h"
#include "vellumkit/support/json.h"

namespace {

struct Page {
  std::string base_url;
  std::string html;
};

std::string read_gz(const std::filesystem::path& file) {
  gzFile in = gzopen(file.c_str(), "rb");
  std::string out;
  if (!in) return out;
  char buffer[1 << 16];
  int n;
  while ((n = gzread(in, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  gzclose(in);
  return out;
}

std::vector<Page> load(const std::filesystem::path& dir) {
  std::vector<Page> pages;
  std::ifstream manifest(dir / "manifest.tsv");
  std::string line;
  std::getline(manifest, line);
  while (std::getline(manifest, line)) {
    std::vector<std::string> cols;
    std::stringstream row(line);
    for (std::string col; std::getline(row, col, '\t');) cols.push_back(col);
    if (cols.size() < 7) continue;
    std::string bytes = read_gz(dir / cols[1]);
    pages.push_back({cols[6], vellumkit::support::decode_body(bytes, "text/html").text});
  }
  return pages;
}

template <class Fn>
double best_of_three(Fn&& run) {
  double best = 1e300;
  for (int i = 0; i < 3; ++i) {
    auto start = std::chrono::steady_clock::now();
    run();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace

// <repo>/../shared/corpus, found from this file's own path.
// Set by the build: __FILE__ may be relative (compiler caches rewrite paths).
std::filesystem::path default_corpus() {
  return VK_BENCH_CORPUS;
}

int main(int argc, char** argv) {
  std::filesystem::path dir = argc > 1 ? std::filesystem::path(argv[1]) : default_corpus();
  std::vector<Page> pages = load(dir);
  if (pages.empty()) {
    std::fprintf(stderr, "no pages under %s\n", dir.c_str());
    return 1;
  }
  double megabytes = 0;
  for (const auto& page : pages) megabytes += static_cast<double>(page.html.size()) / 1e6;
  const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                      HTML_PARSE_NONET | HTML_PARSE_IGNORE_ENC | XML_PARSE_HUGE;
  xmlInitParser();
  double parse = best_of_three([&] {
    for (const auto& page : pages) {
      htmlDocPtr doc = htmlReadMemory(page.html.data(), static_cast<int>(page.html.size()), nullptr,
                                      "UTF-8", options);
      xmlFreeDoc(doc);
    }
  });
  std::size_t checksum = 0;
  double extract = best_of_three([&] {
    for (const auto& page : pages) {
      checksum +=
          vellumkit::extractor::extract(page.base_url, page.html)["word_count"].get<std::size_t>();
    }
  });
  // The record as the crawl stores it: extraction and its JSON text.
  std::size_t record_bytes = 0;
  double with_json = best_of_three([&] {
    record_bytes = 0;
    for (const auto& page : pages) {
      record_bytes +=
          vellumkit::support::dump_json(vellumkit::extractor::extract(page.base_url, page.html))
              .size();
    }
  });
  double n = static_cast<double>(pages.size());
  std::printf("pages: %zu, %.1f MB (UTF-8, uncompressed), words: %zu, records %.1f MB of JSON\n",
              pages.size(), megabytes, checksum / 3, static_cast<double>(record_bytes) / 1e6);
  std::printf("bare libxml2 parse:        %.3f s  %.1f pages/s  %.1f MB/s\n", parse, n / parse,
              megabytes / parse);
  std::printf("extract:                   %.3f s  %.1f pages/s  %.1f MB/s\n", extract, n / extract,
              megabytes / extract);
  std::printf("extract + record as JSON:  %.3f s  %.1f pages/s  %.1f MB/s\n", with_json,
              n / with_json, megabytes / with_json);
  std::printf("ratio extract / parse: %.2f; with the record serialised: %.2f (target <= 1.6)\n",
              extract / parse, with_json / parse);
  bench_table::row("extract_bench", "extract", n / extract, "pages/s",
                   bench_table::ratio(extract / parse, "time / bare parse"));
  bench_table::row("extract_bench", "extract + record as JSON", n / with_json, "pages/s",
                   bench_table::ratio(with_json / parse, "time / bare parse, goal <= 1.6"));
  return 0;
}
