#include "vellumkit/storage/json_reduce.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vellumkit::storage {
namespace {

constexpr std::string_view kOnly[] = {"url", "text"};
constexpr std::string_view kSkip[] = {"text", "links"};
constexpr std::string_view kStubs[] = {"content_text"};

FieldFilter only_filter() {
  FieldFilter f;
  f.only = kOnly;
  f.stubs = kStubs;
  return f;
}

// The reduced text fed in pieces of `piece` bytes; nothing when refused.
std::optional<std::string> reduce(std::string_view text, const FieldFilter& filter,
                                  std::size_t piece) {
  MemberReducer reducer(filter);
  for (std::size_t at = 0; at < text.size(); at += piece) {
    if (!reducer.feed(text.substr(at, piece))) return std::nullopt;
  }
  if (!reducer.finish()) return std::nullopt;
  return reducer.take();
}

// Texts the reducer takes: decoding the reduced text gives what decoding the
// whole gives, whatever the size of the pieces.
TEST(MemberReducer, ReducedTextDecodesAsTheWhole) {
  const std::string texts[] = {
      R"({})",
      R"( { "url" : "https://a.fr/" , "text":"été \"cité\" \\ \u00e9 日本" ,
          "links":[{"url":"x","n":[1,-2.5,0,0.25,true,false,null,[],{}]}],
          "content_text":"  \t premier", "depth":3, "url":"dernier" } )",
      R"({"links":[[[[]]],{"a":{"b":[{}]}}],"text":[1,{"k":"v"}],"status":200})",
      R"({"k\u0065y":1,"clé":2,"text":"t","links":"\ud83d\ude00"})",
  };
  const FieldFilter skip_filter(kSkip);
  for (const std::string& text : texts) {
    for (const FieldFilter* filter : {&skip_filter}) {
      for (std::size_t piece : {std::size_t{1}, std::size_t{3}, text.size()}) {
        const auto reduced = reduce(text, *filter, piece);
        if (text.find("\\ud83d") != std::string::npos) {
          // Escaped surrogates are left to the decoder.
          EXPECT_FALSE(reduced) << text;
          continue;
        }
        ASSERT_TRUE(reduced) << text << " / " << piece;
        EXPECT_EQ(decode_json(*reduced, *filter), decode_json(text, *filter)) << text;
        EXPECT_EQ(reduced->find("\"links\""), std::string::npos) << *reduced;
      }
    }
    const FieldFilter only = only_filter();
    if (const auto reduced = reduce(text, only, 2)) {
      EXPECT_EQ(decode_json(*reduced, only), decode_json(text, only)) << text;
    }
  }
}

// Texts the reducer refuses: malformed ones and those it checks more strictly
// than the decoder does; the caller then decodes them whole.
TEST(MemberReducer, RefusesWhatItCannotVouchFor) {
  const std::string_view texts[] = {
      R"([1])",
      R"({"links":tru})",
      R"({"links":[1,]})",
      R"({"links":{"a":1,}})",
      R"({"links":01})",
      R"({"links":1e5})",
      R"({"links":12345678901234567})",
      R"({"links":"a\x"})",
      "{\"links\":\"\xC3\"}",
      "{\"links\":\"\xED\xA0\x80\"}",
      "{\"links\":\"a\nb\"}",
      R"({"links":1} x)",
      R"({"links":1)",
      R"({"links" 1})",
  };
  const FieldFilter filter(kSkip);
  for (std::string_view text : texts) {
    EXPECT_FALSE(reduce(text, filter, 1)) << text;
    EXPECT_FALSE(reduce(text, filter, text.size())) << text;
  }
}

}  // namespace
}  // namespace vellumkit::storage
