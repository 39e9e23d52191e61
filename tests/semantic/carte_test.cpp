#include "vellumkit/semantic/carte.h"

#include <gtest/gtest.h>

#include <random>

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
  const json r = construire(map_site(3, 8));
  EXPECT_EQ(r["projection"], "t-SNE");
  EXPECT_EQ(r["k"], 3);
  EXPECT_GT(r["silhouette"].get<double>(), 0.2);
  // Points of one topic share a group.
  std::map<std::string, std::set<int>> groups;
  for (const json& p : r["points"]) {
    groups[p["url"].get<std::string>().substr(vktest::kHost.size(), 3)].insert(p["c"].get<int>());
  }
  for (auto& [topic, ids] : groups) EXPECT_EQ(ids.size(), 1u) << topic;
  EXPECT_EQ(construire(map_site(3, 8), 2000, "diversite", false)["projection"], "PCA");
}

TEST(Carte, ASampleBelowTheCandidateCountIsNoted) {
  const json r = construire(map_site(3, 20), 50, "premieres", false);
  EXPECT_EQ(r["traces"], 50);
  EXPECT_EQ(r["analyzed"], 60);
  EXPECT_EQ(
      r["note"],
      "50 pages tracées sur 60 — échantillon « premieres » (le crawl complet reste analysé).");
  EXPECT_EQ(r["points"][49]["url"], vktest::kHost + "/t1/" + vktest::topic_word(1, 316));
  EXPECT_EQ(construire(map_site(3, 3), 2000, "n'importe", false)["strategie"], "diversite");
}

TEST(Carte, GroupsLabelledAlikeAreMergedIntoGroupZero) {
  // Two clear topics, but nothing in URLs or titles to tell them apart.
  json pages = map_site(2, 6);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    json& p = pages[i];
    p["url"] = vktest::kHost + "/" + std::to_string(1000 + i);
    p["final_url"] = p["url"];
    p["title"] = "Même titre partout";
  }
  const json r = construire(pages, 2000, "diversite", false);
  EXPECT_EQ(r["k"], 1);
  ASSERT_EQ(r["clusters"].size(), 1u);
  EXPECT_EQ(r["clusters"][0]["id"], 0);
  EXPECT_EQ(r["clusters"][0]["n"], 12);
  for (const json& p : r["points"]) EXPECT_EQ(p["c"], 0);
}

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
  const std::pair<const char*, std::vector<int>> cases[] = {{"premieres", {0, 1}},
                                                            {"representatives", {1, 2}},
                                                            {"hors_sujet", {0, 4}},
                                                            {"diversite", {1, 4}},
                                                            {"autre", {1, 4}}};
  for (const auto& [strategy, rows] : cases)
    EXPECT_EQ(echantillonner(m, 2, strategy), rows) << strategy;
  EXPECT_EQ(echantillonner(m, 9, "premieres").size(), 5u);
  const Eigen::MatrixXd same = Eigen::MatrixXd::Ones(6, 3);
  EXPECT_EQ(echantillonner(same, 3, "diversite"), (std::vector<int>{0, 1, 2}));
}

TEST(Carte, PowerIterationFindsTheSameAxesAsTheDecomposition) {
  std::mt19937 gen(3);
  std::normal_distribution<double> normal;
  Eigen::MatrixXd m(40, 6);
  for (Eigen::Index i = 0; i < m.rows(); ++i) {
    for (Eigen::Index c = 0; c < m.cols(); ++c) m(i, c) = normal(gen) * (6 - c) * (6 - c);
  }
  const Eigen::MatrixXd svd = _pca(m, 2), power = _pca_power(m, 2);
  for (Eigen::Index c = 0; c < 2; ++c) {
    const double scale = svd.col(c).squaredNorm();
    EXPECT_NEAR(std::abs(svd.col(c).dot(power.col(c))) / scale, 1.0, 1e-6);
    EXPECT_NEAR(power.col(c).squaredNorm() / scale, 1.0, 1e-6);
  }
}

TEST(Carte, KmeansAndSilhouetteEdgeCases) {
  const Eigen::MatrixXd m = rows_of({{0, 0}, {0, 1}, {10, 0}, {10, 1}, {30, 0}});
  const Grouping own = _kmeans(m, 5);
  EXPECT_EQ(own.assignment, (std::vector<int>{0, 1, 2, 3, 4}));
  const Grouping g = _kmeans(m, 3);
  EXPECT_EQ(g.assignment[0], g.assignment[1]);
  EXPECT_EQ(g.assignment[2], g.assignment[3]);
  EXPECT_NE(g.assignment[0], g.assignment[2]);
  EXPECT_EQ(_silhouette(m, g.assignment, 1), -1);
  EXPECT_EQ(_silhouette(m, {0, 1, 2, 3, 4}, 5), -1);  // n < k + 1
  // Point 4 alone in its group scores 1; the pairs score (b - a) / b.
  const double s = _silhouette(m, g.assignment, 3);
  const double pair = (10.0 + std::sqrt(101.0)) / 2;  // mean distance to the other pair
  EXPECT_NEAR(s, (4 * (pair - 1) / pair + 1) / 5, 1e-9);
}

}  // namespace
}  // namespace vellumkit::semantic
