// Stored JSON decoding: the fast reader must accept exactly what nlohmann
// accepts and give the same value, with the same number kinds; the whole decoder
// (fast reader, depth refusal, then nlohmann) gives that value or throws. A text
// the member reducer takes (fed in pieces, as long rows are read) must decode,
// reduced, to what the whole text decodes to under the same filter.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "vellumkit/crawler/page_record.h"
#include "vellumkit/storage/json_decode.h"
#include "vellumkit/storage/json_reduce.h"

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

constexpr std::string_view kSkip[] = {"text", "links", "content_text"};
constexpr std::string_view kOnly[] = {"url", "text", "status"};
constexpr std::string_view kStubs[] = {"content_text"};

void check_reduced(std::string_view text, const vellumkit::storage::FieldFilter& filter,
                   std::size_t piece) {
  vellumkit::storage::MemberReducer reducer(filter);
  for (std::size_t at = 0; at < text.size(); at += piece) {
    if (!reducer.feed(text.substr(at, piece))) return;
  }
  if (!reducer.finish()) return;
  const std::string reduced = reducer.take();
  // The same verdict: the same value, or a refusal of both.
  std::optional<json> whole, from_reduced;
  try {
    whole = vellumkit::storage::decode_json(text, filter);
  } catch (const std::exception&) {
  }
  try {
    from_reduced = vellumkit::storage::decode_json(reduced, filter);
  } catch (const std::exception&) {
  }
  if (whole.has_value() != from_reduced.has_value()) std::abort();
  if (whole && !same(*whole, *from_reduced)) std::abort();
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
  const std::size_t piece = size > 0 ? 1 + data[0] % 61 : 1;
  check_reduced(text, vellumkit::storage::FieldFilter(kSkip), piece);
  vellumkit::storage::FieldFilter only;
  only.only = kOnly;
  only.stubs = kStubs;
  check_reduced(text, only, size + 1);
  return 0;
}
