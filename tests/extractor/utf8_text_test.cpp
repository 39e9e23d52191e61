// The text helpers the extraction leans on check ASCII a word (eight bytes) at a time:
// a NUL byte, an invalid byte or a non-ASCII character must be found wherever it sits
// in or after such a word.
#include <gtest/gtest.h>

#include <string>

#include "vellumkit/support/text.h"

namespace vellumkit::support {
namespace {

using namespace std::string_literals;

TEST(Utf8Text, ValidityWhereverTheOffendingByteSits) {
  struct Case {
    std::string text;
    bool clean, valid;
  };
  const Case cases[] = {
      {"", true, true},
      {"abcdefgh", true, true},
      {"abcdefghijklmnopq", true, true},
      {"abcdefg\0"s, false, true},           // NUL as the last byte of the first word
      {"abcdefghij\0klmnop"s, false, true},  // NUL inside the second word
      {"\0abcdefghijklmnop"s, false, true},
      {"abcdefgh\x01\x1f tail", true, true},  // control characters other than NUL are fine
      {"abcdefghijklmno\xff", false, false},  // invalid byte after two ASCII words
      {"abcdefgh\xc3\xa9tudes et r\xc3\xa9sum\xc3\xa9", true, true},
      {"abcdefgh\xc3", false, false},  // truncated sequence at the end
      {"abcdefg\xe2\x82\xac"
       "abcdefgh",
       true, true},  // euro sign across a word boundary
      {"abcdefg\xed\xa0\x80"
       "abcdefgh",
       false, false},                      // surrogate
      {"abcdefgh\xc0\xaf", false, false},  // overlong
  };
  for (const auto& [text, clean, valid] : cases) {
    EXPECT_EQ(is_clean_utf8(text), clean) << text.size();
    EXPECT_EQ(is_valid_utf8(text), valid) << text.size();
  }
}

// Plain ASCII is skipped sixteen bytes at a time: each sequence, tried at every
// offset of a padded text (inside a block, across two, in the tail), gives the
// verdicts and the count of a byte-by-byte reading with next_code_point.
TEST(Utf8Text, BlockwiseScanAgreesWithTheByteByByteReadingAtEveryOffset) {
  const std::string pieces[] = {
      "\xff"s,         "\xc0\xaf"s,         "\xe0\x80\xaf"s, "\xed\xa0\x80"s,
      "\xed\x9f\xbf"s, "\xf4\x90\x80\x80"s, "\xe2\x82"s,     "\x80"s,
      "\0"s,           "\x01\x7f"s,         "\xc3\xa9"s,     "\xf0\x9f\x98\x80"s,
  };
  for (const std::string& piece : pieces) {
    for (std::size_t at = 0; at <= 40; ++at) {
      const std::string text = std::string(at, 'a') + piece + std::string(40 - at, 'b');
      std::size_t count = 0;
      bool valid = true, nul = false;
      for (std::size_t pos = 0; pos < text.size(); ++count) {
        const std::size_t before = pos;
        const char32_t cp = next_code_point(text, pos);
        if (cp == 0xFFFD && text.compare(before, 3, "\xef\xbf\xbd") != 0) valid = false;
        if (cp == 0) nul = true;
      }
      EXPECT_EQ(code_point_count(text), count) << at;
      EXPECT_EQ(is_valid_utf8(text), valid) << at;
      EXPECT_EQ(is_clean_utf8(text), valid && !nul) << at;
    }
  }
}

TEST(Utf8Text, CountsAndTrimsMixedText) {
  struct Case {
    std::string text;
    std::size_t code_points, words;
    std::string trimmed;
  };
  const Case cases[] = {
      {"", 0, 0, ""},
      {"   \t\n  ", 7, 0, ""},
      {"abcdefgh", 8, 1, "abcdefgh"},
      {"  un deux  trois quatre cinq six  ", 34, 6, "un deux  trois quatre cinq six"},
      {"r\xc3\xa9"
       "f\xc3\xa9rencement interne",
       21, 2,
       "r\xc3\xa9"
       "f\xc3\xa9rencement interne"},
      // no-break and ideographic spaces count as white space
      {"\xc2\xa0mot\xe3\x80\x80"
       "autre mot\xc2\xa0",
       15, 3,
       "mot\xe3\x80\x80"
       "autre mot"},
      {"\x1c"
       "abcdefghijklmnop\x1f",
       18, 1, "abcdefghijklmnop"},
      // an invalid byte is a character of its own, never white space
      {"abcdefghij \xff klmnop", 19, 3, "abcdefghij \xff klmnop"},
      {"mots\xff", 5, 1, "mots\xff"},
      // each byte of a cut sequence, a surrogate or an overlong form counts as one
      {"abcdefgh\xe2\x82", 10, 1, "abcdefgh\xe2\x82"},
      {"\xed\xa0\x80 \xc0\xaf", 6, 2, "\xed\xa0\x80 \xc0\xaf"},
      {"\xf0\x9f\x98\x80\xf4\x90\x80\x80", 5, 1, "\xf0\x9f\x98\x80\xf4\x90\x80\x80"},
  };
  for (const auto& [text, code_points, words, trimmed] : cases) {
    EXPECT_EQ(code_point_count(text), code_points) << text;
    EXPECT_EQ(count_words(text), words) << text;
    EXPECT_EQ(trim_space(text), trimmed) << text;
  }
}

}  // namespace
}  // namespace vellumkit::support
