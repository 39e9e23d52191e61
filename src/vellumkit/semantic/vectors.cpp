/*
 * Turns a list of texts into one vector per text, dense ones from an optional encoder or else
 * sparse TF-IDF ones. A cached request goes through a one-entry memo; on a miss the encoder is
 * tried, and if it is absent, fails or returns the wrong number of vectors, the whole list goes
 * through tokenising and weighting instead. One mutex guards the memo and the encoder pointer, and
 * is not held during the computation. Removing passages repeated across texts is a separate step
 * that vectorising doesn't run, so a caller who wants it must do it first.
 */
#include "vellumkit/semantic/vectors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "vellumkit/seo/text_norm.h"
#include "vellumkit/support/text.h"

namespace vellumkit::semantic {

namespace {

constexpr std::string_view kStopWords[] = {
    "le",    "la",    "les",   "un",    "une",    "des",      "de",    "du",    "au",    "aux",
    "et",    "ou",    "mais",  "donc",  "or",     "ni",       "car",   "que",   "qui",   "quoi",
    "dont",  "ce",    "cet",   "cette", "ces",    "mon",      "ton",   "son",   "notre", "votre",
    "leur",  "leurs", "se",    "sa",    "ses",    "nos",      "vos",   "est",   "sont",  "etre",
    "avoir", "fait",  "faire", "plus",  "moins",  "tres",     "pour",  "par",   "sur",   "sous",
    "dans",  "avec",  "sans",  "entre", "vers",   "chez",     "comme", "aussi", "alors", "si",
    "non",   "oui",   "ne",    "pas",   "jamais", "toujours", "tout",  "tous",  "toute", "toutes",
    "nous",  "vous",  "ils",   "elles", "je",     "tu",       "il",    "elle",  "on",    "lui",
    "eux",   "ceci",  "cela",  "ca",    "celui",  "celle",    "the",   "and",   "for",   "are",
    "but",   "not",   "you",   "all",   "any",    "can",      "her",   "was",   "one",   "our",
    "out",   "has",   "had",   "who",   "its",    "his",      "this",  "that",  "with",  "from",
    "they",  "will",  "been",  "have",  "were",   "what",     "when",  "your",  "there", "their",
    "then",  "them"};

const std::unordered_set<std::string_view>& stop_set() {
  static const std::unordered_set<std::string_view> set(std::begin(kStopWords),
                                                        std::end(kStopWords));
  return set;
}

// Boilerplate shingles: windows of 6 words found in at least max(3, n/2) texts.
constexpr std::size_t kShingle = 6;
// A text that would keep fewer words than this after the removal is left whole.
constexpr std::size_t kMinKeptWords = 12;

// FNV-1a of the 6 words joined by single spaces, without building the string.
std::uint64_t shingle_hash(const std::vector<std::string_view>& words, std::size_t at) {
  // The caller must make sure that words holds at least at + kShingle entries.
  std::uint64_t h = 14695981039346656037ull;
  auto mix = [&h](unsigned char c) {
    h ^= c;
    h *= 1099511628211ull;
  };
  for (std::size_t k = 0; k < kShingle; ++k) {
    // Without the separator, "ab c" and "a bc" would hash alike.
    if (k) mix(' ');
    for (char c : words[at + k]) mix(static_cast<unsigned char>(c));
  }
  return h;
}

// The shingles found in at least `floor` texts (each text counted once), sorted.
std::vector<std::uint64_t> frequent_shingles(
    const std::vector<std::vector<std::uint64_t>>& shingles, std::size_t floor) {
  std::vector<std::uint64_t> all;
  for (const auto& own : shingles) {
    // Works on a copy: the order in own is the word position, which cleaned_texts still needs
    // afterwards.
    std::vector<std::uint64_t> distinct = own;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    all.insert(all.end(), distinct.begin(), distinct.end());
  }
  std::sort(all.begin(), all.end());
  std::vector<std::uint64_t> frequent;
  for (std::size_t i = 0; i < all.size();) {
    std::size_t j = i;
    while (j < all.size() && all[j] == all[i]) ++j;
    // Each text contributed a value at most once, so the length of a run is a number of texts.
    // With floor 3, the values 5 5 5 9 9 yield 5 alone. The output comes out sorted, as the binary
    // search in cleaned_texts requires.
    if (j - i >= floor) frequent.push_back(all[i]);
    i = j;
  }
  return frequent;
}

// dropped, when given, must have one flag per word. A space goes in only once something has been
// written, so dropped leading words leave no gap.
std::string join_words(const std::vector<std::string_view>& words,
                       const std::vector<bool>* dropped = nullptr) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (dropped && (*dropped)[i]) continue;
    if (!out.empty()) out += ' ';
    out += words[i];
  }
  return out;
}

