#include "vellumkit/storage/db.h"

#include <sqlite3.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "vellumkit/crawler/page_record.h"
#include "vellumkit/storage/json_decode.h"
#include "vellumkit/storage/json_reduce.h"
#include "vellumkit/support/json_write.h"
#include "vellumkit/support/memory.h"

namespace vellumkit::storage {

namespace detail {

// The connection and its cached statements, guarded by `mu`. Shared with the
// page streams so that a stream outliving its RunDB stays safe.
struct Connection {
  std::mutex mu;
  sqlite3* db = nullptr;
  sqlite3_stmt* insert_page = nullptr;
  sqlite3_stmt* set_kv = nullptr;
  sqlite3_stmt* get_kv = nullptr;
  sqlite3_stmt* begin = nullptr;  // BEGIN IMMEDIATE and COMMIT of the write transactions
  sqlite3_stmt* commit = nullptr;

  ~Connection() { close_locked(); }

  // Statements still held by a stream keep the connection alive until they
  // are finalized (sqlite3_close_v2); the stream sees `db` null and stops.
  void close_locked() {
    for (sqlite3_stmt** s : {&insert_page, &set_kv, &get_kv, &begin, &commit}) {
      sqlite3_finalize(*s);
      *s = nullptr;
    }
    if (db) sqlite3_close_v2(db);
    db = nullptr;
  }
};

}  // namespace detail

namespace {

using detail::Connection;

constexpr int kBusyTimeoutMs = 5000;
// A batch also ends once its rows hold this much text: 500 pages of a few MB
// each must not sit in memory at once.
constexpr std::size_t kBatchBytes = 4 << 20;
static_assert(kBatchBytes == 4194304, "the long-row test of kSelectPages");
constexpr std::size_t kKeptRowBytes = 1 << 20;
// Rows read between two hand-backs of freed memory (four full batches).
constexpr std::size_t kTrimAfterBytes = 4 * kBatchBytes;
// Records whose text passes this size are written to their row in pieces of kRowChunk.
constexpr std::uint64_t kStreamedRowBytes = 4 << 20;
constexpr std::size_t kRowChunk = 256 << 10;
// A writing thread keeps the buffer of its last record's text up to this size
// for the next one: a crawl writes thousands of rows of tens of KB, and a new
// string for each was a large allocation per page (the allocator then sweeps
// its small free blocks together each time).
constexpr std::size_t kKeptRecordBuffer = 256 << 10;

[[noreturn]] void fail(sqlite3* db, const std::string& what) {
  const char* msg = db ? sqlite3_errmsg(db) : "base fermée";
  throw StorageError(what + " : " + msg);
}

// Rows stored in pieces are blobs: over a batch's size (length() of a blob
// reads no content), their text is left out and their rowid given instead.
#define VK_LONG_ROW "typeof(data) = 'blob' AND length(data) > 4194304"
constexpr std::string_view kSelectPages =
    "SELECT CASE WHEN " VK_LONG_ROW
    " THEN NULL ELSE data END, "
    "CASE WHEN " VK_LONG_ROW " THEN rowid END FROM pages ORDER BY rowid";
#undef VK_LONG_ROW

// The stepped row's text; empty (never null) for a NULL column.
std::string_view column_text(sqlite3_stmt* stmt) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  if (!p) return {};
  return {p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0))};
}

// The page statement stepped past its last row (SQLITE_DONE) or failed:
// it is finalised and the stream is finished; a failure is thrown.
void end_of_rows(sqlite3* db, int rc, sqlite3_stmt*& stmt, bool& finished) {
  const std::string error = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  stmt = nullptr;
  finished = true;
  if (!error.empty()) throw StorageError("lecture des pages : " + error);
}

// A stored record sent on without decoding must at least be an object: a NULL
// or damaged row would otherwise make the whole reply malformed unnoticed.
bool looks_like_record(std::string_view text) {
  constexpr std::string_view kBlank = " \t\n\r";
  const auto first = text.find_first_not_of(kBlank);
  const auto last = text.find_last_not_of(kBlank);
  return first != std::string_view::npos && text[first] == '{' && text[last] == '}' && first < last;
}

sqlite3* require_open(Connection& c) {
  if (!c.db) throw StorageError("base de données fermée");
  return c.db;
}

void exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(db, sql);
}

sqlite3_stmt* prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
      SQLITE_OK) {
    fail(db, "requête invalide");
  }
  return stmt;
}

// A cached statement, prepared on first use and reset after each use.
class CachedStmt {
 public:
  CachedStmt(sqlite3* db, sqlite3_stmt*& slot, std::string_view sql) {
    if (!slot) slot = prepare(db, sql);
    stmt_ = slot;
  }
  ~CachedStmt() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  CachedStmt(const CachedStmt&) = delete;
  CachedStmt& operator=(const CachedStmt&) = delete;
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_;
};

void bind_text(sqlite3_stmt* stmt, int index, std::string_view text) {
  sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// For a text that outlives the statement's use (bindings are cleared after each
// use): SQLite reads it in place instead of copying it, which matters for pages
// of many megabytes.
void bind_text_in_place(sqlite3_stmt* stmt, int index, std::string_view text) {
  sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

// The depth column keeps the record's value as it is (NULL when absent or not a scalar).
void bind_depth(sqlite3_stmt* stmt, int index, const json& rec) {
  auto it = rec.is_object() ? rec.find("depth") : rec.end();
  if (it == rec.end()) return sqlite3_bind_null(stmt, index), void();
  const json& d = *it;
  if (d.is_number_unsigned()) {
    sqlite3_bind_int64(stmt, index, static_cast<sqlite3_int64>(d.get<std::uint64_t>()));
  } else if (d.is_number_integer()) {
    sqlite3_bind_int64(stmt, index, d.get<std::int64_t>());
  } else if (d.is_number_float()) {
    sqlite3_bind_double(stmt, index, d.get<double>());
  } else if (d.is_boolean()) {
    sqlite3_bind_int(stmt, index, d.get<bool>() ? 1 : 0);
  } else if (d.is_string()) {
    bind_text(stmt, index, d.get_ref<const std::string&>());
  } else {
    sqlite3_bind_null(stmt, index);
  }
}

// The columns kept beside the record for outside readers: url, status, indexable, depth.
void bind_columns(sqlite3_stmt* stmt, const json& rec, const std::string& url,
                  std::optional<int> status, std::optional<bool> indexable) {
  bind_text(stmt, 1, url);
  if (status) sqlite3_bind_int(stmt, 2, *status);
  if (indexable) sqlite3_bind_int(stmt, 3, *indexable ? 1 : 0);
  bind_depth(stmt, 4, rec);
}

void step_done(sqlite3* db, sqlite3_stmt* stmt, const char* what) {
  if (sqlite3_step(stmt) != SQLITE_DONE) fail(db, what);
}

std::string column_text(sqlite3_stmt* stmt, int col) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)))
           : std::string();
}

json decode(std::string_view text, const char* what, const FieldFilter& filter = {}) {
  try {
    return decode_json(text, filter);
  } catch (const std::exception& e) {
    throw StorageError(std::string(what) + " : JSON illisible (" + e.what() + ")");
  }
}

void step_cached(sqlite3* db, sqlite3_stmt*& slot, const char* sql) {
  CachedStmt q(db, slot, sql);
  step_done(db, q.get(), sql);
}

// Runs `body` inside BEGIN IMMEDIATE … COMMIT: the write lock is taken first
// (waiting up to the busy timeout), so a read-modify-write cannot interleave
// with another connection's write. Both statements are prepared once per
// connection: a crawl commits each of its pages on its own.
template <class Body>
void write_transaction(Connection& c, Body&& body) {
  sqlite3* db = require_open(c);
  step_cached(db, c.begin, "BEGIN IMMEDIATE");
  try {
    body();
    step_cached(db, c.commit, "COMMIT");
  } catch (...) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

std::optional<std::string> read_kv_locked(Connection& c, std::string_view key) {
  sqlite3* db = require_open(c);
  CachedStmt q(db, c.get_kv, "SELECT v FROM kv WHERE k = ?");
  bind_text(q.get(), 1, key);
  const int rc = sqlite3_step(q.get());
  if (rc == SQLITE_ROW) return column_text(q.get(), 0);
  if (rc != SQLITE_DONE) fail(db, "lecture de kv");
  return std::nullopt;
}

void write_kv_locked(Connection& c, std::string_view key, const json& value) {
  sqlite3* db = require_open(c);
  CachedStmt q(db, c.set_kv, "INSERT OR REPLACE INTO kv (k, v) VALUES (?, ?)");
  bind_text(q.get(), 1, key);
  bind_text(q.get(), 2, support::dump_json(value));
  step_done(db, q.get(), "écriture de kv");
}

}  // namespace

