/*
 * Turns report data into vector drawings: each factory copies its JSON into a closure, and the
 * layout calls that closure later with a canvas and the final width and height. The painters
 * tolerate missing or mistyped fields, because every read goes through helpers that fall back to
 * an empty array, a number or a default text. For the web map, toile_plan first decides which
 * edges and labels appear, and paint_toile then draws that plan without checking it again. Both
 * place points with the same Mapper, so labels land among the nodes they name.
 */
#include "vellumkit/report/drawings.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace vellumkit::report {

namespace {

using layout::Canvas;
using layout::hex;
using layout::Weight;

// Returns a reference into v or to a shared empty array, so v must outlive the result; callers can
// loop over any value without a type test.
const json& array_of(const json& v) {
  static const json empty = json::array();
  return v.is_array() ? v : empty;
}

// NaN and infinities also give the fallback, which keeps them out of the coordinate arithmetic.
double number(const json& v, double fallback = 0) {
  if (!v.is_number()) return fallback;
  const double d = v.get<double>();
  return std::isfinite(d) ? d : fallback;
}

double clamp01(double v) {
  return std::clamp(v, 0.0, 1.0);
}

// Falls back to "cocon" when the theme is missing, is not an array, is empty, or starts with a
// null or empty token.
std::string first_token(const json& cluster) {
  const json& theme = member(cluster, "theme");
  if (theme.is_array() && !theme.empty()) {
    const std::string t = text_of(theme[0]);
    if (!t.empty()) return t;
  }
  return "cocon";
}

// Accepts 3 as well as 3.0, while 3.5, a text or a missing field gives -1. Negative integers pass
// through unchanged, so callers test for c < 0 rather than for -1.
long long cluster_index(const json& node) {
  const json& c = member(node, "c");
  if (c.is_number_integer()) return c.get<long long>();
  if (c.is_number_float() && std::floor(c.get<double>()) == c.get<double>()) {
    return static_cast<long long>(c.get<double>());
  }
  return -1;
}

Color node_color(const json& node) {
  const long long c = cluster_index(node);
  return hex(c >= 0 ? palette_at(c) : std::string_view("#aeb4c6"));
}

// Maps data positions in 0..1 into the drawing, 12 points inside each edge; values outside are
// clamped to the border. The canvas has y upwards, so y is flipped and y = 0 lands at the top.
// With w = 480, x = 0.5 gives 12 + 0.5 * 456 = 240.
struct Mapper {
  double w, h;
  double x(const json& node) const { return 12 + clamp01(number(member(node, "x"))) * (w - 24); }
  double y(const json& node) const {
    return h - 12 - clamp01(number(member(node, "y"))) * (h - 24);
  }
};

void soft_background(Canvas& c, double w, double h) {
  c.set_color(hex(SOFT));
  c.round_rect(0, 0, w, h, 10);
  c.fill();
}

void paint_bars(Canvas& c, double w, double h, const json& metrics, const std::string& lang) {
  // Starting at 1 keeps the division by mx defined when there are no metrics or all values are 0.
  double mx = 1;
  for (const json& m : array_of(metrics)) {
    mx = std::max({mx, number(member(m, "before")), number(member(m, "after"))});
  }
  const double x0 = 58 * MM;
  // The label takes 58 mm on the left and the figures 24 mm on the right; the longest bar fills
  // what remains.
  const double room = w - 58 * MM - 24 * MM;
  // Row pitch and start must agree with bars_height: two metrics give a height of 50, so the rows
  // sit at y = 27 and y = 4.
  double y = h - 23;
  for (const json& m : array_of(metrics)) {
    const double before = number(member(m, "before")), after = number(member(m, "after"));
    // Lower is better, and an unchanged value counts as improved.
    const bool improved = after <= before;
    const Color verdict = hex(improved ? GOOD : BAD);
    c.set_color(hex(INK));
    c.draw_string(0, y + 7, _trunc(tr(text_of(member(m, "label")), lang), 36), Weight::Regular,
                  8.5);
    // Bars share the scale mx: with before 40 and after 10 as the largest pair, the bars take the
    // full room and a quarter of it. The minimum of 1.4 keeps a zero value visible.
    auto bar = [&](double v, double base, const Color& col) {
      c.set_color(col);
      c.round_rect(x0, base, std::max(1.4, room * v / mx), 6, 1.5);
      c.fill();
    };
    bar(before, y + 9, hex("#f3b0b2"));
    bar(after, y + 1, verdict);
    c.set_color(verdict);
    c.draw_string(w, y + 5,
                  std::to_string(whole(member(m, "before"))) + " → " +
                      std::to_string(whole(member(m, "after"))),
                  Weight::Bold, 8.5, layout::Align::Right);
    y -= 23;
  }
}

void paint_ring(Canvas& c, double w, double h, const json& clusters) {
  soft_background(c, w, h);
  const json& all = array_of(clusters);
  const std::size_t n = std::min(all.size(), COCOON_MAP_MAX);
  if (n == 0) return;
  const double cx = w / 2, cy = h / 2, rho = 0.34 * std::min(w, h);
  double smax = 1;
  for (std::size_t i = 0; i < n; ++i) smax = std::max(smax, number(member(all[i], "size")));
  std::vector<std::pair<double, double>> pos;
  for (std::size_t i = 0; i < n; ++i) {
    // A single cluster has no ring to sit on, so it goes slightly above the centre mark instead of
    // on top of it.
    if (n == 1) {
      pos.emplace_back(cx, cy + 0.2 * rho);
    } else {
      // Angles start at -90 degrees, the bottom of the ring since y points up, and run
      // counter-clockwise: four clusters land at bottom, right, top and left.
      const double a = 2 * M_PI * static_cast<double>(i) / static_cast<double>(n) - M_PI / 2;
      pos.emplace_back(cx + rho * std::cos(a), cy + rho * std::sin(a));
    }
  }
  // Distance between neighbours on the ring. One cluster is treated as two, because sin(π) would
  // make the chord practically zero and shrink its circle to the minimum.
  const double chord = 2 * rho * std::sin(M_PI / std::max<double>(static_cast<double>(n), 2));
  // At 0.46 of the chord, two full-size neighbours cover 0.92 of the distance between them and
  // stay apart, unless the minimum of 10 takes over on a small drawing.
  const double rmax = std::max(10.0, std::min(0.5 * rho, 0.46 * chord));
  c.set_line_width(0.8);
  for (const auto& [px, py] : pos) {
    c.set_color({0.62, 0.65, 0.82}, 0.45);
    c.line(cx, cy, px, py);
  }
  c.set_color(hex(INK));
  c.circle(cx, cy, 5);
  c.fill();
  for (std::size_t i = 0; i < n; ++i) {
    const auto [px, py] = pos[i];
    const Color col = hex(palette_at(static_cast<long long>(i)));
    const double size = number(member(all[i], "size"));
    // The square root softens differences in size: a cluster a quarter of the largest gets 0.45 +
    // 0.55 * 0.5 = 0.725 of rmax, an empty one 0.45.
    const double r = std::max(7.0, (0.45 + 0.55 * std::sqrt(std::max(0.0, size) / smax)) * rmax);
    c.set_color(col, 0.18);
    c.circle(px, py, r);
    c.fill();
    c.set_color(col);
    c.set_line_width(1.3);
    c.circle(px, py, r);
    c.stroke();
    c.circle(px, py, 3);
    c.fill();
    const double dx = px - cx, dy = py - cy, len = std::hypot(dx, dy);
    // Unit vector from the centre to the cluster, used to push the label outwards past its circle;
    // a zero length yields no shift instead of a division by zero.
    const double ux = len > 0 ? dx / len : 0, uy = len > 0 ? dy / len : 0;
    const std::string label = _trunc(
        first_token(all[i]) + " (" + std::to_string(whole(member(all[i], "size"))) + ")", 22);
    c.set_color(hex(INK));
    c.draw_string(px + ux * (r + 9), py + uy * (r + 6), label, Weight::Bold, 7.2,
                  layout::Align::Center);
  }
}

// Paints in layers: edges first, nodes over them, labels last, so that text is not crossed by
// lines. Without nodes only the background is drawn.
void paint_toile(Canvas& c, double w, double h, const json& graph, const json& clusters) {
  soft_background(c, w, h);
  const json& nodes = array_of(member(graph, "nodes"));
  if (nodes.empty()) return;
  const Mapper map{w, h};
  const ToilePlan plan = toile_plan(graph, clusters, w, h);
  const json& edges = array_of(member(graph, "edges"));
  c.set_line_width(0.25);
  for (std::size_t k : plan.edges) {
    const json& e = edges[k];
    // The endpoints are read without checks because toile_plan kept just edges with at least four
    // fields and integer endpoints inside this same node array.
    const json& s = nodes[static_cast<std::size_t>(e[0].get<long long>())];
    const json& t = nodes[static_cast<std::size_t>(e[1].get<long long>())];
    // A non-zero third field gives the edge its source node's colour; other edges stay in a
    // fainter neutral tone.
    if (whole(e[2]) != 0) {
      c.set_color(node_color(s), 0.30);
    } else {
      c.set_color({0.62, 0.65, 0.82}, 0.20);
    }
    c.line(map.x(s), map.y(s), map.x(t), map.y(t));
  }
  for (const json& node : nodes) {
    // Radius runs from 1.1 to 4.5 points; a pr of 0.25 gives 1.1 + 3.4 * 0.5 = 2.8.
    const double r = 1.1 + 3.4 * std::sqrt(clamp01(number(member(node, "pr"))));
    c.set_color(node_color(node));
    c.circle(map.x(node), map.y(node), r);
    c.fill();
    if (truthy_flag(member(node, "hub"))) {
      c.set_color(hex("#ffffff"));
      c.set_line_width(0.9);
      c.circle(map.x(node), map.y(node), r + 1.4);
      c.stroke();
    }
  }
  for (const ToileLabel& l : plan.labels) {
    // The plate width uses the same font, size and padding as the boxes in toile_plan; change them
    // together, or the overlap test no longer matches what is drawn.
    const double tw = layout::text_width(l.text, Weight::Bold, 7.5) + 6;
    c.set_color(hex("#ffffff"), 0.82);
    c.round_rect(l.x - tw / 2, l.y - 5, tw, 11, 3);
    c.fill();
    c.set_color(hex(palette_at(l.cluster)));
    c.draw_string(l.x, l.y - 2.5, l.text, Weight::Bold, 7.5, layout::Align::Center);
  }
}

bool valid_index(const json& v, std::size_t n) {
  return v.is_number_integer() && v.get<long long>() >= 0 &&
         static_cast<std::size_t>(v.get<long long>()) < n;
}

}  // namespace

