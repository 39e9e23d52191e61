#include "vellumkit/support/string_pool.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>

namespace vellumkit::support {

namespace {

// Blocks grow from 1 KiB to 64 KiB: a pool of a few texts stays small.
constexpr std::size_t kFirstBlock = 1 << 10;
constexpr std::size_t kBlock = 64 << 10;

std::uint32_t hash_of(std::string_view text) {
  return static_cast<std::uint32_t>(std::hash<std::string_view>{}(text));
}

std::uint32_t entry_of(std::uint64_t slot) {
  return static_cast<std::uint32_t>(slot);
}

std::uint32_t hash_in(std::uint64_t slot) {
  return static_cast<std::uint32_t>(slot >> 32);
}

}  // namespace

// The slot holding `text`, or the free slot where it belongs (linear probing
// in a table at most half full, so a free slot is always reached).
std::size_t StringPool::slot_of(std::string_view text, std::uint32_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint64_t slot = slots_[i];
    if (slot == 0) return i;
    if (hash_in(slot) == hash && items_[entry_of(slot) - 1] == text) return i;
  }
}

std::pair<std::size_t, bool> StringPool::insert(std::string_view text) {
  if ((items_.size() + 1) * 2 > slots_.size()) grow();
  const std::uint32_t hash = hash_of(text);
  const std::size_t slot = slot_of(text, hash);
  if (slots_[slot] != 0) return {entry_of(slots_[slot]) - 1, false};
  if (items_.size() >= std::numeric_limits<std::uint32_t>::max() - 1) {
    throw std::length_error("StringPool: too many texts");
  }
  items_.push_back(store(text));
  slots_[slot] = (std::uint64_t{hash} << 32) | static_cast<std::uint32_t>(items_.size());
  return {items_.size() - 1, true};
}

bool StringPool::contains(std::string_view text) const {
  return !slots_.empty() && slots_[slot_of(text, hash_of(text))] != 0;
}

void StringPool::clear() {
  items_ = std::vector<std::string_view>();
  slots_ = std::vector<std::uint64_t>();
  blocks_.clear();
  free_ = nullptr;
  room_ = 0;
  next_block_ = kFirstBlock;
}

// A copy of `text` in the blocks: long texts get a block of their own, so a
// block is never left mostly empty.
std::string_view StringPool::store(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > kBlock / 4) {
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(text.size()));
    std::memcpy(blocks_.back().get(), text.data(), text.size());
    return {blocks_.back().get(), text.size()};
  }
  if (room_ < text.size()) {
    const std::size_t size = std::max(next_block_, text.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    free_ = blocks_.back().get();
    room_ = size;
    next_block_ = std::min(next_block_ * 2, kBlock);
  }
  std::memcpy(free_, text.data(), text.size());
  const std::string_view kept(free_, text.size());
  free_ += text.size();
  room_ -= text.size();
  return kept;
}

// Entries move to their places in a table twice the size; the hashes kept in
// the slots place them without reading their texts.
void StringPool::grow() {
  std::vector<std::uint64_t> old(slots_.empty() ? 64 : slots_.size() * 2, 0);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const std::uint64_t slot : old) {
    if (slot == 0) continue;
    std::size_t i = hash_in(slot) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

}  // namespace vellumkit::support
