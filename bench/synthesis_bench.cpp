// Text analytics and the site synthesis on stored runs, each against one bare
// decoding pass over the same run database (the floor):
//
//  1. near_duplicates over 1500 candidate pages of realistic length (a shared
//     header and footer around a body of 400 to 1500 words drawn from a
//     Zipf-like vocabulary; one page in 40 is a light rewrite of the page before it);
//  2. build_synthesis over a 40,000-page run with its link check, clusters and
//     technology checks in meta, written twice: with long and with short page
//     texts. The memory the synthesis adds over the floor must not depend on
//     the texts (ratio long/short near 1). Beside it, links_view alone
//     (the reconciled counts served with a link check).
//
// Each step runs in a fresh child process (bench/measure.h).
//
//   synthesis_bench [pages=40000] [long_words=1200] [short_words=20] [neardup_pages=1500]
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "measure.h"
#include "served_page.h"
#include "table.h"
#include "vellumkit/crawler/page_record.h"
#include "vellumkit/seo/near_duplicates.h"
#include "vellumkit/seo/synthesis.h"
#include "vellumkit/storage/db.h"
#include "vellumkit/storage/page_source.h"

namespace {

using bench_measure::in_child;
using bench_measure::Measure;
using vellumkit::json;
namespace fs = std::filesystem;
namespace seo = vellumkit::seo;

// Weighs the text analytics and the site synthesis against a plain decode of the same stored
// pages, in time and in peak memory. For each case write_run first fills a database with records
// from TextGenerator and page_record, bare_pass then sets the floor, and the analyses follow on
// that file. Work happens in child processes, so results travel back through Measure, whose counts
// hold the few figures to print. main runs the synthesis on short and on long texts and compares
// the memory each adds to its own floor.
const std::vector<std::string> kCommon = {
    "le",        "la",       "les",     "de",       "des",     "et",      "pour",   "un",
    "une",       "en",       "du",      "avec",     "sur",     "est",     "qui",    "dans",
    "site",      "page",     "contenu", "été",      "qualité", "données", "équipe", "stratégie",
    "référence", "conseil",  "client",  "service",  "produit", "marché",  "prix",   "offre",
    "livraison", "commande", "projet",  "solution", "expert",  "analyse", "région", "année"};

// A vocabulary of made-up words (two to four syllables, some accented).
std::vector<std::string> make_vocabulary(std::size_t n) {
  static const std::vector<std::string> syllables = {
      "ba", "ré", "mon", "ti", "sé",  "lu", "ca", "pro", "dé", "vi",  "na", "tor", "mé", "gal",
      "fi", "lo", "ver", "ne", "cha", "ri", "po", "an",  "è",  "tes", "mu", "sol", "ja", "quel"};
  // A private generator with its own seed: the vocabulary stays the same whatever the text
  // generator draws later.
  std::mt19937 rng(3);
  std::vector<std::string> out;
  // Repeated words are not filtered out, so n is the number of entries, not of distinct words.
  while (out.size() < n) {
    std::string w;
    const int parts = 2 + static_cast<int>(rng() % 3);
    for (int k = 0; k < parts; ++k) w += syllables[rng() % syllables.size()];
    out.push_back(std::move(w));
  }
  return out;
}

// Produces page texts from one random sequence that every call advances, so the same texts come
// back only for the same calls in the same order. The header and footer are drawn once at
// construction and reused, which gives all pages of one generator the same 160 surrounding words.
class TextGenerator {
 public:
  TextGenerator() : vocab_(make_vocabulary(6000)), rng_(17) {
    // Zipf-like weights: rank r has weight 1 / (r + 10).
    double total = 0;
    // Stores running sums so that words can pick by binary search: rank 0 ends at 0.1, rank 1 at
    // 0.1 + 1/11, about 0.191, and so on. The sums only grow, as lower_bound requires.
    for (std::size_t r = 0; r < vocab_.size(); ++r) {
      total += 1.0 / static_cast<double>(r + 10);
      cumulative_.push_back(total);
    }
    // These two calls must follow the loop, because words reads the finished cumulative_ table.
    header_ = words(90);
    footer_ = words(70);
  }

  std::string words(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
      if (i) out += (rng_() % 14 == 0) ? ". " : " ";
      // About a third of the words come evenly from the common list; the others follow the
      // weighted vocabulary.
      if (rng_() % 3 == 0) {
        out += kCommon[rng_() % kCommon.size()];
      } else {
        const double x = std::uniform_real_distribution<double>(0, cumulative_.back())(rng_);
        // The first sum not below x marks the word: x = 0.15 lies past 0.1 and before 0.191, so
        // index 1 is taken. x never exceeds the last sum, so the search cannot run off the end.
        const auto it = std::lower_bound(cumulative_.begin(), cumulative_.end(), x);
        out += vocab_[static_cast<std::size_t>(it - cumulative_.begin())];
      }
    }
    return out;
  }

