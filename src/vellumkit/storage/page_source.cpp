/*
 * Gives page records one at a time from a run database, an array in memory or nothing at all,
 * behind one interface. The database source owns its connection and closes it once next() or
 * pass() meets the end, or at the latest when destroyed.
 */
#include "vellumkit/storage/page_source.h"

#include "vellumkit/storage/db.h"

namespace vellumkit::storage {

namespace {

class DatabaseSource : public PageSource {
 public:
  DatabaseSource(std::unique_ptr<RunDB> db, const FieldFilter& filter)
      : db_(std::move(db)), stream_(db_->iter_pages(500, filter)) {}
  ~DatabaseSource() override {
    stream_.close();
    db_->close();
  }
  std::optional<json> next() override {
    auto page = stream_.next();
    if (!page) {
      stream_.close();
      // The destructor closes both again later, so each close() must accept a repeated call.
      db_->close();
    }
    return page;
  }
  bool pass() override {
    if (stream_.skip()) return true;
    stream_.close();
    db_->close();
    return false;
  }
  void narrow(const FieldFilter& filter) override { stream_.narrow(filter); }

 private:
  // Must stay declared before stream_, whose initialiser uses it.
  std::unique_ptr<RunDB> db_;
  PageStream stream_;
};

class ListSource : public PageSource {
 public:
  explicit ListSource(std::shared_ptr<const json> pages) : pages_(std::move(pages)) {}
  std::optional<json> next() override {
    // A null pointer or a value that is not an array reads as an empty list.
    if (!pages_ || !pages_->is_array() || pos_ >= pages_->size()) return std::nullopt;
    return (*pages_)[pos_++];
  }

 private:
  std::shared_ptr<const json> pages_;
  std::size_t pos_ = 0;
};

class EmptySource : public PageSource {
 public:
  std::optional<json> next() override { return std::nullopt; }
};

}  // namespace

PageSourcePtr stream_database(const std::filesystem::path& path, const FieldFilter& filter) {
  std::error_code ec;
  // With the error code, a path that cannot be examined counts as missing instead of throwing.
  if (!std::filesystem::is_regular_file(path, ec)) return empty_source();
  return std::make_unique<DatabaseSource>(std::make_unique<RunDB>(path), filter);
}

PageSourcePtr stream_list(std::shared_ptr<const json> pages) {
  return std::make_unique<ListSource>(std::move(pages));
}

PageSourcePtr empty_source() {
  return std::make_unique<EmptySource>();
}

}  // namespace vellumkit::storage
