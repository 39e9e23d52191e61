// The vector drawings of the specialised reports, each a flowable of fixed
// height over the whole width: before/after bars of the hygiene report, the
// web map of the page graph (same positions as the dashboard's map) and the
// ring of clusters used when a result has no graph.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vellumkit/report/frame.h"

namespace vellumkit::report {

inline constexpr std::size_t TOILE_EDGE_CAP = 4500;
inline constexpr std::size_t COCOON_MAP_MAX = 12;

// metrics: [{label, before, after}] (whole numbers, lower is better).
FlowablePtr BarsCompare(const json& metrics, std::string_view lang);
double bars_height(const json& metrics);
// clusters: cluster records ({theme: [tokens], size}); the first 12 are drawn.
FlowablePtr CocoonMap(const json& clusters);
// graph: {nodes: [{x, y, c, pr, hub}], edges: [[s, t, intra, flags, …]]}.
FlowablePtr ToileMap(const json& graph, const json& clusters, std::string_view lang);

// What the web map draws, worked out before drawing.
struct ToileLabel {
  long long cluster;
  std::string text;
  double x, y;  // drawing position of the centroid
};
struct ToilePlan {
  std::vector<std::size_t> edges;  // indices of the edges drawn, in order
  std::vector<ToileLabel> labels;
};
ToilePlan toile_plan(const json& graph, const json& clusters, double w, double h);

}  // namespace vellumkit::report
