// The embedding helper with a tiny model (same inputs and output as the real
// one) and a tiny tokenizer: the vectors it gives, its loading and restarts,
// its use by the analyses, and that it never outlives its owner.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "semantic/site.h"
#include "support/sandbox.h"
#include "support/wait_for.h"
#include "vellumkit/semantic/carte.h"
#include "vellumkit/semantic/cocoons.h"
#include "vellumkit/semantic/embeddings.h"
#include "vellumkit/support/text.h"

namespace vellumkit::semantic {
namespace {

namespace fs = std::filesystem;

// An empty path, or one holding NOTFOUND, the marker CMake's find commands leave after a failed
// search, counts as no node.
bool have_node() {
  const std::string node = VK_EMBED_NODE;
  return !node.empty() && node.find("NOTFOUND") == std::string::npos;
}

// A process that still runs (a zombie has ended).
bool running(pid_t pid) {
  // Once the process is gone this file does not open, so stat stays empty, the search below finds
  // nothing and the answer is false.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name stands in parentheses and may itself hold a ')', hence the search from the
  // end. In "12 (node) S" the last ')' is at index 8 and the state letter at 10.
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The count is of the argument, not of single words: repeat("gamma delta", 122) gives 244 words.
// Zero gives an empty string.
std::string repeat(const std::string& word, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += (i ? " " : "") + word;
  return out;
}

// The size check comes first because the loop indexes b by a's length. A failed ASSERT leaves this
// helper, not the test that called it.
void expect_same(const DenseVector& a, const DenseVector& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-6) << "component " << i;
}

// The threshold is a hundred times the tolerance of expect_same, so rounding noise does not pass
// for a difference. Vectors that agree over their common length but have unequal sizes still
// differ.
bool differ(const DenseVector& a, const DenseVector& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (std::fabs(a[i] - b[i]) > 1e-4) return true;
  }
  return a.size() != b.size();
}

// Each test works on its own copy of the model and tokenizer, so it can overwrite or delete them
// without touching the fixtures or the other tests.
class EmbeddingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here keeps the test body from running, but TearDown still runs.
    if (!have_node()) GTEST_SKIP() << "node not installed";
    fs::create_directories(model_dir());
    fs::copy_file(VK_EMBED_MODEL, model_dir() / MODEL_FILE);
    fs::copy_file(VK_EMBED_TOKENIZER, model_dir() / TOKENIZER_FILE);
  }
  // The encoder set by a test is shared state that outlives the test body, so it is cleared here
  // before the next test runs an analysis.
  void TearDown() override { set_dense_encoder(nullptr); }

  fs::path model_dir() const { return dir_.path() / "models" / "multilingual-e5-small"; }
  EmbeddingPack pack() const {
    EmbeddingPack p;
    p.model_dir = model_dir();
    p.helper = VK_EMBED_HELPER;
    p.modules = VK_EMBED_MODULES;
    p.node = VK_EMBED_NODE;
    return p;
  }

  vktest::TempDir dir_;
};

// The complete pack must be available first; each case then takes away exactly one piece, so a
// false answer can be put down to that piece.
TEST_F(EmbeddingsTest, AvailableOnlyWithBothPackFilesAndTheHelper) {
  EXPECT_TRUE(Embeddings(pack()).available());
  const struct {
    const char* missing;
    bool helper;
  } cases[] = {{TOKENIZER_FILE, true}, {MODEL_FILE, true}, {nullptr, false}};
  for (const auto& [missing, helper] : cases) {
    EmbeddingPack p = pack();
    // A null name leaves both pack files in place, and the case breaks the helper path instead.
    if (missing) {
      p.model_dir = dir_.path() / "partial";
      fs::create_directories(p.model_dir);
      for (const char* f : {MODEL_FILE, TOKENIZER_FILE}) {
        if (std::string(f) != missing) fs::copy_file(model_dir() / f, p.model_dir / f);
      }
      fs::remove(p.model_dir / missing);
    }
    if (!helper) p.helper = dir_.path() / "absent.mjs";
    EXPECT_FALSE(Embeddings(p).available()) << (missing ? missing : "helper");
    // The next case starts without the folder, so no file of this one can count for it.
    fs::remove_all(dir_.path() / "partial");
  }
}

