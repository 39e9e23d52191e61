// Run storage throughput: writes N realistic page records (about 30 KB of JSON
// each, one committed transaction per page, as a crawl does), streams them back
// with RunDB::iter_pages, and compares the stream with the floor: a bare
// `SELECT data FROM pages` scan of the same file that decodes nothing.
// Also prints the resident memory while streaming, which must stay flat.
//
//   storage_bench [pages=40000]
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "measure.h"
#include "table.h"
#include "vellumkit/crawler/page_record.h"
#include "vellumkit/storage/db.h"

namespace {

using bench_measure::Clock;
using bench_measure::proc_status_mb;
using bench_measure::reset_peak_rss;
using bench_measure::seconds_since;
using vellumkit::json;
namespace fs = std::filesystem;

// Measures how fast page records go into a run database and come back out, with a raw scan of the
// same file as the yardstick. Generator makes the records; main writes them, scans the stored text
// with plain SQLite, then streams decoded records, in that order, because each later phase reads
// what the first one wrote. Each phase keeps its database handle in its own block, so the handle
// is gone before the next phase starts and the cost of closing falls within the timing.
const std::vector<std::string> kWords = {
    "référencement", "naturel",    "contenu",     "page",    "site",       "été",
    "qualité",       "maillage",   "interne",     "lien",    "moteur",     "recherche",
    "utilisateur",   "expérience", "mobile",      "vitesse", "balise",     "titre",
    "description",   "données",    "structurées", "audit",   "stratégie",  "marché",
    "client",        "service",    "produit",     "conseil", "équipe",     "projet",
    "analyse",       "résultat",   "visibilité",  "trafic",  "conversion", "article",
    "blog",          "catégorie",  "accueil",     "contact"};

// One random sequence feeds every method, so a record depends on all the calls made before it and
// not just on its index. The same set of records comes back only if page is called with the same
// indexes in the same order from a new Generator.
struct Generator {
  std::mt19937 rng{42};

  // Joins n random words with single spaces; zero gives an empty string. Accented letters take two
  // bytes in UTF-8, so the byte size is larger than the letter count.
  std::string words(std::size_t n) {
    std::string out;
    std::uniform_int_distribution<std::size_t> pick(0, kWords.size() - 1);
    for (std::size_t i = 0; i < n; ++i) {
      if (i) out.push_back(' ');
      out += kWords[pick(rng)];
    }
    return out;
  }

  // Internal links ask for contexts and get two lists of six tokens each; for external links the
  // ctxs key is left out altogether rather than stored empty.
  json link(const std::string& url, bool with_ctxs) {
    json l = {{"url", url}, {"anchor", words(3)}, {"nofollow", false}};
    if (with_ctxs) {
      json ctxs = json::array();
      for (int c = 0; c < 2; ++c) {
        json tokens = json::array();
        for (int t = 0; t < 6; ++t) tokens.push_back(kWords[(rng() % kWords.size())]);
        ctxs.push_back(tokens);
      }
      l["ctxs"] = ctxs;
    }
    return l;
  }

