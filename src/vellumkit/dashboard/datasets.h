// The active dataset: the one run every open dashboard looks at, and uniform
// passes over the pages of the active run or of any named run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "vellumkit/dashboard/payload.h"
#include "vellumkit/dashboard/payload_store.h"
#include "vellumkit/storage/page_source.h"
#include "vellumkit/support/json.h"

namespace vellumkit::storage {
class RunDB;
}

namespace vellumkit::dashboard {

class AppServer;

struct ActiveState {
  std::optional<std::filesystem::path> db_path;  // a database run
  std::shared_ptr<const json> loaded_pages;      // a legacy run's page list
};

// A run's compact payload as JSON text, written when the reply is sent. The
// writers keep what they read from (the run's database, a scratch file) alive.
struct PayloadText {
  std::uint64_t pages_bytes = 0, tables_bytes = 0;
  std::function<void(const ChunkWriter&)> write_pages;   // the pages array
  std::function<void(const ChunkWriter&)> write_tables;  // the tables object
};

// The reply of the load route: {"meta":…,"sitemap":…,"pages":[…],"tables":{…}}.
struct LoadedRun {
  std::string meta_text, sitemap_text;
  PayloadText payload;
  std::uint64_t size() const;
  void write(const ChunkWriter& write) const;
};

class Datasets {
 public:
  explicit Datasets(AppServer& server) : server_(server) {}

  ActiveState _etat_actif();
  void _definir_actif(ActiveState state);

  // Broken-link rows of the active run (null when none).
  json links_cache();
  void set_links_cache(json rows);

  // Compact pages and tables of an open run: its cached payload when it still
  // matches the page count, otherwise computed in one streamed pass (with load
  // progress events) and cached. Neither way holds the pages in memory.
  PayloadText _payload_pages(const std::shared_ptr<storage::RunDB>& db);
  // Pages of the named run when both names are given, else of the active dataset.
  storage::PageSourcePtr _iter_active_pages(const std::optional<std::string>& project = {},
                                            const std::optional<std::string>& run_id = {});
  // A fresh stream of the same pages at each call.
  storage::ReReadableSource source_for(const std::optional<std::string>& project,
                                       const std::optional<std::string>& run_id);
  // Every page of the active dataset in memory (small-volume callers only).
  json _read_active_pages();
  // Makes the run active and prepares its load reply; nothing when the run does not exist.
  std::optional<LoadedRun> open_dataset(const std::string& project, const std::string& run_id);
  // The same reply decoded: {meta, sitemap, pages, tables} (small runs and tests).
  std::optional<json> _load_dataset(const std::string& project, const std::string& run_id);
  // The full record of the active dataset with exactly this `url`.
  std::optional<json> _active_page(const std::string& url);
  // The same record as JSON text (a database run's stored text as it is).
  std::optional<std::string> active_page_text(const std::string& url);

  // Time source of the progress throttling (seconds); tests may replace it.
  void set_progress_interval(double seconds) { progress_interval_ = seconds; }

 private:
  AppServer& server_;
  std::mutex _lock;  // guards the active pair
  ActiveState active_;
  std::mutex links_mutex_;
  json _links_cache;
  double progress_interval_ = 0.5;
};

}  // namespace vellumkit::dashboard
