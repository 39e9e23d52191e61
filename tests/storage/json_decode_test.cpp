#include "vellumkit/storage/json_decode.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "storage/pages.h"

namespace vellumkit::storage {
namespace {

// Equal values of the same kinds (unsigned, signed, float), keys in the same order.
bool same(const json& a, const json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    auto ia = a.begin();
    auto ib = b.begin();
    for (; ia != a.end(); ++ia, ++ib) {
      if (ia.key() != ib.key() || !same(ia.value(), ib.value())) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_number_float()) {
    return a.get<double>() == b.get<double>() || (a != a && b != b);
  }
  return a == b;
}

// decode_json must agree with nlohmann on every text: same value, or both refuse.
void expect_agrees(const std::string& text) {
  std::optional<json> reference;
  try {
    reference = json::parse(text);
  } catch (const json::exception&) {
  }
  const auto fast = decode_json_fast(text);
  if (!reference) {
    EXPECT_FALSE(fast.has_value()) << "accepted what nlohmann refuses: " << text;
    EXPECT_THROW(decode_json(text), json::exception) << text;
    return;
  }
  if (fast) {
    EXPECT_TRUE(same(*fast, *reference)) << text << "\n→ " << fast->dump();
  }
  EXPECT_TRUE(same(decode_json(text), *reference)) << text;
}

TEST(JsonDecode, AgreesWithNlohmannOnEdgeCases) {
  const std::vector<std::string> texts = {
      // Accepted.
      "{}", "[]", " \t\r\n[ 1 , 2 ] ", "0", "-0", "1.5e3", "-2E-2", "1e400", "1e-320",
      "18446744073709551615", "18446744073709551616", "-9223372036854775808",
      "-9223372036854775809", "123456789012345678901234567890", "true", "false", "null",
      R"("a\"b\\c\/d\b\f\n\r\t")", R"("\u00e9\u20AC\ud83d\ude00\u0000")", "\"é€😀\"",
      R"({"a":1,"b":2,"a":3})", R"({"":0})", "\xEF\xBB\xBF{}",
      std::string(300, '[') + std::string(300, ']'),
      // Refused.
      "", " ", "01", "1.", ".5", "+1", "-", "1e", "1e+", "[1,]", R"({"a":1,})", "{\"a\"}", "{1:2}",
      "[1 2]", "tru", "nul", "NaN", "Infinity", R"("\x")", R"("\u12")", R"("\ud800")",
      R"("\udc00")", R"("\ud800\u0041")", "\"a\nb\"", "\"\x01\"", "\"\xC3\"", "\"\xC0\xAF\"",
      "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xFF\"", "\"open", "[1] x", "{} {}", "// c\n1",
      "[\"a\"", "{\"a\":"};
  for (const auto& text : texts) expect_agrees(text);
}

// Strings are checked a run at a time, sixteen bytes per step: every tricky
// sequence at every offset, in a member kept and in one skipped, gets
// nlohmann's verdict (a skipped member is checked as strictly).
TEST(JsonDecode, StringsAgreeWithNlohmannAtEveryOffset) {
  const std::vector<std::string> pieces = {
      "é",        "€",        "😀",       "\xC3",     "\xE2\x82", "\xF0\x9F\x98", "\x01",
      "\x1F",     "\x7F",     "\\n",      "\\u00e9",  "\\\"",     "\xED\xA0\x80", "\xF4\x90\x80\x80",
      "\xC0\xAF", "\xFF",     "\x80",     "é\\\\é",  "\xC3\\n"};
  const std::string_view skip[] = {"skip"};
  for (const auto& piece : pieces) {
    for (std::size_t at = 0; at <= 40; ++at) {
      const std::string text = std::string(at, 'a') + piece + std::string(40 - at, 'b');
      expect_agrees("\"" + text + "\"");
      const std::string doc = R"({"keep":")" + text + R"(","skip":")" + text + R"(","n":1})";
      expect_agrees(doc);
      const std::string skipped = R"({"n":1,"skip":")" + text + R"("})";
      bool valid = true;
      try {
        (void)json::parse(skipped);
      } catch (const json::exception&) {
        valid = false;
      }
      const auto fast = decode_json_fast(skipped, FieldFilter(skip));
      EXPECT_EQ(fast.has_value(), valid) << skipped;
      if (fast) EXPECT_EQ(*fast, json({{"n", 1}})) << skipped;
    }
  }
}

TEST(JsonDecode, RefusesRecordsNestedBeyondTheLimitInsteadOfRecursing) {
  EXPECT_NO_THROW(decode_json(std::string(512, '[') + std::string(512, ']')));
  const std::string deep = R"({"a": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_THROW(decode_json(deep), std::runtime_error);
}

TEST(JsonDecode, TakesStoredRecordsOnTheFastPath) {
  json rec = vktest::make_page("https://exemple.fr/été?q=1&r=\"x\"");
  rec["text"] = "Café — 日本語 😀 \t tab \\ backslash";
  rec["main_text_ratio"] = 0.57;
  rec["depth"] = -1;
  rec["size_bytes"] = 123456789012LL;
  for (const std::string& text :
       {support::dump_json(rec), rec.dump(2), rec.dump(-1, ' ', /*ensure_ascii=*/true)}) {
    const auto fast = decode_json_fast(text);
    ASSERT_TRUE(fast.has_value()) << text;
    EXPECT_TRUE(same(*fast, json::parse(text)));
    EXPECT_EQ(*fast, rec);
  }
}

// Skipped members are left out of the top-level object only, whatever their
// value holds; a skipped value that is not JSON still makes the text refused.
TEST(JsonDecode, SkipsTopLevelMembersWithoutLosingTheOthers) {
  static constexpr std::string_view skip[] = {"text", "content_text"};
  const json kept = json::parse(R"({"url":"u","n":{"text":"nested stays"},"after":[1,2]})");
  const std::vector<std::string> accepted = {
      R"({"url":"u","text":"plain","n":{"text":"nested stays"},"after":[1,2]})",
      R"({"text":"esc \" \\ \u00e9 \ud83d\ude00 é","url":"u","n":{"text":"nested stays"},"after":[1,2]})",
      R"({"url":"u","content_text":{"deep":[{"x":null}]},"n":{"text":"nested stays"},"after":[1,2],"text":7})",
      R"({"url":"u","text":"a","n":{"text":"nested stays"},"text":"again","after":[1,2]})",
  };
  for (const std::string& text : accepted) {
    const auto fast = decode_json_fast(text, skip);
    ASSERT_TRUE(fast.has_value()) << text;
    EXPECT_TRUE(same(*fast, kept)) << text << "\n→ " << fast->dump();
  }
  for (const std::string& text :
       {std::string(R"({"url":"u","text":"\x"})"), std::string("{\"text\":\"\xC3\"}"),
        std::string(R"({"text":"open)")}) {
    EXPECT_FALSE(decode_json_fast(text, skip).has_value()) << text;
    EXPECT_THROW(decode_json(text, skip), json::exception) << text;
  }
  // Texts the fast path declines (nesting beyond its depth) lose the members too.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  const json slow = decode_json(R"({"text":"t","v":)" + deep + "}", skip);
  EXPECT_FALSE(slow.contains("text"));
  EXPECT_TRUE(slow.contains("v"));
}

