// The numeric steps of the topical map: matrix, sampling, PCA, k-means and
// silhouette. (t-SNE lives in tsne.cpp.)
#include <algorithm>
#include <limits>
#include <random>
#include <unordered_map>

#include "vellumkit/semantic/carte.h"

namespace vellumkit::semantic {

namespace {

// Turns page vectors into a dense matrix, picks a bounded sample of its rows, projects rows onto
// principal axes and groups them by k-means. Rows stand for pages throughout, and results refer to
// them by row index. The functions share no state: the ones that draw random numbers build their
// own generator from a fixed seed, so a repeated call on the same input draws the same sequence.
// `_k_auto` ties the grouping together by running `_kmeans` for a range of k and scoring each
// result with `_silhouette`.
constexpr std::size_t kSparseColumns = 300;
constexpr int kPowerSteps = 60;
constexpr int kKmeansIters = 40;

// The distances are left squared: callers merely compare them, and squaring does not change their
// order.
std::vector<double> centroid_distances(const Eigen::MatrixXd& m) {
  const Eigen::RowVectorXd centroid = m.colwise().mean();
  std::vector<double> d(static_cast<std::size_t>(m.rows()));
  for (Eigen::Index i = 0; i < m.rows(); ++i) {
    d[static_cast<std::size_t>(i)] = (m.row(i) - centroid).squaredNorm();
  }
  return d;
}

// Starts from the row closest to the centroid, so the matrix needs at least one row;
// `echantillonner` guarantees that by returning early when n <= cap.
std::vector<int> farthest_points(const Eigen::MatrixXd& m, std::size_t cap) {
  const std::vector<double> to_centre = centroid_distances(m);
  const auto n = static_cast<std::size_t>(m.rows());
  const auto start = static_cast<std::size_t>(std::min_element(to_centre.begin(), to_centre.end()) -
                                              to_centre.begin());
  std::vector<bool> kept(n, false);
  std::vector<double> nearest(n, std::numeric_limits<double>::infinity());
  std::vector<int> out;
  std::size_t next = start;
  while (true) {
    kept[next] = true;
    out.push_back(static_cast<int>(next));
    if (out.size() >= cap) break;
    double best = -1;
    for (std::size_t j = 0; j < n; ++j) {
      if (kept[j]) continue;
      nearest[j] = std::min(
          nearest[j], (m.row(static_cast<Eigen::Index>(j)) - m.row(static_cast<Eigen::Index>(next)))
                          .squaredNorm());
      if (nearest[j] > best) {
        best = nearest[j];
        next = j;
      }
    }
    if (best <= 0) {  // the rest coincide with kept rows: lowest indices fill up
      for (std::size_t j = 0; j < n && out.size() < cap; ++j) {
        if (!kept[j]) out.push_back(static_cast<int>(j));
      }
      break;
    }
  }
  // Rows were collected in the order they were picked; sorting gives the ascending indices the
  // other strategies also return.
  std::sort(out.begin(), out.end());
  return out;
}

Eigen::MatrixXd centred(const Eigen::MatrixXd& m) {
  Eigen::MatrixXd c = m;
  c.rowwise() -= m.colwise().mean();
  return c;
}

double uniform(std::mt19937& gen) {
  return std::generate_canonical<double, 53>(gen);
}

// Scales a draw from [0, 1) to an index: 0.5 with n = 5 gives 2. The min keeps the index in range
// should rounding yield exactly 1.0. n must be at least 1, since n - 1 is unsigned.
std::size_t draw_index(std::mt19937& gen, std::size_t n) {
  return std::min(n - 1, static_cast<std::size_t>(uniform(gen) * static_cast<double>(n)));
}

// Seeds k-means with k rows of x, favouring rows far from the centres already chosen. Needs 1 <= k
// and a non-empty x; `_kmeans` calls it with k < n.
Eigen::MatrixXf kmeanspp(const Eigen::MatrixXf& x, int k) {
  std::mt19937 gen(1234);
  const auto n = static_cast<std::size_t>(x.rows());
  Eigen::MatrixXf centres(k, x.cols());
  centres.row(0) = x.row(static_cast<Eigen::Index>(draw_index(gen, n)));
  std::vector<float> nearest(n, std::numeric_limits<float>::infinity());
  for (int c = 1; c < k; ++c) {
    double total = 0;
    for (std::size_t i = 0; i < n; ++i) {
      // Comparing with the latest centre is enough, because `nearest` already holds the minimum
      // over the earlier ones.
      nearest[i] = std::min(
          nearest[i], (x.row(static_cast<Eigen::Index>(i)) - centres.row(c - 1)).squaredNorm());
      total += nearest[i];
    }
    std::size_t pick = n - 1;
    // A zero total means each row coincides with a chosen centre; there is no weight to draw by,
    // so the pick is uniform and repeats an existing point.
    if (total == 0) {
      pick = draw_index(gen, n);
    } else {
      // Draws a row with probability proportional to its squared distance. With distances 0, 1, 3
      // and a draw of 0.5 the target is 2; the running sums 0, 1, 4 reach it at row 2.
      const double target = uniform(gen) * total;
      double cum = 0;
      for (std::size_t i = 0; i < n; ++i) {
        cum += nearest[i];
        if (cum >= target) {
          pick = i;
          break;
        }
      }
    }
    centres.row(c) = x.row(static_cast<Eigen::Index>(pick));
  }
  return centres;
}

}  // namespace

Eigen::MatrixXd _matrice(const VectorSet& vectors) {
  if (vectors.is_dense()) {
    // The first vector fixes the width: longer vectors are cut to it, shorter ones are padded with
    // zeros.
    const std::size_t dim = vectors.dense.empty() ? 0 : vectors.dense[0].size();
    Eigen::MatrixXd m = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(vectors.dense.size()),
                                              static_cast<Eigen::Index>(dim));
    for (std::size_t i = 0; i < vectors.dense.size(); ++i) {
      for (std::size_t d = 0; d < dim && d < vectors.dense[i].size(); ++d) {
        m(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(d)) = vectors.dense[i][d];
      }
    }
    return m;
  }
  std::vector<std::string_view> terms;
  std::unordered_map<std::string_view, double> sums;
  for (const SparseVector& v : vectors.sparse) {
    for (const auto& [t, w] : v) {
      // Totals a term's weight over the pages while `terms` records first-met order, which the
      // stable sort below keeps between equal totals. Weights 0.2 and 0.5 on two pages total 0.7
      // and rank above a single 0.6.
      auto [it, fresh] = sums.try_emplace(t, 0.0);
      if (fresh) terms.push_back(t);
      it->second += w;
    }
  }
  std::stable_sort(terms.begin(), terms.end(),
                   [&](std::string_view a, std::string_view b) { return sums[a] > sums[b]; });
  if (terms.size() > kSparseColumns) terms.resize(kSparseColumns);
  std::unordered_map<std::string_view, Eigen::Index> column;
  for (std::size_t c = 0; c < terms.size(); ++c) column[terms[c]] = static_cast<Eigen::Index>(c);
  Eigen::MatrixXd m = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(vectors.sparse.size()),
                                            static_cast<Eigen::Index>(terms.size()));
  for (std::size_t i = 0; i < vectors.sparse.size(); ++i) {
    for (const auto& [t, w] : vectors.sparse[i]) {
      // Weights of terms without a column are dropped, so a page whose terms all missed the cut
      // stays a row of zeros.
      if (auto it = column.find(t); it != column.end())
        m(static_cast<Eigen::Index>(i), it->second) = w;
    }
  }
  return m;
}

