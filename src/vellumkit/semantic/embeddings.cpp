/*
 * Turns texts into vectors by sending them in batches to one long-lived helper process. encode()
 * holds lock_ for the whole call, lets _load() reuse or start the helper, then appends the result
 * of run_batch() for each slice, in input order. The helper, its published process id and _checked
 * change together: drop_helper() clears them and _load() sets them after a successful start.
 * available() only looks for files and for Node, without taking the lock, so a true answer does
 * not promise that the model will load.
 */
#include "vellumkit/semantic/embeddings.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "vellumkit/semantic/embedding_helper.h"
#include "vellumkit/shell/paths.h"
#include "vellumkit/support/process.h"
#include "vellumkit/support/text.h"

namespace vellumkit::semantic {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUnavailable = "embeddings indisponibles";
constexpr const char* kNpmPackages[] = {"onnxruntime-node", "@huggingface/tokenizers"};

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Intra-operation threads of the model: all cores but one, at least one.
unsigned model_threads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 1 ? cores - 1 : 1;
}

DenseVector to_vector(const json& row) {
  if (!row.is_array() || row.empty()) throw std::runtime_error("vecteur d'embedding invalide");
  DenseVector v;
  v.reserve(row.size());
  for (const json& x : row) {
    if (!x.is_number()) throw std::runtime_error("vecteur d'embedding invalide");
    v.push_back(x.get<float>());
  }
  return v;
}

}  // namespace

EmbeddingPack default_embedding_pack() {
  const fs::path assets = shell::assets_dir();
  EmbeddingPack pack;
  pack.model_dir = assets / "models" / "multilingual-e5-small";
  pack.helper = assets / "embeddings" / "embed.mjs";
  pack.modules = assets / "embeddings";
  return pack;
}

Embeddings::Embeddings(EmbeddingPack pack) : pack_(std::move(pack)) {}

Embeddings::~Embeddings() = default;

bool Embeddings::available() const {
  if (!is_file(pack_.model_dir / MODEL_FILE) || !is_file(pack_.model_dir / TOKENIZER_FILE)) {
    return false;
  }
  if (!is_file(pack_.helper)) return false;
  for (const char* package : kNpmPackages) {
    if (!is_file(pack_.modules / "node_modules" / package / "package.json")) return false;
  }
  return support::find_on_path(pack_.node).has_value();
}

void Embeddings::set_batch_hook(std::function<void(std::size_t)> hook) {
  // Waits for a running encode() to finish. The hook itself runs under this lock, which is not
  // recursive, so it must not call back into set_batch_hook() or encode().
  std::lock_guard l(lock_);
  batch_hook_ = std::move(hook);
}

void Embeddings::drop_helper() {
  helper_.reset();
  pid_ = 0;
  _checked = false;
}

// Starts the helper, which loads the model and the tokenizer. A failure leaves
// `_checked` unset, so the next call tries again.
void Embeddings::_load() {
  if (_checked && helper_ && helper_->alive()) return;
  drop_helper();
  const auto node = support::find_on_path(pack_.node);
  if (!node) throw std::runtime_error(kUnavailable);
  try {
    helper_ = std::make_unique<EmbeddingHelper>(
        std::vector<std::string>{*node, pack_.helper.string(), pack_.modules.string(),
                                 (pack_.model_dir / MODEL_FILE).string(),
                                 (pack_.model_dir / TOKENIZER_FILE).string(),
                                 std::to_string(model_threads())},
        pack_.reply_timeout);
  } catch (const std::exception&) {
    drop_helper();
    throw std::runtime_error(kUnavailable);
  }
  // Reached only after the constructor has read the load report, so helper_pid() still gives 0
  // while the model is loading.
  pid_ = helper_->pid();
  _checked = true;
}

std::vector<DenseVector> Embeddings::run_batch(const std::vector<std::string>& texts,
                                               std::size_t from, std::size_t to) {
  json batch = json::array();
  // The helper keeps the first MAX_CHARS characters itself; cutting here too
  // keeps long pages off the socket.
  for (std::size_t i = from; i < to; ++i) {
    batch.push_back(std::string(support::prefix_code_points(texts[i], MAX_CHARS)));
  }
  json reply;
  try {
    reply = helper_->request(json{{"texts", std::move(batch)}});
  } catch (...) {
    // Keeping the helper after a failed exchange would risk reading its late reply as the answer
    // to the next batch.
    drop_helper();  // gone or stuck: the next call starts a new one
    throw;
  }
  const auto vectors = reply.find("vectors");
  if (vectors == reply.end() || !vectors->is_array()) {
    // Here the exchange itself succeeded, so the helper is kept; only this call fails, with the
    // helper's reason if it gave one.
    throw std::runtime_error(reply.value("error", std::string("réponse sans vecteurs")));
  }
  if (vectors->size() != to - from) throw std::runtime_error("nombre de vecteurs inattendu");
  std::vector<DenseVector> out;
  for (const json& row : *vectors) out.push_back(to_vector(row));
  return out;
}

std::vector<DenseVector> Embeddings::encode(const std::vector<std::string>& texts,
                                            std::size_t batch_size) {
  std::lock_guard l(lock_);
  _load();
  // A batch size of 0 would never advance the loop below.
  batch_size = std::max<std::size_t>(batch_size, 1);
  std::vector<DenseVector> out;
  out.reserve(texts.size());
  for (std::size_t from = 0, index = 0; from < texts.size(); from += batch_size, ++index) {
    // The last slice may be short: 35 texts in batches of 16 give 0 to 16, 16 to 32 and 32 to 35.
    for (auto& v : run_batch(texts, from, std::min(texts.size(), from + batch_size))) {
      // The first vector sets the dimension for the whole call, across batches. A mismatch throws
      // and discards the batches already encoded.
      if (!out.empty() && v.size() != out.front().size()) {
        throw std::runtime_error("dimensions de vecteurs incohérentes");
      }
      out.push_back(std::move(v));
    }
    if (batch_hook_) batch_hook_(index);
  }
  return out;
}

}  // namespace vellumkit::semantic
