// The text normalisation of the text analytics, shared by every
// comparison of page texts: full Unicode lower-casing, then accent folding, so
// that "Été" and "ete" are one word. Also the word classes, the stop words and
// the keyword occurrence count that the analytics build on.
//
//   std::string t = seo::normalize_text("Café, cafés");   // "cafe, cafes"
//   seo::keyword_occurrences("Café, cafés", "cafe");      // 1
//
// Every function is thread-safe. The folding table is built once per process,
// the first time a non-ASCII text is met (a one-time initialisation), and only
// read afterwards.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vellumkit::seo {

// Full Unicode lower-casing (ICU root rules); a pure ASCII result is final,
// otherwise each character of U+00C0..U+FFFF goes through the folding table:
// its canonical decomposition without non-spacing marks (Mn) when that
// differs from the character (é -> e, a combining accent -> nothing, a Hangul
// syllable -> its jamo). Other characters stay. Invalid UTF-8 becomes U+FFFD.
std::string normalize_text(std::string_view text);

// The folding step alone, on text already lower-cased.
std::string fold_accents(std::string_view lowered);

// A word character: a Unicode letter or number, or "_".
bool is_word_char(char32_t cp);
// A token character: a Unicode letter or number ("_" is not).
bool is_token_char(char32_t cp);
// Every character is a digit (decimal or digit numeric type), and there is one.
bool is_digits(std::string_view token);

// One of the 139 stop words (compared after normalisation).
bool is_stop_word(std::string_view normalized_token);

// The maximal runs of token characters of a normalised text that hold at
// least `min_chars` characters, as views into the text.
std::vector<std::string_view> tokens(std::string_view normalized, std::size_t min_chars);

// Occurrences of a keyword already normalised and trimmed in a normalised
// text: non-overlapping matches from the left that are neither preceded nor
// followed by a word character. An empty keyword occurs 0 times.
std::size_t count_normalized(std::string_view normalized_text, std::string_view normalized_keyword);

// The keyword as count_normalized expects it: normalised, then trimmed.
std::string normalize_keyword(std::string_view keyword);

// Occurrences of a keyword in a text, both raw.
std::size_t keyword_occurrences(std::string_view text, std::string_view keyword);

}  // namespace vellumkit::seo
