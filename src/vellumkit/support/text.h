// UTF-8 text helpers: validation, Unicode white space (the set Python's str.isspace
// uses, so trimming and word counts treat no-break and ideographic spaces as spaces),
// code-point lengths and lower-casing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vellumkit::support {

// True when the text is valid UTF-8 and holds no NUL byte.
bool is_clean_utf8(std::string_view text);

// True when the text is valid UTF-8 (NUL bytes allowed).
bool is_valid_utf8(std::string_view text);

// Valid UTF-8: each invalid sequence becomes U+FFFD and NUL bytes are dropped.
std::string sanitize_utf8(std::string_view text);

// Decodes the code point at text[pos] and advances pos; invalid bytes give U+FFFD and
// advance by one.
char32_t next_code_point(std::string_view text, std::size_t& pos);

bool is_unicode_space(char32_t cp);

// The text without leading and trailing Unicode white space.
std::string_view trim_space(std::string_view text);

// Number of code points.
std::size_t code_point_count(std::string_view text);

// The first n code points.
std::string_view prefix_code_points(std::string_view text, std::size_t n);

// Number of maximal runs of characters that are not Unicode white space.
std::size_t count_words(std::string_view text);

// Every run of Unicode white space becomes one space; ends trimmed.
std::string collapse_space(std::string_view text);

// The words of the text: maximal runs of characters that are not Unicode white space.
std::vector<std::string_view> split_space(std::string_view text);

// Lower-cased code point by code point (Unicode simple case mapping).
std::string lower_unicode(std::string_view text);

// Lower-cased A-Z only.
std::string lower_ascii(std::string_view text);

// Appends a code point as UTF-8.
void append_utf8(std::string& out, char32_t cp);

}  // namespace vellumkit::support
