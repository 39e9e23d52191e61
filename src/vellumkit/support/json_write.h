// One-line JSON with a choice of separators: "," and ":" (dump_json), or ", "
// and ": " (the form of the JSON Lines export and of the pushed dataset).
#pragma once

#include <string>

#include "vellumkit/support/json.h"

namespace vellumkit::support {

enum class JsonSeparators { Compact, Spaced };

std::string dump_json(const json& value, JsonSeparators seps);
// The same, appended to `out`.
void append_json(std::string& out, const json& value, JsonSeparators seps);

}  // namespace vellumkit::support
