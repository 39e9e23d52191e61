/*
 * Checks the helpers that turn raw answers and URLs into crawl records, calling them directly
 * without a server or a crawler. The table-driven tests cover values that steer a crawl: the wait
 * read from Retry-After, and the filter suggested for a trap with its product flag. The last two
 * build whole records, one for a request that failed and one from a hand-made answer. None of the
 * tests shares state with another.
 */
#include "vellumkit/crawler/crawl_records.h"

#include <gtest/gtest.h>

#include "vellumkit/crawler/page_record.h"

namespace vellumkit::crawler {
namespace {

TEST(CrawlRecords, RetryAfterCountsOnlyTheNumberOfSeconds) {
  // No value means the header gives no usable wait, which is different from 0.0, a wait of zero.
  // Negative numbers are raised to 0. "inf" and "nan" are refused although they can be read as
  // doubles, and "5s" because of what follows the number.
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"5", 5.0},
      {" 2.5 ", 2.5},
      {"-3", 0.0},
      {"0", 0.0},
      {"", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"5s", std::nullopt},
  };
  for (const auto& [value, seconds] : cases) {
    EXPECT_EQ(_parse_retry_after(value), seconds) << value;
  }
}

TEST(CrawlRecords, TrapSuggestionsPreferPagingParametersThenTheOneNameThenThePath) {
  // A paging name wins and keeps its spelling, as in "Paged=". One repeated name is used next;
  // with two different names the path is taken. At the root the path says nothing, so b=1&a=2
  // gives the alphabetically first name, and parameters without values leave only the host.
  const std::pair<const char*, const char*> cases[] = {
      {"https://s.fr/liste?page=3", "page="},
      {"https://s.fr/liste?cat=2&Paged=3", "Paged="},
      {"https://s.fr/t?tag=a&tag=b", "tag="},
      {"https://s.fr/presse?tag=radio&cat=2", "/presse"},
      {"https://s.fr/?b=1&a=2", "a="},
      {"https://s.fr/?b=&a=", "s.fr"},
      {"https://s.fr/article?replytocom=5&x=1", "replytocom="},
  };
  for (const auto& [url, suggestion] : cases) EXPECT_EQ(trap_suggestion(url), suggestion) << url;
}

// Matching ignores case and also looks at query values, but "shop" must stand as a whole word:
// /workshop is not a shop.
TEST(CrawlRecords, ShopAndProductListingsAreRecognised) {
  EXPECT_TRUE(trap_is_product("https://s.fr/Boutique/chaises?page=2"));
  EXPECT_TRUE(trap_is_product("https://s.fr/liste?type=Product"));
  EXPECT_TRUE(trap_is_product("https://s.fr/fr/shop?page=2"));
  EXPECT_FALSE(trap_is_product("https://s.fr/workshop?page=2"));
  EXPECT_FALSE(trap_is_product("https://s.fr/blog?page=2"));
}

TEST(CrawlRecords, AnErrorRecordHasTheDefaultsAndNoStatus) {
  const json chain = json::array({redirect_hop("http://s.fr/a", "http://s.fr/b", 301)});
  const json rec = _error_record("http://s.fr/a", "Timeout", chain, 15003);
  EXPECT_TRUE(rec["status"].is_null());
  // Despite the recorded hop to /b, the final URL stays the one requested.
  EXPECT_EQ(rec["final_url"], "http://s.fr/a");
  EXPECT_EQ(rec["redirect_chain"], chain);
  EXPECT_EQ(rec["response_time_ms"], 15003);
  EXPECT_EQ(rec["content_type"], "");
  EXPECT_EQ(rec["content_type_html"], false);
  EXPECT_EQ(rec["error"], "Timeout");
  // The eight are url, final_url, status, redirect_chain, response_time_ms, content_type,
  // content_type_html and error; the rest are the blank defaults.
  EXPECT_EQ(rec.size(), 8 + _blank_fields().size());
}

TEST(CrawlRecords, HeaderFieldsComeFromTheFinalAnswer) {
  support::net::Response answer;
  answer.status = 200;
  answer.http_version = "2";
  answer.set_cookies = 1;
  answer.body = std::string(1234, 'x');
  answer.headers.add("content-type", "text/html; charset=utf-8");
  answer.headers.add("Content-Security-Policy", "default-src 'self'");
  // An empty value counts as absent, so x_frame_options is expected to be false.
  answer.headers.add("X-Frame-Options", "");
  answer.headers.add("Last-Modified", "Wed, 21 Oct 2015 07:28:00 GMT");
  answer.headers.add("Cache-Control", "max-age=60");
  // Names match whatever their case, and repeated headers are joined with ", " in the order they
  // were added.
  answer.headers.add("cache-control", "public");
  const json rec = response_record("http://s.fr/", "http://s.fr/", answer, json::array(), 12);
  EXPECT_EQ(rec["status"], 200);
  EXPECT_EQ(rec["content_type"], "text/html; charset=utf-8");
  EXPECT_EQ(rec["content_type_html"], true);
  EXPECT_EQ(rec["size_bytes"], 1234);
  EXPECT_EQ(rec["http_version"], "2");
  EXPECT_EQ(rec["set_cookies"], 1);
  EXPECT_EQ(rec["cache_control"], "max-age=60, public");
  EXPECT_EQ(rec["last_modified"], true);
  EXPECT_EQ(rec["etag"], false);
  EXPECT_EQ(rec["security_headers"], (json{{"hsts", false},
                                           {"x_content_type_options", false},
                                           {"x_frame_options", false},
                                           {"csp", true}}));
  EXPECT_TRUE(rec["error"].is_null());
}

}  // namespace
}  // namespace vellumkit::crawler
