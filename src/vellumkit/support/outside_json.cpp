/*
 * Measures nesting on the raw text before parsing, so over-deep input never reaches the parser;
 * malformed text gives nullopt, not an exception.
 */
#include "vellumkit/support/outside_json.h"

namespace vellumkit::support {

std::optional<json> parse_outside_json(std::string_view text) {
  if (json_nesting_depth(text) > MAX_JSON_DEPTH) return std::nullopt;
  json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace vellumkit::support
