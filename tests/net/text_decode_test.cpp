/*
 * Checks how response bytes become UTF-8 text: reading the charset from a Content-Type value,
 * replacing ill-formed sequences, and converting whole bodies. Response::text() joins these steps,
 * taking the charset from its headers and the bytes from its body.
 */
#include "vellumkit/support/net/text_decode.h"

#include <gtest/gtest.h>

#include "vellumkit/support/net/http.h"

namespace net = vellumkit::support::net;

// The name comes back in lower case without either kind of quote, and empty when none is given.
TEST(TextDecode, FindsTheCharsetOfAContentType) {
  const std::pair<const char*, const char*> cases[] = {
      {"text/html; charset=UTF-8", "utf-8"},
      {"text/html;CHARSET=\"ISO-8859-1\"; foo=bar", "iso-8859-1"},
      {"text/xml; charset='windows-1252' ", "windows-1252"},
      {"text/html", ""},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(net::charset_of(in), want) << in;
}

TEST(TextDecode, ReplacesEachIllFormedUtf8SequenceOnce) {
  // Literals are split after \xFF because the b that follows is a hex digit and would be read as
  // part of the escape.
  const std::pair<std::string, std::string> cases[] = {
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong form
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"x\xE2\x82", "x\xEF\xBF\xBD"},                            // truncated at the end
      {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(net::utf8_lossy(in), want);
    // is_utf8 must accept exactly the rows that utf8_lossy leaves unchanged.
    EXPECT_EQ(net::is_utf8(in), in == want);
  }
}

TEST(TextDecode, DecodesWithTheDeclaredCharsetElseUtf8ElseDetection) {
  EXPECT_EQ(net::decode_text("caf\xE9", "iso-8859-1"), "caf\xC3\xA9");
  EXPECT_EQ(net::decode_text("\x80", "windows-1252"), "\xE2\x82\xAC");
  EXPECT_EQ(net::decode_text("caf\xC3\xA9", ""), "caf\xC3\xA9");
  EXPECT_EQ(net::decode_text("caf\xC3\xA9", "no-such-charset"), "caf\xC3\xA9");
  const std::string latin =
      "Les \xE9l\xE8ves de l'\xE9t\xE9 pr\xE9"
      "f\xE8rent la for\xEAt";
  // With no charset and bytes that are not valid UTF-8, detection has to decide.
  const std::string text = net::decode_text(latin, "");
  EXPECT_TRUE(net::is_utf8(text));
  EXPECT_NE(text.find("\xC3\xA9l\xC3\xA8ves"), std::string::npos) << text;

  net::Response r;
  r.headers.add("Content-Type", "text/plain; charset=iso-8859-1");
  r.body = "\xE0 la";
  EXPECT_EQ(r.text(), "\xC3\xA0 la");
}

TEST(TextDecode, ConvertsLongBodiesAcrossBufferBoundaries) {
  // Four-byte characters give surrogate pairs that straddle the conversion buffer.
  std::string emoji;
  for (int i = 0; i < 20000; ++i) emoji += "\xF0\x9F\x98\x80";
  EXPECT_EQ(net::decode_text(emoji, "utf-8"), emoji);
  // The leading a shifts each character by one byte, and the unknown name sends this input through
  // the UTF-8 fallback.
  EXPECT_EQ(net::decode_text("a" + emoji, "utf8mb4-unknown-but-valid"), "a" + emoji);
  std::string gb;  // GB18030 four-byte form of U+1F600 is 0x9439FC36
  for (int i = 0; i < 20000; ++i) gb += "\x94\x39\xFC\x36";
  EXPECT_EQ(net::decode_text(gb, "gb18030"), emoji);
}