// A pass that reads a few members and only learns whether a text holds
// anything: the stand-in is the text's first character that is not white
// space (escapes and multi-byte white space included), "" for a blank text,
// null for a value that is not a string; the fast path and the fallback agree.
TEST(JsonDecode, KeepsOnlyTheNamedMembersAndStubsOfTexts) {
  static constexpr std::string_view only[] = {"url", "status"};
  static constexpr std::string_view stubs[] = {"text"};
  FieldFilter filter;
  filter.only = only;
  filter.stubs = stubs;
  struct Case {
    std::string text_value;  // JSON of the `text` member, or "" for none
    json stub;               // expected stand-in, or a discarded value for none
  };
  const std::vector<Case> cases = {
      {R"("Hello world")", "H"},
      {R"("   ")", ""},
      {R"("")", ""},
      {R"(" \n\t\r\u00a0\u2003 \u3000 é après")", "é"},
      {R"("\u0020\u0009\u000b\u001c\u0085x")", "x"},
      {"\"\xC2\xA0\xE2\x80\x83\xE3\x80\x80\"", ""},  // no-break, em and ideographic spaces
      {"\"\xE2\x80\xA8  \xF0\x9F\x98\x80 tail\"", "\xF0\x9F\x98\x80"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("  \"quoted\"")", "\""},
      {R"(42)", nullptr},
      {R"({"a":["b"]})", nullptr},
      {R"(null)", nullptr},
      {"", json::value_t::discarded},
  };
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  for (const Case& c : cases) {
    const std::string member = c.text_value.empty() ? "" : R"(,"text":)" + c.text_value;
    const std::string body =
        R"({"url":"u","title":"t","links":[{"url":"x"}])" + member + R"(,"status":200)";
    json expected = {{"url", "u"}};
    if (!c.text_value.empty()) expected["text"] = c.stub;
    expected["status"] = json::parse("200");  // unsigned, as decoded
    const auto fast = decode_json_fast(body + "}", filter);
    ASSERT_TRUE(fast.has_value()) << body;
    EXPECT_TRUE(same(*fast, expected)) << body << "\n→ " << fast->dump();
    // Nesting beyond the fast path's depth makes the fallback decode it.
    const json slow = decode_json(body + R"(,"deep":)" + deep + "}", filter);
    EXPECT_TRUE(same(slow, expected)) << body << "\n→ " << slow.dump();
  }
  // A repeated text takes its last value, in the first place.
  const auto twice = decode_json_fast(R"({"text":"a","url":"u","text":"  "})", filter);
  ASSERT_TRUE(twice.has_value());
  EXPECT_TRUE(same(*twice, json::parse(R"({"text":"","url":"u"})"))) << twice->dump();
  // Stubbed and left-out values are still checked.
  for (const std::string& text :
       {std::string(R"({"text":"ok\x"})"), std::string("{\"text\":\" \xC3\"}"),
        std::string(R"({"url":"u","other":[1,})")}) {
    EXPECT_FALSE(decode_json_fast(text, filter).has_value()) << text;
    EXPECT_THROW(decode_json(text, filter), json::exception) << text;
  }
}