// Returns ascending row indices. Any strategy name not tested here falls through to
// `farthest_points`.
std::vector<int> echantillonner(const Eigen::MatrixXd& matrix, std::size_t cap,
                                const std::string& strategie) {
  const auto n = static_cast<std::size_t>(matrix.rows());
  std::vector<int> rows(n);
  for (std::size_t i = 0; i < n; ++i) rows[i] = static_cast<int>(i);
  if (n <= cap) return rows;
  if (strategie == "premieres") {
    rows.resize(cap);
    return rows;
  }
  if (strategie == "representatives" || strategie == "hors_sujet") {
    const std::vector<double> d = centroid_distances(matrix);
    const bool near = strategie == "representatives";
    // Near rows come first for "representatives", far rows for "hors_sujet"; at equal distance the
    // lower index wins. The second sort, after the cut, restores row order.
    std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) {
      return near ? d[static_cast<std::size_t>(a)] < d[static_cast<std::size_t>(b)]
                  : d[static_cast<std::size_t>(a)] > d[static_cast<std::size_t>(b)];
    });
    rows.resize(cap);
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  return farthest_points(matrix, cap);
}

// Finds the axes one at a time by power iteration, without a full decomposition. It centres the
// matrix itself, so `_pca` can hand over the raw one.
Eigen::MatrixXd _pca_power(const Eigen::MatrixXd& matrix, int k) {
  Eigen::MatrixXd x = centred(matrix);
  std::mt19937 gen(7);
  std::normal_distribution<double> normal(0.0, 1.0);
  Eigen::MatrixXd coords(x.rows(), k);
  const Eigen::MatrixXd original = x;
  for (int a = 0; a < k; ++a) {
    Eigen::VectorXd v(x.cols());
    for (Eigen::Index d = 0; d < v.size(); ++d) v(d) = normal(gen);
    for (int step = 0; step < kPowerSteps; ++step) {
      // The parentheses matter: two matrix-vector products avoid building a cols x cols matrix.
      v = x.transpose() * (x * v);
      double norm = v.norm();
      // If no variance is left, v becomes zero; dividing by 1 instead of 0 keeps it so and yields
      // a column of zeros rather than NaN.
      if (norm == 0) norm = 1;
      v /= norm;
    }
    coords.col(a) = original * v;
    // Removes the axis just found, so that the next round converges to another one.
    x -= (x * v) * v.transpose();
  }
  return coords;
}