  json page(int i) {
    const std::string url = "https://www.exemple.fr/rubrique-" + std::to_string(i % 50) +
                            "/article-" + std::to_string(i);
    json rec = {{"url", url},
                {"final_url", url},
                {"status", 200},
                {"redirect_chain", json::array()},
                {"response_time_ms", 180 + i % 300},
                {"content_type", "text/html; charset=utf-8"},
                {"content_type_html", true},
                {"error", nullptr}};
    // update overwrites keys that are already present, so the fields filled in below must come
    // after this merge or blanks would replace them.
    rec.update(vellumkit::crawler::_blank_fields());
    rec["lang"] = "fr";
    rec["title"] = words(8);
    rec["meta_description"] = words(22);
    rec["h1"] = json{words(6)};
    for (int h = 0; h < 6; ++h) rec["h2"].push_back(words(5));
    for (int k = 0; k < 60; ++k) {
      rec["internal_links"].push_back(link("https://www.exemple.fr/rubrique-" +
                                               std::to_string(k % 50) + "/article-" +
                                               std::to_string((i + k * 37) % 40000),
                                           true));
    }
    for (int k = 0; k < 10; ++k) {
      rec["external_links"].push_back(
          link("https://partenaire" + std::to_string(k) + ".com/", false));
    }
    for (int k = 0; k < 12; ++k) {
      rec["images"].push_back({{"src", url + "/img-" + std::to_string(k) + ".webp"},
                               {"alt", words(4)},
                               {"has_alt", true},
                               {"has_dims", k % 2 == 0},
                               {"lazy", true},
                               {"modern", true}});
    }
    rec["json_ld"] = json{{{"@type", "Article"}, {"headline", rec["title"]}, {"author", "Équipe"}}};
    rec["schema_types"] = json{"Article"};
    rec["text"] = words(1700);
    // Left empty so that the long text is stored only once per record.
    rec["content_text"] = "";
    rec["word_count"] = 1700;
    rec["depth"] = 1 + i % 5;
    rec["indexable"] = true;
    rec["indexability_reason"] = "Indexable";
    return rec;
  }
};

// The figures labelled MB here are in units of 1024 * 1024 bytes.
double mb(double bytes) {
  return bytes / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  const int pages = argc > 1 ? std::atoi(argv[1]) : 40000;
  std::string tmpl = (fs::temp_directory_path() / "vkbench-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, hence the writable buffer; tmpl then holds the
  // real directory name. On failure the program ends before anything is written.
  if (!mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  const fs::path file = dir / "run.db";

  // Write: one committed transaction per page.
  Generator gen;
  double written = 0;
  double generate_s = 0;
  const auto t_write = Clock::now();
  {
    vellumkit::storage::RunDB db(file);
    for (int i = 0; i < pages; ++i) {
      const auto t_gen = Clock::now();
      const json rec = gen.page(i);
      written += static_cast<double>(vellumkit::support::dump_json(rec).size());
      // The extra serialization serves only to count bytes. It sits inside the generation timer,
      // so the subtraction below takes it out of the write time along with the making of the
      // record.
      generate_s += seconds_since(t_gen);
      db.insert_page(rec);
    }
  }
  // Read after the block has ended, so the write time also includes destroying the RunDB.
  const double write_s = seconds_since(t_write) - generate_s;

  // Floor: the bare scan, raw text only.
  double floor_bytes = 0;
  const auto t_floor = Clock::now();
  {
    sqlite3* raw = nullptr;
    sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(raw, "SELECT data FROM pages", -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      // Asking for the text first makes the next call report the length of that UTF-8 text. The
      // content is not looked at, which keeps this a floor.
      sqlite3_column_text(stmt, 0);
      floor_bytes += sqlite3_column_bytes(stmt, 0);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(raw);
  }
  const double floor_s = seconds_since(t_floor);

  // Stream: decoded records, with the resident memory sampled along the way.
  reset_peak_rss();
  // The baseline is taken before the database is reopened, so growth in the later samples includes
  // the connection and its cache.
  const double rss_before = proc_status_mb("VmRSS");
  std::vector<double> rss_at;
  double streamed = 0;
  std::size_t n = 0;
  const auto t_stream = Clock::now();
  {
    vellumkit::storage::RunDB db(file);
    for (const json& page : db.iter_pages()) {
      streamed += static_cast<double>(vellumkit::crawler::field_text(page, "text").size());
      // Samples after each quarter of the pages: with 40000, at 10000, 20000, 30000 and 40000.
      // Below four pages the quarter rounds to 0, and the fallback to 1 avoids a modulo by zero. A
      // count not divisible by four can give an extra sample: 10 pages have a step of 2 and yield
      // five.
      if (++n % static_cast<std::size_t>(pages / 4 > 0 ? pages / 4 : 1) == 0) {
        rss_at.push_back(proc_status_mb("VmRSS"));
      }
    }
  }
  const double stream_s = seconds_since(t_stream);
  const double peak = proc_status_mb("VmHWM");

  const double file_mb = mb(static_cast<double>(fs::file_size(file)));
  std::printf("storage_bench: %d pages, %.1f KB of JSON each, %.0f MB in all (file %.0f MB)\n",
              pages, written / pages / 1024.0, mb(written), file_mb);
  std::printf("write : %7.1f MB/s  (%.0f pages/s, one committed transaction per page)\n",
              mb(written) / write_s, pages / write_s);
  // The rate divides the bytes counted by the bare scan, not the size of the decoded fields. Both
  // read rates thus share one numerator, and their ratio comes down to floor_s / stream_s: 1.5 s
  // against 6 s gives 0.250.
  std::printf("stream: %7.1f MB/s  (%.0f pages/s, %zu pages decoded)\n", mb(floor_bytes) / stream_s,
              n / stream_s, n);
  std::printf("floor : %7.1f MB/s  (bare SELECT data FROM pages, nothing decoded)\n",
              mb(floor_bytes) / floor_s);
  std::printf("ratio stream/floor: %.3f\n", floor_s / stream_s);
  bench_table::row("storage_bench", "write, one transaction per page", pages / write_s, "pages/s");
  bench_table::row("storage_bench", "stream", mb(floor_bytes) / stream_s, "MB/s",
                   bench_table::ratio(floor_s / stream_s, "of bare SELECT"));
  std::printf("RSS while streaming: before %.0f MB; at 25/50/75/100%%:", rss_before);
  for (double r : rss_at) std::printf(" %.0f", r);
  std::printf(" MB; peak %.0f MB\n", peak);
  bench_table::row("storage_bench", "stream: peak RSS", peak, "MB");
  (void)streamed;

  std::error_code ec;
  // The error_code overload does not throw, so a failed cleanup leaves the results and the exit
  // status as they are.
  fs::remove_all(dir, ec);
  return 0;
}
