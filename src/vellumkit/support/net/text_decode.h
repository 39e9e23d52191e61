// Turning answer bodies into UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace vellumkit::support::net {

// The charset named by a Content-Type value ("charset=" parameter, without
// regard to case, quotes removed), lower-cased; "" when there is none.
std::string charset_of(std::string_view content_type);

// True when `bytes` is well-formed UTF-8.
bool is_utf8(std::string_view bytes);

// `bytes` read as UTF-8, each ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// `bytes` decoded with `charset` into UTF-8 (bad sequences replaced), by the
// body decoder of support/body_decoder.h: an empty or unknown charset falls back
// to UTF-8 when the bytes are valid UTF-8, else to the charset the document
// declares, else to the detected one.
std::string decode_text(std::string_view bytes, std::string_view charset);

}  // namespace vellumkit::support::net
