/*
 * Defines the table's columns and turns a page record into one cell per column. _cols lists ids
 * and headers, while _flatten fills the fixed cells, copying plain fields through scalar() and
 * computing the others in derived(). _flatten_with_issues adds the issue labels and custom cells,
 * then passes every cell through _csv_safe. The two sides meet only by column id, so an id must be
 * spelled alike in both. Custom keys grow through learn_custom_keys, one page at a time.
 */
#include "vellumkit/exporter/columns.h"

#include <algorithm>
#include <array>
#include <functional>
#include <unordered_set>

#include "vellumkit/crawler/page_record.h"
#include "vellumkit/shell/i18n.h"
#include "vellumkit/support/text.h"

namespace vellumkit::exporter {

namespace {

using crawler::field_list;
using crawler::field_map;
using crawler::field_text;

// The order here is the column order. The array is one shorter than FIXED_COLUMNS because _cols
// appends the issues column itself: 36 names plus 1 make 37. A new name must also be added to the
// copied set in _flatten or handled in derived(), or its cells stay empty.
constexpr std::array<std::string_view, FIXED_COLUMNS - 1> FIXED = {
    "url",
    "final_url",
    "status",
    "response_time_ms",
    "depth",
    "lang",
    "indexable",
    "indexability_reason",
    "x_robots_tag",
    "content_encoding",
    "size_bytes",
    "error",
    "redirect_chain",
    "title",
    "title_length",
    "meta_description",
    "meta_description_length",
    "meta_robots",
    "canonical",
    "word_count",
    "h1",
    "h2",
    "h3",
    "h4",
    "h5",
    "h6",
    "hreflang",
    "internal_links_count",
    "external_links_count",
    "images_count",
    "images_missing_alt",
    "images_weight_bytes",
    "json_ld_count",
    "json_ld_types",
    "faq_count",
    "text_excerpt",
};
// Both the cell id and the key that is translated into the header.
constexpr std::string_view ISSUES_COLUMN = "problemes";
constexpr std::size_t EXCERPT_CHARS = 300;

// A scalar field as its own cell (text or number); anything else is empty.
json scalar(const json& page, std::string_view name) {
  const auto it = page.find(name);
  // find() returns end() on a value that is not an object too, so a malformed page gives an empty
  // cell instead of an error. Booleans, lists and objects are also left empty.
  if (it == page.end() || !(it->is_string() || it->is_number())) return "";
  return *it;
}

json count_of(const json& page, std::string_view name) {
  return field_list(page, name).size();
}

// Strings go out without JSON quotes and null as nothing; other values keep their JSON form.
std::string text_or_json(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  return support::dump_json(v);
}

std::string joined(const json& list, const std::function<std::string(const json&)>& part) {
  std::string out;
  // A flag rather than a test for empty output, so that an empty first item keeps its place: ""
  // and "A" give " | A".
  bool first = true;
  for (const json& item : list) {
    if (!first) out += LIST_SEP;
    out += part(item);
    first = false;
  }
  return out;
}

std::string redirect_chain(const json& page) {
  std::string out;
  for (const json& hop : field_list(page, "redirect_chain")) {
    if (!out.empty()) out += " → ";
    // value() throws on anything but an object, so another kind of hop is read as an empty object.
    // The reference keeps the temporary alive for the whole loop body.
    const json& h = hop.is_object() ? hop : json::object();
    // Each hop is written in full, so the address between two hops appears twice: "a (301) → b → b
    // (302) → c".
    out += text_or_json(h.value("from", json())) + " (" + text_or_json(h.value("status", json())) +
           ") → " + text_or_json(h.value("to", json()));
  }
  return out;
}

std::string hreflang(const json& page) {
  return joined(field_list(page, "hreflang"), [](const json& e) {
    // The same text as for an object with neither member.
    if (!e.is_object()) return std::string(":");
    return text_or_json(e.value("lang", json())) + ":" + text_or_json(e.value("url", json()));
  });
}

std::size_t missing_alt(const json& page) {
  std::size_t n = 0;
  for (const json& img : field_list(page, "images")) {
    if (!crawler::field_bool(img, "has_alt")) ++n;
  }
  return n;
}

std::string excerpt(const json& page) {
  // Cut by code points, so no character is split. Each line break then becomes one space, which
  // leaves the length unchanged; a CR LF pair gives two spaces.
  std::string out(support::prefix_code_points(field_text(page, "text"), EXCERPT_CHARS));
  for (char& c : out) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

json indexable_cell(const json& page) {
  // There are three outcomes: without a verdict the cell is empty, which differs from "non".
  const auto verdict = crawler::field_indexable(page);
  if (!verdict) return "";
  return *verdict ? "oui" : "non";
}

json images_weight(const json& page) {
  const auto it = page.find("images_weight");
  // A weight of zero is shown as an empty cell, like a missing one.
  if (it == page.end() || !it->is_number() || *it == 0) return "";
  return *it;
}

void add_types(const json& types, std::vector<std::string>& out,
               std::unordered_set<std::string>& seen) {
  // Keeps types in order of first appearance; insert() reports whether the type is new, so
  // duplicates and empty texts are dropped.
  auto add = [&](std::string type) {
    if (!type.empty() && seen.insert(type).second) out.push_back(std::move(type));
  };
  if (types.is_string()) {
    add(types.get<std::string>());
  } else if (types.is_array()) {
    for (const json& t : types) {
      if (!t.is_null()) add(text_or_json(t));
    }
  }
}

std::string plus_joined(const std::vector<std::string>& types) {
  if (types.empty()) return "unknown";
  std::string out;
  for (const auto& type : types) {
    if (!out.empty()) out += "+";
    out += type;
  }
  return out;
}

// The cell of a column that is not a plain copy of a field.
json derived(const json& page, std::string_view name) {
  if (name == "indexable") return indexable_cell(page);
  if (name == "redirect_chain") return redirect_chain(page);
  if (name == "title_length") return support::code_point_count(field_text(page, "title"));
  if (name == "meta_description_length") {
    return support::code_point_count(field_text(page, "meta_description"));
  }
  // Among the fixed columns only h1 to h6 have two characters and start with "h".
  if (name.size() == 2 && name[0] == 'h') return joined(field_list(page, name), text_or_json);
  if (name == "hreflang") return hreflang(page);
  if (name == "images_missing_alt") return missing_alt(page);
  if (name == "images_weight_bytes") return images_weight(page);
  if (name == "json_ld_types") return joined(field_list(page, "json_ld"), _ld_type);
  if (name == "text_excerpt") return excerpt(page);
  // Five columns get here: internal and external links, images, json_ld and faq. word_count has
  // the same ending but is a number in the record, so it must stay in the copied set of _flatten;
  // here it would be taken for the length of a list named "word".
  if (name.ends_with("_count")) {
    // internal_links_count -> internal_links, images_count -> images, ...
    const std::string_view list = name.substr(0, name.size() - std::string_view("_count").size());
    return count_of(page, list);
  }
  return "";
}

}  // namespace

// The prefix keeps a custom key apart from a fixed column: the key "title" gets the id "extrait:
// title" and does not overwrite the page title.
std::string custom_id(std::string_view key) {
  return "extrait: " + std::string(key);
}

Columns _cols(const std::vector<std::string>& custom_keys, std::string_view lang) {
  Columns cols;
  cols.reserve(FIXED_COLUMNS + custom_keys.size());
  for (std::string_view name : FIXED) cols.push_back({std::string(name), std::string(name)});
  cols.push_back({std::string(ISSUES_COLUMN), std::string(shell::t(ISSUES_COLUMN, lang))});
  const std::string extract(shell::t("extrait", lang));
  // The id keeps the French prefix in every language; only the header is translated, so cells are
  // found whatever lang is.
  for (const auto& key : custom_keys) cols.push_back({custom_id(key), extract + ": " + key});
  return cols;
}

// New keys are only appended, so the columns already learnt keep their positions.
bool learn_custom_keys(const json& page, std::vector<std::string>& keys) {
  bool added = false;
  for (const auto& [key, value] : field_map(page, "custom").items()) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
      keys.push_back(key);
      added = true;
    }
  }
  return added;
}

