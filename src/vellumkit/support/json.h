// JSON records shared between modules: ordered objects keep field order.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vellumkit {

using json = nlohmann::ordered_json;

namespace support {

// One-line JSON, UTF-8 with non-ASCII characters as they are; invalid UTF-8 in
// strings is replaced rather than throwing.
std::string dump_json(const json& value);

// An empty object with room for `members` members. An ordered_json object keeps its
// members in a vector that copies them (their keys are const, so they cannot move)
// each time it grows: a record filled member by member would copy its page text and
// link lists several times over. Reserving up front avoids every such copy.
json object_with_capacity(std::size_t members);

// Pretty form for files a person may read.
std::string dump_json_pretty(const json& value);

// Deepest nesting of arrays and objects in a JSON text, strings skipped; the
// text need not be valid. Copying, printing and comparing a decoded value all
// recurse, so outside JSON is measured with this before it is decoded.
int json_nesting_depth(std::string_view text);

// Deepest nesting accepted from outside (request bodies, stored records).
inline constexpr int MAX_JSON_DEPTH = 512;

}  // namespace support
}  // namespace vellumkit
