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

#include "vellumkit/storage/json_decode.h"
#include "vellumkit/support/json.h"

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_blob;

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
// Rows are fetched in batches (up to the batch size, and ending early once the
// batch holds 4 MiB of text; a larger row makes a batch alone, read in place)
// under the database's lock and decoded with the lock released, so writers on
// the same RunDB proceed between batches. The decoded records are reduced by the
// stream's filter (see decode_json); its names must outlive the stream. The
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
  // The next row's stored JSON text as it is, undecoded.
  std::optional<std::string> next_text();
  // The same without a copy; the view lasts until the next call.
  std::optional<std::string_view> next_view();
  // Goes past the next row without reading its text; false at the end.
  bool skip();

  // What one call of append_texts gave out.
  struct TextRun {
    std::size_t rows = 0;       // 0: the rows have run out
    std::string_view in_place;  // a row too long to copy, to send after `out`
  };
  // For passes that send stored records on as they are: appends the next
  // rows' texts to `out`, copied from SQLite's buffer under the lock, joined
  // by `sep` over all the calls, until `out` holds `fill_to` bytes or the rows
  // run out. A row larger than a batch is not copied: when it comes first, its
  // separator goes into `out` and its text is returned in place (valid until
  // the next call); otherwise it waits for the next call. Throws StorageError
  // when the database fails or a row does not hold a JSON object.
  TextRun append_texts(std::string& out, std::size_t fill_to, char sep);
  // Stops early and releases the statement; next() then returns nothing.
  void close();
  // Records decoded from now on are reduced by `filter` instead.
  void narrow(const FieldFilter& filter) { filter_ = filter; }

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
  PageStream(std::shared_ptr<detail::Connection> conn, std::size_t batch_size,
             const FieldFilter& filter);
  bool fetch_batch();
  void release();
  // The long row of the current batch (see `long_row_id_`): read whole, or
  // decoded under the filter with the members it leaves out never held.
  const std::string& read_long_row();
  json decode_long_row();
  // Reads the long row in pieces into `take` until it returns false.
  void read_long_row_pieces(const std::function<bool(std::string_view)>& take);

  std::shared_ptr<detail::Connection> conn_;
  std::size_t batch_size_;
  FieldFilter filter_;
  sqlite3_stmt* stmt_ = nullptr;
  bool started_ = false;
  bool pending_ = false;                      // the statement stands on a row not yet copied
  std::optional<std::string_view> in_place_;  // a huge row's text, held by SQLite
  // A row stored in pieces (over a batch's size) makes a batch of its own and
  // is read through SQLite's incremental blob reads, only when asked for:
  // selected whole, SQLite would hold a copy of it beside what is decoded.
  std::optional<std::int64_t> long_row_id_;
  std::string long_row_;  // its text, when asked for as it is
  bool finished_ = false;
  std::vector<std::string> rows_;  // kept between batches: their buffers are reused
  std::size_t count_ = 0;          // rows of the current batch
  std::size_t pos_ = 0;
  std::size_t read_since_trim_ = 0;  // bytes of rows read since freed memory was last given back
  bool joined_ = false;              // append_texts gave out a row: the next one takes `sep`
  bool large_since_trim_ = false;    // a row of those was a long one
};

// Ranged reads of one stored kv value without loading it whole (SQLite's
// incremental blob reads). Each read takes the database's lock for itself only.
class KvReader {
 public:
  KvReader(KvReader&& other) noexcept;
  KvReader(const KvReader&) = delete;
  KvReader& operator=(const KvReader&) = delete;
  KvReader& operator=(KvReader&&) = delete;
  ~KvReader();

  std::uint64_t size() const { return size_; }
  // Up to `length` bytes from `offset` (fewer at the end). Throws StorageError.
  std::string read(std::uint64_t offset, std::size_t length);

 private:
  friend class RunDB;
  KvReader(std::shared_ptr<detail::Connection> conn, sqlite3_blob* blob, std::uint64_t size);
  std::shared_ptr<detail::Connection> conn_;
  sqlite3_blob* blob_ = nullptr;
  std::uint64_t size_ = 0;
};

// Appends the parts of a value written through RunDB::set_kv_streamed.
using ChunkWriter = std::function<void(std::string_view)>;

class RunDB {
 public:
  // Opens (creating when missing) the database at `path`, sets WAL and the
  // 5 s busy wait, creates the tables. Throws StorageError.
  explicit RunDB(fs::path path);
  ~RunDB();
  RunDB(const RunDB&) = delete;
  RunDB& operator=(const RunDB&) = delete;

  const fs::path& path() const { return path_; }

  // Inserts or replaces the record by its `url`, then commits. A record whose
  // text passes a few MiB is written to its row in pieces and stored as a BLOB
  // holding the same JSON text; every reader of pages takes it as text.
  void insert_page(const json& rec);
  // Inserts or replaces one key, then commits.
  void set_kv(std::string_view key, const json& value);
  // Writes `key` with a value of exactly `size` bytes that `fill` hands to its
  // writer part by part, so that a large value never lies whole in memory.
  // The value is stored as a BLOB holding the JSON text; every reader of kv
  // takes it as text. Throws StorageError, also when `fill` gives another size.
  void set_kv_streamed(std::string_view key, std::uint64_t size,
                       const std::function<void(const ChunkWriter&)>& fill);
  // Ranged reader of the value of `key`, or nothing when the key is absent.
  std::optional<KvReader> read_kv(std::string_view key);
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
  PageStream iter_pages(std::size_t batch_size = 500, const FieldFilter& filter = {});
  // The record whose `url` is exactly `url`.
  std::optional<json> get_page(std::string_view url);
  // The same record's stored JSON text, undecoded.
  std::optional<std::string> get_page_text(std::string_view url);

  // Runs `fn` on the raw connection under the lock (maintenance and tests).
  void with_native(const std::function<void(sqlite3*)>& fn);

  // Closes the connection; errors are ignored. Later calls throw StorageError.
  void close();

 private:
  void insert_page_streamed(const json& rec, std::uint64_t size);

  fs::path path_;
  std::shared_ptr<detail::Connection> conn_;
};

}  // namespace vellumkit::storage
