// Text embeddings with the local multilingual sentence model of the optional
// semantic pack, run by ONNX Runtime on the CPU inside an embedding helper
// process (Node with onnxruntime-node and @huggingface/tokenizers, installed
// by `make semantic-pack`).
//
//   auto e = std::make_shared<Embeddings>();
//   if (e->available()) vectors = e->encode(texts);   // unit-length vectors
//   set_dense_encoder(e);                              // what the analyses use
//
// The helper starts on first use and stays for later calls. One call runs at a
// time; a helper that failed to load, died or stopped answering is dropped, and
// the next call starts a new one.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vellumkit/semantic/vectors.h"

namespace vellumkit::semantic {

class EmbeddingHelper;

// Applied by the helper: tokens per text, document prefix, characters kept.
inline constexpr std::size_t MAX_TOKENS = 256;  // `_MAX_TOKENS`
inline constexpr const char* PREFIX = "passage: ";
inline constexpr std::size_t MAX_CHARS = 2000;
inline constexpr std::size_t BATCH_SIZE = 16;

inline constexpr const char* MODEL_FILE = "model_quantized.onnx";
inline constexpr const char* TOKENIZER_FILE = "tokenizer.json";

// Where the pack's pieces are.
struct EmbeddingPack {
  std::filesystem::path model_dir;  // MODEL_FILE and TOKENIZER_FILE
  std::filesystem::path helper;     // embed.mjs
  std::filesystem::path modules;    // folder whose node_modules holds the two npm packages
  std::string node = "node";        // the Node executable (looked up on PATH)
  std::chrono::milliseconds reply_timeout = std::chrono::minutes(5);
};

// The pack under the application's assets folder: models/multilingual-e5-small
// and embeddings/ (helper and its node_modules).
EmbeddingPack default_embedding_pack();

class Embeddings : public DenseEncoder {
 public:
  explicit Embeddings(EmbeddingPack pack = default_embedding_pack());
  ~Embeddings() override;

  // Both model files, the helper, its npm packages and Node are there. Loads nothing.
  bool available() const override;
  std::vector<DenseVector> encode(const std::vector<std::string>& texts) override {
    return encode(texts, BATCH_SIZE);
  }
  // One unit-length vector per text, in order. Throws std::runtime_error
  // "embeddings indisponibles" when the model cannot be loaded, and the
  // helper's reason when a batch fails.
  std::vector<DenseVector> encode(const std::vector<std::string>& texts, std::size_t batch_size);

  // Process id of the running helper, 0 when none (readable during a call).
  pid_t helper_pid() const { return pid_.load(); }
  // Called (under the call) after each answered batch with its index; for tests.
  void set_batch_hook(std::function<void(std::size_t)> hook);

 private:
  void _load();
  void drop_helper();
  std::vector<DenseVector> run_batch(const std::vector<std::string>& texts, std::size_t from,
                                     std::size_t to);

  const EmbeddingPack pack_;
  std::mutex lock_;  // one load or encoding at a time over the one helper
  std::unique_ptr<EmbeddingHelper> helper_;
  bool _checked = false;  // a load succeeded and its helper still runs
  std::atomic<pid_t> pid_{0};
  std::function<void(std::size_t)> batch_hook_;
};

}  // namespace vellumkit::semantic
