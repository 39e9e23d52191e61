// Stored JSON decoding: the fast reader must accept exactly what nlohmann
// accepts and give the same value, with the same number kinds; the whole decoder
// (fast reader, depth refusal, then nlohmann) gives that value or throws.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "vellumkit/crawler/page_record.h"
#include "vellumkit/storage/json_decode.h"

namespace {

using vellumkit::json;

bool same(const json& a, const json& b) {
  if (a.type() != b.type() || a.size() != b.size()) return false;
  if (a.is_object()) {
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
      if (ia.key() != ib.key() || !same(ia.value(), ib.value())) return false;
    }
    return true;
  }
  if (a.is_array()) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

// A decoded record read the way every pass over a run reads pages.
void read_as_page(const json& rec) {
  namespace c = vellumkit::crawler;
  for (const char* name : {"url", "final_url", "title", "status", "depth", "indexable", "error",
                           "internal_links", "hreflang", "custom", "word_count", "unknown"}) {
    (void)c::field(rec, name);
    (void)c::field_text(rec, name);
    (void)c::field_int(rec, name);
    (void)c::field_number(rec, name);
    (void)c::field_bool(rec, name);
    (void)c::field_list(rec, name);
    (void)c::field_map(rec, name);
  }
  (void)c::field_status(rec);
  (void)c::field_indexable(rec);
  (void)c::field_has_error(rec);
  (void)c::field_final_url(rec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<json> reference;
  try {
    reference = json::parse(text);
  } catch (const json::exception&) {
  }
  const auto fast = vellumkit::storage::decode_json_fast(text);
  if (fast && (!reference || !same(*fast, *reference))) std::abort();
  try {
    const json decoded = vellumkit::storage::decode_json(text);
    if (!reference || !same(decoded, *reference)) std::abort();
    read_as_page(decoded);
  } catch (const json::exception&) {
  } catch (const std::runtime_error&) {  // nested too deeply
  }
  return 0;
}
