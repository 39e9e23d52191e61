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

// Length of the valid UTF-8 sequence at text[pos] (1 for any ASCII byte, NUL
// included), 0 when the bytes there are not valid UTF-8 (overlong forms,
// surrogates, code points above U+10FFFF, cut sequences). pos < text.size().
// Inline: the JSON writer checks its strings with it as it escapes them.
inline std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) return 1;
  const std::size_t rest = text.size() - pos;
  const auto cont = [&](std::size_t i) { return (byte(pos + i) & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) return rest >= 2 && cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (rest < 3 || !cont(1) || !cont(2)) return 0;
    const unsigned char b1 = byte(pos + 1);
    if (b0 == 0xE0 && b1 < 0xA0) return 0;  // overlong
    if (b0 == 0xED && b1 > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (rest < 4 || !cont(1) || !cont(2) || !cont(3)) return 0;
    const unsigned char b1 = byte(pos + 1);
    if (b0 == 0xF0 && b1 < 0x90) return 0;  // overlong
    if (b0 == 0xF4 && b1 > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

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