  std::string page_text(int body_words) {
    return header_ + " " + words(body_words) + " " + footer_;
  }

  // The text with about one word in 150 replaced.
  std::string rewrite(const std::string& text) {
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find(' ', start);
      if (end == std::string::npos) end = text.size();
      if (!out.empty()) out += ' ';
      // Each word has one chance in 150 of being swapped for a fresh one, header and footer
      // included. A page of 900 body words plus the 160 shared ones changes in about seven places,
      // which leaves it a near copy. A full stop attached to a replaced word goes with it.
      out += rng_() % 150 == 0 ? words(1) : text.substr(start, end - start);
      start = end + 1;
    }
    return out;
  }

  // Lets write_run draw its page lengths from the same sequence, so one seed governs the whole
  // run.
  std::mt19937& rng() { return rng_; }

 private:
  std::vector<std::string> vocab_;
  std::vector<double> cumulative_;
  std::mt19937 rng_;
  std::string header_, footer_;
};

// Page records, link targets and the sitemap all build addresses here, so an index always yields
// the same URL and links really meet stored pages.
std::string url_of(int i) {
  return "https://www.exemple.fr/rubrique-" + std::to_string(i % 40) + "/article-" +
         std::to_string(i);
}

// Builds one record with defects placed by index, so that the synthesis has issues to report in
// known proportions. The generator is passed by reference and advances with every title,
// description and heading. pages must be positive, since link targets are taken modulo it.
json page_record(int i, int pages, std::string text, TextGenerator& gen, int dead_every) {
  const std::string u = url_of(i);
  json rec = bench_pages::served_page(u, 150 + i % 1700);
  // Pages 1, 21, 41 and so on share one title, which plants duplicates; in the same way every
  // ninth page lacks a description and every eleventh a main heading.
  rec["title"] = i % 20 == 1 ? "Article du blog" : gen.words(7);
  rec["meta_description"] = i % 9 == 0 ? "" : gen.words(20);
  rec["h1"] = i % 11 == 0 ? json::array() : json{gen.words(5)};
  rec["h2"] = json{gen.words(4), gen.words(4)};
  for (int k = 0; k < 60; ++k) {
    // The square spreads the targets unevenly and the modulo keeps them inside the run: from page
    // 0, k = 0 leads to page 1, k = 1 to 38 and k = 2 to 149.
    rec["internal_links"].push_back({{"url", url_of((i + k * k * 37 + 1) % pages)},
                                     {"anchor", "lien " + std::to_string(k)},
                                     {"nofollow", k == 7}});
  }
  for (int k = 0; k < 12; ++k) {
    rec["images"].push_back({{"src", u + "/img-" + std::to_string(k) + ".webp"},
                             {"alt", ""},
                             {"has_alt", k != 3 || i % 4 != 0}});
  }
  rec["canonical"] = u;
  rec["viewport"] = "width=device-width";
  // Counts spaces plus one, as words are joined by single spaces. It has to run before text is
  // moved away two lines below, and so does the copy into content_text.
  rec["word_count"] = static_cast<int>(std::count(text.begin(), text.end(), ' ') + 1);
  rec["content_text"] = text;
  rec["text"] = std::move(text);
  rec["depth"] = 1 + i % 6;
  rec["indexable"] = true;
  // With 25, pages 0, 25, 50 and so on are dead, 1600 of 40000. The first test also keeps a zero
  // from reaching the modulo.
  if (dead_every > 0 && i % dead_every == 0) {
    rec["status"] = 404;
    rec["indexable"] = false;
  }
  return rec;
}

