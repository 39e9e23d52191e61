// Plain references are joined as text instead of going through libcurl: every result
// must be the one libcurl gives, on hand-picked references and on every link and
// resource reference of the corpus.
#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>

#include <string>
#include <vector>

#include "extractor/corpus_pages.h"
#include "vellumkit/extractor/html_tree.h"
#include "vellumkit/support/body_decoder.h"
#include "vellumkit/support/url.h"
#include "vellumkit/support/url_plain.h"

namespace vellumkit::extractor {
namespace {

// The ftp base and the one with a user name are refused by plain_base, so they check that resolve
// still gives libcurl's answer when no plain join is possible.
const char* const kBases[] = {
    "https://www.example.com/dir/page.html?b=1#frag",
    "http://127.0.0.1:8765/a/b/",
    "https://example.com",
    "https://Example.COM:8443/x?y",
    "http://café.fr/menu/carte",
    "http://user@example.com/a",
    "http://127.1/a",
    "ftp://example.com/a",
};

// Many entries are close variants of one another, such as ports 80, 080, empty and 65536, or a
// fragment with and without a colon. Each marks a spot where joining text could differ from
// libcurl, which may normalise, encode or reject the reference. When the plain path learns to
// accept a new form, its neighbours belong here too.
const char* const kReferences[] = {
    "",
    "#",
    "?",
    "#top",
    "#a/b?c",
    "#%41",
    "#a#b",
    "?q",
    "?q#f",
    "?#f",
    "x",
    "x/",
    "x?",
    "x#",
    "x/y?a=/../b#/../c",
    "/",
    "/p?a=b#c",
    "//a.com",
    "//a.com/x/../y",
    "http://a.com",
    "http://a.com?x",
    "https://a.com#x",
    "http://a.com/x?",
    "http://a.com/x#",
    "http://a.com:80/",
    "https://a.com:443/x",
    "http://a.com:080/",
    "http://a.com:/x",
    "http://a.com:65536/",
    "http://a.com.:8080",
    "http://a..com/",
    "http://127.1/",
    "http://1.2.3.04/",
    "http://1.2.3.4:99/",
    "http://0x7f.1/",
    "http://a.com@b.com/",
    "HTTP://a.com/",
    "http://A.com/",
    "http:a.com",
    "https:/a.com",
    "http:///a",
    "a:b",
    "x:y/z",
    "./x",
    "../x",
    "x/./y",
    "x/..",
    ".",
    "..",
    "/.",
    "x/%2e%2e/y",
    "%2fx",
    "x%zz",
    "x%",
    "x!$&'()*+,;=:@~_-.y",
    "x y",
    "x\ty",
    "x\n",
    "é",
    "x?é",
    "x#é",
    "x|y",
    "x\\y",
    "#a:b",
    "#a'b",
    "#a%3F",
    "#a-b_c.d~e",
    "x{y}",
    "x^y",
    "x`y",
    "x\"y",
    "x<y>",
    "[x]",
    "mailto:a@b.c",
    "javascript:void(0)",
    "data:image/png;base64,xx",
    "//café.fr/x",
    "//[::1]/x",
    "http://[::1/x",
    "//a b/x",
    "http://-a.com/",
    "http://a_b.com/",
    "http://xn--bcher-kva.de/",
    "https://a.com/x?a b",
};

// libcurl serves as the reference, so no expected strings are needed. One resolver handles all
// references of a base in turn, which would also expose state left over from an earlier call.
TEST(UrlPlain, PlainReferencesResolveAsLibcurlDoes) {
  for (const char* base : kBases) {
    support::UrlResolver resolver(base);
    for (const char* ref : kReferences) {
      EXPECT_EQ(resolver.resolve(ref), resolver.resolve_with_curl(ref))
          << "base " << base << ", reference \"" << ref << "\"";
    }
  }
}

// The comparison above means something only if the plain path is taken.
TEST(UrlPlain, CommonReferencesTakeThePlainPathAndOthersDoNot) {
  auto base = support::detail::plain_base("https://www.example.com/dir/page.html?b=1");
  // Has to stop the test on failure, since base is dereferenced below.
  ASSERT_TRUE(base);
  // With this base, "x" replaces the last path segment, "?q" replaces the query b=1, and "#t"
  // keeps both path and query. A bare host and port gains a trailing slash.
  const std::pair<const char*, const char*> plain[] = {
      {"x", "https://www.example.com/dir/x"},
      {"/a/b?c=d#e", "https://www.example.com/a/b?c=d#e"},
      {"?q", "https://www.example.com/dir/page.html?q"},
      {"#t", "https://www.example.com/dir/page.html?b=1#t"},
      {"//cdn.example.org/i.png", "https://cdn.example.org/i.png"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
  };
  for (const auto& [ref, expected] : plain) {
    EXPECT_EQ(support::detail::resolve_plain(*base, ref), expected) << ref;
  }
  // nullopt here means that the plain path declines the reference, not that it is invalid: "../x"
  // resolves perfectly well through libcurl. Declining too much only costs speed, whereas
  // accepting a form that libcurl would rewrite gives a different URL.
  for (const char* ref : {"../x", "#a:b", "x y", "é", "HTTP://a.com/", "http://a.com:80x/", "x?",
                          "a:b", "http://1.2.3.04/", "//a.com./"}) {
    EXPECT_EQ(support::detail::resolve_plain(*base, ref), std::nullopt) << ref;
  }
  EXPECT_FALSE(support::detail::plain_base("ftp://example.com/"));
  EXPECT_FALSE(support::detail::plain_base("http://user@example.com/"));
}

TEST(UrlPlain, EveryCorpusReferenceResolvesAsLibcurlDoes) {
  auto pages = testing::corpus_pages();
  if (pages.empty()) GTEST_SKIP() << "corpus absent";
  std::size_t compared = 0, differing = 0;
  for (const auto& page : pages) {
    std::string html = support::decode_body(testing::read_page(page.file), "text/html").text;
    HtmlDoc doc = parse_html(html);
    support::UrlResolver resolver(page.base_url);
    walk(reinterpret_cast<const xmlNode*>(doc.get()), [&](const xmlNode* node) {
      for (const char* name : {"href", "src", "data-src"}) {
        auto value = attr(node, name);
        if (!value) continue;
        // Both as written and trimmed, as the extraction passes them.
        for (std::string_view ref : {*value, trim_ascii(*value)}) {
          ++compared;
          // The increment sits behind the && so that it runs only for a mismatch. Every mismatch
          // is counted, but only the first 20 are printed, which keeps a widespread difference
          // readable.
          if (resolver.resolve(ref) != resolver.resolve_with_curl(ref) && ++differing <= 20) {
            ADD_FAILURE() << page.id << ": \"" << ref << "\"";
          }
        }
      }
      return true;
    });
  }
  // Reports the full number of mismatches, including those past the 20 printed above.
  EXPECT_EQ(differing, 0u) << "of " << compared;
  // Guards against a pass in which pages were listed but hardly any references were found. Each
  // attribute value is compared twice, so the floor amounts to more than 25,000 values.
  EXPECT_GT(compared, 50000u);
}

}  // namespace
}  // namespace vellumkit::extractor
