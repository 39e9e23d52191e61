// One pass over page records, whether they come from a run's page stream or
// from a list in memory, as a callable yielding a pointer to each record in
// turn (nullptr at the end; the record stays valid until the next call). The
// algorithms of this folder walk pages through it, so that a list in memory is
// read in place and a stream is decoded one record at a time.
#pragma once

#include <functional>
#include <optional>

#include "vellumkit/storage/page_source.h"
#include "vellumkit/support/json.h"

namespace vellumkit::seo {

using PageWalk = std::function<const json*()>;

// A walk over a stream; the stream must outlive the walk.
inline PageWalk walk(storage::PageSource& source) {
  return [&source, current = std::optional<json>()]() mutable -> const json* {
    current = source.next();
    return current ? &*current : nullptr;
  };
}

// A walk over a JSON array held by the caller (anything else has no record).
inline PageWalk walk(const json& pages) {
  if (!pages.is_array()) return [] { return static_cast<const json*>(nullptr); };
  return [it = pages.begin(), end = pages.end()]() mutable -> const json* {
    return it == end ? nullptr : &*it++;
  };
}

template <class Fn>
void for_each_page(const PageWalk& pages, Fn&& fn) {
  while (const json* page = pages()) fn(*page);
}

}  // namespace vellumkit::seo