struct RandomJson {
  std::mt19937 rng{7};
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

  std::string text() {
    static const std::vector<std::string> parts = {"a", "é",  "\"", "\\", "\n",     "\x01",
                                                   "😀", "日", "/",  " ",  "\u2028", "z"};
    std::string s;
    for (int i = pick(8); i > 0; --i) s += parts[pick(static_cast<int>(parts.size()))];
    return s;
  }

  json value(int depth) {
    switch (depth > 3 ? pick(5) : pick(7)) {
      case 0:
        return nullptr;
      case 1:
        return pick(2) == 1;
      case 2:
        return static_cast<std::int64_t>(rng()) - (1LL << 31);
      case 3:
        return std::uniform_real_distribution<double>(-1e6, 1e6)(rng);
      case 4:
        return text();
      case 5: {
        json a = json::array();
        for (int i = pick(5); i > 0; --i) a.push_back(value(depth + 1));
        return a;
      }
      default: {
        json o = json::object();
        for (int i = pick(5); i > 0; --i) o[text()] = value(depth + 1);
        return o;
      }
    }
  }
};

TEST(JsonDecode, AgreesWithNlohmannOnRandomAndMutatedDocuments) {
  RandomJson gen;
  for (int i = 0; i < 300; ++i) {
    const json doc = gen.value(0);
    std::string text = doc.dump(gen.pick(2) ? -1 : 1, ' ', gen.pick(2) == 1);
    expect_agrees(text);
    for (int m = 0; m < 10 && !text.empty(); ++m) {
      std::string mutated = text;
      const auto at = static_cast<std::size_t>(gen.pick(static_cast<int>(mutated.size())));
      const char byte = "{}[],:\"\\-.0e9uD\x80\xC3 tn"[gen.pick(21)];
      switch (gen.pick(3)) {
        case 0:
          mutated[at] = byte;
          break;
        case 1:
          mutated.insert(at, 1, byte);
          break;
        default:
          mutated.erase(at, 1);
      }
      expect_agrees(mutated);
    }
  }
}

}  // namespace
}  // namespace vellumkit::storage