// The result can have fewer than k columns: 500 rows by 1 column with k = 2 gives one. Callers
// must check the width before reading a second coordinate.
Eigen::MatrixXd _pca(const Eigen::MatrixXd& matrix, int k) {
  k = std::max(1, std::min({k, static_cast<int>(matrix.rows()), static_cast<int>(matrix.cols())}));
  const Eigen::MatrixXd x = centred(matrix);
  Eigen::BDCSVD<Eigen::MatrixXd> svd(x, Eigen::ComputeThinU);
  if (svd.info() != Eigen::Success || !svd.singularValues().allFinite())
    return _pca_power(matrix, k);
  // U times the singular values equals the centred rows projected on the axes, so V need not be
  // computed.
  return svd.matrixU().leftCols(k) * svd.singularValues().head(k).asDiagonal();
}

Grouping _kmeans(const Eigen::MatrixXd& matrix, int k) {
  const Eigen::MatrixXf x = matrix.cast<float>();
  const auto n = static_cast<int>(x.rows());
  Grouping g;
  // One group per row; `centres` then has n rows, not k.
  if (k >= n) {
    g.assignment.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) g.assignment[static_cast<std::size_t>(i)] = i;
    g.centres = x;
    return g;
  }
  g.centres = kmeanspp(x, k);
  std::vector<int> previous;
  for (int it = 0; it < kKmeansIters; ++it) {
    std::vector<int> assign(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      Eigen::Index best = 0;
      (g.centres.rowwise() - x.row(i)).rowwise().squaredNorm().minCoeff(&best);
      assign[static_cast<std::size_t>(i)] = static_cast<int>(best);
    }
    // Unchanged assignments would give the same centres again, so the loop has converged.
    if (assign == previous) break;
    previous = std::move(assign);
    Eigen::MatrixXf sums = Eigen::MatrixXf::Zero(k, x.cols());
    std::vector<int> counts(static_cast<std::size_t>(k), 0);
    for (int i = 0; i < n; ++i) {
      sums.row(previous[static_cast<std::size_t>(i)]) += x.row(i);
      ++counts[static_cast<std::size_t>(previous[static_cast<std::size_t>(i)])];
    }
    for (int c = 0; c < k; ++c) {
      // A group that lost its rows keeps its former centre, which avoids a division by zero. Group
      // numbers can therefore be missing from the assignment.
      if (counts[static_cast<std::size_t>(c)] > 0) {
        g.centres.row(c) = sums.row(c) / static_cast<float>(counts[static_cast<std::size_t>(c)]);
      }
    }
  }
  g.assignment = std::move(previous);
  return g;
}

