/*
 * Checks how the raw bytes of a page become UTF-8 text. Tables pair bytes and a content type with
 * the text expected, covering byte order marks, header and meta charsets, and detection when
 * nothing is declared. A last test feeds damaged input to both forms of decode_body and requires
 * the same clean result from each.
 */
#include "vellumkit/support/body_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "vellumkit/support/text.h"

namespace vellumkit::support {
namespace {

// The parameter name is matched in any letter case, quotes are removed and the value keeps its
// case; no charset gives an empty string.
TEST(BodyDecoder, CharsetOfContentType) {
  EXPECT_EQ(charset_of_content_type("text/html; Charset=\"ISO-8859-15\"; x=y"), "ISO-8859-15");
  EXPECT_EQ(charset_of_content_type("text/html;charset=utf-8"), "utf-8");
  EXPECT_EQ(charset_of_content_type("text/html"), "");
}

TEST(BodyDecoder, DecodesToUtf8) {
  struct Case {
    const char* label;
    std::string bytes;
    const char* content_type;
    const char* expected;
  };
  // The literal is split before "battent" because a hex escape runs on through the hex digits "ba"
  // and would swallow them.
  std::string latin_page =
      "<html><head><title>Caf\xe9</title></head><body><p>Le caf\xe9 est pr\xeat, "
      "\xe0 bient\xf4t. L'\xe9t\xe9 arrive, les d\xe9put\xe9s d\xe9"
      "battent \x96 voil\xe0.</p>"
      "</body></html>";
  // A byte order mark beats the header. ISO-8859-1 is read as windows-1252, so bytes 0x93 and 0x94
  // become curly quotes instead of control characters.
  const Case cases[] = {
      {"header charset", "caf\xe9 \x80", "text/html; charset=windows-1252", "café €"},
      {"latin-1 read as windows-1252", "\x93ok\x94", "text/html; charset=ISO-8859-1", "“ok”"},
      {"header utf-8 with bad bytes", "a\xffz", "text/html; charset=UTF-8", "a\xef\xbf\xbdz"},
      {"unknown header charset falls back", "\xc3\xa9t\xc3\xa9", "text/html; charset=x-nope",
       "été"},
      {"no charset, valid utf-8", "\xc3\xa9t\xc3\xa9", "text/html", "été"},
      {"bom wins", "\xef\xbb\xbf\xc3\xa9", "text/html; charset=windows-1252", "é"},
      {"utf-16 bom",
       std::string("\xff\xfe"
                   "a\0\xe9\0",
                   6),
       "", "aé"},
      {"meta charset in the page", "<meta charset=\"koi8-r\"><p>\xf0\xd2\xc9\xd7\xc5\xd4</p>", "",
       "<meta charset=\"koi8-r\"><p>Привет</p>"},
      {"nul bytes dropped", std::string("a\0b", 3), "text/html", "ab"},
      {"empty", "", "", ""},
  };
  for (const auto& [label, bytes, content_type, expected] : cases) {
    EXPECT_EQ(decode_body(bytes, content_type).text, expected) << label;
  }
  DecodedBody detected = decode_body(latin_page, "text/html");
  // The encoding is guessed here, so a failure prints the one chosen.
  EXPECT_NE(detected.text.find("Café"), std::string::npos) << detected.encoding;
  EXPECT_NE(detected.text.find("à bientôt"), std::string::npos) << detected.encoding;
}

// The crawler hands a decoded body to extraction as clean UTF-8, unchecked:
// whatever the bytes, both forms of decode_body give the same text, valid
// UTF-8 without NUL.
TEST(BodyDecoder, TextIsAlwaysCleanUtf8InBothForms) {
  using namespace std::string_literals;
  // The "s" suffix keeps the NUL bytes, where a plain C string would end. One case strings
  // together a surrogate, an overlong form, a code point past U+10FFFF and a cut sequence.
  const std::pair<std::string, const char*> cases[] = {
      {"caf\xc3\xa9"s, "text/html"},
      {"caf\xc3\xa9"s, ""},
      {"a\0b\xc3\xa9"s, ""},
      {"a\0b"s, "text/html; charset=utf-8"},
      {"a\xffz\0"s, "text/html; charset=UTF-8"},
      {"a\xffz\0"s, ""},
      {"\xed\xa0\x80 \xc0\xaf \xf4\x90\x80\x80 \xe2\x82"s, ""},
      {"caf\xe9\0"s, "text/html; charset=windows-1252"},
      {"\xef\xbb\xbf\0\xff"s, ""},
      {"\xff\xfe\0\0a\0"s, ""},
      {"<meta charset=\"koi8-r\">\0\xf0"s, ""},
      {"\xc3"s, "text/html; charset=x-nope"},
  };
  for (const auto& [bytes, content_type] : cases) {
    const std::string viewed = decode_body(std::string_view(bytes), content_type).text;
    // A temporary copy selects the form that takes the string over and leaves the table's bytes
    // untouched.
    const std::string taken = decode_body(std::string(bytes), content_type).text;
    EXPECT_EQ(taken, viewed) << content_type;
    EXPECT_TRUE(is_clean_utf8(taken)) << content_type;
  }
}

}  // namespace
}  // namespace vellumkit::support
