#include "vellumkit/exporter/memo.h"

#include <memory>
#include <utility>

#include "vellumkit/support/json.h"

namespace vellumkit::exporter {

namespace {

struct MemoState {
  storage::ReReadableSource source;
  std::size_t cap = 0;
  std::size_t max_bytes = 0;
  bool too_big = false;
  std::shared_ptr<const json> pages;  // set once a first walk has completed
};

// A first walk: reads the source and copies while within the cap.
class CopyingWalk : public storage::PageSource {
 public:
  explicit CopyingWalk(std::shared_ptr<MemoState> state)
      : state_(std::move(state)), inner_(state_->source()), copy_(json::array()) {}

  std::optional<json> next() override {
    auto page = inner_->next();
    if (!page) {
      if (copying_) {
        state_->pages = std::make_shared<const json>(std::move(copy_));
        copying_ = false;
      }
      return page;
    }
    if (copying_) {
      bytes_ += approx_bytes(*page);
      if (copy_.size() >= state_->cap || bytes_ > state_->max_bytes) {
        copy_ = json();
        copying_ = false;
        state_->too_big = true;
      } else {
        copy_.push_back(*page);
      }
    }
    return page;
  }

 private:
  std::shared_ptr<MemoState> state_;
  storage::PageSourcePtr inner_;
  json copy_;
  std::size_t bytes_ = 0;
  bool copying_ = true;
};

}  // namespace

std::size_t approx_bytes(const json& value) {
  constexpr std::size_t NODE = 16;
  switch (value.type()) {
    case json::value_t::string:
      return NODE + value.get_ref<const std::string&>().size();
    case json::value_t::object: {
      std::size_t n = NODE;
      for (auto it = value.begin(); it != value.end(); ++it) {
        n += it.key().size() + approx_bytes(it.value());
      }
      return n;
    }
    case json::value_t::array: {
      std::size_t n = NODE;
      for (const json& item : value) n += approx_bytes(item);
      return n;
    }
    default:
      return NODE;
  }
}

storage::ReReadableSource _source_memorisee(storage::ReReadableSource source, std::size_t cap,
                                            std::size_t max_bytes) {
  auto state = std::make_shared<MemoState>();
  state->source = std::move(source);
  state->cap = cap;
  state->max_bytes = max_bytes;
  return [state]() -> storage::PageSourcePtr {
    if (state->pages) return storage::stream_list(state->pages);
    if (state->too_big) return state->source();
    return std::make_unique<CopyingWalk>(state);
  };
}

}  // namespace vellumkit::exporter
