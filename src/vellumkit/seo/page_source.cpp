/*
 * Turns a JSON array or a run database into a pull stream of record pointers ending in nullptr,
 * and wraps each in a source whose every call restarts at the first record.
 */
#include "vellumkit/seo/page_source.h"

#include <optional>

#include "vellumkit/storage/db.h"

namespace vellumkit::seo {

PageStream stream_of(const json& pages) {
  if (!pages.is_array() || pages.empty()) return [] { return static_cast<const json*>(nullptr); };
  return [it = pages.begin(), end = pages.end()]() mutable -> const json* {
    if (it == end) return nullptr;
    return &*it++;
  };
}

PageSource source_of(const json& pages) {
  return [&pages] { return stream_of(pages); };
}

PageSource run_db_source(std::shared_ptr<storage::RunDB> db) {
  return [db]() -> PageStream {
    // The stream is move-only and std::function needs a copyable callable.
    auto stream = std::make_shared<storage::PageStream>(db->iter_pages());
    // Holds the record last read, so the pointer handed out is good only until the next call
    // overwrites it.
    auto current = std::make_shared<std::optional<json>>();
    return [db, stream, current]() -> const json* {
      *current = stream->next();
      return current->has_value() ? &**current : nullptr;
    };
  };
}

}  // namespace vellumkit::seo