TEST_F(EmbeddingsTest, VectorsFollowTheModelInputRules) {
  Embeddings e(pack());
  const std::string short_text = "alpha beta";               // 3 words with the prefix
  const std::string long_text = repeat("gamma delta", 122);  // 248 tokens with the prefix
  // One batch of 16 takes the three texts together, so the short and the empty one are encoded
  // next to a much longer neighbour.
  const auto batch = e.encode({short_text, long_text, ""}, 16);
  ASSERT_EQ(batch.size(), 3u);
  for (const auto& v : batch) {
    ASSERT_EQ(v.size(), 8u);
    double norm = 0;
    // The sum of squares is 1 exactly when the length is 1, so no square root is needed.
    for (float x : v) norm += double(x) * x;
    EXPECT_NEAR(norm, 1.0, 1e-5);  // the empty text too: its vector is the prefix's
  }
  // Padding the short text to the long one's length changes nothing.
  expect_same(batch[0], e.encode({short_text}, 16)[0]);
  expect_same(batch[1], e.encode({long_text}, 16)[0]);

  // The first 2,000 characters (not bytes) count, and nothing after them.
  const std::string over = repeat("anticonstitutionnellement été", 66) + " " + repeat("velo", 200);
  // The 66 repeats and the space after them take 1,980 characters but 2,112 bytes. Cutting at
  // 2,000 characters keeps four "velo" and cutting at 1,990 keeps two, so the vectors differ. A
  // limit in bytes would end before the first "velo" and make the three texts equal.
  const auto cut = [&](std::size_t n) { return std::string(support::prefix_code_points(over, n)); };
  const auto v = e.encode({over, cut(2000), cut(1990)}, 2);
  expect_same(v[0], v[1]);
  EXPECT_TRUE(differ(v[1], v[2]));

  // 256 tokens at most: the prefix and 252 words, then nothing counts.
  const std::string head = repeat("alpha", 252);
  // The third text has its "beta" at word 241, inside the limit, where it counts; in the first
  // two, what follows word 252 is dropped.
  const auto t =
      e.encode({head + " beta beta", head + " gamma", repeat("alpha", 240) + " beta"}, 16);
  expect_same(t[0], t[1]);
  EXPECT_TRUE(differ(t[0], t[2]));
}

TEST_F(EmbeddingsTest, ConcurrentCallsTakeTurnsOnTheOneHelper) {
  Embeddings e(pack());
  const std::vector<std::string> texts = {"alpha", "jardin potager", "moteur", "velo tomate"};
  const auto alone = e.encode(texts, 16);
  std::vector<DenseVector> got(texts.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Batch size 1 splits each call into two batches, which gives other threads a chance to come
    // between them. The second vector is checked, so an answer meant for another call would show.
    // The index is captured by value because the loop goes on changing it; each thread writes its
    // own slot of got, which needs no lock.
    threads.emplace_back([&, i] { got[i] = e.encode({texts[i], texts[i]}, 1)[1]; });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < texts.size(); ++i) expect_same(got[i], alone[i]);
}

TEST_F(EmbeddingsTest, AFailedLoadIsRetriedOnTheNextCall) {
  vktest::write_text(model_dir() / MODEL_FILE, "pas un modèle");
  Embeddings e(pack());
  try {
    e.encode({"alpha"}, 16);
    FAIL() << "a broken model must not encode";
  } catch (const std::runtime_error& err) {
    EXPECT_STREQ(err.what(), "embeddings indisponibles");
  }
  // Zero means that no helper is kept after the failed load.
  EXPECT_EQ(e.helper_pid(), 0);
  // The broken file is still there, and copy_file refuses an existing target without this option.
  // The same Embeddings object is then used again, which shows that the failure is not remembered.
  fs::copy_file(VK_EMBED_MODEL, model_dir() / MODEL_FILE, fs::copy_options::overwrite_existing);
  EXPECT_EQ(e.encode({"alpha"}, 16).size(), 1u);
  EXPECT_GT(e.helper_pid(), 0);
}