std::vector<std::string> _custom_keys(const storage::ReReadableSource& pages) {
  std::vector<std::string> keys;
  auto stream = pages();
  storage::for_each_page(*stream, [&](const json& page) { learn_custom_keys(page, keys); });
  return keys;
}

json _flatten(const json& page) {
  // Columns copied as they are; the others are derived from the record.
  static const std::unordered_set<std::string_view> copied = {"url",
                                                              "final_url",
                                                              "status",
                                                              "response_time_ms",
                                                              "depth",
                                                              "lang",
                                                              "indexability_reason",
                                                              "x_robots_tag",
                                                              "content_encoding",
                                                              "size_bytes",
                                                              "error",
                                                              "title",
                                                              "meta_description",
                                                              "meta_robots",
                                                              "canonical",
                                                              "word_count"};
  json c = json::object();
  for (std::string_view name : FIXED) {
    c[std::string(name)] = copied.contains(name) ? scalar(page, name) : derived(page, name);
  }
  return c;
}

// Only the keys in custom_keys get a cell, so a caller that has not yet learnt a key of this page
// loses its value.
json _flatten_with_issues(const json& page, const std::vector<std::string>& custom_keys,
                          const IssuesByPage* issues_by_page, std::string_view lang) {
  json cells = _flatten(page);
  std::string labels;
  if (issues_by_page) {
    // Labels are looked up by the page's "url" field, not by "final_url". A page without an entry,
    // or a null map, gives an empty cell.
    const auto it = issues_by_page->find(field_text(page, "url"));
    if (it != issues_by_page->end()) {
      for (const auto& label : it->second) {
        if (!labels.empty()) labels += LIST_SEP;
        labels += shell::t(label, lang);
      }
    }
  }
  cells[std::string(ISSUES_COLUMN)] = labels;
  const json& custom = field_map(page, "custom");
  for (const auto& key : custom_keys) {
    const auto it = custom.find(key);
    // A missing or null value becomes an empty text, so each requested key has a cell.
    cells[custom_id(key)] = it == custom.end() || it->is_null() ? json("") : *it;
  }
  // Runs last so that it covers the fixed, issue and custom cells alike; the ids stay as they are.
  for (auto& [id, value] : cells.items()) value = _csv_safe(value);
  return cells;
}

