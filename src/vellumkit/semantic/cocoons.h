// Topical clusters ("cocons") of a crawled site: text similarity between
// content pages, label propagation over the similarity neighbours, attachment
// by internal links, a pillar page per cluster, internal links worth adding,
// orphans and pages outside every cluster.
//
//   json result = analyze(pages_source, "header, footer nav");
//
// `analyze` reads the pages twice (one light pass to choose the candidates,
// one to collect the chosen ones) and holds at most 1500 candidates.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "vellumkit/semantic/vectors.h"
#include "vellumkit/storage/page_source.h"
#include "vellumkit/support/json.h"

namespace vellumkit::semantic {

inline constexpr std::size_t MAX_DOCS = 1500;
inline constexpr std::size_t MAX_CLUSTERS = 40;
inline constexpr std::size_t CLUSTER_SAMPLE = 40;
inline constexpr std::size_t MISSING_PER_CLUSTER = 8;
inline constexpr std::size_t MAX_LINKS_PER_SOURCE = 5;
inline constexpr std::size_t KNN = 12;
inline constexpr std::size_t SMALL_N = 24;

// `exclude`: a text (split on commas and white space) or a list of tokens.
json analyze(const storage::ReReadableSource& pages, const json& exclude = "");
// The same over a list of page records.
json analyze(const json& pages, const json& exclude = "");

struct Neighbour {
  int j = 0;
  double raw = 0;   // the stored similarity (cosine)
  double rank = 0;  // the similarity the neighbours were chosen by
};

struct KnnResult {
  std::vector<std::vector<Neighbour>> neighbours;
  std::string note;
};

KnnResult _knn_edges(const VectorSet& vectors, double edge_threshold = 0.12);
std::vector<int> _label_propagation(const std::vector<std::vector<Neighbour>>& edges,
                                    int max_iter = 30);
// Ranks 0..100 (the strongest page has 100).
std::vector<int> _pagerank(std::size_t n, const std::vector<std::pair<int, int>>& links,
                           double d = 0.85, int iters = 25);

// Listing pages (pagination, feeds, tags, authors, categories, numeric last segment).
bool is_listing_url(std::string_view url);

}  // namespace vellumkit::semantic
