// Exports of a large run: CSV, XLSX and JSON Lines of a named run, as
// GET /api/csv?project=…&id=… writes them, against the floor of one bare
// streamed pass over the same run database. The run is written twice, with
// long page texts (about 20 KB each) and with short ones: an export's peak
// memory must not depend on the texts. Each step runs in a fresh child
// process, so that its peak resident memory is its own.
//
//   export_bench [pages=40000]
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "measure.h"
#include "sample_run.h"
#include "table.h"
#include "vellumkit/exporter/assembly.h"
#include "vellumkit/shell/paths.h"
#include "vellumkit/storage/page_source.h"
#include "vellumkit/support/memory.h"

namespace {

using vellumkit::json;
namespace fs = std::filesystem;
namespace exporter = vellumkit::exporter;

using bench_measure::in_child;
using bench_measure::Measure;  // counts[0]: bytes of the written file

// Fills a new run with pages 0 to pages-1 and returns its id. Both variants take page i from the
// same make_page(i) call and differ only in the two text fields replaced below, so a gap between
// their figures points to the length of the texts.
std::string write_run(const std::string& domain, int pages, bool long_texts) {
  auto run = vellumkit::storage::create_run(domain);
  // With synchronous off, SQLite does not wait for the disk to confirm its writes. A power cut
  // could corrupt the database, but main deletes the whole folder at the end.
  run.db->with_native(
      [](sqlite3* db) { sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr); });
  for (int i = 0; i < pages; ++i) {
    json page = bench_run::make_page(i);
    page["content_type_html"] = true;
    page["indexable"] = true;
    if (!long_texts) {
      page["text"] = "texte court de la page";
      page["content_text"] = page["text"];
    }
    run.db->insert_page(page);
  }
  // Closed before the id is handed back, since other processes open this database by its id.
  run.db->close();
  return run.run_id;
}

double mb(const fs::path& p) {
  return static_cast<double>(fs::file_size(p)) / (1024.0 * 1024.0);
}

struct Figures {
  double db_mb = 0;
  Measure floor, csv, xlsx, jsonl;
};

// Writes one run, then measures the bare pass and the three exports over it, one after another.
// The id has to arrive first, because the database path and every export context are built from
// it.
Figures bench(const std::string& domain, int pages, bool long_texts, const fs::path& out) {
  std::string id;
  {
    // A forked child has its own copy of memory, so the run id it creates can only come back
    // through a pipe.
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    std::fflush(stdout);
    if (fork() == 0) {
      close(fds[0]);
      const std::string written = write_run(domain, pages, long_texts);
      _exit(write(fds[1], written.data(), written.size()) > 0 ? 0 : 1);
    }
    // The parent drops its write end; otherwise the read below would wait forever if the child
    // died before sending an id.
    close(fds[1]);
    // Zero-filled and read one byte short, so the id always ends in a null byte. An end of file or
    // a read error ends the benchmark.
    char buf[64] = {};
    if (read(fds[0], buf, sizeof buf - 1) <= 0) std::exit(1);
    close(fds[0]);
    wait(nullptr);
    id = buf;
  }
  Figures f;
  const fs::path db = vellumkit::storage::run_path(domain, id);
  f.db_mb = mb(db);
  f.floor = in_child([&](Measure& m) {
    auto stream = vellumkit::storage::stream_database(db);
    // size() of a JSON object counts its members, not bytes, so this sum is no file size; print
    // leaves it out.
    vellumkit::storage::for_each_page(*stream, [&](const json& p) { m.counts[0] += p.size(); });
  });
  auto one = [&](const std::string& fmt) {
    return in_child([&](Measure& m) {
      // The domain in the file name keeps the exports of the two runs apart in the shared folder.
      const fs::path target = out / (domain + "." + exporter::export_extension(fmt));
      // The context is built inside the measured function, so its time and memory count towards
      // the export.
      const auto ctx = exporter::named_export_context(domain, id, exporter::_BESOINS_EXPORT(fmt),
                                                      exporter::standard_enrichments());
      exporter::write_export(fmt, target, ctx, "fr");
      m.counts[0] = fs::file_size(target);
    });
  };
  f.csv = one("csv");
  f.xlsx = one("xlsx");
  f.jsonl = one("jsonl");
  return f;
}

void print(const char* name, const Figures& f) {
  std::printf("%s texts, run database %.0f MB:\n", name, f.db_mb);
  std::printf("  floor (1 bare streamed pass) %7.2f s (cpu %7.2f s)  peak RSS %6.0f MB\n",
              f.floor.seconds, f.floor.cpu, f.floor.peak_mb);
  const std::pair<const char*, const Measure*> rows[] = {
      {"CSV  ", &f.csv}, {"XLSX ", &f.xlsx}, {"JSONL", &f.jsonl}};
  for (const auto& [label, m] : rows) {
    std::printf(
        "  %s export                 %7.2f s (cpu %7.2f s)  peak RSS %6.0f MB  file %6.1f MB"
        "  ratio to floor: time %.2f, peak RSS %.2f\n",
        label, m->seconds, m->cpu, m->peak_mb,
        static_cast<double>(m->counts[0]) / (1024.0 * 1024.0), m->seconds / f.floor.seconds,
        m->peak_mb / f.floor.peak_mb);
    std::string label_text = label;
    // Cuts the padding that aligns the console lines: in "CSV  " the last non-space is at 2, so
    // erasing from 3 leaves "CSV". "JSONL" erases from its end and stays whole.
    label_text.erase(label_text.find_last_not_of(' ') + 1);
    bench_table::row("export_bench", label_text + ", " + name + " texts", m->seconds, "s",
                     bench_table::ratio(m->seconds / f.floor.seconds, "time / bare pass"));
    bench_table::row("export_bench", label_text + ", " + name + " texts: peak RSS", m->peak_mb,
                     "MB", bench_table::ratio(m->peak_mb / f.floor.peak_mb, "/ bare pass"));
  }
}

}  // namespace

int main(int argc, char** argv) {
  vellumkit::support::tune_allocator();
  const int pages = argc > 1 ? std::atoi(argv[1]) : 40000;
  // atoi gives 0 for text that is not a number, so this rejects that as well as zero and negative
  // counts.
  if (pages <= 0) return 1;
  const fs::path base =
      fs::temp_directory_path() / ("vk-export-bench-" + std::to_string(::getpid()));
  vellumkit::shell::set_app_base_override(base);
  const fs::path out = base / "out";
  fs::create_directories(out);
  std::printf("export_bench: %d pages\n", pages);
  const Figures small = bench("court.fr", pages, false, out);
  print("short", small);
  const Figures large = bench("long.fr", pages, true, out);
  print("long ", large);
  // Peaks of 150 MB with long texts and 100 MB with short ones give 1.50.
  auto ratio = [](const Measure& l, const Measure& s) { return l.peak_mb / s.peak_mb; };
  std::printf(
      "peak RSS long/short texts: floor %.2f, CSV %.2f, XLSX %.2f, JSONL %.2f "
      "(1.00 = independent of the texts)\n",
      ratio(large.floor, small.floor), ratio(large.csv, small.csv), ratio(large.xlsx, small.xlsx),
      ratio(large.jsonl, small.jsonl));
  bench_table::row("export_bench", "XLSX peak RSS, long / short texts", large.xlsx.peak_mb, "MB",
                   bench_table::ratio(ratio(large.xlsx, small.xlsx), "1 = independent"));
  std::error_code ec;
  // With an error code passed, a failed deletion does not throw, and the benchmark still returns
  // 0.
  fs::remove_all(base, ec);
  return 0;
}
