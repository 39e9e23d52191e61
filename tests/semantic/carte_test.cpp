/*
 * Checks the map that construire draws from a list of page records, and the numeric steps beneath
 * it. The whole-map tests build synthetic crawls with map_site and read the JSON result: the
 * projection chosen, the number of groups, the note and the points. The others call
 * echantillonner, _pca, _pca_power, _tsne, _kmeans and _silhouette directly, on matrices small
 * enough to work out by hand or drawn from a fixed seed. Directions and group numbers are mostly
 * compared up to sign or by equality of labels, since either may differ without the result being
 * wrong.
 */
#include "vellumkit/semantic/carte.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "semantic/site.h"

namespace vellumkit::semantic {
namespace {

using vktest::content_page;
using vktest::topic_text;

// `per_topic` pages of each of `topics` topics, interleaved.
json map_site(int topics, int per_topic) {
  json pages = json::array();
  for (int p = 0; p < per_topic; ++p) {
    for (int t = 0; t < topics; ++t) {
      // Page p of topic t lands at index p * topics + t, which other tests rely on to name a given
      // point.
      json page = content_page("/t" + std::to_string(t) + "/" + vktest::topic_word(t, 300 + p),
                               topic_text(t, p));
      page["depth"] = 2;
      page["indexable"] = true;
      pages.push_back(std::move(page));
    }
  }
  return pages;
}

TEST(Carte, FiveCandidatesGiveTheShortResultAndSixAMapOfTwoGroups) {
  // Equality on the whole object also pins the absence of further keys such as "k" in the short
  // result.
  const json five = construire(map_site(1, 5));
  EXPECT_EQ(five, (json{{"points", json::array()},
                        {"clusters", json::array()},
                        {"engine", ""},
                        {"analyzed", 5},
                        {"note", "Pas assez de pages avec du contenu pour dessiner une carte."}}));
  const json six = construire(map_site(2, 3));
  EXPECT_EQ(six["k"], 2);
  EXPECT_EQ(six["traces"], 6);
  EXPECT_EQ(six["projection"], "PCA");  // fewer than 10 points
  EXPECT_EQ(six["points"].size(), 6u);
  EXPECT_EQ(six["note"], "");
  for (const json& p : six["points"]) {
    EXPECT_GE(p["x"].get<double>(), -1.0);
    EXPECT_LE(p["x"].get<double>(), 1.0);
    EXPECT_EQ(p["ix"], true);
    EXPECT_EQ(p["d"], 2);
  }
}

TEST(Carte, TSneRunsFromTenPointsAndSeparatesTopics) {
  EXPECT_EQ(construire(map_site(3, 3))["projection"], "PCA");
  // 24 pages, above the ten-point limit, where the 9 pages of the line before stay below it.
  const json r = construire(map_site(3, 8));
  EXPECT_EQ(r["projection"], "t-SNE");
  EXPECT_EQ(r["k"], 3);
  EXPECT_GT(r["silhouette"].get<double>(), 0.2);
  // Points of one topic share a group.
  std::map<std::string, std::set<int>> groups;
  for (const json& p : r["points"]) {
    // The three characters after the host are "/t0", "/t1" or "/t2", so this key holds for at most
    // ten topics.
    groups[p["url"].get<std::string>().substr(vktest::kHost.size(), 3)].insert(p["c"].get<int>());
  }
  for (auto& [topic, ids] : groups) EXPECT_EQ(ids.size(), 1u) << topic;
  // The last argument turns t-SNE off: the same 24 pages now fall back to PCA.
  EXPECT_EQ(construire(map_site(3, 8), 2000, "diversite", false)["projection"], "PCA");
}

TEST(Carte, ASampleBelowTheCandidateCountIsNoted) {
  const json r = construire(map_site(3, 20), 50, "premieres", false);
  EXPECT_EQ(r["traces"], 50);
  EXPECT_EQ(r["analyzed"], 60);
  EXPECT_EQ(
      r["note"],
      "50 pages tracées sur 60 — échantillon « premieres » (le crawl complet reste analysé).");
  // "premieres" keeps crawl order, so point 49 is page 49 = 16 * 3 + 1, that is p = 16 of topic 1,
  // whose slug word is 300 + 16.
  EXPECT_EQ(r["points"][49]["url"], vktest::kHost + "/t1/" + vktest::topic_word(1, 316));
  // An unknown strategy name is not an error; the result reports the one used in its place.
  EXPECT_EQ(construire(map_site(3, 3), 2000, "n'importe", false)["strategie"], "diversite");
}

TEST(Carte, GroupsLabelledAlikeAreMergedIntoGroupZero) {
  // Two clear topics, but nothing in URLs or titles to tell them apart.
  json pages = map_site(2, 6);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    json& p = pages[i];
    // Distinct numbers keep the twelve pages apart as addresses while giving a label nothing to
    // draw on.
    p["url"] = vktest::kHost + "/" + std::to_string(1000 + i);
    p["final_url"] = p["url"];
    p["title"] = "Même titre partout";
  }
  const json r = construire(pages, 2000, "diversite", false);
  // The texts still form two topics, so a single group of all 12 pages can only come from the
  // merge.
  EXPECT_EQ(r["k"], 1);
  ASSERT_EQ(r["clusters"].size(), 1u);
  EXPECT_EQ(r["clusters"][0]["id"], 0);
  EXPECT_EQ(r["clusters"][0]["n"], 12);
  for (const json& p : r["points"]) EXPECT_EQ(p["c"], 0);
}

// The width is taken from the first row, so there must be at least one row and all must have the
// same length.
Eigen::MatrixXd rows_of(std::initializer_list<std::initializer_list<double>> rows) {
  Eigen::MatrixXd m(static_cast<Eigen::Index>(rows.size()),
                    static_cast<Eigen::Index>(rows.begin()->size()));
  Eigen::Index r = 0;
  for (const auto& row : rows) {
    Eigen::Index c = 0;
    for (double v : row) m(r, c++) = v;
    ++r;
  }
  return m;
}

TEST(Carte, SamplingStrategies) {
  // Centroid at (2, 0): rows 1 and 2 nearest, 4 farthest.
  const Eigen::MatrixXd m = rows_of({{0, 0}, {2, 1}, {2, -1}, {1, 0}, {5, 0}});
  // Distances to the centroid are 2, 1, 1, 1 and 3. Rows 1, 2 and 3 tie, and "representatives"
  // takes the lower indices. "hors_sujet" picks rows 4 and 0 but returns them in ascending order.
  // For "diversite", row 4 is the farthest from row 1 (squared distance 10, against 5 for row 0).
  // The unknown name "autre" behaves like "diversite".
  const std::pair<const char*, std::vector<int>> cases[] = {{"premieres", {0, 1}},
                                                            {"representatives", {1, 2}},
                                                            {"hors_sujet", {0, 4}},
                                                            {"diversite", {1, 4}},
                                                            {"autre", {1, 4}}};
  for (const auto& [strategy, rows] : cases)
    EXPECT_EQ(echantillonner(m, 2, strategy), rows) << strategy;
  // Asking for more rows than exist returns all five.
  EXPECT_EQ(echantillonner(m, 9, "premieres").size(), 5u);
  // With identical rows every distance is zero, yet the sample must still hold three different
  // indices.
  const Eigen::MatrixXd same = Eigen::MatrixXd::Ones(6, 3);
  EXPECT_EQ(echantillonner(same, 3, "diversite"), (std::vector<int>{0, 1, 2}));
}

TEST(Carte, PowerIterationFindsTheSameAxesAsTheDecomposition) {
  std::mt19937 gen(3);
  std::normal_distribution<double> normal;
  Eigen::MatrixXd m(40, 6);
  for (Eigen::Index i = 0; i < m.rows(); ++i) {
    // The columns have standard deviations 36, 25, 16, 9, 4 and 1. Well separated variances let
    // power iteration converge and leave no doubt about which two axes come first.
    for (Eigen::Index c = 0; c < m.cols(); ++c) m(i, c) = normal(gen) * (6 - c) * (6 - c);
  }
  const Eigen::MatrixXd svd = _pca(m, 2), power = _pca_power(m, 2);
  for (Eigen::Index c = 0; c < 2; ++c) {
    const double scale = svd.col(c).squaredNorm();
    // An axis may come out with either sign, hence the absolute value. This ratio and the squared
    // length below are both 1 only if the two columns match in direction and in length.
    EXPECT_NEAR(std::abs(svd.col(c).dot(power.col(c))) / scale, 1.0, 1e-6);
    EXPECT_NEAR(power.col(c).squaredNorm() / scale, 1.0, 1e-6);
  }
}

// Share of each point's `k` nearest neighbours on the plane that belong to its
// own group.
double neighbour_purity(const Eigen::MatrixXd& plane, const std::vector<int>& group, int k) {
  const Eigen::Index n = plane.rows();
  int same = 0;
  for (Eigen::Index i = 0; i < n; ++i) {
    // Pairs sort by distance first and by index on a tie, so equal distances still give one fixed
    // order.
    std::vector<std::pair<double, Eigen::Index>> d;
    for (Eigen::Index j = 0; j < n; ++j) {
      if (j != i) d.push_back({(plane.row(i) - plane.row(j)).squaredNorm(), j});
    }
    // Needs k to be at most n - 1, the number of other points.
    std::partial_sort(d.begin(), d.begin() + k, d.end());
    for (int r = 0; r < k; ++r) same += group[d[r].second] == group[i];
  }
  return static_cast<double>(same) / static_cast<double>(n * k);
}

// Three groups far apart in 60 dimensions, each spread in every direction,
// reduced to the intermediate space as the map does: the t-SNE keeps them apart.
TEST(Carte, TSneKeepsWellSeparatedGroupsApart) {
  // 21 points, then 120.
  for (const int per_group : {7, 40}) {
    std::mt19937 gen(5);
    std::normal_distribution<double> normal;
    const int n = 3 * per_group;
    Eigen::MatrixXd m(n, 60);
    std::vector<int> group(n);
    for (int i = 0; i < n; ++i) {
      group[i] = i % 3;
      for (Eigen::Index c = 0; c < m.cols(); ++c) m(i, c) = normal(gen) * 0.3;
      // Each group is shifted along its own axis, so the centres lie 4 * sqrt(2), about 5.7,
      // apart, against noise of 0.3 in each dimension.
      m(i, group[i]) += 4.0;
    }
    // For 21 points the reduced space has 21 columns, for 120 it has 30.
    const Eigen::MatrixXd inter = _pca(m, std::min<int>(30, n));
    const Eigen::MatrixXd plane = _tsne(inter);
    EXPECT_GE(neighbour_purity(plane, group, 3), 0.9) << per_group << " points per group";
  }
}

// The whole map of a site about three subjects: pages of one subject are
// neighbours on the plane.
TEST(Carte, MapPlacesPagesOfOneSubjectTogether) {
  const json r = construire(map_site(3, 7));
  // Fatal, because a PCA map would make the purity below say nothing about t-SNE.
  ASSERT_EQ(r["projection"], "t-SNE");
  const json& points = r["points"];
  Eigen::MatrixXd plane(static_cast<Eigen::Index>(points.size()), 2);
  std::vector<int> topic;
  for (std::size_t i = 0; i < points.size(); ++i) {
    plane(static_cast<Eigen::Index>(i), 0) = points[i]["x"].get<double>();
    plane(static_cast<Eigen::Index>(i), 1) = points[i]["y"].get<double>();
    // Skips "/t" after the host and turns the single topic digit into its number.
    topic.push_back(points[i]["url"].get<std::string>()[vktest::kHost.size() + 2] - '0');
  }
  EXPECT_GE(neighbour_purity(plane, topic, 3), 0.9);
}

TEST(Carte, KmeansAndSilhouetteEdgeCases) {
  const Eigen::MatrixXd m = rows_of({{0, 0}, {0, 1}, {10, 0}, {10, 1}, {30, 0}});
  // As many groups as points: each point is its own group, numbered in row order.
  const Grouping own = _kmeans(m, 5);
  EXPECT_EQ(own.assignment, (std::vector<int>{0, 1, 2, 3, 4}));
  const Grouping g = _kmeans(m, 3);
  EXPECT_EQ(g.assignment[0], g.assignment[1]);
  EXPECT_EQ(g.assignment[2], g.assignment[3]);
  // Only equality between labels is checked, since the numbering of the groups is free.
  EXPECT_NE(g.assignment[0], g.assignment[2]);
  // A single group has no other group to compare with, so the score is -1.
  EXPECT_EQ(_silhouette(m, g.assignment, 1), -1);
  EXPECT_EQ(_silhouette(m, {0, 1, 2, 3, 4}, 5), -1);  // n < k + 1
  // Point 4 alone in its group scores 1; the pairs score (b - a) / b.
  const double s = _silhouette(m, g.assignment, 3);
  // Inside a pair a = 1, and b is about 10.02, as point 4 is never the nearer group. A paired
  // point scores about 0.900, and the mean over five points is about 0.920.
  const double pair = (10.0 + std::sqrt(101.0)) / 2;  // mean distance to the other pair
  EXPECT_NEAR(s, (4 * (pair - 1) / pair + 1) / 5, 1e-9);
}

}  // namespace
}  // namespace vellumkit::semantic
