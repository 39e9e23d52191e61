#include "vellumkit/crawler/url_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vellumkit/support/url.h"

namespace vellumkit::crawler {
namespace {

TEST(UrlRules, StartUrlGetsAScheme) {
  const std::pair<const char*, const char*> cases[] = {
      {"  example.com  ", "https://example.com"},
      {"example.com/a?next=http://x.org", "https://example.com/a?next=http://x.org"},
      {"//example.com/a", "https://example.com/a"},
      {"http://example.com", "http://example.com"},
      {"ftp://example.com", "ftp://example.com"},
      {"   ", ""},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(normaliser_url_depart(input), expected) << input;
  }
}

TEST(UrlRules, SameSiteIgnoresCaseAndOneLeadingWww) {
  EXPECT_TRUE(_same_domain("WWW.Example.com", "example.com"));
  EXPECT_TRUE(_same_domain("example.com", "www.example.com"));
  EXPECT_TRUE(_same_domain("www.example.com", "WWW.EXAMPLE.COM"));
  EXPECT_FALSE(_same_domain("www.www.example.com", "example.com"));
  EXPECT_FALSE(_same_domain("example.com:8080", "example.com"));
  EXPECT_FALSE(_same_domain("blog.example.com", "example.com"));
}

TEST(UrlRules, NormalFormForBareHttpsCrawl) {
  struct Case {
    const char* url;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"http://WWW.Example.com/a?utm_source=x&id=3#top", "https://example.com/a?id=3"},
      {"https://example.com", "https://example.com/"},
      {"https://example.com/?q=a b&ref=home&flag", "https://example.com/?q=a+b&flag="},
      {"https://example.com/?q=a+b&UTM_Medium=m&Ref=x&reference=1",
       "https://example.com/?q=a+b&reference=1"},
      {"https://example.com/p?utm_source=x", "https://example.com/p"},
      {"https://example.com/p?", "https://example.com/p"},
      {"https://example.com/Dir/Page/;jsessionid=1?x=%2F", "https://example.com/Dir/Page/?x=%2F"},
      {"https://example.com/a;b/c;d", "https://example.com/a;b/c"},
      {"https://example.com/%7Euser/caf\xc3\xa9", "https://example.com/%7Euser/caf%C3%A9"},
      {"https://example.com/?q=%E9t%C3%A9", "https://example.com/?q=%E9t%C3%A9"},
      {"https://example.com/?a=1&&b=&=v", "https://example.com/?a=1&b=&=v"},
      {"mailto:someone@example.com", std::nullopt},
      {"https://other.org/a", std::nullopt},
      {"ftp://example.com/a", std::nullopt},
      {"https://example.com:8443/a", std::nullopt},
      {"http://[::1/a", std::nullopt},
  };
  for (const auto& [url, expected] : cases) {
    EXPECT_EQ(_normalise(url, "example.com", "https"), expected) << url;
  }
}

TEST(UrlRules, NormalFormKeepsTheUrlSchemeWhenTheCrawlHasNone) {
  EXPECT_EQ(_normalise("http://example.com/a", "www.example.com", ""), "http://www.example.com/a");
  EXPECT_EQ(_normalise("https://www.example.com/a", "example.com", "http"), "http://example.com/a");
}

TEST(UrlRules, NormalFormOfAnInternationalisedHostIsAscii) {
  EXPECT_EQ(_normalise("https://www.CAF\xc3\x89.fr/menu", "caf\xc3\xa9.fr", "https"),
            "https://xn--caf-dma.fr/menu");
  EXPECT_EQ(_normalise("https://xn--caf-dma.fr/", "caf\xc3\xa9.fr", "https"),
            "https://xn--caf-dma.fr/");
}

TEST(UrlRules, ComparisonForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://example.com/blog/?utm_medium=mail", "https://example.com/blog"},
      {"https://example.com/", "https://example.com"},
      {"https://Example.com/Blog///#x", "https://Example.com/Blog"},
      {"http://example.com/a;p?b=1&gclid=z#f", "http://example.com/a;p?b=1"},
      {"https://example.com/a?x=a b", "https://example.com/a?x=a+b"},
      {"https://example.com/a/?", "https://example.com/a/?"},
      {"http://[::1/a?utm_source=x", "http://[::1/a?utm_source=x"},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(strip_url(input), expected) << input;
  }
}

TEST(UrlRules, TrackingParameters) {
  for (const char* name : {"utm_source", "UTM_CAMPAIGN", "_gl", "_ga", "_gac_x", "gclid", "fbclid",
                           "hsa_acc", "vero_id", "ref", "Source", "campaignid", "mc_cid"}) {
    EXPECT_TRUE(is_tracking_param(name)) << name;
  }
  for (const char* name : {"_gax", "referrer", "xref", "sources", "id", "gclid2", "utm"}) {
    EXPECT_FALSE(is_tracking_param(name)) << name;
  }
}