// Mean silhouette, higher for tighter and better separated groups; -1 also stands for "cannot be
// scored". Assignment values must lie in 0..k-1.
double _silhouette(const Eigen::MatrixXd& matrix, const std::vector<int>& assignment, int k) {
  const auto n = static_cast<std::size_t>(matrix.rows());
  if (k < 2 || n < static_cast<std::size_t>(k) + 1) return -1;
  std::vector<std::size_t> sample(n);
  for (std::size_t i = 0; i < n; ++i) sample[i] = i;
  if (n > SIL_ECHANTILLON) {
    std::mt19937 gen(99);
    // A partial shuffle: position i swaps with a position from i onwards, so the sample holds no
    // row twice.
    for (std::size_t i = 0; i < SIL_ECHANTILLON; ++i) {
      std::swap(sample[i], sample[i + draw_index(gen, n - i)]);
    }
    sample.resize(SIL_ECHANTILLON);
  }
  const std::size_t s = sample.size();
  std::vector<std::size_t> group_size(static_cast<std::size_t>(k), 0);
  // Sizes count sampled rows, not whole groups, to match the sums they divide.
  for (std::size_t a : sample) ++group_size[static_cast<std::size_t>(assignment[a])];
  double total = 0;
  std::size_t counted = 0;
  std::vector<double> sums(static_cast<std::size_t>(k));
  for (std::size_t p = 0; p < s; ++p) {
    std::fill(sums.begin(), sums.end(), 0.0);
    const auto row = static_cast<Eigen::Index>(sample[p]);
    for (std::size_t q = 0; q < s; ++q) {
      if (q == p) continue;
      sums[static_cast<std::size_t>(assignment[sample[q]])] +=
          (matrix.row(row) - matrix.row(static_cast<Eigen::Index>(sample[q]))).norm();
    }
    const auto own = static_cast<std::size_t>(assignment[sample[p]]);
    double b = std::numeric_limits<double>::infinity();
    for (std::size_t g = 0; g < sums.size(); ++g) {
      if (g != own && group_size[g] > 0)
        b = std::min(b, sums[g] / static_cast<double>(group_size[g]));
    }
    // No other group has a sampled row, so there is nothing to compare with; if no point counts,
    // the result is -1.
    if (b == std::numeric_limits<double>::infinity()) continue;
    // The point itself is left out of its group's mean, hence size - 1. With a = 1 and b = 4 the
    // point scores (4 - 1) / 4 = 0.75.
    const double a = sums[own] / static_cast<double>(std::max<std::size_t>(1, group_size[own] - 1));
    total += (b - a) / std::max({a, b, 1e-9});
    ++counted;
  }
  return counted ? total / static_cast<double>(counted) : -1;
}

AutoK _k_auto(const Eigen::MatrixXd& matrix) {
  const int n = static_cast<int>(matrix.rows());
  // Asks for about three rows per group: 20 rows allow up to k = 6 if K_MAX does, and fewer than 9
  // rows try k = 2 alone.
  const int kmax = std::max(2, std::min(K_MAX, n / 3));
  std::vector<AutoK> tried;
  for (int k = 2; k <= kmax; ++k) {
    AutoK t;
    t.k = k;
    t.grouping = _kmeans(matrix, k);
    t.score = _silhouette(matrix, t.grouping.assignment, k);
    tried.push_back(std::move(t));
  }
  double best = -std::numeric_limits<double>::infinity();
  for (const AutoK& t : tried) best = std::max(best, t.score);
  // The margin applies to a positive best only: shrinking a negative one would raise the threshold
  // above it, and no k would pass.
  const double threshold = best > 0 ? best * (1 - MARGE_PARCIMONIE) : best;
  for (AutoK& t : tried) {
    // `tried` is in ascending k, so this returns the smallest k close enough to the best score.
    if (t.score >= threshold) return std::move(t);
  }
  return std::move(tried.front());
}

}  // namespace vellumkit::semantic