// ---------------------------------------------------------------- RunDB

RunDB::RunDB(fs::path path) : path_(std::move(path)), conn_(std::make_shared<Connection>()) {
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  conn_->db = db;
  if (rc != SQLITE_OK) {
    const std::string msg = db ? sqlite3_errmsg(db) : "mémoire insuffisante";
    conn_->close_locked();
    throw StorageError("ouverture de " + path_.string() + " impossible : " + msg);
  }
  try {
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    exec(db, "PRAGMA journal_mode=WAL");
    // Each commit reaches the log file at once, so a process that dies loses
    // nothing committed; the log is synced at checkpoints rather than at each
    // of the crawl's one-page transactions.
    exec(db, "PRAGMA synchronous=NORMAL");
    exec(db,
         "CREATE TABLE IF NOT EXISTS pages (url TEXT PRIMARY KEY, status INTEGER, "
         "indexable INTEGER, depth INTEGER, data TEXT)");
    exec(db, "CREATE TABLE IF NOT EXISTS kv (k TEXT PRIMARY KEY, v TEXT)");
  } catch (...) {
    conn_->close_locked();
    throw;
  }
}

RunDB::~RunDB() {
  close();
}

void RunDB::close() {
  if (!conn_) return;
  std::lock_guard lock(conn_->mu);
  conn_->close_locked();
}

void RunDB::insert_page(const json& rec) {
  // A record of many megabytes (a page of 25 MiB holds its text twice) goes
  // to its row in pieces, once its exact text length is known.
  if (support::json_size_at_least(rec) > kStreamedRowBytes) {
    std::uint64_t size = 0;
    support::write_json_chunked(rec, kRowChunk, [&](std::string_view p) { size += p.size(); });
    return insert_page_streamed(rec, size);
  }

  thread_local std::string data;
  data.clear();
  support::append_json(data, rec, support::JsonSeparators::Compact);
  struct Release {
    ~Release() {
      if (data.capacity() > kKeptRecordBuffer) std::string().swap(data);
    }
  } release;
  const std::string& url = crawler::field_text(rec, "url");
  const auto status = crawler::field_status(rec);
  const auto indexable = crawler::field_indexable(rec);

  std::lock_guard lock(conn_->mu);
  sqlite3* db = require_open(*conn_);
  write_transaction(*conn_, [&] {
    CachedStmt q(db, conn_->insert_page,
                 "INSERT OR REPLACE INTO pages (url, status, indexable, depth, data) "
                 "VALUES (?, ?, ?, ?, ?)");
    bind_columns(q.get(), rec, url, status, indexable);
    bind_text_in_place(q.get(), 5, data);
    step_done(db, q.get(), "écriture de la page");
  });
}

namespace {

// Writes the blob just inserted with room of `size` bytes in column `column`
// of `table` from the pieces `fill` gives, in order; fails with `what` when
// the pieces do not add up to `size` or a write is refused.
void fill_blob(sqlite3* db, const char* table, const char* column, std::uint64_t size,
               const char* what, const std::function<void(const ChunkWriter&)>& fill) {
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(db, "main", table, column, sqlite3_last_insert_rowid(db), 1, &blob) !=
      SQLITE_OK) {
    sqlite3_blob_close(blob);
    fail(db, what);
  }
  std::uint64_t offset = 0;
  bool failed = false;
  try {
    fill([&](std::string_view part) {
      if (failed || part.empty()) return;
      if (offset + part.size() > size ||
          sqlite3_blob_write(blob, part.data(), static_cast<int>(part.size()),
                             static_cast<int>(offset)) != SQLITE_OK) {
        failed = true;
        return;
      }
      offset += part.size();
    });
  } catch (...) {
    sqlite3_blob_close(blob);
    throw;
  }
  sqlite3_blob_close(blob);
  if (failed || offset != size) throw StorageError(std::string(what) + " : taille inattendue");
}

}  // namespace

