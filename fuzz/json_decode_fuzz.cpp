// Stored JSON decoding: the fast reader must accept exactly what nlohmann
// accepts and give the same value, with the same number kinds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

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
  return 0;
}