// Twelve content pages on two subjects (different texts for each `variant`).
json two_subjects(int variant = 0) {
  json pages = json::array();
  for (int i = 0; i < 12; ++i) {
    const std::string words = i % 2 ? "jardin potager tomate" : "moteur voiture velo";
    // The variant is part of the URL as well as of the words, so the pages of two variants can be
    // joined without any URL appearing twice.
    pages.push_back(vktest::content_page("/p" + std::to_string(i) + "-" + std::to_string(variant),
                                         words + " " + vktest::topic_word(variant, i)));
  }
  return pages;
}

TEST_F(EmbeddingsTest, AnalysesUseTheModelWhenInstalledAndTfidfWithoutNote) {
  set_dense_encoder(std::make_shared<Embeddings>(pack()));
  const json with_pack = analyze(two_subjects());
  EXPECT_EQ(with_pack["engine"], "embeddings");
  EXPECT_EQ(with_pack["note"], "");
  EXPECT_EQ(construire(two_subjects(), 2000, "diversite", false)["engine"], "embeddings");

  fs::remove(model_dir() / MODEL_FILE);
  // A new object is installed, since the earlier one has already loaded the model that was just
  // removed.
  set_dense_encoder(std::make_shared<Embeddings>(pack()));
  const json without = analyze(two_subjects());
  EXPECT_EQ(without["engine"], "tfidf");
  EXPECT_EQ(without["note"], "");
}

TEST_F(EmbeddingsTest, AHelperKilledMidAnalysisFallsBackAndTheNextAnalysisStartsAnother) {
  auto e = std::make_shared<Embeddings>(pack());
  pid_t killed = 0;
  e->set_batch_hook([&](std::size_t) {
    // A nonzero pid doubles as the sign that the kill is done, so later batches, including those
    // of the next analysis, go through untouched.
    if (killed) return;
    killed = e->helper_pid();
    ::kill(killed, SIGKILL);
  });
  set_dense_encoder(e);
  json pages = two_subjects(1);
  for (const json& p : two_subjects(2)) pages.push_back(p);  // 24 texts: two batches
  const json first = analyze(pages);
  // This proves that the hook ran; without it the fallback below could have another cause.
  ASSERT_GT(killed, 0);
  EXPECT_EQ(first["engine"], "tfidf");
  EXPECT_EQ(first["note"], "");
  EXPECT_EQ(e->helper_pid(), 0);

  const json next = analyze(two_subjects(3));
  EXPECT_EQ(next["engine"], "embeddings");
  EXPECT_GT(e->helper_pid(), 0);
  // A different pid shows that a new process was started.
  EXPECT_NE(e->helper_pid(), killed);
}

TEST_F(EmbeddingsTest, TheHelperEndsWithItsOwner) {
  pid_t helper = 0;
  {
    Embeddings e(pack());
    e.encode({"alpha"}, 16);
    helper = e.helper_pid();
    ASSERT_TRUE(running(helper));
  }
  // There is no wait here: once the destructor has returned, the helper must already have ended.
  EXPECT_FALSE(running(helper));

  // An owner that ends abruptly (no destructor runs, as when the application quits).
  const fs::path pid_file = dir_.path() / "helper.pid";
  // The statement runs in a child process, whose variables the test cannot see, so the pid comes
  // back through a file. _Exit skips destructors, which leaves the helper to notice by itself that
  // its owner is gone.
  EXPECT_EXIT(
      {
        Embeddings owner(pack());
        owner.encode({"alpha"}, 16);
        vktest::write_text(pid_file, std::to_string(owner.helper_pid()));
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  const pid_t orphan = std::stoi(vktest::read_text(pid_file));
  ASSERT_GT(orphan, 0);
  // Nothing waits for this helper when its owner quits, so its end is polled for, up to 20
  // seconds.
  EXPECT_TRUE(vktest::wait_for([&] { return !running(orphan); }, std::chrono::seconds(20)));
}

}  // namespace
}  // namespace vellumkit::semantic