// The memo: one entry, keyed by each text's hash and length in order.
using MemoKey = std::vector<std::pair<std::uint64_t, std::size_t>>;

// key and value belong together and are replaced under the same lock. value is shared and const,
// so a caller can go on using a set after the memo has moved on.
struct Memo {
  std::mutex lock;  // the vector memo lock
  MemoKey key;
  std::shared_ptr<const VectorSet> value;
  std::shared_ptr<DenseEncoder> encoder;
};

Memo& memo() {
  static Memo m;
  return m;
}

// Stands in for the texts so the memo needn't hold copies of them; order matters, as the vectors
// are matched to texts by position.
MemoKey memo_key(const std::vector<std::string>& texts) {
  MemoKey key;
  key.reserve(texts.size());
  for (const std::string& t : texts) key.emplace_back(std::hash<std::string>{}(t), t.size());
  return key;
}

}  // namespace

bool is_semantic_stop_word(std::string_view token) {
  return stop_set().count(token) > 0;
}

// Keeps repetitions and order, since _tfidf counts occurrences and uses first occurrence to settle
// ties.
std::vector<std::string> tokenize(std::string_view text) {
  const std::string norm = seo::normalize_text(text);
  std::vector<std::string> out;
  for (std::string_view t : seo::tokens(norm, 3)) {
    if (is_semantic_stop_word(t) || seo::is_digits(t)) continue;
    // Copied into a string because norm ends with this call.
    out.emplace_back(t);
  }
  return out;
}

namespace {

// The cleaned texts, or nothing when they are the texts unchanged.
std::optional<std::vector<std::string>> cleaned_texts(const std::vector<std::string>& texts) {
  const std::size_t n = texts.size();
  // With so few texts, being present in half of them says little about a passage.
  if (n < 8) return std::nullopt;
  // A text is lowered and split once for its shingles and once more for its
  // output: holding every lowered text with its word list at once cost
  // several times the texts themselves.
  std::vector<std::vector<std::uint64_t>> shingles(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string lowered = support::lower_unicode(texts[i]);
    const std::vector<std::string_view> words = support::split_space(lowered);
    if (words.size() >= kShingle) shingles[i].reserve(words.size() - kShingle + 1);
    // Written as a sum because words.size() - kShingle would wrap for a text shorter than 6 words.
    for (std::size_t at = 0; at + kShingle <= words.size(); ++at) {
      shingles[i].push_back(shingle_hash(words, at));
    }
  }
  // With 8 texts a window must occur in 4 of them, with 20 in 10.
  const std::vector<std::uint64_t> boiler =
      frequent_shingles(shingles, std::max<std::size_t>(3, n / 2));
  if (boiler.empty()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Must repeat the first pass exactly: shingles[i][at] is the window starting at word at, so a
    // different split would drop the wrong words.
    const std::string lowered = support::lower_unicode(texts[i]);
    const std::vector<std::string_view> words = support::split_space(lowered);
    std::vector<bool> dropped(words.size(), false);
    bool hit = false;
    for (std::size_t at = 0; at < shingles[i].size(); ++at) {
      if (!std::binary_search(boiler.begin(), boiler.end(), shingles[i][at])) continue;
      hit = true;
      // Windows overlap: frequent ones at positions 0 and 1 drop words 0 to 6.
      std::fill(dropped.begin() + at, dropped.begin() + at + kShingle, true);
    }
    // Swapping with an empty vector releases the memory now; clear() may keep the capacity.
    std::vector<std::uint64_t>().swap(shingles[i]);
    const auto kept = static_cast<std::size_t>(std::count(dropped.begin(), dropped.end(), false));
    // A 40-word text with 30 words dropped would keep 10, under the limit, so it is returned with
    // all its words. Either way the output is lowered and single-spaced.
    out.push_back(hit && kept >= kMinKeptWords ? join_words(words, &dropped) : join_words(words));
  }
  return out;
}

}  // namespace

// When nothing is cleaned the caller gets an exact copy, with its original case and spacing.
std::vector<std::string> _deboilerplate(const std::vector<std::string>& texts) {
  auto cleaned = cleaned_texts(texts);
  return cleaned ? std::move(*cleaned) : texts;
}

// Spares that copy for a caller giving up its texts; they are moved only after cleaned_texts has
// finished reading them.
std::vector<std::string> _deboilerplate(std::vector<std::string>&& texts) {
  auto cleaned = cleaned_texts(texts);
  return cleaned ? std::move(*cleaned) : std::move(texts);
}

