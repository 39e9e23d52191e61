// Page extraction over the whole corpus against the floor of a bare libxml2 parse of
// the same pages, with and without the serialisation of the record to JSON (what the
// crawl stores). Pages are read, un-gzipped and decoded to UTF-8 before timing; each
// side runs three times and keeps its best time.
//
// Usage: extract_bench [corpus_dir] [--records FILE] [--profile ROUNDS]
//   (default: the shared corpus beside the source tree; bench/run.sh runs it with every
//   other benchmark). It also prints a digest of every page's record as JSON text, so
//   that a change meant only for speed can be checked to leave the records byte for
//   byte as they were; --records writes those texts, one line per page, for a diff.
//   --profile runs only extraction + serialisation, ROUNDS times over the corpus, for a
//   profiler (perf record -g extract_bench --profile 5).
#include <libxml/HTMLparser.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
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

// FNV-1a over the records' JSON texts, one after the other.
struct Digest {
  std::uint64_t hash = 14695981039346656037ull;
  void add(std::string_view text) {
    for (unsigned char c : text) {
      hash ^= c;
      hash *= 1099511628211ull;
    }
    hash ^= '\n';
    hash *= 1099511628211ull;
  }
};

// Untimed: the digest of all records and, when asked, the records themselves.
std::uint64_t record_digest(const std::vector<Page>& pages, const char* out_path) {
  Digest digest;
  std::ofstream out;
  if (out_path) out.open(out_path, std::ios::binary);
  for (const auto& page : pages) {
    std::string text =
        vellumkit::support::dump_json(vellumkit::extractor::extract(page.base_url, page.html));
    digest.add(text);
    if (out_path) out << text << '\n';
  }
  return digest.hash;
}

}  // namespace

// <repo>/../shared/corpus, found from this file's own path.
// Set by the build: __FILE__ may be relative (compiler caches rewrite paths).
std::filesystem::path default_corpus() {
  return VK_BENCH_CORPUS;
}

int main(int argc, char** argv) {
  std::filesystem::path dir = default_corpus();
  const char* records_path = nullptr;
  int profile_rounds = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--records" && i + 1 < argc) {
      records_path = argv[++i];
    } else if (arg == "--profile" && i + 1 < argc) {
      profile_rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      dir = arg;
    }
  }
  std::vector<Page> pages = load(dir);
  if (pages.empty()) {
    std::fprintf(stderr, "no pages under %s\n", dir.c_str());
    return 1;
  }
  if (profile_rounds > 0) {
    std::size_t bytes = 0;
    for (int round = 0; round < profile_rounds; ++round) {
      for (const auto& page : pages) {
        bytes +=
            vellumkit::support::dump_json(vellumkit::extractor::extract(page.base_url, page.html))
                .size();
      }
    }
    std::printf("%d rounds, %zu bytes of records\n", profile_rounds, bytes);
    return 0;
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
  const std::uint64_t digest = record_digest(pages, records_path);
  double n = static_cast<double>(pages.size());
  std::printf("pages: %zu, %.1f MB (UTF-8, uncompressed), words: %zu, records %.1f MB of JSON\n",
              pages.size(), megabytes, checksum / 3, static_cast<double>(record_bytes) / 1e6);
  std::printf("bare libxml2 parse:        %.3f s  %.1f pages/s  %.1f MB/s\n", parse, n / parse,
              megabytes / parse);
  std::printf("extract:                   %.3f s  %.1f pages/s  %.1f MB/s\n", extract, n / extract,
              megabytes / extract);
  std::printf("extract + record as JSON:  %.3f s  %.1f pages/s  %.1f MB/s\n", with_json,
              n / with_json, megabytes / with_json);
  std::printf("records digest (FNV-1a of every record's JSON text): %016llx\n",
              static_cast<unsigned long long>(digest));
  std::printf("ratio extract / parse: %.2f; with the record serialised: %.2f (target <= 1.6)\n",
              extract / parse, with_json / parse);
  bench_table::row("extract_bench", "extract", n / extract, "pages/s",
                   bench_table::ratio(extract / parse, "time / bare parse"));
  bench_table::row("extract_bench", "extract + record as JSON", n / with_json, "pages/s",
                   bench_table::ratio(with_json / parse, "time / bare parse, goal <= 1.6"));
  return 0;
}
