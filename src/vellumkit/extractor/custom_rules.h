// Custom extraction rules: values the user asks to read from every page, by CSS
// selector, XPath expression or regular expression.
#pragma once

#include <libxml/tree.h>

#include <string_view>

#include "vellumkit/support/json.h"

namespace vellumkit::extractor {

inline constexpr std::size_t kMaxCustomValueLength = 500;

// {"custom": {name: value, ...}} for the rules (a list of {name, selector, type, attr}),
// evaluated on the intact tree and on the HTML text that was parsed. A rule that fails
// gives "".
json _apply_extract(xmlDoc* tree, std::string_view html, const json& rules);

}  // namespace vellumkit::extractor