std::string _csv_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  for (char ch : text) {
    // As unsigned values, the bytes of multi-byte UTF-8 characters are 0x80 or more and are kept;
    // a signed char could be negative and look like a control character.
    const auto c = static_cast<unsigned char>(ch);
    const bool forbidden = c < 0x20 && c != '\t' && c != '\n' && c != '\r';
    if (!forbidden) out += ch;
  }
  // Tested on the filtered text, so a removed control character cannot hide the sign behind it:
  // 0x01 followed by "=1+1" becomes "'=1+1". An apostrophe is not in the list, so guarding a text
  // twice, as happens when Sheet::text receives a guarded cell, adds nothing more.
  if (!out.empty() && (out[0] == '=' || out[0] == '+' || out[0] == '-' || out[0] == '@' ||
                       out[0] == '\t' || out[0] == '\r')) {
    out.insert(out.begin(), '\'');
  }
  return out;
}

json _csv_safe(const json& value) {
  if (!value.is_string()) return value;
  // The explicit string_view selects the text overload; a std::string would convert to either
  // parameter type and make the call ambiguous.
  return _csv_safe(std::string_view(value.get_ref<const std::string&>()));
}

std::string _ld_type(const json& block) {
  if (!block.is_object()) return "unknown";
  std::vector<std::string> types;
  std::unordered_set<std::string> seen;
  // A "@type" on the block itself wins: "@graph" is then not read, even if the type is null and
  // the result is "unknown".
  if (block.contains("@type")) {
    add_types(block.at("@type"), types, seen);
    return plus_joined(types);
  }
  const auto graph = block.find("@graph");
  if (graph == block.end() || !graph->is_array()) return "unknown";
  // All nodes share one seen set, so nodes typed Organization, WebSite and Organization give
  // "Organization+WebSite".
  for (const json& node : *graph) {
    if (node.is_object() && node.contains("@type")) add_types(node.at("@type"), types, seen);
  }
  return plus_joined(types);
}

}  // namespace vellumkit::exporter