TEST(UrlRules, JunkUrls) {
  for (const char* url :
       {"https://e.com/cdn-cgi/l/email-protection", "https://e.com/WP-JSON/wp/v2",
        "https://e.com/feed", "https://e.com/blog/feed/", "https://e.com/feed?x=1",
        "https://e.com/?rest_route=/a", "https://e.com/p?a=1&attachment_id=3",
        "https://e.com/.well-known/x", "https://e.com/post/trackback/"}) {
    EXPECT_TRUE(_is_junk_url(url)) << url;
  }
  for (const char* url :
       {"", "https://e.com/feedback", "https://e.com/feeds/", "https://e.com/a"}) {
    EXPECT_FALSE(_is_junk_url(url)) << url;
  }
}

TEST(UrlRules, FunctionalUrls) {
  const std::pair<const char*, bool> cases[] = {
      {"https://e.com/reservation?date=2024", true},
      {"https://e.com/reservation", false},
      {"https://e.com/hotel?checkin=1&checkout=2", true},
      {"https://e.com/hotel?checkin=1", false},
      {"https://e.com/liste?filter_color=red", true},
      {"https://e.com/liste?Sort=asc", true},
      {"https://e.com/liste?print", true},
      {"https://e.com/cart-page", false},
      {"https://e.com/cart-page?x=1", true},
      {"https://e.com/fr/rendez-vous/?x=1", true},
      {"https://e.com/bookmarks?x=1", false},
      {"https://e.com/blog?page=2", false},
      {"https://e.com/a?debut=1&fin=2", true},
  };
  for (const auto& [url, expected] : cases) {
    EXPECT_EQ(_is_functional_url(url), expected) << url;
  }
}

TEST(UrlRules, ResourceUrls) {
  const std::pair<const char*, bool> cases[] = {
      {"https://e.com/files/report.PDF", true},     {"https://e.com/v1.2/page", false},
      {"https://e.com/img/photo.webp?w=300", true}, {"https://e.com/a.js;v=2", true},
      {"https://e.com/page.html", false},           {"https://e.com/", false},
      {"https://e.com/archive.tar.gz", true},
  };
  for (const auto& [url, expected] : cases) {
    EXPECT_EQ(_is_resource(url), expected) << url;
  }
}

TEST(UrlRules, CmsDuplicatePattern) {
  EXPECT_TRUE(is_cms_duplicate("https://e.com/node/12", "Drupal"));
  EXPECT_TRUE(is_cms_duplicate("https://e.com/fr/NODE/12?x=1", "Drupal"));
  EXPECT_FALSE(is_cms_duplicate("https://e.com/nodes/12", "Drupal"));
  EXPECT_FALSE(is_cms_duplicate("https://e.com/node/12abc", "Drupal"));
  EXPECT_FALSE(is_cms_duplicate("https://e.com/node/12", "WordPress"));
  EXPECT_EQ(cms_duplicate_pattern("Joomla"), nullptr);
}

TEST(UrlRules, Signatures) {
  EXPECT_EQ(_signature("https://e.com/presse?tag=radio&page=633"), "e.com/presse?{page,tag}");
  EXPECT_EQ(_signature("https://e.com/p?page=2"), _signature("https://e.com/p?page=3"));
  EXPECT_EQ(_signature("https://e.com/p?page="), _signature("https://e.com/p"));
  EXPECT_EQ(_signature("https://e.com/p"), "e.com/p");
  EXPECT_EQ(_signature("https://e.com/p?b=1&B=2&b=3&flag"), "e.com/p?{B,b}");
}

TEST(UrlRules, FormQueryRoundTrip) {
  auto pairs = support::parse_form_query("a=1&b&c=x+y%21&=z&&d=%zz", support::BlankValues::keep);
  ASSERT_EQ(pairs.size(), 5u);
  EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"b", ""}));
  EXPECT_EQ(pairs[2].second, "x y!");
  EXPECT_EQ(pairs[4].second, "%zz");
  EXPECT_EQ(support::encode_form_query(pairs), "a=1&b=&c=x+y%21&=z&d=%25zz");
  EXPECT_EQ(support::parse_form_query("a=1&b&c=", support::BlankValues::drop).size(), 1u);
}

TEST(UrlRules, SafeOnSeveralThreads) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        std::string url = "http://www.example.com/r" + std::to_string(i) + "?utm_source=a&id=1";
        if (_normalise(url, "example.com", "https") !=
            "https://example.com/r" + std::to_string(i) + "?id=1") {
          ++failures[t];
        }
        if (!_is_functional_url(url + "&sort=1") || _is_junk_url(url)) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
}  // namespace vellumkit::crawler
