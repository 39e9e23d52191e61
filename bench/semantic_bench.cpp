// Semantic analysis benchmark: the cluster analysis on 1500 realistic pages,
// the topical map on 2000 points with t-SNE (seconds and peak RSS of each),
// and our exact t-SNE against scikit-learn's exact t-SNE on the same fixed
// random matrix, as a ratio.
//
//   build/bench/semantic_bench [tsne_points [tsne]]   (default 1000; "tsne": the ratio only)
//   needs python3 with scikit-learn for the ratio (scripts/bootstrap.sh bench)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>

#include "measure.h"
#include "table.h"
#include "vellumkit/semantic/carte.h"
#include "vellumkit/semantic/cocoons.h"

using vellumkit::json;
namespace sem = vellumkit::semantic;

namespace {

// A site of `n` articles on 30 subjects: words drawn from a Zipf-like
// vocabulary shared by all and from the subject's own, a site-wide menu and
// footer, menu links carrying their zone and editorial links inside subjects.
json realistic_site(int n) {
  // The fixed seed makes repeated calls with the same n give the same site under one standard
  // library, so timings of separate runs compare like with like.
  std::mt19937 gen(2024);
  std::vector<std::string> common, topical;
  for (int i = 0; i < 3000; ++i) common.push_back("mot" + std::to_string(i) + "x");
  // The topical words form 30 blocks of 120, one per subject: word j of subject s sits at s * 120
  // + j, so word 5 of subject 2 is at index 245.
  for (int i = 0; i < 30 * 120; ++i) topical.push_back("sujet" + std::to_string(i) + "y");
  std::vector<double> weights;
  // Word i weighs 1 / (i + 1): the first is drawn ten times as often as the tenth.
  // discrete_distribution normalizes the weights itself.
  for (int i = 0; i < 3000; ++i) weights.push_back(1.0 / (i + 1));
  std::discrete_distribution<int> pick_common(weights.begin(), weights.end());
  std::uniform_int_distribution<int> pick_topical(0, 119), length(300, 900), any_page(0, n - 1);
  const std::string menu = "accueil nos services blog contact mentions légales plan du site ";
  json pages = json::array();
  for (int p = 0; p < n; ++p) {
    const int subject = p % 30;
    std::string text = menu;
    const int words = length(gen);
    for (int w = 0; w < words; ++w) {
      // Every third word comes from the subject's own block and the rest from the shared
      // vocabulary: a 300-word article gets 100 topical words, which is what sets the subjects
      // apart.
      text += (w % 3 == 0 ? topical[static_cast<std::size_t>(subject * 120 + pick_topical(gen))]
                          : common[static_cast<std::size_t>(pick_common(gen))]) +
              " ";
    }
    text += "copyright 2024 tous droits réservés newsletter inscription";
    const std::string url =
        "https://bench.test/s" + std::to_string(subject) + "/article-" + std::to_string(p);
    json links = json::array();
    // The same ten targets on every page. Article m belongs to subject m while m is below 30, so
    // these URLs match those built for pages 0 to 9.
    for (int m = 0; m < 10; ++m) {
      links.push_back(
          {{"url", "https://bench.test/s" + std::to_string(m) + "/article-" + std::to_string(m)},
           {"anchor", "menu"},
           {"nofollow", false},
           {"ctxs", {{"nav", "menu-main", "header"}}}});
    }
    for (int e = 0; e < 5; ++e) {
      // Rounds a random page down to a multiple of 30, then adds the subject, so the target has
      // the same subject as the page: for 100 and subject 7, 90 + 7 = 97, and 97 % 30 is 7.
      const int target = (any_page(gen) / 30) * 30 + subject;
      // The last block of 30 may be incomplete. With n = 2000 it starts at 1980, so subjects 20 to
      // 29 can land on 2000 or more and that link is dropped; such a page has fewer than five
      // editorial links.
      if (target >= n) continue;
      links.push_back({{"url", "https://bench.test/s" + std::to_string(subject) + "/article-" +
                                   std::to_string(target)},
                       {"anchor", "lire aussi"},
                       {"nofollow", false},
                       {"ctxs", {{"p", "entry-content"}}}});
    }
    pages.push_back({{"url", url},
                     {"final_url", url},
                     {"status", 200},
                     {"content_type_html", true},
                     {"word_count", words},
                     {"text", text},
                     {"content_text", text},
                     {"title", "Article " + std::to_string(p) + " " +
                                   topical[static_cast<std::size_t>(subject * 120)]},
                     {"h1", {"Titre " + topical[static_cast<std::size_t>(subject * 120 + 1)]}},
                     {"internal_links", links},
                     {"depth", 2},
                     {"indexable", true}});
  }
  return pages;
}

template <class Fn>
double seconds(Fn&& fn) {
  const auto start = bench_measure::Clock::now();
  fn();
  return bench_measure::seconds_since(start);
}

// Gaussian noise with five planted groups, so the projection has some structure to find. Row i
// belongs to group i % 5, and its columns with d % 5 equal to the group are shifted by twice the
// group number: group 3 gets +6 in columns 3, 8, 13 and so on, while group 0 stays unshifted.
Eigen::MatrixXd fixed_matrix(int n, int dims) {
  std::mt19937 gen(5);
  std::normal_distribution<double> normal;
  Eigen::MatrixXd m(n, dims);
  for (int i = 0; i < n; ++i) {
    for (int d = 0; d < dims; ++d) m(i, d) = normal(gen) + (i % 5) * 2.0 * (d % 5 == i % 5);
  }
  return m;
}

// scikit-learn's exact t-SNE on the same matrix, same settings; seconds or -1.
double sklearn_seconds(const Eigen::MatrixXd& m) {
  const std::string data = "/tmp/vk_semantic_bench_matrix.txt";
  {
    std::ofstream out(data);
    // Seventeen significant digits let a double survive the trip through text, so both
    // implementations work on identical values.
    out.precision(17);
    for (Eigen::Index i = 0; i < m.rows(); ++i) {
      for (Eigen::Index d = 0; d < m.cols(); ++d) out << (d ? " " : "") << m(i, d);
      out << "\n";
    }
  }
  // The clock inside the script starts after the imports, the loading and the column scaling, so
  // only fit_transform is timed. The 1e-9 keeps a constant column from dividing by zero.
  const std::string script =
      "import time,numpy as np\n"
      "from sklearn.manifold import TSNE\n"
      "x=np.loadtxt('" +
      data +
      "')\n"
      "x=(x-x.mean(0))/(x.std(0)+1e-9)\n"
      "t=time.perf_counter()\n"
      "TSNE(n_components=2,perplexity=30.0,early_exaggeration=4.0,learning_rate=200.0,"
      "n_iter=400,method='exact',init='random',random_state=42).fit_transform(x)\n"
      "print(time.perf_counter()-t)\n";
  const std::string path = "/tmp/vk_semantic_bench_tsne.py";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // script before the interpreter opens it.
  std::ofstream(path) << script;
  // Debian's interpreter, where python3-sklearn installs, before any other on PATH.
  const std::string python =
      std::ifstream("/usr/bin/python3").good() ? "/usr/bin/python3" : "python3";
  // Error output is discarded, so a failed import shows up here only as a missing line or a
  // nonzero exit status.
  FILE* pipe = popen((python + " " + path + " 2>/dev/null").c_str(), "r");
  if (!pipe) return -1;
  char buf[128] = {0};
  const bool got = std::fgets(buf, sizeof buf, pipe) != nullptr;
  const int rc = pclose(pipe);
  // Both a printed line and a clean exit are required. atof gives 0 for text that isn't a number,
  // which is why the caller treats zero like -1.
  return got && rc == 0 ? std::atof(buf) : -1;
}

void whole_analyses() {
  json site = realistic_site(1500);
  // The reset comes after the site is built, so the peak reported is that of the analysis and not
  // of generating the pages. The site itself is still in memory and counts.
  bench_measure::reset_peak_rss();
  json cocoons;
  const double analyze_s = seconds([&] { cocoons = sem::analyze(site); });
  std::printf("analyze, 1500 pages: %.2f s, peak RSS %.0f MiB (%zu clusters)\n", analyze_s,
              bench_measure::proc_status_mb("VmHWM"), cocoons["clusters"].size());
  bench_table::row("semantic_bench", "analyze, 1500 pages", analyze_s, "s");

  site = realistic_site(2000);
  sem::set_dense_encoder(nullptr);  // new texts: empty the memo
  bench_measure::reset_peak_rss();
  json carte;
  const double carte_s = seconds([&] { carte = sem::construire(site, 2000, "diversite", true); });
  std::printf("construire, 2000 points, t-SNE: %.2f s, peak RSS %.0f MiB (k = %d, %s)\n", carte_s,
              bench_measure::proc_status_mb("VmHWM"), carte["k"].get<int>(),
              carte["projection"].get<std::string>().c_str());
  bench_table::row("semantic_bench", "construire, 2000 points", carte_s, "s");
}

// Runs our t-SNE first, then scikit-learn on the same matrix. A missing scikit-learn is not a
// failure: our own time is still recorded and the result is 0 either way.
int compare_tsne(int points) {
  const Eigen::MatrixXd m = fixed_matrix(points, 30);
  const double ours = seconds([&] { (void)sem::_tsne(m); });
  std::printf("_tsne, %d x 30: %.2f s\n", points, ours);
  const double theirs = sklearn_seconds(m);
  if (theirs <= 0) {
    std::printf("scikit-learn not available: no ratio (scripts/bootstrap.sh bench)\n");
    bench_table::row("semantic_bench", "_tsne, " + std::to_string(points) + " x 30", ours, "s",
                     "no scikit-learn to compare");
    return 0;
  }
  // Above 1 means ours is faster: 12 s against 3 s gives 4.0x.
  std::printf("scikit-learn exact t-SNE, same matrix: %.2f s; ratio %.1fx (goal >= 3x)\n", theirs,
              theirs / ours);
  bench_table::row("semantic_bench", "_tsne, " + std::to_string(points) + " x 30", ours, "s",
                   bench_table::ratio(theirs / ours, "scikit-learn / ours, goal >= 3"));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int tsne_points = argc > 1 ? std::atoi(argv[1]) : 1000;
  // The word is looked for only in second place, so a point count must come before it.
  const bool tsne_only = argc > 2 && std::string(argv[2]) == "tsne";
  if (!tsne_only) whole_analyses();
  return compare_tsne(tsne_points);
}
