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
};

using PageSourcePtr = std::unique_ptr<PageSource>;
using ReReadableSource = std::function<PageSourcePtr()>;

// Streams the run database at `path` through a connection of its own, closed
// when the stream ends or is dropped; its records lack the `skip` members
// (names that outlive the stream). Empty when the file does not exist; throws
// StorageError when it is not a readable database.
PageSourcePtr stream_database(const std::filesystem::path& path, SkipFields skip = {});
// Streams the elements of a JSON array held in memory (shared, never copied whole).
PageSourcePtr stream_list(std::shared_ptr<const json> pages);
PageSourcePtr empty_source();

// Calls `fn` for each page of the stream.
template <typename Fn>
void for_each_page(PageSource& source, Fn&& fn) {
  while (auto page = source.next()) fn(*page);
}

}  // namespace vellumkit::storage
