// Decoding JSON that came from outside the application (another program's
// answer, a downloaded file), with the nesting check of request bodies first.
#pragma once

#include <optional>
#include <string_view>

#include "vellumkit/support/json.h"

namespace vellumkit::support {

// Nothing when the text is nested deeper than MAX_JSON_DEPTH or is not JSON.
std::optional<json> parse_outside_json(std::string_view text);

}  // namespace vellumkit::support
