#include "vellumkit/exporter/memo.h"

#include <memory>
#include <utility>

#include "vellumkit/support/json.h"

namespace vellumkit::exporter {

namespace {

struct MemoState {
  storage::ReReadableSource source;
  std::size_t cap = 0;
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
      if (copy_.size() >= state_->cap) {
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
  bool copying_ = true;
};

}  // namespace

storage::ReReadableSource _source_memorisee(storage::ReReadableSource source, std::size_t cap) {
  auto state = std::make_shared<MemoState>();
  state->source = std::move(source);
  state->cap = cap;
  return [state]() -> storage::PageSourcePtr {
    if (state->pages) return storage::stream_list(state->pages);
    if (state->too_big) return state->source();
    return std::make_unique<CopyingWalk>(state);
  };
}

}  // namespace vellumkit::exporter
