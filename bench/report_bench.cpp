// PDF reports on stored runs.
//
//  1. The full audit report of a generated 40,000-page run: the synthesis
//     streamed from the run database, the report input assembled from it, the
//     PDF rendered. Against the synthesis alone (the floor): the report adds
//     little time and no memory that grows with the run.
//  2. Page 1 of each of the five reports, rendered from a 300-page generated
//     site's runs, left as PNG files in <build>/report-samples for a look.
//
// Each measured step runs in a fresh child process (bench/measure.h).
//
//   report_bench [pages=40000] [samples_dir=<build>/report-samples]
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "measure.h"
#include "table.h"
#include "vellumkit/audit/crawl_audit.h"
#include "vellumkit/report/audit.h"
#include "vellumkit/report/special.h"
#include "vellumkit/semantic/cocoons.h"
#include "vellumkit/seo/synthesis.h"
#include "vellumkit/storage/db.h"
#include "vellumkit/storage/page_source.h"
#include "vellumkit/support/process.h"

namespace {

using bench_measure::in_child;
using bench_measure::Measure;
using vellumkit::json;
namespace fs = std::filesystem;
namespace report = vellumkit::report;

// Indexed by page number modulo 6, in the same order as the rows of WORDS in page_record; a new
// topic needs a new row there and a new modulus in both functions.
const char* const TOPICS[] = {"velo", "randonnee", "camping", "escalade", "kayak", "ski"};

// Depends on i alone, so links and broken-link entries can name any page: 8 gives
// /camping/article-8.
std::string url_of(int i) {
  return "https://exemple.fr/" + std::string(TOPICS[i % 6]) + "/article-" + std::to_string(i);
}

// A page of the generated site: a topic, text on it, 20 internal links; one
// page in `dead_every` answered 404, some titles missing or repeated.
json page_record(int i, int pages, int dead_every) {
  const std::string topic = TOPICS[i % 6];
  // The last page of each group is dead: with 25, pages 24, 49 and so on. Zero or less turns this
  // off, and the first test keeps the modulo from dividing by zero.
  if (dead_every > 0 && i % dead_every == dead_every - 1) {
    // A dead page has no text, title or links, so it is only ever a link target.
    return {{"url", url_of(i)}, {"status", 404}, {"depth", 3}};
  }
  json links = json::array();
  for (int k = 0; k < 20; ++k) {
    // 13 leaves remainder 1 when divided by 6, so even k stays in the page's topic and odd k goes
    // to the next one. In a 300-page run, page 5 links to 65 (ski, its own topic) at k = 0 and to
    // 72 (velo) at k = 1. Wrapping keeps this pattern only when 6 divides the page count.
    const int target = (i * 13 + k * 6 + (k % 2)) % pages;
    links.push_back({{"url", url_of(target)}, {"anchor", "lien " + std::to_string(k)}});
  }
  // Words of the page's topic, a few of the site's common words, and a page-specific mix.
  static const char* const WORDS[6][6] = {
      {"cadre", "pédale", "chaîne", "selle", "dérailleur", "roue"},
      {"sentier", "sommet", "bâton", "refuge", "carte", "étape"},
      {"tente", "duvet", "réchaud", "bivouac", "sardine", "matelas"},
      {"corde", "baudrier", "prise", "voie", "dégaine", "relais"},
      {"pagaie", "rivière", "gilet", "jupe", "rapide", "coque"},
      {"piste", "fixation", "carre", "spatule", "poudreuse", "farter"}};
  std::string text;
  // Seeded from the page number, so a page's text does not depend on which pages were made before
  // it. Unsigned arithmetic wraps on overflow, which the generator relies on.
  unsigned x = static_cast<unsigned>(i) * 2654435761u + 7;
  for (int w = 0; w < 200; ++w) {
    x = x * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after a short cycle, so they are shifted out before
    // the modulo.
    text += WORDS[i % 6][(x >> 8) % 6];
    // Happens 23 times in 200 words (w = 0, 9, ... 198) and gives pages of different topics some
    // vocabulary in common.
    text += (w % 9 == 0) ? " guide conseil " : " ";
  }
  // Titles repeat every 900 pages, and since 6 divides 900 the topic matches too: pages 2 and 902
  // are both "Guide camping numéro 2". A 300-page run therefore has no repeated titles, only the
  // empty ones of every 17th page.
  return {{"url", url_of(i)},
          {"final_url", url_of(i)},
          {"status", 200},
          {"depth", 1 + i % 5},
          {"title", i % 17 == 0 ? "" : "Guide " + topic + " numéro " + std::to_string(i % 900)},
          {"meta_description", i % 9 == 0 ? "" : "Tout sur " + topic + " : conseils et matériel."},
          {"h1", json::array({"Guide " + topic})},
          {"word_count", 230},
          {"content_type_html", true},
          {"text", text},
          {"content_text", text},
          {"internal_links", links},
          {"lang", "fr"},
          {"indexable", true}};
}

void write_run(const fs::path& file, int pages, int dead_every) {
  in_child([&](Measure&) {
    vellumkit::storage::RunDB db(file);
    for (int i = 0; i < pages; ++i) db.insert_page(page_record(i, pages, dead_every));
    json broken = json::array();
    // Gives 4 entries with status 503 and 36 with 404; 14 are "externe" and 26 "interne".
    // samples() repeats the totals 40 and 14 as literals, so change them together.
    for (int k = 0; k < 40; ++k) {
      broken.push_back({{"url", url_of(k) + "/disparue"},
                        {"status", k % 10 == 0 ? 503 : 404},
                        {"scope", k % 3 == 0 ? "externe" : "interne"},
                        {"type", "Page"},
                        {"count", 2},
                        {"froms", json{url_of(k * 7 % pages)}}});
    }
    // These members come back together as the "meta" value, from which report_input takes domain,
    // total_pages, crawled_at and tech_snapshot under the same names.
    db.set_meta_member("domain", "exemple.fr");
    db.set_meta_member("total_pages", pages);
    db.set_meta_member("crawled_at", "2026-12-14 10:00 UTC");
    db.set_meta_member("links", {{"total", 9000},
                                 {"broken_count", broken.size()},
                                 {"broken", broken},
                                 {"heavy", json::array()}});
    db.set_meta_member("tech_snapshot",
                       json{{{"key", "https"}, {"label", "HTTPS"}, {"status", "pass"}},
                            {{"key", "robots"}, {"label", "robots.txt"}, {"status", "warn"}}});
    // Stored under a key of its own, not inside "meta", and read back that way.
    db.set_kv("sitemap", json{url_of(0), url_of(1)});
    db.close();
  });
}

vellumkit::storage::ReReadableSource open_source(const fs::path& file) {
  return [file] { return vellumkit::storage::stream_database(file); };
}

// Opens and closes the database for each value, so no handle stays open while a stream reads the
// same file.
json read_kv(const fs::path& file, const char* key, json fallback) {
  vellumkit::storage::RunDB db(file);
  json v = db.get_kv(key, fallback);
  db.close();
  return v;
}

// The report input the dashboard sends: the synthesis and the run's facts.
json report_input(const fs::path& file) {
  // The fallback is an object because the value() calls below need one.
  const json meta = read_kv(file, "meta", json::object());
  json data = vellumkit::seo::build_synthesis(open_source(file), meta,
                                              read_kv(file, "sitemap", json::array()));
  // From here on, fields are set on the synthesis result itself, replacing any of the same name.
  data["domain"] = meta.value("domain", "exemple.fr");
  data["date"] = meta.value("crawled_at", "");
  data["pages"] = meta.value("total_pages", 0);
  data["tech"] = meta.value("tech_snapshot", json::array());
  data["promo"] = {{"title", "Audit complet offert"},
                   {"body", "Pour tout nouveau site."},
                   {"url", "https://exemple.com/offre"}};
  return data;
}

// A floor of zero prints a ratio of 0 instead of dividing by it. Passing the floor as its own
// reference, as bench_audit does first, prints x1.00.
void print_line(const char* name, const Measure& m, const Measure& floor) {
  std::printf(
      "  %-34s %7.2f s  %7.2f s CPU  peak %7.1f MB  (time x%.2f, peak x%.2f of the floor)\n", name,
      m.seconds, m.cpu, m.peak_mb, floor.seconds > 0 ? m.seconds / floor.seconds : 0,
      floor.peak_mb > 0 ? m.peak_mb / floor.peak_mb : 0);
}

void bench_audit(const fs::path& dir, int pages) {
  const fs::path file = dir / "large.db";
  write_run(file, pages, 25);
  const Measure floor = in_child([&](Measure& m) {
    const json s = vellumkit::seo::build_synthesis(
        open_source(file), read_kv(file, "meta", json::object()), read_kv(file, "sitemap", json()));
    m.counts[0] = s["issues"].size();
  });
  // This child builds the synthesis again as part of report_input, so its figures include the
  // floor's work: 12 s against 10 s would mean 2 s for the input and the PDF.
  const Measure full = in_child([&](Measure& m) {
    const std::string pdf = report::render(report_input(file), "fr");
    // The PDF ends with the child; its length in bytes goes back through counts[0] and is printed
    // in KB below.
    m.counts[0] = pdf.size();
  });
  std::printf("audit report of a %d-page run (file %.0f MB)\n", pages,
              static_cast<double>(fs::file_size(file)) / (1024.0 * 1024.0));
  print_line("synthesis alone (floor)", floor, floor);
  print_line("synthesis + report input + PDF", full, floor);
  std::printf("  PDF of %.0f KB\n", static_cast<double>(full.counts[0]) / 1024.0);
  bench_table::row("report_bench", "audit report, " + std::to_string(pages) + " pages",
                   full.seconds, "s",
                   bench_table::ratio(floor.seconds > 0 ? full.seconds / floor.seconds : 0,
                                      "/ synthesis alone"));
  bench_table::row("report_bench", "audit report: peak RSS", full.peak_mb, "MB",
                   bench_table::ratio(floor.peak_mb > 0 ? full.peak_mb / floor.peak_mb : 0,
                                      "/ synthesis alone"));
  fs::remove(file);
}

void write_sample(const fs::path& out_dir, const std::string& name, const std::string& pdf) {
  const fs::path file = out_dir / (name + ".pdf");
  // The temporary stream is closed at the end of this statement, so the converter finds a complete
  // file.
  std::ofstream(file, std::ios::binary) << pdf;
  const auto tool = vellumkit::support::find_on_path("pdftoppm");
  // Without the converter, the PDF alone is left as the sample.
  if (!tool) return;
  // Has no extension: with -singlefile, pdftoppm adds ".png" and no page number.
  const std::string cmd_png = (out_dir / name).string();
  const std::vector<std::string> argv = {*tool, "-r",   "80",          "-f",          "1",    "-l",
                                         "1",   "-png", "-singlefile", file.string(), cmd_png};
  // Runs the converter and waits for it (no shell).
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    // The pointers refer to the strings in argv, which outlive the call; execv needs the list to
    // end with a null pointer.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when execv fails. _exit leaves the output buffer inherited from the parent
    // unwritten, so nothing is printed twice.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::printf("  %s.png\n", cmd_png.c_str());
  std::fflush(stdout);  // the child ends with _exit
}

void samples(const fs::path& dir, const fs::path& out_dir) {
  fs::create_directories(out_dir);
  const fs::path before = dir / "before.db", after = dir / "after.db";
  // The first run gets 25 dead pages (one in 12) and the second 5 (one in 60), so the hygiene
  // report has a change to show between them.
  write_run(before, 300, 12);
  write_run(after, 300, 60);
  // Must come before the rendering child, which reads "cocoons" from the meta stored here.
  in_child([&](Measure&) {
    for (const fs::path& f : {before, after}) {
      vellumkit::storage::RunDB db(f);
      db.set_meta_member("crawl_audit", vellumkit::audit::crawl_audit(open_source(f)));
      db.set_meta_member("cocoons", vellumkit::semantic::analyze(open_source(f)));
      db.close();
    }
  });
  in_child([&](Measure&) {
    const json data = report_input(after);
    write_sample(out_dir, "audit", report::render(data, "fr"));
    write_sample(out_dir, "teaser", report::render_teaser(data, "fr"));
    const json meta = read_kv(after, "meta", json::object());
    // Filled in by hand to agree with the links that write_run stored: 40 broken, 14 of them
    // external.
    json res = {{"total", 9000},
                {"broken_count", 40},
                {"heavy_count", 0},
                {"by_scope", {{"ressource", 0}, {"externe", 14}}},
                {"summary", data["resources"].value("summary", json::object())},
                {"broken", meta["links"]["broken"]}};
    write_sample(out_dir, "ressources",
                 report::render_resources(
                     {{"domain", "exemple.fr"}, {"date", data["date"]}, {"resources", res}}, "fr"));
    // The earlier run goes first, the later one second.
    json hygiene = report::_hygiene_payload(read_kv(before, "meta", json::object()), meta);
    write_sample(out_dir, "hygiene", report::render_hygiene(hygiene, "fr"));
    write_sample(out_dir, "semantique",
                 report::render_semantic({{"domain", "exemple.fr"},
                                          {"date", data["date"]},
                                          {"pages", data["pages"]},
                                          {"cocoons", meta["cocoons"]}},
                                         "fr"));
  });
}

}  // namespace

int main(int argc, char** argv) {
  const int pages = argc > 1 ? std::atoi(argv[1]) : 40000;
  // Goes up from the program's own directory to its parent: build/bench/report_bench gives
  // build/report-samples.
  const fs::path out_dir =
      argc > 2 ? fs::path(argv[2])
               : fs::absolute(argv[0]).parent_path().parent_path() / "report-samples";
  std::string tmpl = (fs::temp_directory_path() / "vkreport-XXXXXX").string();
  if (pages <= 0 || !mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  std::printf("report_bench\n");
  std::printf("samples (page 1 of each report) in %s\n", out_dir.c_str());
  std::fflush(stdout);  // the measuring children would print it again
  samples(dir, out_dir);
  bench_audit(dir, pages);
  std::error_code ec;
  // Removes the sample databases too; the PDF and PNG files stay, as out_dir lies outside this
  // directory by default.
  fs::remove_all(dir, ec);
  return 0;
}