// A run of `pages` pages whose bodies have `body_words` words (±60 %), one
// page in 40 being a light rewrite of the page before it; one page in
// `dead_every` answered 404 (none when 0).
void write_run(const fs::path& file, int pages, int body_words, int dead_every) {
  // Generation runs in a child as well, so the memory it used is gone before anything is measured.
  in_child([&](Measure&) {
    vellumkit::storage::RunDB db(file);
    TextGenerator gen;
    std::string previous;
    for (int i = 0; i < pages; ++i) {
      // Lengths vary evenly around body_words: 900 gives a spread of 540 and bodies of 360 to 1440
      // words, 20 gives 8 to 32. The minimum of 1 keeps some variation for tiny values.
      const int spread = std::max(1, body_words * 6 / 10);
      const int n = body_words - spread + static_cast<int>(gen.rng()() % (2 * spread + 1));
      // Pages 39, 79, 119 and so on rewrite their predecessor; the others get a new body between
      // the shared header and footer. The lower bound of 1 applies because a tiny body_words can
      // bring n down to zero.
      std::string text = (i % 40 == 39 && !previous.empty()) ? gen.rewrite(previous)
                                                             : gen.page_text(std::max(n, 1));
      // Copied before text is moved into the record, since the next page may be a rewrite of it.
      previous = text;
      db.insert_page(page_record(i, pages, std::move(text), gen, dead_every));
    }
    json broken = json::array();
    for (int k = 0; k < 300; ++k) {
      // These 300 dead links, 100 external and 200 internal, have an added path segment, so none
      // of them equals the URL of a stored page. The modulo keeps the page that carries each link
      // within the run.
      broken.push_back({{"url", url_of(k) + "/disparue"},
                        {"status", 404},
                        {"scope", k % 3 == 0 ? "externe" : "interne"},
                        {"type", "Page"},
                        {"count", 2},
                        {"froms", json{url_of(k * 7 % pages)}}});
    }
    db.set_meta_member("links", {{"total", 9000},
                                 {"broken_count", broken.size()},
                                 {"broken", broken},
                                 {"heavy", json::array()}});
    db.set_meta_member("cocoons", {{"metrics",
                                    {{"clusters", 12},
                                     {"clustered_pages", 1200},
                                     {"unclustered", 300},
                                     {"orphans", 42},
                                     {"missing_links_total", 80},
                                     {"homogeneous", false}}},
                                   {"clusters", json::array()}});
    db.set_meta_member("tech_snapshot", json{{{"key", "https"}, {"status", "fail"}}});
    // Lists just two pages, and page 0 is one of the dead ones whenever dead_every is set.
    db.set_kv("sitemap", json{url_of(0), url_of(1)});
    db.close();
  });
}

// Returns a function that opens a new stream at each call, so a consumer can read the run from the
// start as often as it needs. The path is captured by value because the function may outlive the
// argument.
vellumkit::storage::ReReadableSource open_source(const fs::path& file) {
  return [file] { return vellumkit::storage::stream_database(file); };
}

Measure bare_pass(const fs::path& file) {
  return in_child([&](Measure& m) {
    auto stream = open_source(file)();
    // Adds up the number of top-level fields, a trivial use of each decoded page, so the floor is
    // almost entirely reading and decoding.
    vellumkit::storage::for_each_page(*stream, [&](const json& p) { m.counts[0] += p.size(); });
  });
}

// Passing the floor as both arguments prints its own row, with ratios of 1.00.
void line(const char* name, const Measure& m, const Measure& floor) {
  std::printf(
      "  %-30s %7.2f s (cpu %7.2f s)  peak RSS %6.0f MB   ratio to one bare pass: time %.2f, "
      "cpu %.2f, peak RSS %.2f\n",
      name, m.seconds, m.cpu, m.peak_mb, m.seconds / floor.seconds, m.cpu / floor.cpu,
      m.peak_mb / floor.peak_mb);
}

void bench_neardup(const fs::path& dir, int pages, int body_words) {
  const fs::path file = dir / "neardup.db";
  write_run(file, pages, body_words, 0);
  const Measure floor = bare_pass(file);
  const Measure nd = in_child([&](Measure& m) {
    auto stream = open_source(file)();
    const seo::NearDupResult r = seo::near_duplicates(seo::walk(*stream));
    // The counts are plain numbers, so the flag is carried as 0 or 1 and turned back into words
    // when printed.
    m.counts[0] = r.analyzed;
    m.counts[1] = r.dup.size();
    m.counts[2] = r.capped ? 1 : 0;
  });
  std::printf("near_duplicates: %d pages, bodies of about %d words, file %.0f MB\n", pages,
              body_words, static_cast<double>(fs::file_size(file)) / (1024.0 * 1024.0));
  line("one bare pass", floor, floor);
  line("near_duplicates", nd, floor);
  bench_table::row("synthesis_bench", "near_duplicates, " + std::to_string(pages) + " pages",
                   nd.seconds, "s", bench_table::ratio(nd.seconds / floor.seconds, "/ bare pass"));
  std::printf("    %zu candidates, %zu near duplicates, capped %s\n", nd.counts[0], nd.counts[1],
              nd.counts[2] ? "yes" : "no");
}

struct SynthesisFigures {
  Measure floor, synthesis, summary;
};

