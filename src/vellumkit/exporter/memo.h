// The small-run memo: a re-readable source that keeps a copy of the pages
// after its first complete walk when the run has at most `cap` pages, so that
// the passes of one export read a small run once. A larger run is streamed
// from its source on every walk.
#pragma once

#include <cstddef>

#include "vellumkit/storage/page_source.h"

namespace vellumkit::exporter {

inline constexpr std::size_t MEMO_MAX_PAGES = 5000;

// The copy is made during the first walk; a walk abandoned before its end
// keeps nothing, and the next walk is a first walk again. Not thread-safe:
// a memo serves one export.
storage::ReReadableSource _source_memorisee(storage::ReReadableSource source,
                                            std::size_t cap = MEMO_MAX_PAGES);

}  // namespace vellumkit::exporter
