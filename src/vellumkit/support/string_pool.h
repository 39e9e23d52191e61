// Distinct texts, each kept once and numbered in first-appearance order: an
// exact set and interning table whose cost is close to the texts' own size.
//
// A std::unordered_set<std::string> costs about 100 bytes per entry beyond
// the text (node, string header, heap block, bucket); a crawl's visited set
// and the payload's URL table hold one entry per page. Here the texts lie
// back to back in blocks that never move, and the index is an open-addressing
// table of entry numbers, each slot beside the low half of its text's hash:
// about 40 bytes per entry beyond the text. A probe compares hashes first, so
// it reads a text only when that text is very likely the one sought, and the
// table grows without reading the texts again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumkit::support {

class StringPool {
 public:
  // The number of `text`, and whether it was added by this call.
  std::pair<std::size_t, bool> insert(std::string_view text);
  bool contains(std::string_view text) const;
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  // The text numbered `i` (< size()); valid as long as the pool.
  std::string_view operator[](std::size_t i) const { return items_[i]; }
  void clear();

 private:
  std::size_t slot_of(std::string_view text, std::uint32_t hash) const;
  std::string_view store(std::string_view text);
  void grow();

  std::vector<std::string_view> items_;
  // Low 32 bits: entry number + 1 (0 is a free slot); high 32 bits: the
  // entry's hash (its low half).
  std::vector<std::uint64_t> slots_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;  // room left in the last block
  std::size_t room_ = 0;
  std::size_t next_block_ = 1 << 10;
};

}  // namespace vellumkit::support
