// The topical map ("carte"): content pages placed on a plane so that pages on
// one subject sit together, coloured by automatically found groups with
// readable names. Vectors of the cluster analysis, a sample of at most `cap`
// points, PCA to an intermediate space, exact t-SNE (or PCA) to 2-D, k-means
// with k chosen by silhouette. Every random step has a fixed seed.
//
//   json carte = construire(pages_source, 2000, "diversite", true);
#pragma once

#include <Eigen/Dense>
#include <cstddef>
#include <string>
#include <vector>

#include "vellumkit/semantic/vectors.h"
#include "vellumkit/storage/page_source.h"
#include "vellumkit/support/json.h"

namespace vellumkit::semantic {

inline constexpr std::size_t MAX_POINTS = 2000;
inline constexpr std::size_t MIN_POINTS = 6;
inline constexpr int K_MAX = 12;
inline constexpr int TSNE_ITERS = 400;
inline constexpr double TSNE_PERPLEXITE = 30.0;
inline constexpr std::size_t SIL_ECHANTILLON = 400;
inline constexpr double MARGE_PARCIMONIE = 0.03;

json construire(const storage::ReReadableSource& pages, std::size_t cap = MAX_POINTS,
                const std::string& strategie = "diversite", bool tsne = true);
json construire(const json& pages, std::size_t cap = MAX_POINTS,
                const std::string& strategie = "diversite", bool tsne = true);

// Dense vectors as they are; sparse ones on the 300 terms of largest summed weight.
Eigen::MatrixXd _matrice(const VectorSet& vectors);
// Ascending row indices kept.
std::vector<int> echantillonner(const Eigen::MatrixXd& matrix, std::size_t cap,
                                const std::string& strategie);
Eigen::MatrixXd _pca(const Eigen::MatrixXd& matrix, int k);
// The power-iteration PCA (seed 7) used when the decomposition fails.
Eigen::MatrixXd _pca_power(const Eigen::MatrixXd& matrix, int k);
Eigen::MatrixXd _tsne(const Eigen::MatrixXd& matrix);

struct Grouping {
  std::vector<int> assignment;
  Eigen::MatrixXf centres;
};
Grouping _kmeans(const Eigen::MatrixXd& matrix, int k);
double _silhouette(const Eigen::MatrixXd& matrix, const std::vector<int>& assignment, int k);

struct AutoK {
  int k = 0;
  double score = -1;
  Grouping grouping;
};
AutoK _k_auto(const Eigen::MatrixXd& matrix);

// One label per group (indices into pages and urls).
std::vector<std::string> _themes(const std::vector<std::vector<int>>& groups,
                                 const std::vector<json>& pages,
                                 const std::vector<std::string>& urls);

}  // namespace vellumkit::semantic
