// The column set of the CSV export and of the workbook's Pages sheet, the
// flattening of a page record into those cells, and the cell guard that keeps
// crawled texts from running as spreadsheet formulas.
//
//   const auto keys = _custom_keys(source);
//   const Columns cols = _cols(keys, lang);
//   json cells = _flatten_with_issues(page, keys, issues_by_page, lang);
//   for (const Column& c : cols) write(cells.value(c.id, json()));
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vellumkit/storage/page_source.h"
#include "vellumkit/support/json.h"

namespace vellumkit::exporter {

// Issue labels (French) per page `url`.
using IssuesByPage = std::unordered_map<std::string, std::vector<std::string>>;

// A column: `id` names its cell in a flattened page (the field name of the
// fixed columns, "extrait: " + key for a custom one), `header` is written out.
struct Column {
  std::string id;
  std::string header;
};
using Columns = std::vector<Column>;

// Separator of lists inside one cell.
inline constexpr std::string_view LIST_SEP = " | ";
// Number of fixed columns, before the custom ones.
inline constexpr std::size_t FIXED_COLUMNS = 37;

// The 37 fixed columns then one per custom key, headers translated into `lang`.
Columns _cols(const std::vector<std::string>& custom_keys, std::string_view lang = "fr");
// Cell id of a custom column.
std::string custom_id(std::string_view key);

// Keys of the pages' `custom` maps in first-occurrence order (one walk).
std::vector<std::string> _custom_keys(const storage::ReReadableSource& pages);
// Adds the keys of one page's `custom` map that are new; true if any was.
bool learn_custom_keys(const json& page, std::vector<std::string>& keys);

// The fixed cells of one page, by column id; an absent member is an empty cell.
json _flatten(const json& page);
// _flatten, plus the translated issue labels and the custom cells of `custom_keys`,
// every cell passed through the guard.
json _flatten_with_issues(const json& page, const std::vector<std::string>& custom_keys,
                          const IssuesByPage* issues_by_page, std::string_view lang = "fr");

// Cell guard: texts lose the control characters XML forbids and get a leading
// apostrophe when they start with "=", "+", "-", "@", a tab or a carriage return.
// Other values pass unchanged.
json _csv_safe(const json& value);
std::string _csv_safe(std::string_view text);

// Type text of one JSON-LD block ("Article", "Organization+WebSite", "unknown").
std::string _ld_type(const json& block);

}  // namespace vellumkit::exporter
