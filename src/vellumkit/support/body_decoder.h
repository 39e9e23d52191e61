// Decoding of an HTTP body to UTF-8 text.
//
// Order: a byte-order mark; the charset of the Content-Type header; bytes that are
// valid UTF-8; the charset the document declares in its first bytes (meta charset or
// http-equiv); ICU's detector; windows-1252. Latin-1 and ASCII labels are read as
// windows-1252, as browsers do. Invalid sequences become U+FFFD; decoding never fails.
#pragma once

#include <string>
#include <string_view>

namespace vellumkit::support {

struct DecodedBody {
  std::string text;      // valid UTF-8 without NUL bytes, whatever the bytes were
  std::string encoding;  // the encoding used, as ICU names it
};

DecodedBody decode_body(std::string_view bytes, std::string_view content_type);
// The same, taking the bytes: when they are the text already (clean UTF-8),
// they become it without a copy.
DecodedBody decode_body(std::string&& bytes, std::string_view content_type);

// The charset named by a Content-Type value ("" when none): the value of its charset
// parameter, unquoted and trimmed.
std::string charset_of_content_type(std::string_view content_type);

}  // namespace vellumkit::support
