// The text side of the semantic analysis, shared by the clusters and the map:
// tokens, boilerplate removal by repetition, TF-IDF vectors and the one-entry
// vector memo.
//
//   auto texts = _deboilerplate(raw_texts);
//   auto vs = _vectorize_cached(texts);   // vs->engine: "tfidf" or "embeddings"
//
// Dense vectors come from an encoder installed with set_dense_encoder (the
// local embedding model); without one, or when it fails, TF-IDF is used.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumkit::semantic {

inline constexpr int MIN_WORDS = 40;  // `_MIN_WORDS`
inline constexpr std::size_t TOP_TERMS = 25;

// Lower-cased, accents folded, runs of at least 3 letters or digits, stop words
// and digit-only tokens dropped.
std::vector<std::string> tokenize(std::string_view text);
bool is_semantic_stop_word(std::string_view token);

// One cleaned text per input text.
std::vector<std::string> _deboilerplate(const std::vector<std::string>& texts);
// The same for texts no longer needed: unchanged, they are handed back without a copy.
std::vector<std::string> _deboilerplate(std::vector<std::string>&& texts);

// A sparse vector: (term, weight) pairs, unit length, at most 25 terms. Terms
// keep their first-occurrence order, or weight order when the vector was cut.
using SparseVector = std::vector<std::pair<std::string, double>>;
using DenseVector = std::vector<float>;

// The tagged vectors of one analysis: all sparse ("tfidf") or all dense
// ("embeddings"), one per text in order.
struct VectorSet {
  std::string engine = "tfidf";
  std::vector<SparseVector> sparse;
  std::vector<DenseVector> dense;
  bool is_dense() const { return engine == "embeddings"; }
  std::size_t size() const { return is_dense() ? dense.size() : sparse.size(); }
};

std::vector<SparseVector> _tfidf(const std::vector<std::string>& texts);

// The dense text encoder (the embedding model). `encode` returns one
// unit-length vector per text, or throws.
class DenseEncoder {
 public:
  virtual ~DenseEncoder() = default;
  virtual bool available() const = 0;
  virtual std::vector<DenseVector> encode(const std::vector<std::string>& texts) = 0;
};

// Installs the process-wide encoder (nullptr: none). Empties the memo.
void set_dense_encoder(std::shared_ptr<DenseEncoder> encoder);

// Dense vectors when the encoder is there and succeeds, else TF-IDF.
std::shared_ptr<const VectorSet> _vectorize(const std::vector<std::string>& texts);
// The same through the one-entry memo keyed by the exact sequence of texts.
std::shared_ptr<const VectorSet> _vectorize_cached(const std::vector<std::string>& texts);

}  // namespace vellumkit::semantic
