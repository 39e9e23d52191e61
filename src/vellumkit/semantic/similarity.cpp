// Similarity neighbours, label propagation and PageRank of the clusters.
#include <cxxabi.h>
#include <Eigen/Dense>
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <typeinfo>
#include <unordered_map>

#include "vellumkit/semantic/cocoons.h"

namespace vellumkit::semantic {

namespace {

// An inverted index from term to (text, weight) pairs lets each text accumulate its dot products
// with just the texts that share a term with it. A list is cut to KNN entries on its own, so i can
// list j while j doesn't list i.
std::vector<std::vector<Neighbour>> sparse_knn(const std::vector<SparseVector>& vs,
                                               double threshold) {
  const std::size_t n = vs.size();
  // The keys view the term strings inside vs, which must stay alive and unchanged while the index
  // is in use.
  std::unordered_map<std::string_view, std::vector<std::pair<int, double>>> index;
  for (std::size_t i = 0; i < n; ++i) {
    for (const auto& [t, w] : vs[i]) index[t].emplace_back(static_cast<int>(i), w);
  }
  std::vector<std::vector<Neighbour>> out(n);
  std::vector<double> acc(n, 0.0);
  std::vector<int> touched;
  for (std::size_t i = 0; i < n; ++i) {
    touched.clear();
    for (const auto& [t, w] : vs[i]) {
      for (const auto& [j, wj] : index[t]) {
        if (static_cast<std::size_t>(j) == i) continue;
        // A zero in acc means "not met yet for this i". That holds because the weights built by
        // _tfidf are positive, so a sum that has started can't return to zero and j enters touched
        // once.
        if (acc[static_cast<std::size_t>(j)] == 0.0) touched.push_back(j);
        acc[static_cast<std::size_t>(j)] += w * wj;
      }
    }
    std::vector<Neighbour> kept;
    for (int j : touched) {
      const double s = acc[static_cast<std::size_t>(j)];
      // Zeroing just the touched cells hands the next text a clean accumulator without a pass over
      // all n entries.
      acc[static_cast<std::size_t>(j)] = 0.0;
      if (s >= threshold) kept.push_back({j, s, s});
    }
    // Stable, so equal scores keep the order in which they were met: by term of text i, then by
    // text index.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Neighbour& a, const Neighbour& b) { return a.rank > b.rank; });
    if (kept.size() > KNN) kept.resize(KNN);
    out[i] = std::move(kept);
  }
  return out;
}

// The indices of the k largest values of a row (diagonal excluded by its -2),
// largest first, lowest index on ties.
std::vector<int> top_k(const Eigen::MatrixXf& sims, std::size_t row, std::size_t k) {
  std::vector<int> idx(static_cast<std::size_t>(sims.cols()));
  for (std::size_t j = 0; j < idx.size(); ++j) idx[j] = static_cast<int>(j);
  auto better = [&](int a, int b) {
    const float va = sims(static_cast<Eigen::Index>(row), a);
    const float vb = sims(static_cast<Eigen::Index>(row), b);
    return va != vb ? va > vb : a < b;
  };
  // k must not exceed the number of columns. The index tie-break in better makes the order total,
  // so the result is reproducible although partial_sort isn't stable.
  std::partial_sort(idx.begin(), idx.begin() + static_cast<std::ptrdiff_t>(k), idx.end(), better);
  idx.resize(k);
  return idx;
}

// Builds two n by n matrices: raw holds the plain dot products, rank the values that choose and
// order the neighbours. No threshold applies here. At least two vectors are needed, since n - 1
// would wrap for none; _knn_edges sees to that.
std::vector<std::vector<Neighbour>> dense_knn(const std::vector<DenseVector>& vs) {
  const auto n = static_cast<Eigen::Index>(vs.size());
  const auto dim = static_cast<Eigen::Index>(vs.empty() ? 0 : vs[0].size());
  Eigen::MatrixXf m(n, dim);
  for (Eigen::Index i = 0; i < n; ++i) {
    const auto& v = vs[static_cast<std::size_t>(i)];
    // _knn_edges catches this and turns it into empty neighbour lists and a note.
    if (static_cast<Eigen::Index>(v.size()) != dim) throw std::length_error("dimensions inégales");
    for (Eigen::Index d = 0; d < dim; ++d) m(i, d) = v[static_cast<std::size_t>(d)];
  }
  Eigen::MatrixXf c = m;
  const bool large = static_cast<std::size_t>(n) >= SMALL_N;
  if (large) {
    // Centring takes out the component common to the whole set, so rank compares what differs
    // between texts. The 1e-9 floor keeps a row equal to the mean from dividing by zero.
    c.rowwise() -= m.colwise().mean();
    for (Eigen::Index i = 0; i < n; ++i) c.row(i) /= std::max(c.row(i).norm(), 1e-9f);
  }
  Eigen::MatrixXf rank = c * c.transpose();
  // -2 lies below the range of a cosine, so a row's own index sorts last and k, at most n - 1,
  // leaves it out. Below SMALL_N the rows aren't rescaled, and this relies on input vectors of
  // about unit length.
  rank.diagonal().setConstant(-2.0f);
  const Eigen::MatrixXf raw = m * m.transpose();
  const std::size_t k = std::min<std::size_t>(KNN, static_cast<std::size_t>(n) - 1);
  std::vector<std::vector<int>> tops(static_cast<std::size_t>(n));
  std::vector<std::set<int>> top_sets(static_cast<std::size_t>(n));
  for (Eigen::Index i = 0; i < n; ++i) {
    tops[static_cast<std::size_t>(i)] = top_k(rank, static_cast<std::size_t>(i), k);
    const auto& t = tops[static_cast<std::size_t>(i)];
    top_sets[static_cast<std::size_t>(i)] = std::set<int>(t.begin(), t.end());
  }
  std::vector<std::vector<Neighbour>> out(static_cast<std::size_t>(n));
  for (Eigen::Index i = 0; i < n; ++i) {
    for (int j : tops[static_cast<std::size_t>(i)]) {
      // In a large set a link must be mutual: if 7 is in the top k of 3 but 3 isn't in that of 7,
      // neither lists the other. A text may end up with fewer than k neighbours, or none.
      if (large && !top_sets[static_cast<std::size_t>(j)].count(static_cast<int>(i))) continue;
      out[static_cast<std::size_t>(i)].push_back({j, raw(i, j), rank(i, j)});
    }
  }
  return out;
}

// The readable name of an exception's type (std::bad_alloc).
std::string kind_name(const std::exception& e) {
  int status = 0;
  // __cxa_demangle returns a malloc'ed buffer, hence std::free as the deleter.
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(typeid(e).name());
}

}  // namespace

// edge_threshold takes effect for sparse vectors alone. The result has one neighbour list per
// vector in every case, including after a failure.
KnnResult _knn_edges(const VectorSet& vectors, double edge_threshold) {
  KnnResult result;
  const std::size_t n = vectors.size();
  result.neighbours.resize(n);
  if (n < 2) return result;
  if (!vectors.is_dense()) {
    result.neighbours = sparse_knn(vectors.sparse, edge_threshold);
    return result;
  }
  try {
    result.neighbours = dense_knn(vectors.dense);
  } catch (const std::exception& e) {
    // Replaces whatever was there with n empty lists, so callers can still index by text when, for
    // example, the square matrices don't fit in memory.
    result.neighbours.assign(n, {});
    result.note =
        std::string("kNN dense en échec (") + kind_name(e) + ") : voisinage de similarité vide.";
    std::cerr << "[cocoons] kNN dense en échec : " << e.what() << " — voisinage de similarité vide."
              << std::endl;
  }
  return result;
}

// Labels start as the item's own index and are updated in place, so later items of a sweep see the
// new values. With two items linked both ways, item 0 takes label 1, then item 1 sees 1 and stays;
// updating both at once would swap them forever. Labels aren't renumbered.
std::vector<int> _label_propagation(const std::vector<std::vector<Neighbour>>& edges,
                                    int max_iter) {
  std::vector<int> labels(edges.size());
  for (std::size_t i = 0; i < labels.size(); ++i) labels[i] = static_cast<int>(i);
  for (int sweep = 0; sweep < max_iter; ++sweep) {
    bool changed = false;
    for (std::size_t i = 0; i < edges.size(); ++i) {
      if (edges[i].empty()) continue;
      std::map<int, double> weight;  // ordered: ties go to the smallest label
      for (const Neighbour& nb : edges[i]) weight[labels[static_cast<std::size_t>(nb.j)]] += nb.raw;
      int best = labels[i];
      // Low enough for a label to win even if its weights sum to a negative number, which dense
      // dot products allow.
      double best_w = -1e300;
      for (const auto& [label, w] : weight) {
        if (w > best_w) {
          best = label;
          best_w = w;
        }
      }
      if (best != labels[i]) {
        labels[i] = best;
        changed = true;
      }
    }
    if (!changed) break;
  }
  return labels;
}

std::vector<int> _pagerank(std::size_t n, const std::vector<std::pair<int, int>>& links, double d,
                           int iters) {
  if (n == 0) return {};
  // Repeated links between two pages count once and self links not at all, so they can't shift a
  // page's shares.
  std::set<std::pair<int, int>> pairs;
  for (const auto& [s, t] : links) {
    if (s != t) pairs.insert({s, t});
  }
  std::vector<std::vector<int>> out(n);
  for (const auto& [s, t] : pairs) out[static_cast<std::size_t>(s)].push_back(t);
  const double dn = static_cast<double>(n);
  std::vector<double> rank(n, 1.0 / dn), next(n);
  for (int it = 0; it < iters; ++it) {
    double dangling = 0;
    std::fill(next.begin(), next.end(), (1.0 - d) / dn);
    for (std::size_t i = 0; i < n; ++i) {
      if (out[i].empty()) {
        dangling += rank[i];
        continue;
      }
      const double share = d * rank[i] / static_cast<double>(out[i].size());
      for (int t : out[i]) next[static_cast<std::size_t>(t)] += share;
    }
    // Pages without outgoing links hand their rank to all pages equally; without this the total
    // would shrink below 1 at each iteration.
    for (double& r : next) r += d * dangling / dn;
    rank.swap(next);
  }
  double top = *std::max_element(rank.begin(), rank.end());
  if (top == 0) top = 1e-9;
  std::vector<int> out_ranks(n);
  for (std::size_t i = 0; i < n; ++i) {
    out_ranks[i] = static_cast<int>(std::nearbyint(rank[i] / top * 100.0));
  }
  return out_ranks;
}

}  // namespace vellumkit::semantic