// The row is made with room of the record's size, then its text is written
// into that room piece by piece: neither the record's whole text nor SQLite's
// copy of the row (which a bound text of that size costs) is ever held. The
// value is then a blob of the record's UTF-8 JSON text, read back like the
// others.
void RunDB::insert_page_streamed(const json& rec, std::uint64_t size) {
  const std::string& url = crawler::field_text(rec, "url");
  const auto status = crawler::field_status(rec);
  const auto indexable = crawler::field_indexable(rec);

  std::lock_guard lock(conn_->mu);
  sqlite3* db = require_open(*conn_);
  write_transaction(*conn_, [&] {
    sqlite3_stmt* q = prepare(db,
                              "INSERT OR REPLACE INTO pages (url, status, indexable, depth, data) "
                              "VALUES (?, ?, ?, ?, zeroblob(?))");
    bind_columns(q, rec, url, status, indexable);
    sqlite3_bind_int64(q, 5, static_cast<sqlite3_int64>(size));
    const int rc = sqlite3_step(q);
    sqlite3_finalize(q);
    if (rc != SQLITE_DONE) fail(db, "écriture de la page");
    fill_blob(db, "pages", "data", size, "écriture de la page", [&](const ChunkWriter& write) {
      support::write_json_chunked(rec, kRowChunk, write);
    });
  });
}

void RunDB::set_kv(std::string_view key, const json& value) {
  std::lock_guard lock(conn_->mu);
  write_transaction(*conn_, [&] { write_kv_locked(*conn_, key, value); });
}

json RunDB::get_kv(std::string_view key, const json& fallback) {
  std::optional<std::string> raw;
  {
    std::lock_guard lock(conn_->mu);
    raw = read_kv_locked(*conn_, key);
  }
  return raw ? decode(*raw, "valeur kv") : fallback;
}

json RunDB::update_kv(std::string_view key, const std::function<void(json&)>& change) {
  std::lock_guard lock(conn_->mu);
  json value;
  write_transaction(*conn_, [&] {
    const auto raw = read_kv_locked(*conn_, key);
    value = raw ? decode(*raw, "valeur kv") : json();
    change(value);
    write_kv_locked(*conn_, key, value);
  });
  return value;
}

void RunDB::set_meta_member(std::string_view member, const json& value) {
  update_kv("meta", [&](json& meta) {
    if (!meta.is_object()) meta = json::object();
    meta[std::string(member)] = value;
  });
}

std::int64_t RunDB::count() {
  std::lock_guard lock(conn_->mu);
  sqlite3* db = require_open(*conn_);
  sqlite3_stmt* q = prepare(db, "SELECT COUNT(*) FROM pages");
  const int rc = sqlite3_step(q);
  const std::int64_t n = rc == SQLITE_ROW ? sqlite3_column_int64(q, 0) : -1;
  sqlite3_finalize(q);
  if (n < 0) fail(db, "comptage des pages");
  return n;
}

json RunDB::pages() {
  json all = json::array();
  for (json& page : iter_pages()) all.push_back(std::move(page));
  return all;
}

PageStream RunDB::iter_pages(std::size_t batch_size, const FieldFilter& filter) {
  return PageStream(conn_, batch_size == 0 ? 500 : batch_size, filter);
}

std::optional<json> RunDB::get_page(std::string_view url) {
  std::optional<std::string> raw = get_page_text(url);
  if (!raw) return std::nullopt;
  return decode(*raw, "page");
}

std::optional<std::string> RunDB::get_page_text(std::string_view url) {
  std::optional<std::string> raw;
  {
    std::lock_guard lock(conn_->mu);
    sqlite3* db = require_open(*conn_);
    sqlite3_stmt* q = prepare(db, "SELECT data FROM pages WHERE url = ?");
    bind_text(q, 1, url);
    const int rc = sqlite3_step(q);
    if (rc == SQLITE_ROW) raw = column_text(q, 0);
    sqlite3_finalize(q);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail(db, "lecture de la page");
  }
  return raw;
}

