/*
 * Wraps a source in a closure that chooses, at each call, between the kept pages, the bare source
 * and a copying walk. The closure and its walks share one MemoState, through which a finished walk
 * passes its copy to later calls. A walk over a limit drops its copy but still delivers the
 * remaining pages to its caller.
 */
#include "vellumkit/exporter/memo.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "vellumkit/support/json.h"

namespace vellumkit::exporter {

namespace {

// The size of the block the allocator hands out for `n` bytes: a header word,
// 16-byte steps, 32 bytes at least.
std::size_t block_bytes(std::size_t n) {
  // An empty container allocates nothing, so the 32-byte minimum must not apply.
  if (n == 0) return 0;
  // With an 8-byte word, 10 bytes count as 32, 40 as 48 and 100 as 112.
  return std::max<std::size_t>(32, (n + sizeof(std::size_t) + 15) & ~std::size_t{15});
}

// The heap part of a string: none while it fits in the string itself.
std::size_t string_bytes(const std::string& text) {
  // The capacity of an empty string is what fits without allocating; the added byte is the
  // terminator.
  return text.capacity() > std::string().capacity() ? block_bytes(text.capacity() + 1) : 0;
}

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
  // inner_ is built from state_, as the parameter has been moved from by then; this relies on
  // state_ being declared first.
  explicit CopyingWalk(std::shared_ptr<MemoState> state)
      : state_(std::move(state)), inner_(state_->source()), copy_(json::array()) {}

  std::optional<json> next() override {
    auto page = inner_->next();
    if (!page) {
      if (copying_) {
        // Published only when the source reports its end, so a partial copy is never served.
        state_->pages = std::make_shared<const json>(std::move(copy_));
        // A further call after the end must not publish the moved-from copy.
        copying_ = false;
      }
      return page;
    }
    if (copying_) {
      bytes_ += heap_bytes(*page);
      // Checked before the page is added: with a cap of 3, the third page is kept and a fourth
      // ends the copying.
      if (copy_.size() >= state_->cap || bytes_ > state_->max_bytes) {
        // Frees the pages held so far at once; too_big then sends later calls straight to the
        // source.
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

std::size_t heap_bytes(const json& value) {
  switch (value.type()) {
    case json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      return block_bytes(sizeof(json::string_t)) + string_bytes(text);
    }
    case json::value_t::object: {
      const auto& members = value.get_ref<const json::object_t&>();
      // Capacity is counted rather than size, since the spare room is allocated too.
      std::size_t n = block_bytes(sizeof(json::object_t)) +
                      block_bytes(members.capacity() * sizeof(json::object_t::value_type));
      for (const auto& [key, item] : members) n += string_bytes(key) + heap_bytes(item);
      return n;
    }
    case json::value_t::array: {
      const auto& items = value.get_ref<const json::array_t&>();
      std::size_t n =
          block_bytes(sizeof(json::array_t)) + block_bytes(items.capacity() * sizeof(json));
      for (const json& item : items) n += heap_bytes(item);
      return n;
    }
    case json::value_t::binary:
      return block_bytes(sizeof(json::binary_t)) +
             block_bytes(value.get_ref<const json::binary_t&>().capacity());
    default:
      return 0;  // held inside the value
  }
}

storage::ReReadableSource _source_memorisee(storage::ReReadableSource source, std::size_t cap,
                                            std::size_t max_bytes) {
  auto state = std::make_shared<MemoState>();
  state->source = std::move(source);
  state->cap = cap;
  state->max_bytes = max_bytes;
  // The state is looked at when a walk is requested, not when the memo is made, so one closure
  // changes from copying to replaying.
  return [state]() -> storage::PageSourcePtr {
    if (state->pages) return storage::stream_list(state->pages);
    if (state->too_big) return state->source();
    return std::make_unique<CopyingWalk>(state);
  };
}

}  // namespace vellumkit::exporter
