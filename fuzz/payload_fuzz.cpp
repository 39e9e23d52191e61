// The compact page payload. The input, decoded as a stored record is, is read three
// ways: as a payload ({"pages": [...], "tables": {...}}) whose pages are expanded, as
// one compact page expanded against itself as tables, and as a stored page made light
// then compacted and expanded, which must give back its links and hreflang pairs.
// The record's compact form written straight as text must be the text of its
// compact object, with the tables filled alike, and the same as the light page's.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "vellumkit/dashboard/payload.h"
#include "vellumkit/dashboard/server.h"
#include "vellumkit/storage/json_decode.h"

namespace {

using vellumkit::json;
namespace dash = vellumkit::dashboard;

std::optional<json> decode(std::string_view text) {
  try {
    return vellumkit::storage::decode_json(text);
  } catch (const json::exception&) {
  } catch (const std::runtime_error&) {  // nested too deeply
  }
  return std::nullopt;
}

// The text a table holds for a value.
json table_form(const json* value) {
  if (!value || value->is_null()) return "";
  if (value->is_string()) return *value;
  return vellumkit::support::dump_json(*value);
}

const json* member(const json& record, const char* key) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

void check_round_trip(const json& page) {
  // Pages of a crawl never hold the compact form's own keys.
  for (const char* key : {"il", "hl", "n_int", "n_ext", "n_img", "n_noalt"}) {
    if (member(page, key)) return;
  }
  dash::PayloadTables tables;
  const json compact = dash::compact_page(page, tables);
  const json expanded = dash::expand_page(compact, tables.to_json());
  const json* links = member(page, "internal_links");
  if (links && links->is_array() && !links->empty()) {
    const json& out = expanded.at("internal_links");
    if (out.size() != links->size()) __builtin_trap();
    for (std::size_t i = 0; i < links->size(); ++i) {
      if (out[i].at("url") != table_form(member((*links)[i], "url"))) __builtin_trap();
    }
  }
  const json* alts = member(page, "hreflang");
  if (alts && alts->is_array() && !alts->empty()) {
    const json& out = expanded.at("hreflang");
    if (out.size() != alts->size()) __builtin_trap();
    for (std::size_t i = 0; i < alts->size(); ++i) {
      if (out[i].at("lang") != table_form(member((*alts)[i], "lang")) ||
          out[i].at("url") != table_form(member((*alts)[i], "url"))) {
        __builtin_trap();
      }
    }
  }
}

void check_compact_text(const json& record) {
  dash::PayloadTables as_object, as_text, from_light;
  const std::string object_text =
      vellumkit::support::dump_json(dash::compact_record(record, as_object));
  if (dash::compact_record_text(record, as_text) != object_text) __builtin_trap();
  if (as_text.to_text() != as_object.to_text()) __builtin_trap();
  if (dash::compact_page(dash::AppServer::_light(record), from_light) !=
      dash::compact_record(record, as_object)) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto doc = decode(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!doc) return 0;
  static const json no_tables;
  const json* tables = member(*doc, "tables");
  if (const json* pages = member(*doc, "pages"); pages && pages->is_array()) {
    for (const auto& page : *pages) (void)dash::expand_page(page, tables ? *tables : no_tables);
  }
  (void)dash::expand_page(*doc, *doc);
  check_round_trip(dash::AppServer::_light(*doc));
  check_compact_text(*doc);
  return 0;
}
