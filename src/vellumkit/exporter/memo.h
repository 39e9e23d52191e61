// The small-run memo: a re-readable source that keeps a copy of the pages
// after its first complete walk when the run has at most `cap` pages, so that
// the passes of one export read a small run once. A larger run is streamed
// from its source on every walk.
#pragma once

#include <cstddef>

#include "vellumkit/storage/page_source.h"
#include "vellumkit/support/json.h"

namespace vellumkit::exporter {

inline constexpr std::size_t MEMO_MAX_PAGES = 5000;
// The copy also stays within this much memory (as the allocator counts it), so
// that a run of heavy pages is streamed rather than held: export memory never
// grows with the texts of the run. 5,000 pages of a few KB fit.
inline constexpr std::size_t MEMO_MAX_BYTES = std::size_t{32} << 20;

// The copy is made during the first walk; a walk abandoned before its end
// keeps nothing, and the next walk is a first walk again. Not thread-safe:
// a memo serves one export.
storage::ReReadableSource _source_memorisee(storage::ReReadableSource source,
                                            std::size_t cap = MEMO_MAX_PAGES,
                                            std::size_t max_bytes = MEMO_MAX_BYTES);

// The heap memory a record holds once parsed: every allocation of its
// containers, strings and keys, rounded up as the allocator rounds blocks
// (the value itself, held by its parent, is not counted).
std::size_t heap_bytes(const json& value);

}  // namespace vellumkit::exporter