SynthesisFigures bench_synthesis(const fs::path& file, int pages, int body_words) {
  write_run(file, pages, body_words, 25);
  SynthesisFigures f;
  f.floor = bare_pass(file);
  f.synthesis = in_child([&](Measure& m) {
    vellumkit::storage::RunDB db(file);
    const json meta = db.get_kv("meta", json::object());
    const json sitemap = db.get_kv("sitemap", json::array());
    // Metadata and sitemap are already copied out, so this connection can close before the source
    // opens its own. Loading them is part of the measured step.
    db.close();
    // Takes the reopening function itself, unlike links_view below, which gets a single stream
    // already opened.
    const json s = seo::build_synthesis(open_source(file), meta, sitemap);
    m.counts[0] = s["score"].get<std::size_t>();
    m.counts[1] = s["issues"].size();
    m.counts[2] = s["topPages"].size();
  });
  // The reconciled counts alone, as the Links tab gets them after a check.
  f.summary = in_child([&](Measure& m) {
    vellumkit::storage::RunDB db(file);
    const json meta = db.get_kv("meta", json::object());
    const json sitemap = db.get_kv("sitemap", json::array());
    db.close();
    auto stream = open_source(file)();
    const json r = seo::links_view(*stream, meta, sitemap);
    m.counts[0] = r["summary"]["broken"].get<std::size_t>();
  });
  std::printf("build_synthesis: %d pages, bodies of about %d words, file %.0f MB\n", pages,
              body_words, static_cast<double>(fs::file_size(file)) / (1024.0 * 1024.0));
  line("one bare pass", f.floor, f.floor);
  line("build_synthesis", f.synthesis, f.floor);
  line("links_view", f.summary, f.floor);
  // This row is set against the full synthesis, not the bare pass: it shows what share of
  // build_synthesis the counts alone would cost.
  bench_table::row(
      "synthesis_bench",
      "links_view, " + std::to_string(pages) + " pages of " + std::to_string(body_words) + " words",
      f.summary.seconds, "s",
      bench_table::ratio(f.summary.seconds / f.synthesis.seconds, "/ build_synthesis"));
  std::printf("    links_view: %zu dead URLs\n", f.summary.counts[0]);
  bench_table::row("synthesis_bench",
                   "build_synthesis, " + std::to_string(pages) + " pages of " +
                       std::to_string(body_words) + " words",
                   f.synthesis.seconds, "s",
                   bench_table::ratio(f.synthesis.seconds / f.floor.seconds, "/ bare pass"));
  std::printf("    score %zu, %zu issues in the summary, %zu top pages\n", f.synthesis.counts[0],
              f.synthesis.counts[1], f.synthesis.counts[2]);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int pages = argc > 1 ? std::atoi(argv[1]) : 40000;
  const int long_words = argc > 2 ? std::atoi(argv[2]) : 1200;
  const int short_words = argc > 3 ? std::atoi(argv[3]) : 20;
  const int nd_pages = argc > 4 ? std::atoi(argv[4]) : 1500;
  std::string tmpl = (fs::temp_directory_path() / "vksynth-XXXXXX").string();
  // The page counts are tested first, so a bad argument exits without leaving an empty directory
  // behind. They must be positive because they serve as divisors when records are built.
  if (pages <= 0 || nd_pages <= 0 || !mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;

  std::printf("synthesis_bench\n");
  bench_neardup(dir, nd_pages, 900);
  const SynthesisFigures small = bench_synthesis(dir / "short.db", pages, short_words);
  const SynthesisFigures large = bench_synthesis(dir / "long.db", pages, long_words);
  // Subtracting each run's own floor removes what any decoding process needs, leaving the memory
  // the synthesis adds: 120 MB over a floor of 40 MB counts as 80.
  const double small_extra = small.synthesis.peak_mb - small.floor.peak_mb;
  const double large_extra = large.synthesis.peak_mb - large.floor.peak_mb;
  // If the short run shows no growth over its floor, there is nothing to divide by and the ratio
  // is printed as 0.00, which then means not measurable.
  std::printf(
      "synthesis peak memory over the bare pass, long/short texts: %.0f / %.0f MB, ratio %.2f "
      "(1.00 = independent of the texts)\n",
      large_extra, small_extra, small_extra > 0 ? large_extra / small_extra : 0.0);
  bench_table::row("synthesis_bench", "synthesis peak memory over the pass, long texts",
                   large_extra, "MB",
                   bench_table::ratio(small_extra > 0 ? large_extra / small_extra : 0.0,
                                      "long / short, 1 = independent"));

  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
