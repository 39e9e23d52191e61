// Passing over the page records of a run without holding them.
//
// A PageStream yields the records one at a time, in run order; a PageSource is
// re-readable: each call returns a fresh stream from the first record, so a
// computation can walk a run twice (a first pass for run-wide facts, a second
// for per-page results) while only one record is in memory at a time.
//
//   PageSource src = source_of(pages_array);          // a list in memory
//   PageSource src = run_db_source(db);               // a run database, batch by batch
//   for_each_page(src(), [&](const json& page) { ... });
#pragma once

#include <functional>
#include <memory>

#include "vellumkit/support/json.h"

namespace vellumkit::storage {
class RunDB;
}

namespace vellumkit::seo {

// Each call returns the next record, or nullptr at the end. The record stays
// valid until the next call.
using PageStream = std::function<const json*()>;
// Each call returns a fresh stream over the same records.
using PageSource = std::function<PageStream()>;

// A stream over a JSON array held by the caller (anything else gives no record).
// The array must outlive the stream.
PageStream stream_of(const json& pages);
// A re-readable source over a JSON array held by the caller.
PageSource source_of(const json& pages);
// A re-readable source over a run database: each stream is one iter_pages pass
// (batches of 500). The database stays open while the source lives.
PageSource run_db_source(std::shared_ptr<storage::RunDB> db);

template <class Fn>
void for_each_page(const PageStream& stream, Fn&& fn) {
  while (const json* page = stream()) fn(*page);
}

}  // namespace vellumkit::seo