void RunDB::set_kv_streamed(std::string_view key, std::uint64_t size,
                            const std::function<void(const ChunkWriter&)>& fill) {
  std::lock_guard lock(conn_->mu);
  sqlite3* db = require_open(*conn_);
  write_transaction(*conn_, [&] {
    sqlite3_stmt* q = prepare(db, "INSERT OR REPLACE INTO kv (k, v) VALUES (?, zeroblob(?))");
    bind_text(q, 1, key);
    sqlite3_bind_int64(q, 2, static_cast<sqlite3_int64>(size));
    const int rc = sqlite3_step(q);
    sqlite3_finalize(q);
    if (rc != SQLITE_DONE) fail(db, "écriture de kv");
    fill_blob(db, "kv", "v", size, "écriture de kv", fill);
  });
}

std::optional<KvReader> RunDB::read_kv(std::string_view key) {
  std::lock_guard lock(conn_->mu);
  sqlite3* db = require_open(*conn_);
  sqlite3_stmt* q = prepare(db, "SELECT rowid FROM kv WHERE k = ?");
  bind_text(q, 1, key);
  const int rc = sqlite3_step(q);
  const sqlite3_int64 rowid = rc == SQLITE_ROW ? sqlite3_column_int64(q, 0) : 0;
  sqlite3_finalize(q);
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) fail(db, "lecture de kv");
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(db, "main", "kv", "v", rowid, 0, &blob) != SQLITE_OK) {
    sqlite3_blob_close(blob);
    fail(db, "lecture de kv");
  }
  const auto size = static_cast<std::uint64_t>(sqlite3_blob_bytes(blob));
  return KvReader(conn_, blob, size);
}

// ---------------------------------------------------------------- KvReader

KvReader::KvReader(std::shared_ptr<Connection> conn, sqlite3_blob* blob, std::uint64_t size)
    : conn_(std::move(conn)), blob_(blob), size_(size) {}

KvReader::KvReader(KvReader&& other) noexcept
    : conn_(std::move(other.conn_)),
      blob_(std::exchange(other.blob_, nullptr)),
      size_(other.size_) {}

KvReader::~KvReader() {
  if (!blob_) return;
  std::lock_guard lock(conn_->mu);
  sqlite3_blob_close(blob_);
}

std::string KvReader::read(std::uint64_t offset, std::size_t length) {
  if (offset >= size_) return {};
  length = static_cast<std::size_t>(std::min<std::uint64_t>(length, size_ - offset));
  std::string out(length, '\0');
  std::lock_guard lock(conn_->mu);
  require_open(*conn_);
  if (sqlite3_blob_read(blob_, out.data(), static_cast<int>(length), static_cast<int>(offset)) !=
      SQLITE_OK) {
    throw StorageError("lecture de kv : valeur changée ou illisible");
  }
  return out;
}

void RunDB::with_native(const std::function<void(sqlite3*)>& fn) {
  std::lock_guard lock(conn_->mu);
  fn(require_open(*conn_));
}

// ---------------------------------------------------------------- PageStream

PageStream::PageStream(std::shared_ptr<Connection> conn, std::size_t batch_size,
                       const FieldFilter& filter)
    : conn_(std::move(conn)), batch_size_(batch_size), filter_(filter) {}

PageStream::PageStream(PageStream&& other) noexcept {
  *this = std::move(other);
}

PageStream& PageStream::operator=(PageStream&& other) noexcept {
  if (this != &other) {
    release();
    conn_ = std::move(other.conn_);
    batch_size_ = other.batch_size_;
    filter_ = other.filter_;
    stmt_ = std::exchange(other.stmt_, nullptr);
    started_ = other.started_;
    pending_ = std::exchange(other.pending_, false);
    in_place_ = std::exchange(other.in_place_, std::nullopt);
    finished_ = std::exchange(other.finished_, true);
    rows_ = std::move(other.rows_);
    count_ = std::exchange(other.count_, 0);
    pos_ = other.pos_;
    long_row_id_ = std::exchange(other.long_row_id_, std::nullopt);
    long_row_ = std::move(other.long_row_);
    read_since_trim_ = other.read_since_trim_;
    large_since_trim_ = other.large_since_trim_;
    joined_ = other.joined_;
  }
  return *this;
}

