// A forward stream of page records, whatever holds them (a run database read
// through its own connection, or a list in memory), and the re-readable source
// that gives a fresh stream each time it is called.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "vellumkit/storage/json_decode.h"
#include "vellumkit/support/json.h"

namespace vellumkit::storage {

class PageSource {
 public:
  virtual ~PageSource() = default;
  // The next page record, or nothing at the end.
  virtual std::optional<json> next() = 0;
  // Goes past the next page record without handing it out (a source that
  // decodes its records does not decode it); false at the end.
  virtual bool pass() { return next().has_value(); }
  // Asks for the records from the next one on reduced by `filter` (see
  // decode_json; its names must outlive the stream). A source that cannot
  // reduce them hands them out whole, so a reader asking must accept both.
  virtual void narrow(const FieldFilter& filter) { (void)filter; }
};

using PageSourcePtr = std::unique_ptr<PageSource>;
using ReReadableSource = std::function<PageSourcePtr()>;

// Streams the run database at `path` through a connection of its own, closed
// when the stream ends or is dropped; its records are reduced by `filter`
// (names that outlive the stream). Empty when the file does not exist; throws
// StorageError when it is not a readable database.
PageSourcePtr stream_database(const std::filesystem::path& path, const FieldFilter& filter = {});
// Streams the elements of a JSON array held in memory (shared, never copied whole).
PageSourcePtr stream_list(std::shared_ptr<const json> pages);
PageSourcePtr empty_source();

// Calls `fn` for each page of the stream.
template <typename Fn>
void for_each_page(PageSource& source, Fn&& fn) {
  while (auto page = source.next()) fn(*page);
}

}  // namespace vellumkit::storage