// Counts at least one row, so empty metrics still reserve 27 points.
double bars_height(const json& metrics) {
  return 23.0 * static_cast<double>(std::max<std::size_t>(1, array_of(metrics).size())) + 4;
}

// The language is copied into a string because the view may no longer be valid when the closure
// paints.
FlowablePtr BarsCompare(const json& metrics, std::string_view lang) {
  return std::make_shared<layout::Drawing>(
      bars_height(metrics), [metrics, lang = std::string(lang)](Canvas& c, double w, double h) {
        paint_bars(c, w, h, metrics, lang);
      });
}

FlowablePtr CocoonMap(const json& clusters) {
  return std::make_shared<layout::Drawing>(
      120 * MM, [clusters](Canvas& c, double w, double h) { paint_ring(c, w, h, clusters); });
}

FlowablePtr ToileMap(const json& graph, const json& clusters, std::string_view) {
  return std::make_shared<layout::Drawing>(
      180 * MM,
      [graph, clusters](Canvas& c, double w, double h) { paint_toile(c, w, h, graph, clusters); });
}

// Works out the web map without a canvas, for the same w and h that will be used to draw it. Edges
// keep the input order, and the cap counts accepted edges, so skipped ones do not use it up.
ToilePlan toile_plan(const json& graph, const json& clusters, double w, double h) {
  ToilePlan plan;
  const json& nodes = array_of(member(graph, "nodes"));
  const json& edges = array_of(member(graph, "edges"));
  for (std::size_t k = 0; k < edges.size() && plan.edges.size() < TOILE_EDGE_CAP; ++k) {
    const json& e = edges[k];
    if (!e.is_array() || e.size() < 4) continue;
    // Tests the lowest bit alone: flags 1 and 3 drop the edge, 2 keeps it.
    if (whole(e[3]) & 1) continue;  // navigation link
    if (!valid_index(e[0], nodes.size()) || !valid_index(e[1], nodes.size())) continue;
    plan.edges.push_back(k);
  }
  // Centroids per cluster, in order of first node.
  struct Acc {
    double sx = 0, sy = 0;
    std::size_t n = 0, first = 0;
  };
  std::map<long long, Acc> acc;
  const Mapper map{w, h};
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const long long c = cluster_index(nodes[i]);
    if (c < 0) continue;
    Acc& a = acc[c];
    // The first node index later breaks ties between clusters of equal size.
    if (a.n == 0) a.first = i;
    // Clamped like in Mapper, so the centroid is the mean of the positions actually drawn.
    a.sx += clamp01(number(member(nodes[i], "x")));
    a.sy += clamp01(number(member(nodes[i], "y")));
    ++a.n;
  }
  std::vector<std::pair<long long, Acc>> order(acc.begin(), acc.end());
  // Larger clusters come first and therefore claim their label space first. Two clusters cannot
  // share a first node, so the order is fully determined.
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return a.second.n != b.second.n ? a.second.n > b.second.n : a.second.first < b.second.first;
  });
  const json& records = array_of(clusters);
  struct Box {
    double x0, x1, y0, y1;
  };
  std::vector<Box> placed;
  for (const auto& [c, a] : order) {
    // Fewer than three nodes, or no matching cluster record, means no label; c is not negative
    // here, so the cast keeps its value.
    if (a.n < 3 || static_cast<std::size_t>(c) >= records.size()) continue;
    // Wrapped as a node so that Mapper applies the same margins and flip: x values 0.2, 0.4 and
    // 0.6 average to 0.4.
    const json centroid = {{"x", a.sx / a.n}, {"y", a.sy / a.n}};
    const double tx = map.x(centroid), ty = map.y(centroid);
    const std::string text = _trunc(first_token(records[static_cast<std::size_t>(c)]), 16);
    const double tw = layout::text_width(text, Weight::Bold, 7.5) + 6;
    const Box box{tx - tw / 2 - 2, tx + tw / 2 + 2, ty - 7, ty + 7};
    // Boxes that merely touch also clash. A clashing label is dropped rather than moved, leaving
    // the larger cluster's label in place.
    const bool clash = std::any_of(placed.begin(), placed.end(), [&](const Box& b) {
      return box.x0 <= b.x1 && b.x0 <= box.x1 && box.y0 <= b.y1 && b.y0 <= box.y1;
    });
    if (clash) continue;
    placed.push_back(box);
    plan.labels.push_back({c, text, tx, ty});
  }
  return plan;
}

}  // namespace vellumkit::report
