// The compact page payload: a whole run as the dashboard receives it. Each URL
// text travels once, in a table; pages carry indices and counters instead of
// their heavy lists (internal and external links, images, hreflang).
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "vellumkit/support/json.h"

namespace vellumkit::dashboard {

// Interning table: each text once, in first-appearance order.
class Table {
 public:
  // Index of `value` (null as "", other non-texts as their JSON text), added when new.
  std::size_t add(const vellumkit::json& value);
  std::size_t add_text(const std::string& text);
  const std::vector<std::string>& items() const { return items_; }
  vellumkit::json to_json() const;

 private:
  std::vector<std::string> items_;
  std::unordered_map<std::string, std::size_t> index_;
};

struct PayloadTables {
  Table u;                          // URLs: internal-link targets and hreflang URLs
  Table lg;                         // language codes
  vellumkit::json to_json() const;  // {"u": [...], "lg": [...]}
};

// One light page compacted into the tables (the page itself is not modified).
vellumkit::json compact_page(const vellumkit::json& light_page, PayloadTables& tables);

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
class PayloadBuilder {
 public:
  void add(const vellumkit::json& light_page);
  bool complet_pour(std::size_t count);
  // {"v": 1, "n": count, "pages": [...], "tables": {...}}
  vellumkit::json cache(std::size_t count);
  std::size_t size();

 private:
  std::mutex lock_;
  PayloadTables tables_;
  vellumkit::json pages_ = vellumkit::json::array();
};

inline constexpr int kPayloadVersion = 1;

}  // namespace vellumkit::dashboard
