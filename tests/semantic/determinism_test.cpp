// The same run always gives byte-identical clusters and map, in one process
// and across processes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "semantic/site.h"
#include "support/process_runner.h"
#include "vellumkit/semantic/carte.h"
#include "vellumkit/semantic/cocoons.h"

namespace vellumkit::semantic {
namespace {

// 90 pages on 6 subjects with links between neighbours, so that every step
// (themes, PageRank, suggestions, t-SNE, k-means, silhouette) has work to do.
json sample_run() {
  json pages = json::array();
  for (int i = 0; i < 90; ++i) {
    const int t = i % 6;
    // Each text mixes its own subject with the next one, so the groups overlap and the results
    // depend on finer differences.
    json page =
        vktest::content_page("/s" + std::to_string(t) + "/" + vktest::topic_word(t, 400 + i),
                             vktest::topic_text(t, i) + vktest::topic_text((t + 1) % 6, i / 6));
    page["title"] = "Sujet " + vktest::topic_word(t, i % 4);
    // The page six places back has the same subject and is already in the list. add_link is given
    // a path, so the host is cut off.
    if (i >= 6)
      vktest::add_link(page,
                       pages[static_cast<std::size_t>(i - 6)]["url"].get<std::string>().substr(
                           vktest::kHost.size()));
    pages.push_back(std::move(page));
  }
  return pages;
}

// Both results, computed afresh (the vector memo emptied first).
std::string both_results() {
  set_dense_encoder(nullptr);
  const json pages = sample_run();
  // A sample of 60 out of 90 pages makes the sampling step run too.
  return analyze(pages).dump() + "\n" + construire(pages, 60, "diversite", true).dump();
}

TEST(Determinism, TwiceInOneProcess) {
  const std::string first = both_results();
  EXPECT_EQ(both_results(), first);
  // Makes sure that the outputs compared do include a t-SNE map.
  EXPECT_NE(first.find("\"projection\":\"t-SNE\""), std::string::npos);
}

TEST(Determinism, ConcurrentAnalysesShareTheMemoSafely) {
  const json pages = sample_run();
  set_dense_encoder(nullptr);
  const std::string alone = analyze(pages).dump();
  std::string results[3];
  std::vector<std::thread> threads;
  for (auto& r : results) {
    // The threads only read the pages, and each writes to its own slot; both outlive the threads,
    // which are joined before the results are read.
    threads.emplace_back([&pages, &r] { r = analyze(pages, "nav").dump(); });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, alone);
}

TEST(Determinism, TextsWithoutAnyTermStillGiveAMap) {
  json pages = json::array();
  for (int i = 0; i < 8; ++i) {
    // Numbers and common French and English function words leave no term to weigh. The map must
    // still place all 8 pages, with -1 as the silhouette.
    pages.push_back(
        vktest::content_page("/n" + std::to_string(i), "12 345 6789 le la les the and"));
  }
  const json r = construire(pages, 2000, "diversite", false);
  EXPECT_EQ(r["traces"], 8);
  EXPECT_EQ(r["silhouette"], -1);
}

TEST(Determinism, PrintResultsForAnotherProcess) {
  if (!std::getenv("VK_PRINT_SEMANTIC")) GTEST_SKIP() << "run by TwiceInTwoProcesses";
  // The markers let the parent cut the result out of the test runner's own output.
  std::cout << "<<<" << both_results() << ">>>" << std::endl;
}

TEST(Determinism, TwiceInTwoProcesses) {
  // The test starts its own binary again, found through /proc, and so needs Linux.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string outputs[2];
  for (auto& out : outputs) {
    vktest::ProcessRunner child({self, "--gtest_filter=Determinism.PrintResultsForAnotherProcess"},
                                {{"VK_PRINT_SEMANTIC", "1"}});
    ASSERT_EQ(child.finish(std::chrono::seconds(120)), 0);
    const std::string all = child.out();
    const auto from = all.find("<<<"), to = all.find(">>>");
    // A skipped test also exits with 0; the missing marker is what reveals that nothing was
    // printed.
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    out = all.substr(from + 3, to - from - 3);
  }
  EXPECT_EQ(outputs[0], outputs[1]);
  // The parent may have run other tests before, so its state differs from that of a fresh child.
  EXPECT_EQ(outputs[0], both_results());
}

}  // namespace
}  // namespace vellumkit::semantic