PageStream::~PageStream() {
  release();
}

void PageStream::close() {
  release();
  finished_ = true;
  rows_.clear();
  in_place_.reset();
  long_row_id_.reset();
  std::string().swap(long_row_);
  count_ = 0;
  pos_ = 0;
}

void PageStream::release() {
  if (!stmt_) return;
  std::lock_guard lock(conn_->mu);
  sqlite3_finalize(stmt_);
  stmt_ = nullptr;
}

// Fetches the next batch of raw rows under the lock; false when none is left.

bool PageStream::fetch_batch() {
  count_ = 0;
  pos_ = 0;
  in_place_.reset();
  long_row_id_.reset();
  std::string().swap(long_row_);
  if (finished_) return false;
  // The batches' records were decoded and dropped by the reader: hand the
  // freed pages back every few batches, or a pass over a large run leaves its
  // resident size growing with the run (scattered free blocks the allocator
  // keeps); at once after a long row, whose decoded record alone can be large.
  // Trimming after every batch cost a pass several per cent of its time.
  // Slots keep the room of ordinary rows only: long rows landing in different
  // slots batch after batch would otherwise add up.
  if (started_) {
    for (std::string& row : rows_) {
      if (row.capacity() > kKeptRowBytes) std::string().swap(row);
    }
    if (large_since_trim_ || read_since_trim_ >= kTrimAfterBytes) {
      support::release_free_memory();
      read_since_trim_ = 0;
      large_since_trim_ = false;
    }
  }
  std::lock_guard lock(conn_->mu);
  sqlite3* db = require_open(*conn_);
  if (!started_) {
    stmt_ = prepare(db, kSelectPages);
    started_ = true;
  }
  std::size_t bytes = 0;
  while (count_ < batch_size_ && bytes < kBatchBytes) {
    // A row left pending by the previous batch is still the statement's current one.
    const int rc = std::exchange(pending_, false) ? SQLITE_ROW : sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
      if (sqlite3_column_type(stmt_, 1) != SQLITE_NULL) {
        if (count_ > 0) {
          pending_ = true;
          break;
        }
        long_row_id_ = sqlite3_column_int64(stmt_, 1);
        count_ = 1;
        large_since_trim_ = true;
        break;
      }
      const std::string_view text = column_text(stmt_);
      const char* p = text.data();
      const std::size_t n = text.size();
      // A row larger than a whole batch makes a batch of its own, read in
      // place: SQLite already holds its text until the statement steps on,
      // which happens at the next batch, after the reader is done with it.
      if (n > kBatchBytes) {
        if (count_ > 0) {
          pending_ = true;
          break;
        }
        in_place_ = std::string_view(p, n);
        count_ = 1;
        read_since_trim_ += n;
        large_since_trim_ = true;
        break;
      }
      if (rows_.size() <= count_) rows_.emplace_back();
      rows_[count_++].assign(p, n);
      bytes += n;
      read_since_trim_ += n;
      if (n > kKeptRowBytes) large_since_trim_ = true;
      continue;
    }
    end_of_rows(db, rc, stmt_, finished_);
    break;
  }
  return count_ > 0;
}

std::optional<json> PageStream::next() {
  if (pos_ >= count_ && !fetch_batch()) return std::nullopt;
  if (long_row_id_) return ++pos_, decode_long_row();
  auto raw = next_view();
  if (!raw) return std::nullopt;
  return decode(*raw, "page", filter_);
}

bool PageStream::skip() {
  if (pos_ >= count_ && !fetch_batch()) return false;
  ++pos_;
  return true;
}

void PageStream::read_long_row_pieces(const std::function<bool(std::string_view)>& take) {
  struct Blob {
    Connection& conn;
    sqlite3_blob* blob = nullptr;
    ~Blob() {
      std::lock_guard lock(conn.mu);
      sqlite3_blob_close(blob);
    }
  } handle{*conn_};
  const auto failed = [] { return StorageError("lecture des pages : ligne changée ou illisible"); };
  int size = 0;
  {
    std::lock_guard lock(conn_->mu);
    sqlite3* db = require_open(*conn_);
    if (sqlite3_blob_open(db, "main", "pages", "data", *long_row_id_, 0, &handle.blob) !=
        SQLITE_OK) {
      throw failed();
    }
    size = sqlite3_blob_bytes(handle.blob);
  }
  std::string piece;
  for (int offset = 0; offset < size;) {
    const int n = std::min(size - offset, static_cast<int>(kRowChunk));
    piece.resize(static_cast<std::size_t>(n));
    {
      std::lock_guard lock(conn_->mu);
      require_open(*conn_);
      if (sqlite3_blob_read(handle.blob, piece.data(), n, offset) != SQLITE_OK) throw failed();
    }
    offset += n;
    if (!take(piece)) return;
  }
}

