// JSON records shared between modules: ordered objects keep field order.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace vellumkit {

using json = nlohmann::ordered_json;

namespace support {

// One-line JSON, UTF-8 with non-ASCII characters as they are; invalid UTF-8 in
// strings is replaced rather than throwing.
std::string dump_json(const json& value);

// Pretty form for files a person may read.
std::string dump_json_pretty(const json& value);

}  // namespace support
}  // namespace vellumkit
