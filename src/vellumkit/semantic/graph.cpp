// The page graph of the web map (_build_graph).
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "vellumkit/semantic/themes.h"

namespace vellumkit::semantic {

namespace {

// In radians, about 137.5 degrees. Turning by this angle from one node to the next keeps them from
// lining up in spokes.
constexpr double kGoldenAngle = 2.399963229;
constexpr int kNavBit = 1, kNofollowBit = 2, kBreadcrumbBit = 4, kHreflangBit = 8;
// Nofollow is left out, so a link with that flag alone still sorts with the editorial edges.
constexpr int kStructuralMask = kNavBit | kBreadcrumbBit | kHreflangBit;

double clamp_coord(double v) {
  return round_to(std::clamp(v, 0.015, 0.985), 4);
}

// The node indices by PageRank descending, candidate order on ties, capped.
std::vector<int> node_order(const std::vector<int>& pagerank, std::size_t cap) {
  std::vector<int> order(pagerank.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return pagerank[a] > pagerank[b]; });
  if (order.size() > cap) order.resize(cap);
  return order;
}

int flags_of(const LinkEntry& e, bool navigation) {
  return (navigation ? kNavBit : 0) | (e.nofollow ? kNofollowBit : 0) |
         (e.breadcrumb ? kBreadcrumbBit : 0) | (e.hreflang ? kHreflangBit : 0);
}

}  // namespace

// Expects pagerank to match urls index for index, and cluster_records to follow the order of
// kept_clusters. Edges refer to positions in the returned nodes array, not to candidate indices.
json _build_graph(const std::vector<std::string>& urls, const std::vector<int>& pagerank,
                  const LinkTable& link_table, const std::vector<bool>& navigation,
                  const std::vector<bool>& broken_sources,
                  const std::vector<std::vector<int>>& kept_clusters, const json& cluster_records,
                  std::size_t node_cap, std::size_t edge_cap) {
  const std::vector<int> order = node_order(pagerank, node_cap);
  std::vector<int> cluster_of(urls.size(), -1);
  for (std::size_t c = 0; c < kept_clusters.size(); ++c) {
    // A page listed in several clusters ends up in the last one.
    for (int m : kept_clusters[c]) cluster_of[static_cast<std::size_t>(m)] = static_cast<int>(c);
  }
  // Selected nodes per group (cluster index, -1 for pages without one).
  std::unordered_map<int, std::size_t> group_size, group_seen;
  // Counts only the nodes that survived the cap, so those drawn fill their group's disc however
  // many pages were cut.
  for (int i : order) ++group_size[cluster_of[static_cast<std::size_t>(i)]];
  int pr_max = 0;
  for (int i : order) pr_max = std::max(pr_max, pagerank[static_cast<std::size_t>(i)]);
  // When every PageRank is 0, dividing by 1 gives each node 0 instead of NaN.
  const double pr_den = pr_max == 0 ? 1.0 : pr_max;

  std::vector<int> node_index(urls.size(), -1);
  json nodes = json::array();
  for (int i : order) {
    const auto ui = static_cast<std::size_t>(i);
    const int c = cluster_of[ui];
    // Pages without a cluster spread over a disc around the middle of the map. A cluster whose
    // record has no usable position also stays centred there, but with its own radius.
    double cx = 0.5, cy = 0.5, spread = 0.47;
    bool hub = false;
    if (c >= 0) {
      const json& rec = cluster_records[static_cast<std::size_t>(c)];
      const json pos = rec.value("pos", json());
      if (pos.is_array() && pos.size() == 2) {
        cx = pos[0].get<double>();
        cy = pos[1].get<double>();
      }
      spread = rec.value("r", 0.04);
      hub = rec.value("hub", std::string()) == urls[ui];
    }
    const std::size_t local = group_seen[c]++;
    const double m = static_cast<double>(std::max<std::size_t>(1, group_size[c]));
    // The square root gives each node an equal share of the disc's area. With 4 nodes and a spread
    // of 0.04, the first lies about 0.014 from the centre and the last about 0.037, always inside
    // the spread.
    const double dist = spread * std::sqrt((static_cast<double>(local) + 0.5) / m);
    const double angle = static_cast<double>(local) * kGoldenAngle;
    json node = {{"x", clamp_coord(cx + dist * std::cos(angle))},
                 {"y", clamp_coord(cy + dist * std::sin(angle))},
                 {"c", c},
                 {"hub", hub},
                 {"url", urls[ui]},
                 {"pr", round_to(pagerank[ui] / pr_den, 4)}};
    if (ui < broken_sources.size() && broken_sources[ui]) node["b"] = 1;
    if (std::string lg = _node_lang(urls[ui]); !lg.empty()) node["lg"] = std::move(lg);
    node_index[ui] = static_cast<int>(nodes.size());
    nodes.push_back(std::move(node));
  }

  // Editorial edges first, intra-cluster before the others in each group.
  std::vector<json> buckets[4];
  for (std::size_t k = 0; k < link_table.size(); ++k) {
    const LinkEntry& e = link_table[k];
    const int s = node_index[static_cast<std::size_t>(e.source)];
    const int t = node_index[static_cast<std::size_t>(e.target)];
    // Drops edges with an end removed by the node cap.
    if (s < 0 || t < 0) continue;
    const int cs = cluster_of[static_cast<std::size_t>(e.source)];
    // Without the test for -1, two pages that both lack a cluster would count as linked within
    // one.
    const int intra = cs != -1 && cs == cluster_of[static_cast<std::size_t>(e.target)] ? 1 : 0;
    const int flags = flags_of(e, k < navigation.size() && navigation[k]);
    json edge = {s, t, intra, flags};
    if (!e.anchor.empty()) edge.push_back(e.anchor);
    // Bucket 0 is editorial within a cluster, 1 editorial across, 2 structural within, 3
    // structural across. Flags of 2 (nofollow) between clusters give bucket 1; flags of 3
    // (navigation and nofollow) give bucket 3.
    const int bucket = ((flags & kStructuralMask) ? 2 : 0) + (intra ? 0 : 1);
    buckets[bucket].push_back(std::move(edge));
  }
  json edges = json::array();
  for (auto& bucket : buckets) {
    for (json& edge : bucket) {
      // The break leaves only the current bucket, but the cap is already reached, so later buckets
      // add nothing. Structural edges between clusters are therefore the first to be cut.
      if (edges.size() >= edge_cap) break;
      edges.push_back(std::move(edge));
    }
  }
  return {{"nodes", std::move(nodes)}, {"edges", std::move(edges)}};
}

}  // namespace vellumkit::semantic