const std::string& PageStream::read_long_row() {
  std::string().swap(long_row_);
  read_long_row_pieces([&](std::string_view piece) {
    if (long_row_.empty()) long_row_.reserve(kBatchBytes * 2);
    long_row_ += piece;
    return true;
  });
  return long_row_;
}

json PageStream::decode_long_row() {
  const bool narrowed = !filter_.skip.empty() || !filter_.only.empty();
  if (narrowed) {
    MemberReducer reducer(filter_);
    read_long_row_pieces([&](std::string_view piece) { return reducer.feed(piece); });
    if (reducer.finish()) return decode(reducer.take(), "page", filter_);
  }
  // Refused by the reducer (or nothing to leave out): decoded whole, as any row.
  json page = decode(read_long_row(), "page", filter_);
  std::string().swap(long_row_);
  return page;
}

std::optional<std::string> PageStream::next_text() {
  auto view = next_view();
  if (!view) return std::nullopt;
  return std::string(*view);
}

std::optional<std::string_view> PageStream::next_view() {
  if (pos_ >= count_ && !fetch_batch()) return std::nullopt;
  if (long_row_id_) return ++pos_, std::string_view(read_long_row());
  if (in_place_) return ++pos_, *in_place_;
  return std::string_view(rows_[pos_++]);
}

PageStream::TextRun PageStream::append_texts(std::string& out, std::size_t fill_to, char sep) {
  TextRun run;
  in_place_.reset();
  long_row_id_.reset();
  std::string().swap(long_row_);
  const auto add = [&](std::string_view text) {
    if (!looks_like_record(text)) throw StorageError("lecture des pages : ligne illisible");
    if (std::exchange(joined_, true)) out += sep;
    out += text;
    ++run.rows;
  };
  // A row too long for a block goes out on its own, sent from where it lies.
  const auto give_in_place = [&](std::string_view text) {
    if (!looks_like_record(text)) throw StorageError("lecture des pages : ligne illisible");
    if (std::exchange(joined_, true)) out += sep;
    in_place_ = text;
    run.in_place = text;
    run.rows = 1;
  };
  // Rows of a batch that next() or next_view() fetched come first.
  for (; pos_ < count_; ++pos_) add(rows_[pos_]);
  count_ = pos_ = 0;
  if (finished_) return run;
  std::unique_lock lock(conn_->mu);
  sqlite3* db = require_open(*conn_);
  if (!started_) {
    stmt_ = prepare(db, kSelectPages);
    started_ = true;
  }
  while (out.size() < fill_to) {
    const int rc = std::exchange(pending_, false) ? SQLITE_ROW : sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
      if (sqlite3_column_type(stmt_, 1) != SQLITE_NULL) {
        // A long row stored in pieces, read here as next_view() reads it.
        if (run.rows > 0) {
          pending_ = true;
          break;
        }
        long_row_id_ = sqlite3_column_int64(stmt_, 1);
        break;
      }
      const std::string_view text = column_text(stmt_);
      if (text.size() <= kBatchBytes) {
        add(text);
        continue;
      }
      // Read in place as next_view() does: SQLite holds the text until the
      // statement steps on, at the next call.
      if (run.rows > 0) {
        pending_ = true;
        break;
      }
      give_in_place(text);
      break;
    }
    end_of_rows(db, rc, stmt_, finished_);
    break;
  }
  lock.unlock();
  if (long_row_id_) give_in_place(read_long_row());
  return run;
}

PageStream::iterator& PageStream::iterator::operator++() {
  current_ = stream_ ? stream_->next() : std::nullopt;
  return *this;
}

}  // namespace vellumkit::storage
