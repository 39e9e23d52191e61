// Page issues over a large run: compute_export_issues (two streamed passes over
// the run database) and crawl_audit, against the floor of two bare decoding
// passes over the same file. The run is written twice, once with long page
// texts and once with short ones: the memory that the issue map adds to the
// stream must not depend on the texts, only on the URL keys and the issue rows.
// Each step runs in a fresh child process, so that its peak resident memory is
// its own (freed memory of an earlier step would otherwise hide it).
//
//   issues_bench [pages=40000] [long_words=1700] [short_words=20]
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "measure.h"
#include "served_page.h"
#include "table.h"
#include "vellumkit/audit/crawl_audit.h"
#include "vellumkit/crawler/page_record.h"
#include "vellumkit/seo/issues.h"
#include "vellumkit/storage/db.h"
#include "vellumkit/storage/page_source.h"

namespace {

using bench_measure::in_child;
using bench_measure::Measure;
using vellumkit::json;
namespace fs = std::filesystem;
namespace seo = vellumkit::seo;

// The generator picks from this list by random index modulo its size, so it must not be empty.
// Adding, removing or moving a word changes the texts of both runs.
const std::vector<std::string> kWords = {
    "référencement", "naturel", "contenu", "page",   "site",      "été",    "qualité",
    "maillage",      "interne", "lien",    "moteur", "recherche", "mobile", "vitesse",
    "balise",        "titre",   "données", "audit",  "stratégie", "marché", "client",
    "service",       "produit", "conseil", "équipe", "analyse",   "trafic", "article"};

// Pages have to be made in ascending order from one instance, since each takes its words from
// where the previous page left the random state. text_words stays the first member because
// bench_run sets it by position, in Generator{text_words}.
struct Generator {
  int text_words;
  // With fixed seeds, the same arguments give the same pages again.
  std::mt19937 rng{7};
  std::mt19937 text_rng{11};  // apart, so that both runs differ only by their texts

  // Takes exactly n numbers from r, so the caller knows how far the sequence moves; n = 0 gives an
  // empty string and takes none.
  static std::string words(std::mt19937& r, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
      if (i) out.push_back(' ');
      out += kWords[r() % kWords.size()];
    }
    return out;
  }
  std::string words(int n) { return words(rng, n); }

  // Depends on i alone, so a page can link to one that is not written yet. 53 gives
  // /rubrique-3/article-53.
  static std::string url(int i) {
    return "https://www.exemple.fr/rubrique-" + std::to_string(i % 50) + "/article-" +
           std::to_string(i);
  }

  // Whether a field draws words from rng depends only on i, never on the text length, which keeps
  // the long and the short run in step.
  json page(int i, int pages) {
    const std::string u = url(i);
    // The second argument cycles through 150 to 1849 with the page number.
    json rec = bench_pages::served_page(u, 150 + i % 1700);
    rec["title"] = i % 20 == 1 ? "Article du blog" : words(7);  // a few shared titles
    rec["meta_description"] = i % 9 == 0 ? "" : words(20);
    rec["h1"] = json{words(5)};
    rec["h2"] = json{words(4), words(4)};
    if (i % 13 == 0) rec["h4"] = json{words(3)};
    for (int k = 0; k < 60; ++k) {
      // The modulo wraps targets back to existing pages: with 40,000 pages, page 39990 at k = 1
      // links to page 27. k = 0 is a link of the page to itself.
      rec["internal_links"].push_back(
          {{"url", url((i + k * 37) % pages)}, {"anchor", words(3)}, {"nofollow", k == 7}});
    }
    for (int k = 0; k < 12; ++k) {
      // An empty alt is present on all images; has_alt is false only for image 3 of every fourth
      // page. Odd images lack dimensions, six per page.
      rec["images"].push_back({{"src", u + "/img-" + std::to_string(k) + ".webp"},
                               {"alt", ""},
                               {"has_alt", k != 3 || i % 4 != 0},
                               {"has_dims", k % 2 == 0}});
    }
    if (i % 10 == 0) {
      // The "-en" alternates are never written as pages of the run.
      rec["hreflang"] = json{{{"lang", "fr"}, {"url", u}}, {{"lang", "en"}, {"url", u + "-en"}}};
    }
    // Reuses the title, so this must come after the title is set.
    rec["json_ld"] = json{{{"@type", "Article"}, {"headline", rec["title"]}, {"image", "x.jpg"}}};
    rec["schema_types"] = json{"Article"};
    rec["canonical"] = u;
    rec["viewport"] = "width=device-width";
    // The only draw from text_rng. The copy below makes each record carry the text twice.
    rec["text"] = words(text_rng, text_words);
    rec["content_text"] = rec["text"];
    rec["word_count"] = 400;  // the same in both runs, so that their issues are the same
    rec["depth"] = 1 + i % 6;
    rec["indexable"] = true;
    rec["indexability_reason"] = "Indexable";
    // Tested before the redirect case, so page 775, a multiple of both 25 and 31, is dead and not
    // redirected. Page 0 is dead too.
    if (i % 25 == 0) {  // dead pages
      rec["status"] = 404;
      rec["indexable"] = false;
    } else if (i % 31 == 0) {  // redirected
      rec["final_url"] = u + "/";
      rec["redirect_chain"] = json{{{"from", u}, {"to", u + "/"}, {"status", 301}}};
    }
    return rec;
  }
};

struct RunFigures {
  double file_mb = 0;
  Measure floor, issues, audit;
};

// The path is captured by value, so the source may outlive the argument. Each call opens a new
// stream, which is what lets a consumer make a second pass.
vellumkit::storage::ReReadableSource open_source(const fs::path& file) {
  return [file] { return vellumkit::storage::stream_database(file); };
}

