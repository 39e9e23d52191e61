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
// The copy also stays within this many bytes of page data, so that a run of
// heavy pages is streamed rather than held: export memory never grows with the
// texts of the run.
inline constexpr std::size_t MEMO_MAX_BYTES = std::size_t{128} << 20;

// The copy is made during the first walk; a walk abandoned before its end
// keeps nothing, and the next walk is a first walk again. Not thread-safe:
// a memo serves one export.
storage::ReReadableSource _source_memorisee(storage::ReReadableSource source,
                                            std::size_t cap = MEMO_MAX_PAGES,
                                            std::size_t max_bytes = MEMO_MAX_BYTES);

// Approximate memory of a record: its texts and keys plus a fixed cost per value.
std::size_t approx_bytes(const json& value);

}  // namespace vellumkit::exporter
