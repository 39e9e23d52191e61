/*
 * Supplies the default fields of a page record and reads records whose fields may be absent, null
 * or of another type. The blank fields are built once and serve both to fill new records and to
 * feed the table of defaults. The typed readers check the stored type and answer with a fallback,
 * an empty value or nullopt instead of throwing. Those that return a reference point into the
 * record or into a static value, so the record must outlive the result and stay unchanged
 * meanwhile.
 */
#include "vellumkit/crawler/page_record.h"

#include <cmath>
#include <limits>
#include <map>

namespace vellumkit::crawler {

namespace {

json blank_fields_template() {
  json r = json::object();
  for (const char* key : {"lang", "title", "meta_description", "meta_robots", "canonical"}) {
    r[key] = "";
  }
  for (const char* key : {"h1", "h2", "h3", "h4", "h5", "h6", "hreflang", "internal_links",
                          "external_links", "images"}) {
    r[key] = json::array();
  }
  r["images_weight"] = 0;
  r["og"] = json::object();
  r["twitter"] = json::object();
  r["viewport"] = "";
  r["insecure_resources"] = json::array();
  r["word_count"] = 0;
  r["json_ld"] = json::array();
  r["faq"] = json::array();
  r["text"] = "";
  r["depth"] = 0;
  r["x_robots_tag"] = "";
  r["content_encoding"] = "";
  r["size_bytes"] = 0;
  r["security_headers"] = json::object();
  // Null means not decided yet, which field_indexable reports as nullopt, apart from false.
  r["indexable"] = nullptr;
  for (const char* key :
       {"indexability_reason", "meta_keywords", "charset", "amphtml", "rel_next", "rel_prev"}) {
    r[key] = "";
  }
  r["favicon"] = false;
  r["schema_types"] = json::array();
  r["head_scripts"] = 0;
  r["toc"] = false;
  r["question_headings"] = 0;
  r["main_text_ratio"] = 0.0;
  for (const char* key :
       {"author", "date_published", "date_modified", "http_version", "cache_control"}) {
    r[key] = "";
  }
  r["etag"] = false;
  r["last_modified"] = false;
  r["server"] = "";
  r["x_powered_by"] = "";
  r["set_cookies"] = 0;
  r["custom"] = json::object();
  return r;
}

const json& blank_template() {
  static const json t = blank_fields_template();
  return t;
}

using DefaultTable = std::map<std::string, json, std::less<>>;

// Every field of the record with its default, for lookups by name.
const DefaultTable& defaults() {
  // The transparent comparator lets field_default search by string_view without building a string.
  static const DefaultTable table = [] {
    DefaultTable t;
    t["url"] = "";
    t["final_url"] = "";
    t["status"] = nullptr;
    t["redirect_chain"] = json::array();
    t["response_time_ms"] = 0;
    t["content_type"] = "";
    t["content_type_html"] = false;
    t["error"] = nullptr;
    for (const auto& [key, value] : blank_template().items()) t[key] = value;
    // These last three are known to field_default but are not added by add_blank_fields.
    t["uncrawlable_links"] = json::array();
    t["invalid_links"] = json::array();
    t["content_text"] = "";
    return t;
  }();
  return table;
}

// Gives a pointer into rec, or nullptr when rec is no object or lacks the name. A stored null
// comes back as a valid pointer, so callers still test the type.
const json* find_field(const json& rec, std::string_view name) {
  if (!rec.is_object()) return nullptr;
  auto it = rec.find(name);
  return it == rec.end() ? nullptr : &*it;
}

const std::string& empty_text() {
  static const std::string s;
  return s;
}

}  // namespace

json _blank_fields() {
  return blank_template();
}

// Overwrites fields of the same name, so it must run before they are filled: a title already set
// would go back to empty.
void add_blank_fields(json& rec) {
  rec.update(blank_template());
}

const json& field_default(std::string_view name) {
  static const json null_value;
  const auto& table = defaults();
  auto it = table.find(name);
  return it == table.end() ? null_value : it->second;
}

// An absent or null field gives its default, and an unknown name gives null. The type of a stored
// value is not checked here.
const json& field(const json& rec, std::string_view name) {
  const json* v = find_field(rec, name);
  return v && !v->is_null() ? *v : field_default(name);
}

const std::string& field_text(const json& rec, std::string_view name) {
  const json* v = find_field(rec, name);
  return v && v->is_string() ? v->get_ref<const std::string&>() : empty_text();
}

std::int64_t field_int(const json& rec, std::string_view name, std::int64_t fallback) {
  const json* v = find_field(rec, name);
  if (!v) return fallback;
  if (v->is_number_integer()) {
    // An unsigned value also counts as an integer in this library; above the signed maximum it
    // would wrap to a negative number, hence the fallback.
    if (v->is_number_unsigned() &&
        v->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
      return fallback;
    }
    return v->get<std::int64_t>();
  }
  if (v->is_number_float()) {
    const double d = v->get<double>();
    // Runs written by other tools may hold whole numbers as 12.0.
    if (std::isfinite(d) && std::fabs(d) < 9.0e18) return static_cast<std::int64_t>(d);
  }
  return fallback;
}

double field_number(const json& rec, std::string_view name, double fallback) {
  const json* v = find_field(rec, name);
  return v && v->is_number() ? v->get<double>() : fallback;
}

bool field_bool(const json& rec, std::string_view name, bool fallback) {
  const json* v = find_field(rec, name);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

// The shared empty array lets callers loop over the result without a test or a copy.
const json& field_list(const json& rec, std::string_view name) {
  static const json empty = json::array();
  const json* v = find_field(rec, name);
  return v && v->is_array() ? *v : empty;
}

const json& field_map(const json& rec, std::string_view name) {
  static const json empty = json::object();
  const json* v = find_field(rec, name);
  return v && v->is_object() ? *v : empty;
}

// Unlike field_int, refuses floats: 200.0 gives nullopt. The range checks come before the
// narrowing, which could otherwise turn 4294967496 into a plausible 200.
std::optional<int> field_status(const json& rec) {
  const json* v = find_field(rec, "status");
  if (!v || !v->is_number_integer()) return std::nullopt;
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > std::uint64_t(std::numeric_limits<int>::max())) return std::nullopt;
    return static_cast<int>(u);
  }
  const auto i = v->get<std::int64_t>();
  if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return static_cast<int>(i);
}

std::optional<bool> field_indexable(const json& rec) {
  const json* v = find_field(rec, "indexable");
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

const std::string& field_final_url(const json& rec) {
  const std::string& final_url = field_text(rec, "final_url");
  return final_url.empty() ? field_text(rec, "url") : final_url;
}

// Absent, null and empty text mean no error; a value of any other type counts as one, even false.
bool field_has_error(const json& rec) {
  if (!rec.is_object()) return false;
  const auto it = rec.find("error");
  if (it == rec.end() || it->is_null()) return false;
  return !it->is_string() || !it->get_ref<const std::string&>().empty();
}

}  // namespace vellumkit::crawler