RunFigures bench_run(const fs::path& file, int pages, int text_words) {
  // Writing in a child keeps the generator's memory out of the parent, from which the later
  // children are forked. The database object is destroyed when the lambda returns, before the
  // child's _exit, which would run no destructors.
  in_child([&](Measure&) {
    vellumkit::storage::RunDB db(file);
    Generator gen{text_words};
    for (int i = 0; i < pages; ++i) db.insert_page(gen.page(i, pages));
  });
  RunFigures f;
  // in_child has waited for the writer to end, so the size is that of the finished file.
  f.file_mb = static_cast<double>(fs::file_size(file)) / (1024.0 * 1024.0);
  f.floor = in_child([&](Measure& m) {
    const auto source = open_source(file);
    for (int pass = 0; pass < 2; ++pass) {
      // A stream serves one pass, so it is reopened here. Adding up the member counts gives the
      // loop a result to report.
      auto stream = source();
      vellumkit::storage::for_each_page(*stream, [&](const json& p) { m.counts[0] += p.size(); });
    }
  });
  f.issues = in_child([&](Measure& m) {
    const std::size_t before = mallinfo2().uordblks;
    const seo::ExportIssues map = seo::compute_export_issues(open_source(file));
    // Must be read while map is alive: the difference is what the result itself still holds, not
    // what the computation used on the way.
    m.live_mb = static_cast<double>(mallinfo2().uordblks - before) / (1024.0 * 1024.0);
    m.counts[0] = map.groups().size();
    m.counts[1] = map.rows().size();
    for (const auto& g : map.groups()) m.counts[2] += g.rows.size();
  });
  f.audit = in_child([&](Measure& m) {
    // Only the size leaves the child, because in_child sends back the bytes of Measure and nothing
    // else.
    m.counts[0] = vellumkit::audit::crawl_audit(open_source(file), json::array()).size();
  });
  return f;
}

void print(const char* name, int words, const RunFigures& f) {
  std::printf("%s texts (%d words), file %.0f MB:\n", name, words, f.file_mb);
  std::printf("  floor (2 bare decoding passes)  %6.2f s (cpu %6.2f s)  peak RSS %5.0f MB\n",
              f.floor.seconds, f.floor.cpu, f.floor.peak_mb);
  std::printf(
      "  compute_export_issues           %6.2f s (cpu %6.2f s)  peak RSS %5.0f MB (+%.0f "
      "over the floor)  cpu ratio to floor %.2f\n",
      f.issues.seconds, f.issues.cpu, f.issues.peak_mb, f.issues.peak_mb - f.floor.peak_mb,
      f.issues.cpu / f.floor.cpu);
  std::printf("    %zu issues, %zu pages with issues, %zu issue rows; the map holds %.1f MB\n",
              f.issues.counts[0], f.issues.counts[1], f.issues.counts[2], f.issues.live_mb);
  std::printf(
      "  crawl_audit (2 passes)          %6.2f s (cpu %6.2f s)  peak RSS %5.0f MB (+%.0f "
      "over the floor)  cpu ratio to floor %.2f\n",
      f.audit.seconds, f.audit.cpu, f.audit.peak_mb, f.audit.peak_mb - f.floor.peak_mb,
      f.audit.cpu / f.floor.cpu);
  std::string label = name;
  // The name may be padded for alignment: "long " is cut after index 3 to "long". A name of spaces
  // only would become empty, as npos + 1 is 0.
  label.erase(label.find_last_not_of(' ') + 1);
  bench_table::row("issues_bench", "compute_export_issues, " + label + " texts", f.issues.seconds,
                   "s", bench_table::ratio(f.issues.cpu / f.floor.cpu, "CPU / bare passes"));
  bench_table::row("issues_bench", "crawl_audit, " + label + " texts", f.audit.seconds, "s",
                   bench_table::ratio(f.audit.cpu / f.floor.cpu, "CPU / bare passes"));
}

}  // namespace

int main(int argc, char** argv) {
  const int pages = argc > 1 ? std::atoi(argv[1]) : 40000;
  const int long_words = argc > 2 ? std::atoi(argv[2]) : 1700;
  const int short_words = argc > 3 ? std::atoi(argv[3]) : 20;
  std::string tmpl = (fs::temp_directory_path() / "vkissues-XXXXXX").string();
  // The count is tested first, so a bad one (atoi gives 0 for a non-number) leaves no directory
  // behind. mkdtemp replaces the X's in place, hence the writable string.
  if (pages <= 0 || !mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;

  std::printf("issues_bench: %d pages\n", pages);
  const RunFigures small = bench_run(dir / "short.db", pages, short_words);
  print("short", short_words, small);
  const RunFigures large = bench_run(dir / "long.db", pages, long_words);
  print("long ", long_words, large);
  // Each run is compared with the floor of its own file, since decoding long texts takes more
  // memory by itself.
  const double small_map = small.issues.peak_mb - small.floor.peak_mb;
  const double large_map = large.issues.peak_mb - large.floor.peak_mb;
  std::printf(
      "peak memory over the floor, long/short texts: %.0f / %.0f MB, ratio %.2f; "
      "heap held by the issue map: %.1f / %.1f MB, ratio %.2f (1.00 = independent of "
      "the texts)\n",
      large_map, small_map, large_map / small_map, large.issues.live_mb, small.issues.live_mb,
      large.issues.live_mb / small.issues.live_mb);
  bench_table::row(
      "issues_bench", "issue map heap, long / short texts", large.issues.live_mb, "MB",
      bench_table::ratio(large.issues.live_mb / small.issues.live_mb, "1 = independent"));

  std::error_code ec;
  // With an error code, a failed cleanup does not throw and the finished benchmark still returns
  // 0.
  fs::remove_all(dir, ec);
  return 0;
}