// out[i] belongs to texts[i]; a text without usable tokens keeps an empty vector.
std::vector<SparseVector> _tfidf(const std::vector<std::string>& texts) {
  const std::size_t n = texts.size();
  // Each text's distinct terms with their counts, in first-occurrence order;
  // its token list goes as soon as it is counted.
  std::vector<std::vector<std::pair<std::string, std::size_t>>> term_counts(n);
  std::unordered_map<std::string, std::size_t> df;
  for (std::size_t i = 0; i < n; ++i) {
    const std::vector<std::string> toks = tokenize(texts[i]);
    // Its keys view the strings in toks, which outlive it within this pass.
    std::unordered_map<std::string_view, std::size_t> pos;
    auto& counts = term_counts[i];
    for (const std::string& t : toks) {
      auto [it, fresh] = pos.try_emplace(t, counts.size());
      if (fresh) counts.emplace_back(t, 0);
      ++counts[it->second].second;
    }
    // counts holds each term once, so df is the number of texts that contain it.
    for (const auto& [t, c] : counts) ++df[t];
  }
  std::vector<SparseVector> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto counts = std::move(term_counts[i]);
    if (counts.empty()) continue;
    std::size_t m = 0;
    for (auto& [t, c] : counts) m = std::max(m, c);
    SparseVector& v = out[i];
    for (auto& [t, c] : counts) {
      // df lies between 1 and n, so idf is at least 1 and the weight is positive. With n = 9 and
      // df = 4 it is ln(10 / 5) + 1 = 1.693; a term seen once where the top term is seen twice
      // weighs 0.75 * 1.693 = 1.270.
      const double idf =
          std::log(static_cast<double>(n + 1) / static_cast<double>(df[t] + 1)) + 1.0;
      v.emplace_back(t, (0.5 + 0.5 * static_cast<double>(c) / static_cast<double>(m)) * idf);
    }
    // The cut comes before the normalisation so that the kept terms have unit length, which makes
    // the dot products in sparse_knn cosines. Equal weights keep first-occurrence order.
    if (v.size() > TOP_TERMS) {
      std::stable_sort(v.begin(), v.end(),
                       [](const auto& a, const auto& b) { return a.second > b.second; });
      v.resize(TOP_TERMS);
    }
    double norm = 0;
    for (auto& [t, w] : v) norm += w * w;
    norm = std::sqrt(norm);
    if (norm == 0) norm = 1;
    for (auto& [t, w] : v) w /= norm;
  }
  return out;
}

// A stored set was made with the previous encoder, so it is dropped in the same locked section. A
// null pointer selects TF-IDF.
void set_dense_encoder(std::shared_ptr<DenseEncoder> encoder) {
  Memo& m = memo();
  std::lock_guard l(m.lock);
  m.encoder = std::move(encoder);
  m.key.clear();
  m.value.reset();
}

// Copies the shared pointer under the lock and encodes outside it: the encoder stays alive even if
// another thread replaces it meanwhile.
std::shared_ptr<const VectorSet> _vectorize(const std::vector<std::string>& texts) {
  std::shared_ptr<DenseEncoder> encoder;
  {
    Memo& m = memo();
    std::lock_guard l(m.lock);
    encoder = m.encoder;
  }
  auto out = std::make_shared<VectorSet>();
  if (encoder && encoder->available()) {
    try {
      out->dense = encoder->encode(texts);
      if (out->dense.size() == texts.size()) {
        out->engine = "embeddings";
        return out;
      }
    } catch (...) {
      // Any failure of the model falls back to TF-IDF for the whole analysis.
    }
    // Discards a result of the wrong size, so dense and sparse vectors don't end up in one set.
    out->dense.clear();
  }
  out->engine = "tfidf";
  out->sparse = _tfidf(texts);
  return out;
}

std::shared_ptr<const VectorSet> _vectorize_cached(const std::vector<std::string>& texts) {
  MemoKey key = memo_key(texts);
  Memo& m = memo();
  {
    std::lock_guard l(m.lock);
    // The null test matters because a cleared memo has an empty key, equal to the key of an empty
    // list.
    if (m.value && m.key == key) return m.value;
  }
  // Runs unlocked: _vectorize takes the same non-recursive mutex and would deadlock. Two threads
  // that miss together both compute, and the later one to finish fills the memo.
  auto value = _vectorize(texts);
  {
    std::lock_guard l(m.lock);
    m.key = std::move(key);
    m.value = value;
  }
  return value;
}

}  // namespace vellumkit::semantic
