// The page record: one ordered JSON object per crawled URL, and the readers
// every consumer uses to get a field with its default when it is missing.
//
// Records of older runs, and response records, lack some fields; a field may
// also hold a value of the wrong type in a hand-edited or foreign run. The
// readers below never throw: a missing, null or ill-typed field reads as the
// default of its kind ("" / 0 / 0.0 / false / empty list / empty map).
//
//   const json& page = ...;
//   const std::string& title = field_text(page, "title");
//   for (const json& link : field_list(page, "internal_links")) { ... }
//   if (auto st = field_status(page); st && *st >= 400) { ... }
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vellumkit/support/json.h"

namespace vellumkit::crawler {

// A fresh object holding the 53 default fields, from `lang` to `custom`, in
// their creation order; every call returns new lists and maps.
json _blank_fields();
// The same fields set in `rec` (rec.update(_blank_fields())), without making a
// fresh object of them first.
void add_blank_fields(json& rec);

// The default of a field of the page record (the default set, plus `url`,
// `final_url`, `status`, `redirect_chain`, `response_time_ms`, `content_type`,
// `content_type_html`, `error`, the optional lists `uncrawlable_links` and
// `invalid_links` (empty) and `content_text` ("")). Null for unknown names.
const json& field_default(std::string_view name);

// The field's value, or its default when missing or null.
const json& field(const json& rec, std::string_view name);

// Typed readers. `fallback` is returned when the field is missing or holds a
// value of another type.
const std::string& field_text(const json& rec, std::string_view name);
std::int64_t field_int(const json& rec, std::string_view name, std::int64_t fallback = 0);
double field_number(const json& rec, std::string_view name, double fallback = 0.0);
bool field_bool(const json& rec, std::string_view name, bool fallback = false);
// An array (empty when missing or not an array).
const json& field_list(const json& rec, std::string_view name);
// An object (empty when missing or not an object).
const json& field_map(const json& rec, std::string_view name);

// The readers above return references into the record: a temporary record
// would leave them dangling, so they refuse one.
const json& field(json&&, std::string_view) = delete;
const std::string& field_text(json&&, std::string_view) = delete;
const json& field_list(json&&, std::string_view) = delete;
const json& field_map(json&&, std::string_view) = delete;

// The record's `status` when it is a whole number; nothing in error records.
std::optional<int> field_status(const json& rec);
// The indexability verdict; nothing when absent or not a boolean.
std::optional<bool> field_indexable(const json& rec);
// True when the record carries an error: an `error` that is present, not null
// and not empty text.
bool field_has_error(const json& rec);

// `final_url`, or `url` when it is missing or empty.
const std::string& field_final_url(const json& rec);
const std::string& field_final_url(json&&) = delete;

}  // namespace vellumkit::crawler
