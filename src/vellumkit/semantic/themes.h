// Readable output of the cluster analysis: theme labels made of the tokens
// that set a cluster apart, a deterministic sunflower layout of the clusters
// on the unit square, and the capped page graph of the web map.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vellumkit/semantic/link_table.h"
#include "vellumkit/support/json.h"

namespace vellumkit::semantic {

// One token per path segment that keeps a word: /fr/soins-du-visage/creme.html
// gives soins-visage and creme.
std::vector<std::string> _slug_tokens(std::string_view url);
// Slug tokens, then the tokens of `title` and `h1`, boilerplate words removed.
std::vector<std::string> _label_tokens(const json& page, std::string_view url);
bool is_boiler_word(std::string_view word);

// One token list per cluster (indices into pages and urls): at most `top`
// tokens, ["cocon"] when nothing scores.
std::vector<std::vector<std::string>> _distinctive_themes(
    const std::vector<std::vector<int>>& member_lists, const std::vector<json>& pages,
    const std::vector<std::string>& urls, std::size_t top = 4, std::size_t sample = 30);

// Adds `pos` and `r` to each cluster record (reads `size`).
void _layout(json& clusters);

// The language segment of a URL (fr, de-ch), or "".
std::string _node_lang(std::string_view url);

// `navigation` and `broken_sources` are parallel to the link table and to the
// candidates; kept_clusters holds member indices, cluster_records their
// placed records.
json _build_graph(const std::vector<std::string>& urls, const std::vector<int>& pagerank,
                  const LinkTable& link_table, const std::vector<bool>& navigation,
                  const std::vector<bool>& broken_sources,
                  const std::vector<std::vector<int>>& kept_clusters, const json& cluster_records,
                  std::size_t node_cap = 1200, std::size_t edge_cap = 6000);

// x rounded to `decimals` places, halves to even.
double round_to(double x, int decimals);

}  // namespace vellumkit::semantic
