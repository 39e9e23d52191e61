// The compact page payload: a whole run as the dashboard receives it. Each URL
// text travels once, in a table; pages carry indices and counters instead of
// their heavy lists (internal and external links, images, hreflang).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vellumkit/support/json.h"
#include "vellumkit/support/string_pool.h"

namespace vellumkit::storage {
class RunDB;
}

namespace vellumkit::dashboard {

class PayloadSpill;

// Interning table: each text once, in first-appearance order.
class Table {
 public:
  // Index of `value` (null as "", other non-texts as their JSON text), added when new.
  std::size_t add(const vellumkit::json& value);
  std::size_t add_text(std::string_view text);
  std::size_t size() const { return items_.size(); }
  std::string_view operator[](std::size_t i) const { return items_[i]; }
  vellumkit::json to_json() const;
  // The same list as JSON text.
  std::string to_text() const;

 private:
  support::StringPool items_;  // one entry per URL of the run: kept compact
};

struct PayloadTables {
  Table u;                          // URLs: internal-link targets and hreflang URLs
  Table lg;                         // language codes
  vellumkit::json to_json() const;  // {"u": [...], "lg": [...]}
  std::string to_text() const;      // the same as JSON text
};

// One light page compacted into the tables (the page itself is not modified).
vellumkit::json compact_page(const vellumkit::json& light_page, PayloadTables& tables);
// The same from the full page record, without making its light form first:
// compact_record(r) == compact_page(AppServer::_light(r)).
vellumkit::json compact_record(const vellumkit::json& record, PayloadTables& tables);
// Its text, dump_json(compact_record(record, tables)), written without the object.
std::string compact_record_text(const vellumkit::json& record, PayloadTables& tables);
// Fields of the page record that only the single-page route sends (light_page.cpp).
bool is_server_only_field(std::string_view key);

struct CompactPages {
  vellumkit::json pages = vellumkit::json::array();
  vellumkit::json tables =
      vellumkit::json{{"u", vellumkit::json::array()}, {"lg", vellumkit::json::array()}};
};

// Compacts a sequence of light pages into fresh tables.
template <typename Pages>
CompactPages compact_pages(const Pages& pages) {
  PayloadTables tables;
  CompactPages out;
  for (const auto& page : pages) out.pages.push_back(compact_page(page, tables));
  out.tables = tables.to_json();
  return out;
}

// The reverse mapping the dashboard applies: internal links as records holding
// only `url`, hreflang pairs restored; counters and index lists removed. An index
// outside its table gives a null text; a page that is not an object gives {}.
vellumkit::json expand_page(const vellumkit::json& compact, const vellumkit::json& tables);

// Builds a run's payload while its crawl runs; `add` is safe from many threads.
// Only the tables stay in memory: each compact page goes to a scratch file as
// JSON text, so the builder does not grow with the pages' text.
class PayloadBuilder {
 public:
  PayloadBuilder();  // throws std::runtime_error when no scratch file can be made
  ~PayloadBuilder();
  void add(const vellumkit::json& light_page);
  // The same from the full record (see compact_record).
  void add_record(const vellumkit::json& record);
  bool complet_pour(std::size_t count);
  // {"v": 1, "n": count, "pages": [...], "tables": {...}} decoded in memory
  // (small payloads and tests; runs use `store`).
  vellumkit::json cache(std::size_t count);
  // Writes the cache form into the run as `ui_payload`, streamed from the scratch file.
  void store(storage::RunDB& db, std::size_t count);
  std::size_t size();

 private:
  template <class Compact>
  void add_with(Compact&& compact);

  std::mutex lock_;  // guards the tables and the order of the pages
  PayloadTables tables_;
  std::unique_ptr<PayloadSpill> pages_;
};

inline constexpr int kPayloadVersion = 1;

}  // namespace vellumkit::dashboard
