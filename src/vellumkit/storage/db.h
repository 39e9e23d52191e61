// RunDB: one open run database (SQLite, WAL), with one connection and one lock.
//
// Tables: `pages` (url primary key, status, indexable, depth, data = the whole
// page record as JSON) and `kv` (k primary key, v = JSON). Every write is its
// own committed transaction. Several RunDB objects may be open on one file
// (the crawl's writer and any number of readers); a write waits up to 5 s for
// another connection's write lock, then fails with StorageError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vellumkit/support/json.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vellumkit::storage {

namespace fs = std::filesystem;

// A database that cannot be opened, read or written (not a database, locked
// beyond the wait, closed, corrupt row).
struct StorageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

namespace detail {
struct Connection;
}

// A forward-only stream of the page records of a run, in storage order.
// Rows are fetched in batches under the database's lock and decoded with the
// lock released, so writers on the same RunDB proceed between batches. The
// statement is closed when the rows run out, on close(), or when the stream is
// destroyed. Usable with range-for:  for (json& page : db.iter_pages()) ...
class PageStream {
 public:
  PageStream(PageStream&& other) noexcept;
  PageStream& operator=(PageStream&& other) noexcept;
  PageStream(const PageStream&) = delete;
  PageStream& operator=(const PageStream&) = delete;
  ~PageStream();

  // The next page record, or nothing at the end. Throws StorageError when the
  // database fails or a row does not hold a JSON record.
  std::optional<json> next();
  // Stops early and releases the statement; next() then returns nothing.
  void close();

  class iterator {
   public:
    using value_type = json;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(PageStream* s) : stream_(s) { ++*this; }
    json& operator*() { return *current_; }
    json* operator->() { return &*current_; }
    iterator& operator++();
    void operator++(int) { ++*this; }
    bool operator==(const iterator& o) const { return at_end() == o.at_end(); }

   private:
    bool at_end() const { return !current_.has_value(); }
    PageStream* stream_ = nullptr;
    std::optional<json> current_;
  };
  iterator begin() { return iterator(this); }
  iterator end() { return iterator(); }

 private:
  friend class RunDB;
  PageStream(std::shared_ptr<detail::Connection> conn, std::size_t batch_size);
  bool fetch_batch();
  void release();

  std::shared_ptr<detail::Connection> conn_;
  std::size_t batch_size_;
  sqlite3_stmt* stmt_ = nullptr;
  bool started_ = false;
  bool finished_ = false;
  std::vector<std::string> rows_;
  std::size_t pos_ = 0;
};

class RunDB {
 public:
  // Opens (creating when missing) the database at `path`, sets WAL and the
  // 5 s busy wait, creates the tables. Throws StorageError.
  explicit RunDB(fs::path path);
  ~RunDB();
  RunDB(const RunDB&) = delete;
  RunDB& operator=(const RunDB&) = delete;

  const fs::path& path() const { return path_; }

  // Inserts or replaces the record by its `url`, then commits.
  void insert_page(const json& rec);
  // Inserts or replaces one key, then commits.
  void set_kv(std::string_view key, const json& value);
  // The decoded value of `key`, or `fallback` when the key is absent.
  json get_kv(std::string_view key, const json& fallback = nullptr);
  // Reads `key` (null when absent), lets `change` modify it and writes it back,
  // all inside one write transaction: two updaters on different connections
  // never lose each other's change. Returns the value written.
  json update_kv(std::string_view key, const std::function<void(json&)>& change);
  // Sets one member of the run's `meta` object (see update_kv).
  void set_meta_member(std::string_view member, const json& value);

  std::int64_t count();
  // Every page record in memory: for small runs only; others use iter_pages.
  json pages();
  PageStream iter_pages(std::size_t batch_size = 500);
  // The record whose `url` is exactly `url`.
  std::optional<json> get_page(std::string_view url);

  // Runs `fn` on the raw connection under the lock (maintenance and tests).
  void with_native(const std::function<void(sqlite3*)>& fn);

  // Closes the connection; errors are ignored. Later calls throw StorageError.
  void close();

 private:
  fs::path path_;
  std::shared_ptr<detail::Connection> conn_;
};

}  // namespace vellumkit::storage
