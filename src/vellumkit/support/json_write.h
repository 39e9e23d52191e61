// One-line JSON with a choice of separators: "," and ":" (dump_json), or ", "
// and ": " (the form of the JSON Lines export and of the pushed dataset).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "vellumkit/support/json.h"

namespace vellumkit::support {

enum class JsonSeparators { Compact, Spaced };

std::string dump_json(const json& value, JsonSeparators seps);
// The same, appended to `out`.
void append_json(std::string& out, const json& value, JsonSeparators seps);
// The text of json(text) appended to `out`, without making that value.
void append_json_string(std::string& out, std::string_view text);

// The position of the first byte at or after `i` that a JSON string cannot
// hold as it is (a quote, a backslash, a control character) or that starts a
// multi-byte character; text.size() when there is none. Sixteen bytes are
// checked at a time.
std::size_t json_special_at(std::string_view text, std::size_t i);
// The position of the first byte at or after `i` that ends a run of a JSON
// string's text: a quote, a backslash or a control character (bytes of
// multi-byte characters do not); text.size() when there is none.
std::size_t json_string_stop(std::string_view text, std::size_t i);

// A lower bound of the length of dump_json(value), much cheaper than writing it.
std::size_t json_size_at_least(const json& value);

// The text of dump_json(value), handed to `sink` in pieces of about `chunk`
// bytes (a long text is cut on a character boundary), so that a record of many
// megabytes is written out without ever being held whole as text.
void write_json_chunked(const json& value, std::size_t chunk,
                        const std::function<void(std::string_view)>& sink);

}  // namespace vellumkit::support
