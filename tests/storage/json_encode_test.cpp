// dump_json writes what the run files and replies hold: it must give exactly
// nlohmann's text (dump(-1, ' ', false, replace)) for every value.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "vellumkit/support/json.h"
#include "vellumkit/support/json_write.h"

namespace vellumkit::support {
namespace {

std::string reference(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

TEST(JsonEncode, GivesNlohmannsTextForEveryKindOfValue) {
  const json cases[] = {
      nullptr,
      true,
      json::object(),
      json::array(),
      json(-42),
      json(18446744073709551615ULL),
      json(0.1),
      json(1.0),
      json(-0.0),
      json(std::nan("")),
      json("quote \" backslash \\ slash / tab \t newline \n cr \r bs \b ff \f"),
      json(std::string("nul \0 unit sep \x1f del \x7f", 22)),
      json("accents éèà, 漢字, emoji 😀"),
      json("bad utf-8 \xff\xfe, cut \xe2\x82, surrogate \xed\xa0\x80, overlong \xc0\xaf"),
      json::parse(R"({"b":[1,{"x":null}],"a":{"é":"v","\u0001":[]}})"),
      json::binary({1, 2, 3}),
  };
  for (const json& value : cases) EXPECT_EQ(dump_json(value), reference(value)) << reference(value);
}

TEST(JsonEncode, AgreesOnRandomBytesInKeysAndValues) {
  std::mt19937 rng(13);
  std::uniform_int_distribution<int> byte(0, 255), len(0, 12);
  auto text = [&] {
    std::string s;
    for (int i = len(rng); i > 0; --i) {
      // Mostly ASCII, with a share of arbitrary bytes that break UTF-8.
      const int b = byte(rng);
      s.push_back(static_cast<char>(b < 200 ? 0x20 + b % 0x60 : b));
    }
    return s;
  };
  for (int round = 0; round < 2000; ++round) {
    json record = {{text(), text()}, {"list", json::array({text(), round, -round})}};
    record[text()] = {{text(), round * 0.5}};
    ASSERT_EQ(dump_json(record), reference(record)) << round;
  }
}

// The UTF-8 check runs inside the escaping pass, sixteen plain bytes at a time:
// each tricky sequence is tried at every offset of a padded text (so that it
// falls inside a block, across two blocks and in the byte-wise tail), as a
// value and as a key, and must give nlohmann's text, replacement characters
// included.
TEST(JsonEncode, CheckingUtf8WhileEscapingAgreesAtEveryOffset) {
  using namespace std::string_literals;
  const std::string tricky[] = {
      "\xff"s,                          // never valid
      "\xc0\xaf"s,                      // overlong slash
      "\xe0\x80\xaf"s,                  // overlong, three bytes
      "\xf0\x80\x80\xaf"s,              // overlong, four bytes
      "\xed\xa0\x80"s,                  // surrogate U+D800
      "\xed\xbf\xbf"s,                  // surrogate U+DFFF
      "\xed\x9f\xbf"s,                  // U+D7FF, last before the surrogates: valid
      "\xf4\x90\x80\x80"s,              // above U+10FFFF
      "\xf4\x8f\xbf\xbf"s,              // U+10FFFF: valid
      "\xe2\x82"s,                      // cut three-byte sequence
      "\xf0\x9f\x98"s,                  // cut four-byte sequence
      "\x80"s,                          // lone continuation byte
      "\xc3\xa9\xc3"s,                  // é then a cut one
      "\0"s,                            // NUL
      "\x01\x1f\x7f"s,                  // control characters and DEL
      "\"\\\b\f\n\r\t"s,                // every short escape
      "\xe2\x82\xac\xf0\x9f\x98\x80"s,  // euro sign and emoji: valid
  };
  for (const std::string& bad : tricky) {
    for (std::size_t at = 0; at <= 40; ++at) {
      std::string text = std::string(at, 'a') + bad + std::string(40 - at, 'b');
      const json as_value(text);
      const json as_key = {{text, 1}};
      EXPECT_EQ(dump_json(as_value), reference(as_value)) << "offset " << at;
      EXPECT_EQ(dump_json(as_key), reference(as_key)) << "offset " << at;
      std::string appended = "x";
      append_json_string(appended, text);
      std::string expected = "x";
      expected += reference(as_value);
      EXPECT_EQ(appended, expected) << "offset " << at;
    }
  }
}

// Written in pieces, a value gives the same text as dump_json whatever the
// piece size: long texts are cut between characters (never inside a multi-byte
// character or an escape), and no piece is much larger than asked.
TEST(JsonEncode, ChunkedWritingGivesTheSameTextInBoundedPieces) {
  std::string long_text;
  for (int i = 0; i < 40000; ++i) long_text += i % 7 == 0 ? "é\"\n\x01" : "日本語 abc ";
  json record = {{"url", "https://a.fr/"},
                 {"text", long_text},
                 {"links", json::array()},
                 {"bad", "\xff\xfe cut \xe2\x82"},
                 {"n", 0.5}};
  for (int i = 0; i < 3000; ++i) record["links"].push_back({{"url", "/p" + std::to_string(i)}});
  const std::string whole = dump_json(record);
  for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{4096}, std::size_t{65536},
                            std::size_t{1} << 22}) {
    std::string joined;
    std::size_t largest = 0;
    write_json_chunked(record, chunk, [&](std::string_view part) {
      joined.append(part);
      largest = std::max(largest, part.size());
    });
    EXPECT_EQ(joined, whole) << "pieces of " << chunk;
    // A piece ends at most one value, one escaped character or one character past the size.
    EXPECT_LE(largest, std::max<std::size_t>(chunk * 7 + 64, 4096)) << "pieces of " << chunk;
  }
  EXPECT_GE(json_size_at_least(record), long_text.size());
  EXPECT_LE(json_size_at_least(record), whole.size());
}

}  // namespace
}  // namespace vellumkit::support
